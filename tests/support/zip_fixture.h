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
};

// A plain ZIP (no ZIP64, no encryption, no comments): local headers, central directory and end
// record, entries in the given order. An empty list gives the 22-byte empty archive.
std::string zipArchiveBytes(const std::vector<ZipFixtureEntry>& entries);
// zipArchiveBytes written to path (parent folders must exist).
void writeZipArchive(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries);

// Any bytes to a file, replacing it; throws std::runtime_error when it cannot.
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

// The raw deflate stream (no zlib header) ZIP method 8 stores.
std::string deflateBytes(std::string_view content);

} // namespace vev::launcher::testing
