#pragma once

// How far the assembly of a release from its content got, so that a start after a cancel, a kill,
// a deferral or a broken connection goes on from there and fetches nothing twice. The files are
// assembled in the index's path order, so the record is small whatever the client's size: the
// last entry that is complete, and how many bytes of the next one are written. It is replaced
// atomically, and always says no more than the files hold.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vev::launcher {

struct ContentUpdateRecord {
    std::string releaseId;
    std::string indexSha256Hex;
    // Every entry up to this path (in path byte order) is in place; empty: none yet.
    std::string completePath;
    // The entry after it that is being written, and how many of its bytes are on the disk.
    std::string partialPath;
    std::uint64_t partialBytes = 0;

    bool operator==(const ContentUpdateRecord&) const = default;
};

// "<folder>/assembly.json".
std::filesystem::path contentUpdateRecordPath(const std::filesystem::path& folder);

// Throws what writeFileAtomically throws.
void writeContentUpdateRecord(const std::filesystem::path& folder, const ContentUpdateRecord& record);

// The record, or nullopt when there is none or it cannot be read (it then only costs the resume).
std::optional<ContentUpdateRecord> readContentUpdateRecord(const std::filesystem::path& folder);

} // namespace vev::launcher
