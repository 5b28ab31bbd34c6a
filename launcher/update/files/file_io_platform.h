#pragma once

#include <filesystem>

#include "update/files/file_moves.h"

namespace vev::launcher {

// The file I/O call that differs between Windows and the native tree. Each platform file
// (file_io_win32.cpp, file_io_posix.cpp) defines it with exactly this declaration.
namespace file_io_platform {
// Moves from onto to, replacing an existing to in one step; the system's error when it refused.
FileOperationError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
} // namespace file_io_platform

} // namespace vev::launcher
