#include "update/files/file_utils.h"
#include "update/files/file_utils_platform.h"

#include <string>

#include <windows.h>

#include "win32_handles.h"

namespace vev::launcher {

namespace file_utils_platform {

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode);

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path);
bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second);
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error);
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind);
bool isAccessDenied(const std::error_code& error);

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Not std::filesystem::copy_file: MinGW's libstdc++ refuses to overwrite any existing file (it
// reports EEXIST, errno 17, even when nothing holds the target), and its codes are errno values,
// while the player's message depends on the Windows code (32 and 33 for a file held by another
// process, 5 for denied access).
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode) {
    if (CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE) {
        return true;
    }
    errorCode = static_cast<int>(GetLastError());
    return false;
}

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path) {
    // Reading attributes needs no share mode, so even a file that another process holds without
    // sharing opens; folders open only with backup semantics.
    const UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle.get(), name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        // Too small: the length asked for counts the terminating null.
        name.assign(length, L'\0');
    }
    return std::nullopt;
}

bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second) {
    const std::wstring& a = first.native();
    const std::wstring& b = second.native();
    if (a.size() != b.size()) {
        // Ordinal case folding maps one UTF-16 unit to one, so names of different lengths differ.
        return false;
    }
    if (a.empty()) {
        return true;
    }
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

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

} // namespace file_utils_platform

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
