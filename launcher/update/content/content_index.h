#pragma once

// The content index of a release: which files the client has, and the content-defined chunks of
// each (content_chunking.h), named by SHA-256 and found at an offset of a pack file beside the
// index. The release tool writes it; the launcher reads it record by record while it plans an
// update, so a client of any size never needs the index in memory.
//
// Format (all integers little-endian; a string is a u16 byte length and that many UTF-8 bytes):
//   magic           8 bytes "VEVCIDX\n"
//   formatVersion   u32, 1
//   channel         string
//   releaseId       string
//   archiveSize     u64     the release archive the manifest names (its size and SHA-256)
//   archiveSha256   32 bytes
//   algorithm       string  the chunking (ChunkingParameters)
//   minSize, averageSize, maxSize   u32 each
//   packCount       u32, then per pack: name (string: a plain file name beside the index),
//                   size u64, sha256 32 bytes
//   entryCount      u64, then the entries in strictly ascending byte order of their paths:
//     kind          u8      0 file, 1 folder
//     path          string  as the archive names it: '/'-separated, relative, no "." or ".."
//     size          u64     (0 for a folder)
//     sha256        32 bytes (zeros for a folder)
//     chunkCount    u32     (0 for a folder and for an empty file), then per chunk:
//       sha256      32 bytes of the chunk's own bytes
//       length      u32     the chunk's own length; the lengths add up to the file's size
//       pack        u32     index into the pack list
//       packOffset  u64     where its stored bytes begin in that pack
//       storedLength u32    how many bytes it takes there
//       storage     u8      0 stored as it is, 1 raw deflate
//   end             4 bytes "END\n", and nothing after it
// A file's chunk list may also be empty while its size is not (a record of a file whose chunks are
// not known, such as one of a release installed from an archive without an index): such a file
// can only be reused whole or hashed again, never assembled.
// What a reader accepts besides (the writer refuses the rest alike): every string valid UTF-8; a
// path of at most 4096 bytes with no empty, "." or ".." segment, no backslash, ':' or NUL; a pack
// name a plain file name, each listed once, at most 65536 packs; a folder with size 0, a zero
// SHA-256 and no chunks; at most min(size / minSize + 1, 2^24) chunks per file, each 1 to maxSize
// bytes long, in a listed pack and inside its size; a stored chunk's storedLength equal to its
// length, a deflated one's 1 to its length.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/content/content_chunking.h"

namespace vev::launcher {

using Sha256Digest = std::array<unsigned char, 32>;

inline constexpr std::uint32_t contentIndexFormatVersion = 1;

enum class ChunkStorage : std::uint8_t { stored = 0, deflated = 1 };

struct ContentPack {
    std::string name;
    std::uint64_t sizeBytes = 0;
    Sha256Digest sha256{};
    bool operator==(const ContentPack&) const = default;
};

struct ContentIndexHeader {
    std::string channel;
    std::string releaseId;
    std::uint64_t archiveSizeBytes = 0;
    Sha256Digest archiveSha256{};
    ChunkingParameters chunking;
    std::vector<ContentPack> packs;
    std::uint64_t entryCount = 0;
    bool operator==(const ContentIndexHeader&) const = default;
};

struct ContentChunk {
    Sha256Digest sha256{};
    std::uint32_t lengthBytes = 0;
    std::uint32_t pack = 0;
    std::uint64_t packOffset = 0;
    std::uint32_t storedLengthBytes = 0;
    ChunkStorage storage = ChunkStorage::stored;
    bool operator==(const ContentChunk&) const = default;
};

enum class ContentEntryKind : std::uint8_t { file = 0, folder = 1 };

struct ContentEntry {
    ContentEntryKind kind = ContentEntryKind::file;
    std::string path;
    std::uint64_t sizeBytes = 0;
    Sha256Digest sha256{};
    std::vector<ContentChunk> chunks;
    bool operator==(const ContentEntry&) const = default;
};

// Writes an index to a stream entry by entry. Throws std::runtime_error for an entry out of path
// order, a path the reader would refuse, chunks that do not add up to the file or name a pack the
// header lacks, more or fewer entries than the header announced, and for a failed write.
class ContentIndexWriter {
public:
    ContentIndexWriter(std::ostream& out, const ContentIndexHeader& header);
    void add(const ContentEntry& entry);
    // Writes the end marker after checking that every announced entry came.
    void finish();

private:
    std::ostream& out_;
    ContentIndexHeader header_;
    std::uint64_t written_ = 0;
    std::string lastPath_;
};

// Reads an index entry by entry; memory holds the header and one entry. Every failure throws
// std::runtime_error "content index error: " + what is wrong (a wrong magic or version, a
// truncated record, a string or count past its limits, an unsafe or unordered path, chunks that do
// not add up, a chunk past the end of its pack, bytes after the end marker).
class ContentIndexReader {
public:
    explicit ContentIndexReader(const std::filesystem::path& file);
    explicit ContentIndexReader(std::unique_ptr<std::istream> in);
    ~ContentIndexReader();

    const ContentIndexHeader& header() const { return header_; }
    // The next entry, or false after the last one (when the end marker and the end of the file
    // have been checked).
    bool next(ContentEntry& entry);

    // The same one chunk at a time, for a file whose chunk list should not be held whole (a
    // 32 GiB file has half a million chunks): the next entry with entry.chunks left empty and
    // chunkCount saying how many follow, or false after the last entry. Its chunks come from
    // nextChunk, each checked as it is read, until it returns false after the last one (once they
    // are found to add up to the file's size). Chunks not taken are read and checked by the next
    // call of nextEntry or next.
    bool nextEntry(ContentEntry& entry, std::uint32_t& chunkCount);
    bool nextChunk(ContentChunk& chunk);

private:
    void readHeader();
    void readBytes(void* into, std::size_t length, const char* field);
    std::optional<std::uint64_t> bytesLeft() const;
    void skipChunks();

    std::unique_ptr<std::istream> in_;
    ContentIndexHeader header_;
    std::uint64_t read_ = 0;
    std::string lastPath_;
    // The entry whose chunks are being read, without them, and how far they have come.
    ContentEntry current_;
    std::uint32_t chunkCount_ = 0;
    std::uint32_t chunksRead_ = 0;
    std::uint64_t chunkBytes_ = 0;
    // The stream's size when it can tell (a file), so that a count no remaining bytes could hold
    // is refused before anything is reserved for it; and how much of it has been read.
    std::optional<std::uint64_t> streamSize_;
    std::uint64_t consumed_ = 0;
    // Where reading is, for the text of a truncated index: "the header", "entry 3 'a/b'".
    std::string context_;
    bool ended_ = false;
};

// Reads the whole index once and throws what the reader throws: a file is checked end to end
// before anything relies on it.
ContentIndexHeader checkContentIndexFile(const std::filesystem::path& file);

std::string digestHex(const Sha256Digest& digest);
// Throws std::runtime_error for text that is not 64 hex digits.
Sha256Digest digestFromHex(std::string_view hex);

} // namespace vev::launcher
