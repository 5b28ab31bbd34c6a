#include "update/files/file_lock.h"
#include "update/files/file_lock_platform.h"

#include <windows.h>

#include "ui/text_utils.h"
#include "update/files/long_path.h"

namespace vev::launcher::file_lock_platform {

std::intptr_t hold(const std::filesystem::path& path, FileOperationError& error) {
    // No sharing at all: any other open of the file, by another launcher in another session of
    // the same user above all, fails with ERROR_SHARING_VIOLATION while this handle lives. The
    // file is deleted when the handle closes, which the system does for a killed process too, so
    // no stale file is ever mistaken for a hold.
    const HANDLE handle =
        CreateFileW(extendedLengthPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = {code == 0 ? static_cast<DWORD>(ERROR_GEN_FAILURE) : code, windowsErrorText(code)};
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void release(const std::filesystem::path&, std::intptr_t handle) noexcept {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace vev::launcher::file_lock_platform
