#include "update/files/file_io_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ui/text_utils.h"
#include "update/files/file_moves_platform.h"

namespace vev::launcher::file_io_platform {

// rename(2) replaces an existing target in one step, as MoveFileExW does on Windows.
FileOperationError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    const int value = errno != 0 ? errno : EIO;
    const std::uint32_t code = file_moves_platform::windowsCodeOfErrno(value);
    return {code, composeWindowsErrorText(code, std::strerror(value))};
}

} // namespace vev::launcher::file_io_platform
