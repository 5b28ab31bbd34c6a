#include "update/files/file_io_platform.h"

#include <windows.h>

namespace vev::launcher::file_io_platform {

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

} // namespace vev::launcher::file_io_platform
