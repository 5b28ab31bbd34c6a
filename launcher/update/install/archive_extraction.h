#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vev::launcher {

// Unpacks every entry of a ZIP archive (stored or deflated, not encrypted) below destinationRoot,
// in archive order, creating the root and any parent folders the entries need. Files at the same
// relative paths are overwritten (a later duplicate entry wins); other files under the root are
// left alone. The first failure throws a std::runtime_error starting "zip extraction failed: "
// (or, on Windows, the standard library's error for an entry name that is not UTF-8); the files
// written before it stay. No entry is ever written outside the root.
// With onDisk, each file is also forced out to the disk before it is closed (a failure then throws
// as a failed write does): a release about to become the installed client must still be whole
// after a power cut once current.json names it.
// With an observer, each entry is reported once it is written: its path as the archive names it,
// '/'-separated and without "." or empty components ("./a//b.txt" is "a/b.txt"), and for a file its
// size and the SHA-256 of the bytes written, worked out as they pass (the file is not read again).
// A later duplicate is reported again. Whatever the observer throws ends the extraction.
// With a selection, only the entries it takes (asked with the path the observer is given) are
// unpacked and reported, and the others are not read; every entry's name is checked all the
// same, so an archive with a hostile name is refused whatever is asked of it.
enum class ExtractedFiles { cached, onDisk };
struct ExtractedEntry {
    bool isFolder = false;
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::array<unsigned char, 32> sha256{};
};
using ExtractedEntryObserver = std::function<void(const ExtractedEntry&)>;
using ExtractedEntrySelection = std::function<bool(const std::string& path)>;
void extractZipArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destinationRoot,
                       ExtractedFiles durability = ExtractedFiles::cached,
                       const ExtractedEntryObserver& observer = {},
                       const ExtractedEntrySelection& selected = {});

// destinationRoot joined with entryPath, once entryPath is known to stay below the root: an
// absolute path, a drive prefix or any ".." component (even one that would come back inside)
// throws, and so does a path of nothing but "." components. Slashes and backslashes both separate
// components, in both trees.
std::filesystem::path resolveArchiveEntryPath(const std::filesystem::path& destinationRoot,
                                              const std::filesystem::path& entryPath);

} // namespace vev::launcher
