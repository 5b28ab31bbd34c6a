#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "update/files/file_tree.h"

namespace vev::launcher {

// The tree calls that differ between Windows and the native tree. Each platform file
// (file_tree_win32.cpp, file_tree_posix.cpp) defines them with exactly these declarations.
namespace file_tree_platform {
// Sets error when the entry exists but its kind cannot be told.
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error);
// The same with links followed: a link to a folder is a directory, a dangling one absent.
EntryKind followedKind(const std::filesystem::path& path, std::error_code& error);

// One entry of a folder listing: its name and what it is (the entry itself).
struct ListedEntry {
    std::filesystem::path name;
    EntryKind kind;
};
// The entries of directory, "." and ".." left out. On failure the error, and whether the listing
// had opened (a failure further on) or not.
std::error_code listDirectory(const std::filesystem::path& directory, std::vector<ListedEntry>& entries,
                              bool& opened);
// Makes one folder whose parent exists; an existing folder is no error, an existing entry of
// another kind is (not_a_directory).
std::error_code createDirectory(const std::filesystem::path& directory);
// Removes one entry: a file, an empty folder, or a link as itself.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind);
// Whether a removal was refused with access denied, which a read-only attribute also causes.
bool isAccessDenied(const std::error_code& error);
} // namespace file_tree_platform

} // namespace vev::launcher
