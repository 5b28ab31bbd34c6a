#pragma once

// One folder's entries with what the folder itself holds of each: kind, size and last-write time.
// A check of thousands of installed files asks the system once per folder this way rather than
// once per file; on Windows the listing carries the same attributes GetFileAttributesExW reads
// (fileStateOf), so what it shows compares with what was recorded from fileStateOf.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vev::launcher {

// A link, junction or any other reparse point (natively also a device, pipe or socket) is
// "other": never a file to compare, never a folder to descend into.
enum class ListedEntryKind : std::uint8_t { file, folder, other };

struct ListedFolderEntry {
    // The name as UTF-8 (natively the name's own bytes).
    std::string name;
    ListedEntryKind kind = ListedEntryKind::other;
    // A file's size; 0 for the other kinds.
    std::uint64_t sizeBytes = 0;
    // 100 ns ticks since 1601-01-01 UTC, exactly as fileStateOf reports the entry.
    std::int64_t lastWriteTicks = 0;
    bool operator==(const ListedFolderEntry&) const = default;
};

// The entries directly in folder ("." and ".." left out), in the order the system lists them. An
// entry that disappears while the folder is read is left out. Returns the error when the folder
// cannot be listed (entries is empty then): not found or not a folder, as the system says it.
// Works at any path length.
std::error_code listFolder(const std::filesystem::path& folder, std::vector<ListedFolderEntry>& entries);

} // namespace vev::launcher
