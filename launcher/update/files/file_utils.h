#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vev::launcher {

// Replaces target with content through "<target>.tmp" and an atomic rename: the target holds
// either its old or its new content, never a part.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

// The whole file in memory, byte for byte (no newline translation): for the small files of the
// launcher's own state, never for a release archive.
std::string readTextFile(const std::filesystem::path& path);
std::vector<unsigned char> readBinaryFile(const std::filesystem::path& path);

std::vector<unsigned char> sha256Digest(std::string_view bytes);
std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes);
std::string toLowerHex(const std::vector<unsigned char>& bytes);
// Hashes the file in fixed-size chunks: memory does not grow with the file.
std::string sha256FileHex(const std::filesystem::path& path);

std::uint64_t fileSizeBytes(const std::filesystem::path& path);
std::string formatByteSize(std::uint64_t bytes);

// Removes the read-only attribute if the file has it (natively: gives back the owner's write
// permission). A missing file or a refused change is ignored.
void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept;
// Copies source onto target, retrying for about five seconds while another process holds the
// target; then throws describeFileUpdateError's text for the last failure.
void copyFileWithRetry(const std::filesystem::path& source, const std::filesystem::path& target);

// A message a player can act on for a failed file replacement, by Windows error code.
std::string describeFileUpdateError(const std::filesystem::path& path, int errorCode);
// Another process holds the file (32, 33) or access was denied (5).
bool isFileBusy(int errorCode);

// Whether path names an existing file system object (links followed). Not found is false; any
// other failure to tell throws std::filesystem::filesystem_error with the operation "exists", so
// an unreadable folder is never taken for an absent one.
bool pathExists(const std::filesystem::path& path);
// The same for any kind of entry at path, a link counted as itself (even a dangling one).
bool entryExists(const std::filesystem::path& path);

// A release id names folders that are removed with everything in them (the staging of a release,
// of a launcher update). A signed manifest still comes from outside: an id such as "..", "a/b" or
// "C:\x" would point those removals at other folders, so only a plain folder name that Windows
// keeps as written (no trailing dot or space, which it drops) and that names no device (CON, NUL,
// COM1, LPT1, ... with any extension, in any case) is taken. Throws
// "release id is not a valid folder name: '<id>'".
void requirePlainReleaseId(std::string_view releaseId);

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

// The two path tests compare paths as the file system does. On Windows names are compared
// ordinally without regard to letter case, and an existing path is named as the file system names
// it, so another spelling of a folder, or a junction or link to it, is the same path; natively
// (case-sensitive names) links are resolved. Never throw.
bool isSamePath(const std::filesystem::path& first, const std::filesystem::path& second);
// True when candidate is base or lies below it (whole components: "app-old" is not inside "app").
bool isPathInside(const std::filesystem::path& candidate, const std::filesystem::path& base);
// The components of candidate below base (none when it is base), or nothing when it is not inside.
std::optional<std::vector<std::filesystem::path>> componentsBelow(const std::filesystem::path& candidate,
                                                                  const std::filesystem::path& base);

// The form in which the path tests compare: absolute, lexically normal, without a trailing
// separator, and its longest existing leading part as the file system names it. For many tests
// against the same paths, work the form out once and compare with the two functions below, which
// touch no disk.
std::filesystem::path comparablePath(const std::filesystem::path& path);
bool isSameComparablePath(const std::filesystem::path& first, const std::filesystem::path& second);
bool isComparablePathInside(const std::filesystem::path& candidate, const std::filesystem::path& base);

} // namespace vev::launcher
