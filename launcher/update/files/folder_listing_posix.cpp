#include "update/files/folder_listing.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "update/files/file_state.h"

namespace vev::launcher {

namespace {

class FolderHandle {
public:
    explicit FolderHandle(DIR* folder) : folder_(folder) {}
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() {
        if (folder_ != nullptr) {
            ::closedir(folder_);
        }
    }
    DIR* get() const { return folder_; }

private:
    DIR* folder_;
};

std::error_code errnoError(int value) {
    return std::error_code(value, std::generic_category());
}

} // namespace

// The folder is read once and each entry's attributes asked relative to it (fstatat), the link
// itself and not what it points to, as fileStateOf's lstat does.
std::error_code listFolder(const std::filesystem::path& folder, std::vector<ListedFolderEntry>& entries) {
    entries.clear();
    const FolderHandle listing(::opendir(folder.c_str()));
    if (listing.get() == nullptr) {
        return errnoError(errno);
    }
    const int descriptor = ::dirfd(listing.get());
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(listing.get());
        if (found == nullptr) {
            if (errno != 0) {
                const int error = errno;
                entries.clear();
                return errnoError(error);
            }
            return {};
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
            continue;
        }
        struct stat status {};
        if (::fstatat(descriptor, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone since it was listed
            }
            const int error = errno;
            entries.clear();
            return errnoError(error);
        }
        ListedFolderEntry entry;
        entry.name = found->d_name;
        if (S_ISREG(status.st_mode)) {
            entry.kind = ListedEntryKind::file;
            entry.sizeBytes = static_cast<std::uint64_t>(status.st_size);
        } else {
            entry.kind = S_ISDIR(status.st_mode) ? ListedEntryKind::folder : ListedEntryKind::other;
        }
        entry.lastWriteTicks = unixTimeTicks(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        entries.push_back(std::move(entry));
    }
}

} // namespace vev::launcher
