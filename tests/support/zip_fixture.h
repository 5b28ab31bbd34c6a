#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher::testing {

enum class ZipMethod { stored, deflated };

// One entry of a test archive. The name is written byte for byte, so a test can store any name a
// hostile or careless packer could: "../x", "C:x", backslashes, bytes that are not UTF-8, names of
// hundreds of bytes. A name ending in '/' is a directory entry (give it no content).
struct ZipFixtureEntry {
    std::string name;
    std::string content{};
    ZipMethod method = ZipMethod::stored;
    // Recorded instead of the content's CRC-32: the data reads back whole but fails the check.
    std::optional<std::uint32_t> crcOverride{};
    // Written as the entry's data instead of the encoded content, with the sizes and CRC still
    // those of the content: a damaged compressed stream.
    std::optional<std::string> dataOverride{};
    // The sizes (and, in the central directory, the local header's offset) in ZIP64 extra fields,
    // their 32-bit fields holding 0xFFFFFFFF, as a zip writer records a file of 4 GiB or more.
    bool zip64 = false;
    // With zip64, recorded in the local header's ZIP64 field instead of the true sizes: a local
    // header that disagrees with the central directory.
    std::optional<std::uint64_t> localZip64Size{};
    std::optional<std::uint64_t> localZip64CompressedSize{};
    // With zip64, the local header's offset the central directory records instead of the true one.
    std::optional<std::uint64_t> headerOffsetOverride{};
};

struct ZipFixtureLayout {
    // The ZIP64 end records (the ZIP64 end of central directory and its locator) before the end
    // record, which then points to them. Written anyway where the entry count or an offset does
    // not fit the end record's 16 and 32 bits.
    bool zip64EndRecords = false;
    // In the ZIP64 end record, instead of the central directory's true offset.
    std::optional<std::uint64_t> directoryOffsetOverride{};
};

// A ZIP without encryption or comments: local headers, central directory and end record, entries
// in the given order, ZIP64 only where an entry or the layout asks for it or the archive needs it.
// An empty list gives the 22-byte empty archive.
std::string zipArchiveBytes(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureLayout& layout = {});
// zipArchiveBytes written to path (parent folders must exist).
void writeZipArchive(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
                     const ZipFixtureLayout& layout = {});

// Any bytes to a file, replacing it; throws std::runtime_error when it cannot.
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

// The raw deflate stream (no zlib header) ZIP method 8 stores.
std::string deflateBytes(std::string_view content);

} // namespace vev::launcher::testing
