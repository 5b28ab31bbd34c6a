#include "update/files/file_tree.h"
#include "update/files/file_tree_platform.h"

#include <sys/stat.h>

namespace vev::launcher::file_tree_platform {

EntryKind entryKind(const std::filesystem::path& path, std::error_code& error) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        error.clear();
        return EntryKind::absent;
    }
    if (error) {
        return EntryKind::absent;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
        std::error_code ignored;
        return std::filesystem::is_directory(path, ignored) ? EntryKind::directoryLink : EntryKind::fileLink;
    }
    return status.type() == std::filesystem::file_type::directory ? EntryKind::directory : EntryKind::file;
}

EntryKind followedKind(const std::filesystem::path& path, std::error_code& error) {
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        error.clear();
        return EntryKind::absent;
    }
    if (error) {
        return EntryKind::absent;
    }
    return status.type() == std::filesystem::file_type::directory ? EntryKind::directory : EntryKind::file;
}

std::error_code listDirectory(const std::filesystem::path& directory, std::vector<ListedEntry>& entries,
                              bool& opened) {
    entries.clear();
    opened = false;
    std::error_code error;
    std::filesystem::directory_iterator listing(directory, error);
    if (error) {
        return error;
    }
    opened = true;
    for (const std::filesystem::directory_iterator end{}; listing != end;) {
        const std::filesystem::path path = listing->path();
        const EntryKind kind = entryKind(path, error);
        if (error) {
            return error;
        }
        // Gone since it was listed: as if it had never been there.
        if (kind != EntryKind::absent) {
            entries.push_back({path.filename(), kind});
        }
        listing.increment(error);
        if (error) {
            return error;
        }
    }
    return {};
}

std::error_code createDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directory(directory, error);
    if (!error && !std::filesystem::is_directory(directory, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    return error;
}

// remove(3) takes a file, a link (itself) or an empty folder alike.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return error;
}

bool isAccessDenied(const std::error_code& error) {
    return error == std::errc::permission_denied;
}

} // namespace vev::launcher::file_tree_platform

namespace vev::launcher {

// Linux has no read-only attribute; the owner's write permission is what a read-only file lacks.
void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IWUSR) != 0) {
        return;
    }
    ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR);
}

} // namespace vev::launcher
