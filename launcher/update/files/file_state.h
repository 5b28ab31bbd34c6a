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

// A Unix time (seconds and nanoseconds since 1970-01-01 UTC) on the ticks above: how the native
// tree reports every time it reads.
constexpr std::int64_t unixTimeTicks(std::int64_t seconds, std::int64_t nanoseconds) {
    // Seconds from 1601-01-01 to 1970-01-01, the offset between the two clocks' epochs.
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    constexpr std::int64_t ticksPerSecond = 10'000'000;
    return (seconds + secondsFrom1601To1970) * ticksPerSecond + nanoseconds / 100;
}

// The entry itself (a link as a link, not followed). Nothing there is kind absent; error is set
// when the state cannot be told.
FileState fileStateOf(const std::filesystem::path& path, std::error_code& error);

} // namespace vev::launcher
