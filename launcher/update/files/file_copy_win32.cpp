#include "update/files/file_copy.h"
#include "update/files/file_copy_platform.h"

#include <windows.h>

namespace vev::launcher {

namespace file_copy_platform {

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

} // namespace file_copy_platform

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
