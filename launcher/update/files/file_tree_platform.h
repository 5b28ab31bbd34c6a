#pragma once

#include <filesystem>
#include <system_error>

namespace vev::launcher {

// The tree calls that differ between Windows and the native tree. Each platform file
// (file_tree_win32.cpp, file_tree_posix.cpp) defines them with exactly these declarations.
namespace file_tree_platform {
// What a directory entry is, the entry itself and not what it may point to. A junction or symbolic
// link (any reparse point on Windows) is a link, never a folder to descend into.
enum class EntryKind { absent, file, directory, fileLink, directoryLink };
// Sets error when the entry exists but its kind cannot be told.
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error);
// Removes one entry: a file, an empty folder, or a link as itself.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind);
// Whether a removal was refused with access denied, which a read-only attribute also causes.
bool isAccessDenied(const std::error_code& error);
} // namespace file_tree_platform

} // namespace vev::launcher
