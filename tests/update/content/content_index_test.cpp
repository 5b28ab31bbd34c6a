#include "update/content/content_index.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "scratch_directory.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;

Sha256Digest digestOf(unsigned char fill) {
    Sha256Digest digest{};
    digest.fill(fill);
    digest[31] = static_cast<unsigned char>(fill + 1);
    return digest;
}

// The index as the format lays it out, encoded here by hand and field by field, so that the
// writer is held to the documented layout and a table can damage any one field.
struct RawChunk {
    Sha256Digest sha256 = digestOf(0xC0);
    std::uint32_t length = 0;
    std::uint32_t pack = 0;
    std::uint64_t packOffset = 0;
    std::uint32_t storedLength = 0;
    std::uint8_t storage = 0;
};

struct RawEntry {
    std::uint8_t kind = 0;
    std::string path;
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    std::vector<RawChunk> chunks;
    std::optional<std::uint32_t> chunkCount; // the count written, when not the list's size
};

struct RawPack {
    std::string name;
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

struct RawIndex {
    std::string magic = "VEVCIDX\n";
    std::uint32_t version = 1;
    std::string channel = "live";
    std::string releaseId = "2.1.0";
    std::uint64_t archiveSize = 123456789;
    Sha256Digest archiveSha256 = digestOf(0xA0);
    std::string algorithm = "gear-fastcdc-1";
    std::uint32_t minSize = 16 * 1024;
    std::uint32_t averageSize = 64 * 1024;
    std::uint32_t maxSize = 256 * 1024;
    std::vector<RawPack> packs;
    std::optional<std::uint32_t> packCount;
    std::vector<RawEntry> entries;
    std::optional<std::uint64_t> entryCount;
    std::string end = "END\n";
};

template <typename Number> void put(std::string& out, Number value) {
    for (std::size_t byte = 0; byte < sizeof(Number); ++byte) {
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * byte)) & 0xFF));
    }
}

void putText(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint16_t>(text.size()));
    out += text;
}

