#include "update/files/file_tree.h"
#include "update/files/file_tree_platform.h"

#include <windows.h>

namespace vev::launcher::file_tree_platform {

// GetFileAttributesW describes the entry itself: a junction or symbolic link carries the reparse
// point attribute. (The library's symlink_status does not tell a junction from a folder, which is
// how its remove_all comes to empty the folder a junction points to.)
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return EntryKind::absent;
        }
        error = std::error_code(static_cast<int>(code), std::system_category());
        return EntryKind::absent;
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return directory ? EntryKind::directoryLink : EntryKind::fileLink;
    }
    return directory ? EntryKind::directory : EntryKind::file;
}

// RemoveDirectoryW removes a junction or folder link itself and DeleteFileW a file link itself;
// neither touches what the link points to.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind) {
    const bool folder = kind == EntryKind::directory || kind == EntryKind::directoryLink;
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (removed != FALSE) {
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return {};
    }
    return std::error_code(static_cast<int>(code), std::system_category());
}

bool isAccessDenied(const std::error_code& error) {
    return error.category() == std::system_category() && error.value() == ERROR_ACCESS_DENIED;
}

} // namespace vev::launcher::file_tree_platform

namespace vev::launcher {

void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return;
    }
    // Only the one bit goes: a hidden or system file keeps being so. No attributes at all is
    // spelled FILE_ATTRIBUTE_NORMAL.
    const DWORD remaining = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(path.c_str(), remaining != 0 ? remaining : FILE_ATTRIBUTE_NORMAL);
}

} // namespace vev::launcher
