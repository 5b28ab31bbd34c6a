#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "update/files/file_tree.h"

namespace vev::launcher {

// What the file system shows of an entry without opening it: its kind, a file's size and its
// last-write time. An installation keeps this of every installed file, and a later look that sees
// the same size and time takes the file for untouched without reading it.
struct FileState {
    EntryKind kind = EntryKind::absent;
    std::uint64_t sizeBytes = 0;
    // 100 ns ticks since 1601-01-01 UTC, as Windows keeps the time (natively the stat time put on
    // the same scale), so that a record compares the same way on both.
    std::int64_t lastWriteTicks = 0;
    bool operator==(const FileState&) const = default;
};

// The entry itself (a link as a link, not followed). Nothing there is kind absent; error is set
// when the state cannot be told.
FileState fileStateOf(const std::filesystem::path& path, std::error_code& error);

} // namespace vev::launcher
