#include "update/files/file_state.h"

#include <cerrno>

#include <sys/stat.h>

namespace vev::launcher {

FileState fileStateOf(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            error = std::error_code(errno, std::generic_category());
        }
        return {};
    }
    FileState state;
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        state.kind = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? EntryKind::directoryLink
                                                                                 : EntryKind::fileLink;
    } else {
        state.kind = S_ISDIR(status.st_mode) ? EntryKind::directory : EntryKind::file;
    }
    if (state.kind == EntryKind::file) {
        state.sizeBytes = static_cast<std::uint64_t>(status.st_size);
    }
    state.lastWriteTicks = unixTimeTicks(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    return state;
}

} // namespace vev::launcher
