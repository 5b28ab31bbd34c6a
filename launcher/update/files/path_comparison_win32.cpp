#include "update/files/path_comparison_platform.h"

#include <string>

#include <windows.h>

#include "update/files/long_path.h"
#include "win32_handles.h"

namespace vev::launcher::path_comparison_platform {

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path) {
    // Reading attributes needs no share mode, so even a file that another process holds without
    // sharing opens; folders open only with backup semantics.
    const UniqueHandle handle(CreateFileW(extendedLengthPath(path).c_str(), FILE_READ_ATTRIBUTES,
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

} // namespace vev::launcher::path_comparison_platform
