#pragma once

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace vev::launcher {

// Every call here works on paths of any length: on Windows the system is asked with the long-path
// spelling (extendedLengthPath), and the folders are listed by the system itself, not by the
// standard library, whose listing of a folder gives up past 260 characters.

// What a directory entry is, the entry itself and not what it may point to. A junction or symbolic
// link (any reparse point on Windows) is a link, never a folder to descend into.
enum class EntryKind { absent, file, directory, fileLink, directoryLink };

// One entry met by walkTree.
struct TreeEntry {
    std::filesystem::path path;
    EntryKind kind;
};

// What walkTree does after an entry: go on, go on without entering this folder, or stop.
enum class WalkStep { goOn, skipChildren, stop };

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

// Calls visit for every entry below root (not root itself), a folder before what it holds, each
// folder's entries in the order the system lists them. Links are visited as themselves and never
// entered. Returns false when visit stopped the walk. A folder that cannot be listed throws the
// filesystem error "recursive_directory_iterator::recursive_directory_iterator" (root) or
// "recursive_directory_iterator::operator++" (a folder below it, which the error names).
bool walkTree(const std::filesystem::path& root, const std::function<WalkStep(const TreeEntry&)>& visit);

// What the entry at path is, itself (a link as a link); sets error when that cannot be told.
EntryKind entryKindOf(const std::filesystem::path& path, std::error_code& error);
// What the entry at path is once links are followed: file, directory or absent (a dangling link
// too); sets error when that cannot be told.
EntryKind followedEntryKind(const std::filesystem::path& path, std::error_code& error);

// create_directories that also refuses a name that exists as something other than a folder.
// Throws the filesystem error "create_directories" for directory, carrying the system's error.
void createDirectoryChain(const std::filesystem::path& directory);
// The same for the folder that holds target; nothing for a name without one.
void createParentDirectories(const std::filesystem::path& target);

} // namespace vev::launcher
