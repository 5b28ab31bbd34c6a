#pragma once

#include <cstdint>
#include <filesystem>

#include "update/files/file_moves.h"

namespace vev::launcher {

// The calls of file_lock that differ between Windows and the native tree; each platform file
// (file_lock_win32.cpp, file_lock_posix.cpp) defines them with exactly these declarations.
namespace file_lock_platform {
// The held lock file's handle, or -1 and the error.
std::intptr_t hold(const std::filesystem::path& path, FileOperationError& error);
// Ends the hold; the file goes with it.
void release(const std::filesystem::path& path, std::intptr_t handle) noexcept;
} // namespace file_lock_platform

} // namespace vev::launcher
