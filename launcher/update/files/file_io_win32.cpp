#include "update/files/file_io_platform.h"

#include <windows.h>

#include "ui/text_utils.h"

namespace vev::launcher::file_io_platform {

FileOperationError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) {
        return {};
    }
    const DWORD error = GetLastError();
    const DWORD code = error != 0 ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
    return {code, windowsErrorText(code)};
}

} // namespace vev::launcher::file_io_platform
