#pragma once

#include <filesystem>

namespace vev::launcher {

// The few file-system calls that differ between Windows and the native tree. Each platform file
// (file_utils_win32.cpp, file_utils_posix.cpp) defines them with exactly these declarations.
namespace file_utils_platform {
// Moves from onto to, replacing an existing to in one step; false when the system refused.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// One attempt to copy source onto target, overwriting it. On failure returns false and sets
// errorCode to the Windows error code of the failure (32, 33 and 5 keep their Windows meaning in
// both trees). MinGW's std::filesystem::copy_file refuses to overwrite any existing file.
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode);
} // namespace file_utils_platform

} // namespace vev::launcher
