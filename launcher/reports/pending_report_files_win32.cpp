#include "reports/pending_report_files.h"

#include <windows.h>

#include "win32_handles.h"

namespace vev::launcher {

bool isHeldByAnotherProcess(const std::filesystem::path& file) noexcept {
    // Every sharing mode is offered, so the open fails for sharing only when the holder offers
    // none for reading (a client still writing its crash description, a scanner that locks it).
    const UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace vev::launcher
