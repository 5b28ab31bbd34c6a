#include "update/files/file_tree_platform.h"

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
