#pragma once

#include <filesystem>

namespace vev::launcher {

// The file I/O call that differs between Windows and the native tree. Each platform file
// (file_io_win32.cpp, file_io_posix.cpp) defines it with exactly this declaration.
namespace file_io_platform {
// Moves from onto to, replacing an existing to in one step; false when the system refused.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
} // namespace file_io_platform

} // namespace vev::launcher
