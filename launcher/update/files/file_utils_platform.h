#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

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
// The file system's own full name of an existing file or folder: links and junctions resolved,
// each name in the letter case it is stored with. Nothing when the path does not exist or cannot
// be opened.
std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path);
// Whether two path components name the same entry: ordinal comparison without regard to letter
// case on Windows (as NTFS compares names), byte for byte elsewhere.
bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second);

// What a directory entry is, the entry itself and not what it may point to. A junction or symbolic
// link (any reparse point on Windows) is a link, never a folder to descend into.
enum class EntryKind { absent, file, directory, fileLink, directoryLink };
// Sets error when the entry exists but its kind cannot be told.
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error);
// Removes one entry: a file, an empty folder, or a link as itself.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind);
// Whether a removal was refused with access denied, which a read-only attribute also causes.
bool isAccessDenied(const std::error_code& error);
} // namespace file_utils_platform

} // namespace vev::launcher
