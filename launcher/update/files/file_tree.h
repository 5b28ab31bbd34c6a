#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace vev::launcher {

// Whether path names an existing file system object (links followed). Not found is false; any
// other failure to tell throws std::filesystem::filesystem_error with the operation "exists", so
// an unreadable folder is never taken for an absent one.
bool pathExists(const std::filesystem::path& path);
// The same for any kind of entry at path, a link counted as itself (even a dangling one).
bool entryExists(const std::filesystem::path& path);

// Removes the read-only attribute if the file has it (natively: gives back the owner's write
// permission). A missing file or a refused change is ignored.
void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept;
// Removes path and everything below it. A junction or symbolic link, at path or inside the tree,
// is removed as itself and never followed, so what it points to stays. A file or folder whose
// removal is refused with access denied has its read-only attribute cleared and is tried once
// more. Nothing there is no error. The first failure stops the removal and is returned; what was
// removed before it stays removed.
std::error_code removeTree(const std::filesystem::path& path);
// The same, throwing std::filesystem::filesystem_error "remove_all" on failure.
void removeTreeOrThrow(const std::filesystem::path& path);
// An existing folder that is itself no junction or link (the library's symlink_status does not
// tell a junction on Windows). Never throws; false when it cannot tell.
bool isPlainDirectory(const std::filesystem::path& path);

// The entries directly in a folder, read in full before any of them is removed (a listing that
// changes under the reader may skip or repeat entries). Throws the filesystem errors
// "directory_iterator::directory_iterator" and "directory_iterator::operator++".
std::vector<std::filesystem::path> topLevelEntries(const std::filesystem::path& directory);

// create_directories that also refuses a name that exists as something other than a folder.
// Throws the filesystem error "create_directories".
void createDirectoryChain(const std::filesystem::path& directory);
// The same for the folder that holds target; nothing for a name without one.
void createParentDirectories(const std::filesystem::path& target);

} // namespace vev::launcher