void putDigest(std::string& out, const Sha256Digest& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string encode(const RawIndex& index) {
    std::string out = index.magic;
    put(out, index.version);
    putText(out, index.channel);
    putText(out, index.releaseId);
    put(out, index.archiveSize);
    putDigest(out, index.archiveSha256);
    putText(out, index.algorithm);
    put(out, index.minSize);
    put(out, index.averageSize);
    put(out, index.maxSize);
    put(out, index.packCount.value_or(static_cast<std::uint32_t>(index.packs.size())));
    for (const RawPack& pack : index.packs) {
        putText(out, pack.name);
        put(out, pack.size);
        putDigest(out, pack.sha256);
    }
    put(out, index.entryCount.value_or(index.entries.size()));
    for (const RawEntry& entry : index.entries) {
        put(out, entry.kind);
        putText(out, entry.path);
        put(out, entry.size);
        putDigest(out, entry.sha256);
        put(out, entry.chunkCount.value_or(static_cast<std::uint32_t>(entry.chunks.size())));
        for (const RawChunk& chunk : entry.chunks) {
            putDigest(out, chunk.sha256);
            put(out, chunk.length);
            put(out, chunk.pack);
            put(out, chunk.packOffset);
            put(out, chunk.storedLength);
            put(out, chunk.storage);
        }
    }
    return out + index.end;
}

// A release of two packs: a folder, an empty file, a file of three chunks (one deflated, one
// in the older pack), a file whose chunks are not known, and a name past ASCII, which sorts
// after every ASCII name in byte order.
RawIndex sampleIndex() {
    RawIndex index;
    index.packs = {{"2.0.0.pack", 500000, digestOf(0xB0)}, {"2.1.0.pack", 300000, digestOf(0xB1)}};
    index.entries = {
        {1, "data", 0, {}, {}, std::nullopt},
        {0, "data/empty.txt", 0, digestOf(0x10), {}, std::nullopt},
        {0,
         "data/world.pak",
         100000,
         digestOf(0x11),
         {{digestOf(0x20), 40000, 1, 0, 40000, 0},
          {digestOf(0x21), 30000, 1, 40000, 1200, 1},
          {digestOf(0x22), 30000, 0, 470000, 30000, 0}},
         std::nullopt},
        {0, "game.exe", 5000000, digestOf(0x12), {}, std::nullopt},
        {0,
         "z\xC3\xA9/readme.txt",
         20,
         digestOf(0x13),
         {{digestOf(0x23), 20, 1, 299980, 20, 0}},
         std::nullopt},
    };
    return index;
}

ContentIndexHeader headerOf(const RawIndex& raw) {
    ContentIndexHeader header;
    header.channel = raw.channel;
    header.releaseId = raw.releaseId;
    header.archiveSizeBytes = raw.archiveSize;
    header.archiveSha256 = raw.archiveSha256;
    header.chunking = {raw.algorithm, raw.minSize, raw.averageSize, raw.maxSize};
    for (const RawPack& pack : raw.packs) {
        header.packs.push_back({pack.name, pack.size, pack.sha256});
    }
    header.entryCount = raw.entries.size();
    return header;
}

std::vector<ContentEntry> entriesOf(const RawIndex& raw) {
    std::vector<ContentEntry> entries;
    for (const RawEntry& rawEntry : raw.entries) {
        ContentEntry entry{
            static_cast<ContentEntryKind>(rawEntry.kind), rawEntry.path, rawEntry.size, rawEntry.sha256, {}};
        for (const RawChunk& chunk : rawEntry.chunks) {
            entry.chunks.push_back({chunk.sha256, chunk.length, chunk.pack, chunk.packOffset,
                                    chunk.storedLength, static_cast<ChunkStorage>(chunk.storage)});
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string written(const ContentIndexHeader& header, const std::vector<ContentEntry>& entries) {
    std::ostringstream out;
    ContentIndexWriter writer(out, header);
    for (const ContentEntry& entry : entries) {
        writer.add(entry);
    }
    writer.finish();
    return out.str();
}

// A stream that cannot seek or tell its size (a pipe, a download read as it arrives): the reader
// must then refuse a damaged index where the bytes run out, never trust a count up front.
class UnseekableBuffer : public std::streambuf {
public:
    explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

class UnseekableStream : public std::istream {
public:
    explicit UnseekableStream(std::string bytes) : std::istream(nullptr), buffer_(std::move(bytes)) {
        rdbuf(&buffer_);
    }

private:
    UnseekableBuffer buffer_;
};

std::vector<ContentEntry> readAll(ContentIndexReader& reader) {
    std::vector<ContentEntry> entries;
    ContentEntry entry;
    while (reader.next(entry)) {
        entries.push_back(entry);
    }
    return entries;
}

// The error of reading these bytes to the end, from a file (whose size the reader knows) and from
// a stream that cannot tell it; both must refuse, and the file's text is returned.
std::string refusalOf(const std::string& bytes, bool sameTextFromAStream = true) {
    const ScratchDirectory scratch("content-index");
    const fs::path file = scratch.path() / "2.1.0.cidx";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string fromFile = runtimeErrorOf([&] { checkContentIndexFile(file); });
    const std::string fromStream = runtimeErrorOf([&] {
        ContentIndexReader reader(std::make_unique<UnseekableStream>(bytes));
        readAll(reader);
    });
    EXPECT_TRUE(fromStream.starts_with("content index error: ")) << fromStream;
    if (sameTextFromAStream) {
        EXPECT_EQ(fromStream, fromFile);
    }
    return fromFile;
}

TEST(ContentIndexTest, WritesTheDocumentedLayoutAndReadsItBack) {
    const RawIndex raw = sampleIndex();
    const ContentIndexHeader header = headerOf(raw);
    const std::vector<ContentEntry> entries = entriesOf(raw);
    const std::string bytes = written(header, entries);
    EXPECT_EQ(bytes, encode(raw));

    const ScratchDirectory scratch("content-index");
    const fs::path file = scratch.path() / "2.1.0.cidx";
    std::ofstream(file, std::ios::binary) << bytes;
    ContentIndexReader reader(file);
    EXPECT_EQ(reader.header(), header);
    EXPECT_EQ(readAll(reader), entries);
    ContentEntry after;
    EXPECT_FALSE(reader.next(after));
    EXPECT_EQ(checkContentIndexFile(file), header);

    ContentIndexReader fromStream(std::make_unique<UnseekableStream>(bytes));
    EXPECT_EQ(fromStream.header(), header);
    EXPECT_EQ(readAll(fromStream), entries);
}

TEST(ContentIndexTest, HandsOutChunksOneByOne) {
    const RawIndex raw = sampleIndex();
    const std::vector<ContentEntry> entries = entriesOf(raw);
    const std::string bytes = encode(raw);
    ContentIndexReader reader(std::make_unique<std::istringstream>(bytes));
    ContentEntry entry;
    std::uint32_t chunkCount = 99;
    std::vector<ContentEntry> seen;
    while (reader.nextEntry(entry, chunkCount)) {
        EXPECT_TRUE(entry.chunks.empty());
        const std::size_t index = seen.size();
        ASSERT_LT(index, entries.size());
        EXPECT_EQ(chunkCount, entries[index].chunks.size());
        // The three chunks of data/world.pak are taken one at a time; the chunk of the last file
        // is left for the reader to pass over.
        ContentChunk chunk;
        if (entry.path == "data/world.pak") {
            while (reader.nextChunk(chunk)) {
                entry.chunks.push_back(chunk);
            }
            EXPECT_FALSE(reader.nextChunk(chunk));
        }
        if (entry.path != "z\xC3\xA9/readme.txt") {
            EXPECT_EQ(entry, entries[index]);
        }
        seen.push_back(entry);
    }
    EXPECT_EQ(seen.size(), entries.size());
    EXPECT_EQ(chunkCount, 0U);
    EXPECT_FALSE(reader.nextEntry(entry, chunkCount));

    // Chunks left unread are still checked: a damaged one is found by the next entry's read.
    RawIndex damaged = sampleIndex();
    damaged.entries[2].chunks[1].pack = 5;
    ContentIndexReader damagedReader(std::make_unique<std::istringstream>(encode(damaged)));
    const std::string error = runtimeErrorOf([&] {
        while (damagedReader.nextEntry(entry, chunkCount)) {
        }
    });
    EXPECT_EQ(error, "content index error: chunk 2 of file 'data/world.pak' names pack 5 of a list of 2");
}

TEST(ContentIndexTest, ReadsAnIndexWithoutEntriesOrPacks) {
    RawIndex raw = sampleIndex();
    raw.entries.clear();
    raw.packs.clear();
    ContentIndexReader reader(std::make_unique<std::istringstream>(encode(raw)));
    EXPECT_TRUE(reader.header().packs.empty());
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_EQ(written(headerOf(raw), {}), encode(raw));
}

// Every prefix of a good index is refused as one that ends early, whether the reader knows the
// size of what it reads or not.
TEST(ContentIndexTest, RefusesAnIndexCutShortAnywhere) {
    const std::string bytes = encode(sampleIndex());
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string error = refusalOf(bytes.substr(0, length), false);
        EXPECT_TRUE(error.starts_with("content index error: the index ends early") ||
                    error.starts_with("content index error: the header announces 5 entries, more than") ||
                    error.find("chunks, more than the") != std::string::npos ||
                    error.find("packs, more than the") != std::string::npos)
            << error;
    }
    EXPECT_EQ(refusalOf(bytes.substr(0, 16), false),
              "content index error: the index ends early (in the header: the channel, 4 bytes with 2 left)");
    EXPECT_EQ(
        refusalOf(bytes.substr(0, bytes.size() - 2), false),
        "content index error: the index ends early (in the end of the index: the end marker, 4 bytes with 2 "
        "left)");
}

TEST(ContentIndexTest, RefusesADamagedIndexWithWhatIsWrong) {
    struct Row {
        const char* name;
        std::function<void(RawIndex&)> damage;
        std::string expected;
    };
    const auto chunk = [](RawIndex& index) -> RawChunk& { return index.entries[2].chunks[0]; };
    const std::vector<Row> rows = {
        {"another magic", [](RawIndex& i) { i.magic = "VEVCIDX\r"; },
         "not a content index (it does not begin with \"VEVCIDX\\n\")"},
        {"a zip", [](RawIndex& i) { i.magic = "PK\x03\x04....."; }, "not a content index"},
        {"a later version", [](RawIndex& i) { i.version = 2; },
         "format version 2 is not supported (this launcher reads 1)"},
        {"version 0", [](RawIndex& i) { i.version = 0; }, "format version 0 is not supported"},
        {"a channel not UTF-8", [](RawIndex& i) { i.channel = "li\xFFve"; },
         "the channel 'li\xEF\xBF\xBDve' is not valid UTF-8"},
        {"a releaseId not UTF-8", [](RawIndex& i) { i.releaseId = "\xC0\xAF"; }, "the releaseId"},
        {"another algorithm", [](RawIndex& i) { i.algorithm = "rabin-1"; },
         "unsupported chunking algorithm 'rabin-1'"},
        {"an average not a power of two", [](RawIndex& i) { i.averageSize = 60000; },
         "unsupported chunking sizes: minimum 16384, average 60000, maximum 262144"},
        {"a minimum of 0", [](RawIndex& i) { i.minSize = 0; }, "unsupported chunking sizes: minimum 0"},
        {"too many packs", [](RawIndex& i) { i.packCount = 65537; },
         "the header lists 65537 packs, more than 65536"},
        {"more packs than bytes", [](RawIndex& i) { i.packCount = 60000; },
         "the header lists 60000 packs, more than the"},
        {"a pack in a folder", [](RawIndex& i) { i.packs[0].name = "old/2.0.0.pack"; },
         "pack name 'old/2.0.0.pack' is not a plain file name"},
        {"a pack with a backslash", [](RawIndex& i) { i.packs[0].name = "..\\2.0.0.pack"; },
         "is not a plain file name"},
        {"a pack on a drive", [](RawIndex& i) { i.packs[0].name = "C:2.0.0.pack"; },
         "is not a plain file name"},
        {"a pack without a name", [](RawIndex& i) { i.packs[0].name = ""; },
         "pack name '' is not a plain file name"},
        {"a pack named ..", [](RawIndex& i) { i.packs[0].name = ".."; },
         "pack name '..' is not a plain file name"},
        {"a pack twice", [](RawIndex& i) { i.packs[1].name = i.packs[0].name; },
         "pack '2.0.0.pack' is listed twice"},
        {"more entries than bytes", [](RawIndex& i) { i.entryCount = std::uint64_t{1} << 40; },
         "the header announces 1099511627776 entries, more than the"},
        {"an unknown kind", [](RawIndex& i) { i.entries[1].kind = 2; }, "entry 2 has unknown kind 2"},
        {"an empty path", [](RawIndex& i) { i.entries[0].path = ""; },
         "entry 1 path '' is not a relative '/'-separated path: it is empty"},
        {"an absolute path", [](RawIndex& i) { i.entries[0].path = "/data"; }, "it begins with '/'"},
        {"a doubled slash", [](RawIndex& i) { i.entries[1].path = "data//empty.txt"; },
         "it has an empty segment"},
        {"a trailing slash", [](RawIndex& i) { i.entries[0].path = "data/"; }, "it has an empty segment"},
        {"a dot segment", [](RawIndex& i) { i.entries[1].path = "data/./empty.txt"; },
         "it has a '.' segment"},
        {"a climbing path", [](RawIndex& i) { i.entries[1].path = "data/../empty.txt"; },
         "it has a '..' segment"},
        {"only ..", [](RawIndex& i) { i.entries[0].path = ".."; }, "it has a '..' segment"},
        {"a backslash", [](RawIndex& i) { i.entries[1].path = "data\\empty.txt"; }, "it holds a backslash"},
        {"a drive", [](RawIndex& i) { i.entries[0].path = "C:data"; }, "it holds a ':'"},
        {"a stream name", [](RawIndex& i) { i.entries[3].path = "game.exe:payload"; }, "it holds a ':'"},
        {"a NUL", [](RawIndex& i) { i.entries[3].path = std::string("game\0.exe", 9); },
         "entry 4 path 'game\\0.exe' is not a relative '/'-separated path: it holds a NUL byte"},
        {"a path not UTF-8", [](RawIndex& i) { i.entries[4].path = "z\xE9/readme.txt"; },
         "it is not valid UTF-8"},
        {"an overlong UTF-8 slash", [](RawIndex& i) { i.entries[4].path = "z\xC0\xAF..txt"; },
         "it is not valid UTF-8"},
        {"a path past 4096 bytes", [](RawIndex& i) { i.entries[4].path = "z" + std::string(4096, 'x'); },
         "entry 5: its path is 4097 bytes long, more than 4096"},
        {"two paths alike", [](RawIndex& i) { i.entries[1].path = "data"; },
         "entry 2 path 'data' does not come after 'data' in byte order"},
        {"paths out of order", [](RawIndex& i) { std::swap(i.entries[3], i.entries[4]); },
         "entry 5 path 'game.exe' does not come after 'z\xC3\xA9/readme.txt' in byte order"},
        {"a folder with a size", [](RawIndex& i) { i.entries[0].size = 1; },
         "folder 'data' has a size, a SHA-256 or chunks"},
        {"a folder with a SHA-256", [](RawIndex& i) { i.entries[0].sha256 = digestOf(1); },
         "folder 'data' has a size"},
        {"a folder with chunks",
         [](RawIndex& i) {
             i.entries[0].chunks = {{digestOf(1), 1, 0, 0, 1, 0}};
         },
         "folder 'data' has a size, a SHA-256 or chunks"},
        {"chunks short of the size", [](RawIndex& i) { i.entries[2].size = 100001; },
         "the chunks of file 'data/world.pak' add up to 100000 bytes, not its size 100001"},
        {"chunks past the size", [](RawIndex& i) { i.entries[2].size = 99999; },
         "the chunks of file 'data/world.pak' add up to more than its size 99999"},
        {"a chunk in an empty file",
         [](RawIndex& i) {
             i.entries[1].chunks = {{digestOf(1), 1, 0, 0, 1, 0}};
         },
         "the chunks of file 'data/empty.txt' add up to more than its size 0"},
        {"a chunk of no bytes", [&](RawIndex& i) { chunk(i).length = 0; },
         "chunk 1 of file 'data/world.pak' is 0 bytes long (a chunk has 1 to 262144)"},
        {"a chunk past the maximum", [&](RawIndex& i) { chunk(i).length = 262145; },
         "chunk 1 of file 'data/world.pak' is 262145 bytes long"},
        {"a pack out of range", [&](RawIndex& i) { chunk(i).pack = 2; },
         "chunk 1 of file 'data/world.pak' names pack 2 of a list of 2"},
        {"a chunk past its pack's end", [&](RawIndex& i) { chunk(i).packOffset = 260001; },
         "chunk 1 of file 'data/world.pak' (40000 bytes at offset 260001) passes the end of pack "
         "'2.1.0.pack' of "
         "300000 bytes"},
        {"an offset that wraps", [&](RawIndex& i) { chunk(i).packOffset = ~std::uint64_t{0} - 10; },
         "chunk 1 of file 'data/world.pak' (40000 bytes at offset 18446744073709551605) passes the end of "
         "pack"},
        {"a stored chunk of another length", [&](RawIndex& i) { chunk(i).storedLength = 39999; },
         "chunk 1 of file 'data/world.pak' is stored as it is in 39999 bytes, not in its length 40000"},
        {"a deflated chunk of no bytes", [](RawIndex& i) { i.entries[2].chunks[1].storedLength = 0; },
         "chunk 2 of file 'data/world.pak' is deflated into 0 bytes (1 to its length 30000)"},
        {"a deflated chunk larger than itself",
         [](RawIndex& i) { i.entries[2].chunks[1].storedLength = 30001; }, "is deflated into 30001 bytes"},
        {"an unknown storage", [&](RawIndex& i) { chunk(i).storage = 2; },
         "chunk 1 of file 'data/world.pak' has unknown storage 2"},
        {"more chunks than the size allows", [](RawIndex& i) { i.entries[4].chunkCount = 2; },
         "file 'z\xC3\xA9/readme.txt' of 20 bytes has 2 chunks, more than 1"},
        {"more chunks than bytes",
         [](RawIndex& i) {
             i.entries[3].size = std::uint64_t{1} << 40;
             i.entries[3].chunkCount = 1U << 24;
         },
         "file 'game.exe' has 16777216 chunks, more than the"},
        {"more chunks than any file",
         [](RawIndex& i) {
             i.entries[3].size = std::uint64_t{1} << 50;
             i.entries[3].chunkCount = (1U << 24) + 1;
         },
         "file 'game.exe' of 1125899906842624 bytes has 16777217 chunks, more than 16777216"},
        {"fewer entries than announced", [](RawIndex& i) { i.entryCount = 4; },
         "no end marker after the last of the 4 entries"},
        {"another end marker", [](RawIndex& i) { i.end = "END\r"; },
         "no end marker after the last of the 5 entries"},
        {"bytes after the end", [](RawIndex& i) { i.end = "END\n\n"; },
         "there are bytes after the end marker"},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        RawIndex raw = sampleIndex();
        row.damage(raw);
        const std::string bytes = encode(raw);
        // Counts that no remaining bytes can hold are refused up front only where the size is
        // known; a stream that cannot tell finds it out where its bytes run out.
        const bool countAgainstTheSize = row.expected.find("more than the") != std::string::npos;
        const std::string error = refusalOf(bytes, !countAgainstTheSize);
        EXPECT_TRUE(error.starts_with("content index error: ")) << error;
        EXPECT_NE(error.find(row.expected), std::string::npos) << error;
    }
}

TEST(ContentIndexTest, WriterRefusesWhatTheReaderWould) {
    const RawIndex raw = sampleIndex();
    const ContentIndexHeader header = headerOf(raw);
    const std::vector<ContentEntry> entries = entriesOf(raw);
    struct Row {
        const char* name;
        std::function<void(ContentIndexHeader&, std::vector<ContentEntry>&)> change;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"an unknown algorithm", [](ContentIndexHeader& h, auto&) { h.chunking.algorithm = "x"; },
         "content index error: unsupported chunking algorithm 'x' (this launcher cuts with "
         "'gear-fastcdc-1')"},
        {"a pack in a folder", [](ContentIndexHeader& h, auto&) { h.packs[0].name = "a/b.pack"; },
         "content index error: pack name 'a/b.pack' is not a plain file name"},
        {"a channel too long", [](ContentIndexHeader& h, auto&) { h.channel = std::string(65536, 'c'); },
         "content index error: the channel is 65536 bytes long, more than 65535"},
        {"paths out of order", [](auto&, std::vector<ContentEntry>& e) { std::swap(e[0], e[1]); },
         "content index error: entry 2 path 'data' does not come after 'data/empty.txt' in byte order"},
        {"a climbing path", [](auto&, std::vector<ContentEntry>& e) { e[3].path = "../game.exe"; },
         "content index error: entry 4 path '../game.exe' is not a relative '/'-separated path: it has a "
         "'..' segment"},
        {"chunks short of the size", [](auto&, std::vector<ContentEntry>& e) { e[2].sizeBytes += 1; },
         "content index error: the chunks of file 'data/world.pak' add up to 100000 bytes, not its size "
         "100001"},
        {"a pack the header lacks", [](auto&, std::vector<ContentEntry>& e) { e[4].chunks[0].pack = 7; },
         "content index error: chunk 1 of file 'z\xC3\xA9/readme.txt' names pack 7 of a list of 2"},
        {"more entries than announced", [](ContentIndexHeader& h, auto&) { h.entryCount = 4; },
         "content index error: entry 'z\xC3\xA9/readme.txt' is one more than the 4 entries the header "
         "announces"},
        {"fewer entries than announced", [](ContentIndexHeader& h, auto&) { h.entryCount = 6; },
         "content index error: only 5 of the 6 entries the header announces were written"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContentIndexHeader changedHeader = header;
        std::vector<ContentEntry> changedEntries = entries;
        row.change(changedHeader, changedEntries);
        EXPECT_EQ(runtimeErrorOf([&] { written(changedHeader, changedEntries); }), row.expected);
    }

    // A stream that takes nothing (a full disk, a closed file) is a failure, not a short index.
    std::ofstream closed;
    EXPECT_EQ(runtimeErrorOf([&] { ContentIndexWriter(closed, header); }),
              "content index error: could not write the index's header");
}

TEST(ContentIndexTest, ReadsNoFileThatIsNotThere) {
    const ScratchDirectory scratch("content-index");
    EXPECT_EQ(runtimeErrorOf([&] { ContentIndexReader reader(scratch.path() / "absent.cidx"); }),
              "content index error: could not open '" + (scratch.path() / "absent.cidx").string() + "'");
}

TEST(ContentIndexTest, DigestsAreLowerCaseHex) {
    Sha256Digest digest{};
    for (std::size_t index = 0; index < digest.size(); ++index) {
        digest[index] = static_cast<unsigned char>(index * 8 + 7);
    }
    const std::string hex = digestHex(digest);
    EXPECT_EQ(hex, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
    EXPECT_EQ(digestFromHex(hex), digest);
    std::string upper = hex;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(digestFromHex(upper), digest);
    for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", "g" + hex.substr(1),
                                   " " + hex.substr(1), hex.substr(0, 63) + "\xC3"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(runtimeErrorOf([&] { digestFromHex(bad); }).find("is not a SHA-256 digest (64 hex digits)"),
                  std::string::npos);
    }
}

} // namespace
} // namespace vev::launcher
