#pragma once

#include <filesystem>

namespace vev::launcher {

// The copy call that differs between Windows and the native tree. Each platform file
// (file_copy_win32.cpp, file_copy_posix.cpp) defines it with exactly this declaration, and
// nothing else.
namespace file_copy_platform {
// One attempt to copy source onto target, overwriting it. On failure returns false and sets
// errorCode to the Windows error code of the failure (32, 33 and 5 keep their Windows meaning in
// both trees). MinGW's std::filesystem::copy_file refuses to overwrite any existing file.
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode);
} // namespace file_copy_platform

} // namespace vev::launcher
