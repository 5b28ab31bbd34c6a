#include "update/files/file_tree.h"
#include "update/files/file_tree_platform.h"

#include <windows.h>

#include "update/files/long_path.h"
#include "win32_handles.h"

namespace vev::launcher::file_tree_platform {

namespace {

// What the system says of a name that is not there, also of one below a file or one it cannot
// spell: all of them are "not found" to the callers, as the C runtime's stat had them.
bool isNotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_PATHNAME || code == ERROR_DIRECTORY;
}

std::error_code systemError(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category());
}

EntryKind kindOfAttributes(DWORD attributes) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return directory ? EntryKind::directoryLink : EntryKind::fileLink;
    }
    return directory ? EntryKind::directory : EntryKind::file;
}

} // namespace

// GetFileAttributesW describes the entry itself: a junction or symbolic link carries the reparse
// point attribute. (The library's symlink_status does not tell a junction from a folder, which is
// how its remove_all comes to empty the folder a junction points to.)
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const DWORD attributes = GetFileAttributesW(extendedLengthPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (!isNotFound(code)) {
            error = systemError(code);
        }
        return EntryKind::absent;
    }
    return kindOfAttributes(attributes);
}

EntryKind followedKind(const std::filesystem::path& path, std::error_code& error) {
    const EntryKind kind = entryKind(path, error);
    if (error || (kind != EntryKind::fileLink && kind != EntryKind::directoryLink)) {
        return kind;
    }
    // Opening a link opens what it points to; reading attributes needs no share mode, and folders
    // open only with backup semantics.
    const UniqueHandle handle(CreateFileW(extendedLengthPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || GetFileInformationByHandle(handle.get(), &information) == FALSE) {
        const DWORD code = GetLastError();
        if (!isNotFound(code)) {
            error = systemError(code);
        }
        return EntryKind::absent;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                          : EntryKind::file;
}

std::error_code listDirectory(const std::filesystem::path& directory, std::vector<ListedEntry>& entries,
                              bool& opened) {
    entries.clear();
    opened = false;
    std::wstring pattern = extendedLengthPath(directory);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A folder with no entries at all (the root of an empty drive) finds nothing; a name
        // that is no folder reports the same code.
        std::error_code kindError;
        if (code == ERROR_FILE_NOT_FOUND && entryKind(directory, kindError) == EntryKind::directory) {
            opened = true;
            return {};
        }
        return systemError(code);
    }
    opened = true;
    DWORD code = ERROR_SUCCESS;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back(
                {std::filesystem::path(std::wstring(name)), kindOfAttributes(found.dwFileAttributes)});
        }
        if (FindNextFileW(search, &found) == FALSE) {
            code = GetLastError();
            break;
        }
    } while (true);
    FindClose(search);
    return code == ERROR_NO_MORE_FILES ? std::error_code() : systemError(code);
}

std::error_code createDirectory(const std::filesystem::path& directory) {
    if (CreateDirectoryW(extendedLengthPath(directory).c_str(), nullptr) != FALSE) {
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        std::error_code error;
        if (followedKind(directory, error) == EntryKind::directory) {
            return {};
        }
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return systemError(code);
}

// RemoveDirectoryW removes a junction or folder link itself and DeleteFileW a file link itself;
// neither touches what the link points to.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind) {
    const bool folder = kind == EntryKind::directory || kind == EntryKind::directoryLink;
    const std::wstring name = extendedLengthPath(path);
    const BOOL removed = folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
    if (removed != FALSE) {
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return {};
    }
    return systemError(code);
}

bool isAccessDenied(const std::error_code& error) {
    return error.category() == std::system_category() && error.value() == ERROR_ACCESS_DENIED;
}

} // namespace vev::launcher::file_tree_platform

namespace vev::launcher {

void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept {
    try {
        const std::wstring name = extendedLengthPath(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
            return;
        }
        // Only the one bit goes: a hidden or system file keeps being so. No attributes at all is
        // spelled FILE_ATTRIBUTE_NORMAL.
        const DWORD remaining = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(name.c_str(), remaining != 0 ? remaining : FILE_ATTRIBUTE_NORMAL);
    } catch (...) {
        // Only the memory for the path's spelling can fail; the attribute then stays.
    }
}

} // namespace vev::launcher
