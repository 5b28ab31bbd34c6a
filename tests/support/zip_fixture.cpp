#include "zip_fixture.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>

// next_in as a pointer to const, so the input needs no cast.
#define ZLIB_CONST
#include <zlib.h>

namespace vev::launcher::testing {

namespace {

// 1 January 2026, 12:00:00 in MS-DOS form: a fixed stamp keeps the archives byte-for-byte stable.
constexpr std::uint16_t dosTime = 12u << 11;
constexpr std::uint16_t dosDate = ((2026u - 1980u) << 9) | (1u << 5) | 1u;
constexpr std::uint16_t versionNeeded = 20;
// What an entry or archive with ZIP64 fields needs, and the ZIP64 extra field's header id.
constexpr std::uint16_t zip64VersionNeeded = 45;
constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint32_t directoryAttribute = 0x10;

// Low byte first, whatever the byte order of the machine. Bits above 16 are dropped, so callers
// check ranges beforehand. Through putU32, 0x04034b50 comes out as 50 4b 03 04, which starts with
// "PK".
void putU16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(std::string& out, std::uint32_t value) {
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

void putU64(std::string& out, std::uint64_t value) {
    putU32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    putU32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t checkedU32(std::size_t value, const char* what) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error(std::string("zip fixture: ") + what + " needs ZIP64");
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t crc32Of(std::string_view bytes) {
    // Called with a null buffer, zlib returns the starting value, so empty content ends with a CRC
    // of 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt: feed large contents in pieces.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
        bytes.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace

std::string deflateBytes(std::string_view content) {
    z_stream stream{};
    // Negative window bits: a raw stream, without the zlib header and trailer ZIP has no room for.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zip fixture: deflateInit2 failed");
    }
    // deflateBound gives the largest size the output can reach, so one call with Z_FINISH is
    // enough and any result but Z_STREAM_END is an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Read before deflateEnd, and used below to cut the buffer from its upper bound to the real
    // length.
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("zip fixture: deflate did not finish");
    }
    out.resize(written);
    return out;
}

std::string zipArchiveBytes(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureLayout& layout) {
    std::string archive;
    std::string centralDirectory;
    for (const ZipFixtureEntry& entry : entries) {
        if (entry.name.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw std::runtime_error("zip fixture: entry name longer than 65535 bytes");
        }
        const bool deflated = entry.method == ZipMethod::deflated;
        const std::string data = entry.dataOverride ? *entry.dataOverride
                                 : deflated         ? deflateBytes(entry.content)
                                                    : entry.content;
        const std::uint32_t crc = entry.crcOverride.value_or(crc32Of(entry.content));
        const std::uint32_t method = deflated ? 8 : 0;
        const std::uint64_t offset = archive.size();
        const std::uint64_t compressedSize = data.size();
        const std::uint64_t size = entry.content.size();
        const auto nameSize = static_cast<std::uint32_t>(entry.name.size());
        const std::uint32_t needed = entry.zip64 ? zip64VersionNeeded : versionNeeded;

        // ZIP64 fields in the order the format gives them: the local header always has both sizes,
        // the central directory the sizes and the offset its 32-bit fields mark.
        std::string localExtra;
        std::string centralExtra;
        if (entry.zip64) {
            putU16(localExtra, zip64ExtraId);
            putU16(localExtra, 16);
            putU64(localExtra, entry.localZip64Size.value_or(size));
            putU64(localExtra, entry.localZip64CompressedSize.value_or(compressedSize));
            putU16(centralExtra, zip64ExtraId);
            putU16(centralExtra, 24);
            putU64(centralExtra, size);
            putU64(centralExtra, compressedSize);
            putU64(centralExtra, entry.headerOffsetOverride.value_or(offset));
        }
        const auto field = [&](std::uint64_t value, const char* what) {
            return entry.zip64 ? 0xFFFFFFFFu : checkedU32(value, what);
        };

        putU32(archive, 0x04034b50);
        putU16(archive, needed);
        putU16(archive, 0); // flags
        putU16(archive, method);
        putU16(archive, dosTime);
        putU16(archive, dosDate);
        putU32(archive, crc);
        putU32(archive, field(compressedSize, "entry size"));
        putU32(archive, field(size, "entry size"));
        putU16(archive, nameSize);
        putU16(archive, static_cast<std::uint32_t>(localExtra.size()));
        archive += entry.name;
        archive += localExtra;
        archive += data;

        const bool directory = !entry.name.empty() && entry.name.back() == '/';
        putU32(centralDirectory, 0x02014b50);
        putU16(centralDirectory, needed); // made by: MS-DOS attributes, the version needed
        putU16(centralDirectory, needed);
        putU16(centralDirectory, 0); // flags
        putU16(centralDirectory, method);
        putU16(centralDirectory, dosTime);
        putU16(centralDirectory, dosDate);
        putU32(centralDirectory, crc);
        putU32(centralDirectory, field(compressedSize, "entry size"));
        putU32(centralDirectory, field(size, "entry size"));
        putU16(centralDirectory, nameSize);
        putU16(centralDirectory, static_cast<std::uint32_t>(centralExtra.size()));
        putU16(centralDirectory, 0); // comment length
        putU16(centralDirectory, 0); // disk number
        putU16(centralDirectory, 0); // internal attributes
        putU32(centralDirectory, directory ? directoryAttribute : 0);
        putU32(centralDirectory, field(offset, "archive offset"));
        centralDirectory += entry.name;
        centralDirectory += centralExtra;
    }
    const std::uint64_t entryCount = entries.size();
    const std::uint64_t directoryOffset = archive.size();
    const std::uint64_t directorySize = centralDirectory.size();
    const bool zip64 = layout.zip64EndRecords || layout.directoryOffsetOverride ||
                       entryCount > std::numeric_limits<std::uint16_t>::max() ||
                       directoryOffset > std::numeric_limits<std::uint32_t>::max();
    archive += centralDirectory;
    if (zip64) {
        const std::uint64_t recordOffset = archive.size();
        putU32(archive, 0x06064b50);
        putU64(archive, 44); // the record's size after this field
        putU16(archive, zip64VersionNeeded);
        putU16(archive, zip64VersionNeeded);
        putU32(archive, 0); // this disk
        putU32(archive, 0); // disk holding the central directory
        putU64(archive, entryCount);
        putU64(archive, entryCount);
        putU64(archive, directorySize);
        putU64(archive, layout.directoryOffsetOverride.value_or(directoryOffset));
        putU32(archive, 0x07064b50);
        putU32(archive, 0); // disk holding the ZIP64 end record
        putU64(archive, recordOffset);
        putU32(archive, 1); // disks in all
    }
    // Behind ZIP64 end records, the end record's counts and offset only point to them.
    const std::uint32_t shortCount = zip64 ? 0xFFFFu : static_cast<std::uint32_t>(entryCount);
    putU32(archive, 0x06054b50);
    putU16(archive, 0); // this disk
    putU16(archive, 0); // disk holding the central directory
    putU16(archive, shortCount);
    putU16(archive, shortCount);
    putU32(archive, checkedU32(directorySize, "central directory size"));
    putU32(archive, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
    putU16(archive, 0); // comment length
    return archive;
}

void writeZipArchive(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
                     const ZipFixtureLayout& layout) {
    writeFileBytes(path, zipArchiveBytes(entries, layout));
}

void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point is still seen by the
    // check below. A failed open also ends up there.
    out.close();
    if (!out) {
        // Converted through UTF-8, so a name outside the system's code page can still be put into
        // the message.
        const std::u8string name = path.u8string();
        throw std::runtime_error("zip fixture: could not write '" + std::string(name.begin(), name.end()) +
                                 "'");
    }
}

} // namespace vev::launcher::testing
