#pragma once

#include <filesystem>
#include <optional>

namespace vev::launcher {

// The path calls that differ between Windows and the native tree. Each platform file
// (path_comparison_win32.cpp, path_comparison_posix.cpp) defines them with exactly these
// declarations.
namespace path_comparison_platform {
// The file system's own full name of an existing file or folder: links and junctions resolved,
// each name in the letter case it is stored with. Nothing when the path does not exist or cannot
// be opened.
std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path);
// Whether two path components name the same entry: ordinal comparison without regard to letter
// case on Windows (as NTFS compares names), byte for byte elsewhere.
bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second);
} // namespace path_comparison_platform

} // namespace vev::launcher
