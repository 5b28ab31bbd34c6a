#include "update/files/file_io_platform.h"

#include <cstdio>

namespace vev::launcher::file_io_platform {

// rename(2) replaces an existing target in one step, as MoveFileExW does on Windows.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace vev::launcher::file_io_platform
