#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::tools {

// The longest entry name the launcher's extraction reads: its name buffer holds 512 bytes with the
// terminator.
inline constexpr std::size_t maxReleaseEntryNameBytes = 511;

// One file, or one empty directory, of a client directory as it goes into the release zip.
struct ClientEntry {
    std::string name;            // UTF-8, relative, '/' between components; a directory's ends in '/'
    std::filesystem::path path;  // where it is on disk
    std::uint64_t sizeBytes = 0; // a file's size when it was listed

    bool isDirectory() const { return name.ends_with('/'); }
};

// A client directory read for packing: its files and its empty directories (a directory with
// content comes back from its files' names), sorted by name in byte order.
struct ClientDirectory {
    std::filesystem::path root; // canonical
    std::vector<ClientEntry> entries;

    // The entry with exactly this name, or nullptr.
    const ClientEntry* find(std::string_view name) const;
};

// Lists dir for packing. Throws RefusedInput when dir is missing or not a directory, when it holds
// a symbolic link or anything else that is neither a regular file nor a directory, a name that is
// not valid UTF-8, cannot be a Windows file name or is longer than the launcher reads, or no file
// at all.
ClientDirectory readClientDirectory(const std::filesystem::path& dir);

// True for a well-formed UTF-8 sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// A name for a message: bytes that are not printable ASCII or part of valid UTF-8 appear as \xNN.
std::string printableName(std::string_view name);

} // namespace vev::tools
