#include "update/content/content_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

constexpr std::string_view indexMagic = "VEVCIDX\n";
constexpr std::string_view endMarker = "END\n";

// Limits that keep a hostile index from making the reader hold much: a path as long as any
// system's, a pack list a release tool keeping ten earlier packs never nears, and a chunk list of
// a file no larger than what its size allows at the minimum chunk length (2^24 chunks of 64 KiB
// on average make a file of 1 TiB).
constexpr std::size_t maximumPathBytes = 4096;
constexpr std::uint32_t maximumPackCount = 65536;
constexpr std::uint64_t maximumChunksPerFile = std::uint64_t{1} << 24;
constexpr std::size_t maximumStringBytes = std::numeric_limits<std::uint16_t>::max();

// The smallest records the format has, to tell a count that no remaining bytes could hold.
constexpr std::uint64_t smallestEntryBytes = 1 + 2 + 1 + 8 + 32 + 4; // a one-byte path, no chunks
constexpr std::uint64_t chunkRecordBytes = 32 + 4 + 4 + 8 + 4 + 1;
constexpr std::uint64_t smallestPackBytes = 2 + 1 + 8 + 32;
// What a count may reserve at once before the bytes behind it have been read.
constexpr std::size_t reserveBound = 4096;

[[noreturn]] void throwIndexError(const std::string& what) {
    throw std::runtime_error("content index error: " + what);
}

// A name from the index for a message: valid UTF-8, NUL bytes visible, and short.
std::string shown(std::string_view text) {
    constexpr std::size_t shownBytes = 160;
    std::string out = validUtf8(text.substr(0, utf8PrefixLength(text, shownBytes)));
    std::string escaped;
    escaped.reserve(out.size());
    for (const char c : out) {
        if (c == '\0') {
            escaped += "\\0";
        } else {
            escaped += c;
        }
    }
    if (text.size() > shownBytes) {
        escaped += "...";
    }
    return "'" + escaped + "'";
}

bool isUtf8(std::string_view text) {
    return validUtf8(text) == text;
}

void checkString(std::string_view text, const char* what) {
    if (text.size() > maximumStringBytes) {
        throwIndexError(std::string(what) + " is " + std::to_string(text.size()) + " bytes long, more than " +
                        std::to_string(maximumStringBytes));
    }
    if (!isUtf8(text)) {
        throwIndexError(std::string(what) + " " + shown(text) + " is not valid UTF-8");
    }
}

// Why a path is not one the archive could name below the client's folder, or empty when it is.
std::string pathFault(std::string_view path) {
    if (path.empty()) {
        return "it is empty";
    }
    if (path.size() > maximumPathBytes) {
        return "it is longer than " + std::to_string(maximumPathBytes) + " bytes";
    }
    if (path.find('\0') != std::string_view::npos) {
        return "it holds a NUL byte";
    }
    if (path.find('\\') != std::string_view::npos) {
        return "it holds a backslash";
    }
    // A drive ("C:") or, on NTFS, a named stream of a file ("a.pak:x"): never a plain file.
    if (path.find(':') != std::string_view::npos) {
        return "it holds a ':'";
    }
    if (path.front() == '/') {
        return "it begins with '/'";
    }
    if (!isUtf8(path)) {
        return "it is not valid UTF-8";
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty()) {
            return "it has an empty segment";
        }
        if (segment == "." || segment == "..") {
            return "it has a '" + std::string(segment) + "' segment";
        }
        start = end + 1;
    }
    return {};
}

void checkPackName(std::string_view name) {
    checkString(name, "a pack name");
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
        throwIndexError("pack name " + shown(name) + " is not a plain file name");
    }
}

void checkHeader(const ContentIndexHeader& header) {
    checkString(header.channel, "the channel");
    checkString(header.releaseId, "the releaseId");
    checkString(header.chunking.algorithm, "the chunking algorithm");
    requireSupportedChunking(header.chunking);
    if (header.packs.size() > maximumPackCount) {
        throwIndexError("the header lists " + std::to_string(header.packs.size()) + " packs, more than " +
                        std::to_string(maximumPackCount));
    }
    std::unordered_set<std::string_view> names;
    names.reserve(header.packs.size());
    for (const ContentPack& pack : header.packs) {
        checkPackName(pack.name);
        if (!names.insert(pack.name).second) {
            throwIndexError("pack " + shown(pack.name) + " is listed twice");
        }
    }
}

// The most chunks a file of that size can have at the index's chunking: every chunk but the last
// is at least the minimum long.
std::uint64_t chunkLimit(const ContentIndexHeader& header, std::uint64_t fileSize) {
    return std::min(fileSize / header.chunking.minSizeBytes + 1, maximumChunksPerFile);
}

std::string describe(const ContentEntry& entry) {
    return (entry.kind == ContentEntryKind::folder ? "folder " : "file ") + shown(entry.path);
}

// An entry's own fields and its chunk count, before any chunk is read.
void checkEntryStart(const ContentIndexHeader& header, const ContentEntry& entry, std::uint64_t chunkCount,
                     const std::string& previousPath, std::uint64_t number) {
    if (entry.kind != ContentEntryKind::file && entry.kind != ContentEntryKind::folder) {
        throwIndexError("entry " + std::to_string(number) + " has unknown kind " +
                        std::to_string(static_cast<unsigned>(entry.kind)));
    }
    if (const std::string fault = pathFault(entry.path); !fault.empty()) {
        throwIndexError("entry " + std::to_string(number) + " path " + shown(entry.path) +
                        " is not a relative '/'-separated path: " + fault);
    }
    // std::string compares as unsigned bytes, the order the format names.
    if (number > 1 && !(previousPath < entry.path)) {
        throwIndexError("entry " + std::to_string(number) + " path " + shown(entry.path) +
                        " does not come after " + shown(previousPath) + " in byte order");
    }
    if (entry.kind == ContentEntryKind::folder) {
        if (entry.sizeBytes != 0 || entry.sha256 != Sha256Digest{} || chunkCount != 0) {
            throwIndexError(describe(entry) + " has a size, a SHA-256 or chunks");
        }
        return;
    }
    if (chunkCount > chunkLimit(header, entry.sizeBytes)) {
        throwIndexError(describe(entry) + " of " + std::to_string(entry.sizeBytes) + " bytes has " +
                        std::to_string(chunkCount) + " chunks, more than " +
                        std::to_string(chunkLimit(header, entry.sizeBytes)));
    }
}

// One chunk of a file (index counted from 0), and the bytes of its chunks so far, this one's
// included, which may not pass the file's size; the last must end exactly at it.
void checkChunk(const ContentIndexHeader& header, const ContentEntry& entry, const ContentChunk& chunk,
                std::size_t index, std::uint64_t chunkCount, std::uint64_t& bytesSoFar) {
    const auto where = [&] { return "chunk " + std::to_string(index + 1) + " of " + describe(entry); };
    if (chunk.lengthBytes == 0 || chunk.lengthBytes > header.chunking.maxSizeBytes) {
        throwIndexError(where() + " is " + std::to_string(chunk.lengthBytes) +
                        " bytes long (a chunk has 1 to " + std::to_string(header.chunking.maxSizeBytes) +
                        ")");
    }
    if (chunk.pack >= header.packs.size()) {
        throwIndexError(where() + " names pack " + std::to_string(chunk.pack) + " of a list of " +
                        std::to_string(header.packs.size()));
    }
    if (chunk.storage == ChunkStorage::stored) {
        if (chunk.storedLengthBytes != chunk.lengthBytes) {
            throwIndexError(where() + " is stored as it is in " + std::to_string(chunk.storedLengthBytes) +
                            " bytes, not in its length " + std::to_string(chunk.lengthBytes));
        }
    } else if (chunk.storage == ChunkStorage::deflated) {
        // A chunk is deflated only where that saves bytes: a deflated form longer than the chunk
        // is no release tool's, and would have the launcher fetch and hold more than a chunk.
        if (chunk.storedLengthBytes == 0 || chunk.storedLengthBytes > chunk.lengthBytes) {
            throwIndexError(where() + " is deflated into " + std::to_string(chunk.storedLengthBytes) +
                            " bytes (1 to its length " + std::to_string(chunk.lengthBytes) + ")");
        }
    } else {
        throwIndexError(where() + " has unknown storage " +
                        std::to_string(static_cast<unsigned>(chunk.storage)));
    }
    const ContentPack& pack = header.packs[chunk.pack];
    if (chunk.packOffset > pack.sizeBytes || pack.sizeBytes - chunk.packOffset < chunk.storedLengthBytes) {
        throwIndexError(where() + " (" + std::to_string(chunk.storedLengthBytes) + " bytes at offset " +
                        std::to_string(chunk.packOffset) + ") passes the end of pack " + shown(pack.name) +
                        " of " + std::to_string(pack.sizeBytes) + " bytes");
    }
    // At most 2^24 chunks of at most 2^24 bytes: the sum cannot overflow.
    bytesSoFar += chunk.lengthBytes;
    if (bytesSoFar > entry.sizeBytes || (index + 1 == chunkCount && bytesSoFar != entry.sizeBytes)) {
        throwIndexError(
            "the chunks of " + describe(entry) + " add up to " +
            (bytesSoFar > entry.sizeBytes ? "more than" : std::to_string(bytesSoFar) + " bytes, not") +
            " its size " + std::to_string(entry.sizeBytes));
    }
}

// Everything an entry must be, at the writer as in the index.
void checkEntry(const ContentIndexHeader& header, const ContentEntry& entry, const std::string& previousPath,
                std::uint64_t number) {
    checkEntryStart(header, entry, entry.chunks.size(), previousPath, number);
    std::uint64_t bytesSoFar = 0;
    for (std::size_t index = 0; index < entry.chunks.size(); ++index) {
        checkChunk(header, entry, entry.chunks[index], index, entry.chunks.size(), bytesSoFar);
    }
}

void putU8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

template <typename Number> void putLittleEndian(std::string& out, Number value) {
    for (std::size_t byte = 0; byte < sizeof(Number); ++byte) {
        out.push_back(static_cast<char>((value >> (8 * byte)) & 0xFF));
    }
}

void putString(std::string& out, std::string_view text) {
    putLittleEndian(out, static_cast<std::uint16_t>(text.size()));
    out.append(text);
}

void putDigest(std::string& out, const Sha256Digest& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

template <typename Number> Number fromLittleEndian(const unsigned char* bytes) {
    Number value = 0;
    for (std::size_t byte = 0; byte < sizeof(Number); ++byte) {
        value |= static_cast<Number>(static_cast<Number>(bytes[byte]) << (8 * byte));
    }
    return value;
}

} // namespace

ContentIndexWriter::ContentIndexWriter(std::ostream& out, const ContentIndexHeader& header)
    : out_(out), header_(header) {
    checkHeader(header_);
    std::string bytes(indexMagic);
    putLittleEndian(bytes, contentIndexFormatVersion);
    putString(bytes, header_.channel);
    putString(bytes, header_.releaseId);
    putLittleEndian(bytes, header_.archiveSizeBytes);
    putDigest(bytes, header_.archiveSha256);
    putString(bytes, header_.chunking.algorithm);
    putLittleEndian(bytes, header_.chunking.minSizeBytes);
    putLittleEndian(bytes, header_.chunking.averageSizeBytes);
    putLittleEndian(bytes, header_.chunking.maxSizeBytes);
    putLittleEndian(bytes, static_cast<std::uint32_t>(header_.packs.size()));
    for (const ContentPack& pack : header_.packs) {
        putString(bytes, pack.name);
        putLittleEndian(bytes, pack.sizeBytes);
        putDigest(bytes, pack.sha256);
    }
    putLittleEndian(bytes, header_.entryCount);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
        throwIndexError("could not write the index's header");
    }
}

void ContentIndexWriter::add(const ContentEntry& entry) {
    if (written_ >= header_.entryCount) {
        throwIndexError("entry " + shown(entry.path) + " is one more than the " +
                        std::to_string(header_.entryCount) + " entries the header announces");
    }
    checkEntry(header_, entry, lastPath_, written_ + 1);
    std::string bytes;
    bytes.reserve(smallestEntryBytes + entry.path.size() + entry.chunks.size() * chunkRecordBytes);
    putU8(bytes, static_cast<std::uint8_t>(entry.kind));
    putString(bytes, entry.path);
    putLittleEndian(bytes, entry.sizeBytes);
    putDigest(bytes, entry.sha256);
    putLittleEndian(bytes, static_cast<std::uint32_t>(entry.chunks.size()));
    for (const ContentChunk& chunk : entry.chunks) {
        putDigest(bytes, chunk.sha256);
        putLittleEndian(bytes, chunk.lengthBytes);
        putLittleEndian(bytes, chunk.pack);
        putLittleEndian(bytes, chunk.packOffset);
        putLittleEndian(bytes, chunk.storedLengthBytes);
        putU8(bytes, static_cast<std::uint8_t>(chunk.storage));
    }
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
        throwIndexError("could not write entry " + shown(entry.path));
    }
    ++written_;
    lastPath_ = entry.path;
}

void ContentIndexWriter::finish() {
    if (written_ != header_.entryCount) {
        throwIndexError("only " + std::to_string(written_) + " of the " + std::to_string(header_.entryCount) +
                        " entries the header announces were written");
    }
    out_.write(endMarker.data(), static_cast<std::streamsize>(endMarker.size()));
    out_.flush();
    if (!out_) {
        throwIndexError("could not write the end marker");
    }
}

ContentIndexReader::ContentIndexReader(const std::filesystem::path& file) {
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*in) {
        throwIndexError("could not open '" + pathToUtf8(file) + "'");
    }
    in_ = std::move(in);
    readHeader();
}

ContentIndexReader::ContentIndexReader(std::unique_ptr<std::istream> in) : in_(std::move(in)) {
    if (!in_ || !*in_) {
        throwIndexError("no stream to read");
    }
    readHeader();
}

ContentIndexReader::~ContentIndexReader() = default;

std::optional<std::uint64_t> ContentIndexReader::bytesLeft() const {
    if (!streamSize_) {
        return std::nullopt;
    }
    return *streamSize_ - std::min(*streamSize_, consumed_);
}

void ContentIndexReader::readBytes(void* into, std::size_t length, const char* field) {
    if (const std::optional<std::uint64_t> left = bytesLeft(); left && *left < length) {
        throwIndexError("the index ends early (in " + context_ + ": " + field + ", " +
                        std::to_string(length) + " bytes with " + std::to_string(*left) + " left)");
    }
    in_->read(static_cast<char*>(into), static_cast<std::streamsize>(length));
    if (static_cast<std::size_t>(in_->gcount()) != length) {
        throwIndexError("the index ends early (in " + context_ + ": " + field + ")");
    }
    consumed_ += length;
}

namespace {

// Typed reads over ContentIndexReader::readBytes, kept out of the header.
template <typename Read> struct FieldReader {
    Read read;
    const std::string& context;

    template <typename Number> Number number(const char* field) {
        unsigned char bytes[sizeof(Number)];
        read(bytes, sizeof bytes, field);
        return fromLittleEndian<Number>(bytes);
    }
    std::string text(const char* field, std::size_t limit) {
        const auto length = number<std::uint16_t>(field);
        if (length > limit) {
            throwIndexError(context + ": " + field + " is " + std::to_string(length) +
                            " bytes long, more than " + std::to_string(limit));
        }
        std::string value(length, '\0');
        read(value.data(), value.size(), field);
        return value;
    }
    Sha256Digest digest(const char* field) {
        Sha256Digest value{};
        read(value.data(), value.size(), field);
        return value;
    }
};

template <typename Read> FieldReader<Read> fieldReader(Read read, const std::string& context) {
    return FieldReader<Read>{std::move(read), context};
}

} // namespace

void ContentIndexReader::readHeader() {
    // A file tells its size, so counts are checked against what is left before anything is
    // reserved; a stream that cannot tell is read with bounded reserves and fails where it ends.
    const std::istream::pos_type start = in_->tellg();
    if (start != std::istream::pos_type(-1)) {
        in_->seekg(0, std::ios::end);
        const std::istream::pos_type end = in_->tellg();
        if (end != std::istream::pos_type(-1) && end >= start) {
            streamSize_ = static_cast<std::uint64_t>(end - start);
        }
        in_->clear();
        in_->seekg(start);
    }
    in_->clear();

    auto fields = fieldReader(
        [this](void* into, std::size_t length, const char* field) { readBytes(into, length, field); },
        context_);
    context_ = "the header";
    char magic[indexMagic.size()];
    readBytes(magic, sizeof magic, "the magic");
    if (std::string_view(magic, sizeof magic) != indexMagic) {
        throwIndexError("not a content index (it does not begin with \"VEVCIDX\\n\")");
    }
    const auto version = fields.number<std::uint32_t>("the format version");
    if (version != contentIndexFormatVersion) {
        throwIndexError("format version " + std::to_string(version) +
                        " is not supported (this launcher reads " +
                        std::to_string(contentIndexFormatVersion) + ")");
    }
    header_.channel = fields.text("the channel", maximumStringBytes);
    header_.releaseId = fields.text("the releaseId", maximumStringBytes);
    header_.archiveSizeBytes = fields.number<std::uint64_t>("the archive's size");
    header_.archiveSha256 = fields.digest("the archive's SHA-256");
    header_.chunking.algorithm = fields.text("the chunking algorithm", maximumStringBytes);
    header_.chunking.minSizeBytes = fields.number<std::uint32_t>("the minimum chunk size");
    header_.chunking.averageSizeBytes = fields.number<std::uint32_t>("the average chunk size");
    header_.chunking.maxSizeBytes = fields.number<std::uint32_t>("the maximum chunk size");
    checkString(header_.channel, "the channel");
    checkString(header_.releaseId, "the releaseId");
    checkString(header_.chunking.algorithm, "the chunking algorithm");
    requireSupportedChunking(header_.chunking);
    const auto packCount = fields.number<std::uint32_t>("the pack count");
    if (packCount > maximumPackCount) {
        throwIndexError("the header lists " + std::to_string(packCount) + " packs, more than " +
                        std::to_string(maximumPackCount));
    }
    if (const std::optional<std::uint64_t> left = bytesLeft();
        left && packCount > *left / smallestPackBytes) {
        throwIndexError("the header lists " + std::to_string(packCount) + " packs, more than the " +
                        std::to_string(*left) + " bytes left could hold");
    }
    header_.packs.reserve(std::min<std::size_t>(packCount, reserveBound));
    for (std::uint32_t index = 0; index < packCount; ++index) {
        ContentPack pack;
        pack.name = fields.text("a pack name", maximumStringBytes);
        pack.sizeBytes = fields.number<std::uint64_t>("a pack's size");
        pack.sha256 = fields.digest("a pack's SHA-256");
        header_.packs.push_back(std::move(pack));
    }
    header_.entryCount = fields.number<std::uint64_t>("the entry count");
    checkHeader(header_);
    if (const std::optional<std::uint64_t> left = bytesLeft();
        left && header_.entryCount >
                    (*left - std::min<std::uint64_t>(*left, endMarker.size())) / smallestEntryBytes) {
        throwIndexError("the header announces " + std::to_string(header_.entryCount) +
                        " entries, more than the " + std::to_string(*left) + " bytes left could hold");
    }
}

bool ContentIndexReader::next(ContentEntry& entry) {
    std::uint32_t chunkCount = 0;
    if (!nextEntry(entry, chunkCount)) {
        return false;
    }
    entry.chunks.reserve(std::min<std::size_t>(chunkCount, reserveBound));
    ContentChunk chunk;
    while (nextChunk(chunk)) {
        entry.chunks.push_back(chunk);
    }
    return true;
}

bool ContentIndexReader::nextEntry(ContentEntry& entry, std::uint32_t& chunkCount) {
    skipChunks();
    entry.chunks.clear();
    chunkCount = 0;
    if (ended_) {
        return false;
    }
    auto fields = fieldReader(
        [this](void* into, std::size_t length, const char* field) { readBytes(into, length, field); },
        context_);
    if (read_ == header_.entryCount) {
        context_ = "the end of the index";
        char marker[endMarker.size()];
        readBytes(marker, sizeof marker, "the end marker");
        if (std::string_view(marker, sizeof marker) != endMarker) {
            throwIndexError("no end marker after the last of the " + std::to_string(header_.entryCount) +
                            " entries");
        }
        char extra = 0;
        if (in_->read(&extra, 1) || in_->gcount() != 0) {
            throwIndexError("there are bytes after the end marker");
        }
        ended_ = true;
        return false;
    }
    const std::uint64_t number = read_ + 1;
    context_ = "entry " + std::to_string(number);
    const auto kind = fields.number<std::uint8_t>("its kind");
    if (kind > static_cast<std::uint8_t>(ContentEntryKind::folder)) {
        throwIndexError(context_ + " has unknown kind " + std::to_string(kind));
    }
    current_.kind = static_cast<ContentEntryKind>(kind);
    current_.path = fields.text("its path", maximumPathBytes);
    context_ += " " + shown(current_.path);
    current_.sizeBytes = fields.number<std::uint64_t>("its size");
    current_.sha256 = fields.digest("its SHA-256");
    const auto count = fields.number<std::uint32_t>("its chunk count");
    checkEntryStart(header_, current_, count, lastPath_, number);
    // Before the first chunk is read: the bytes left must be able to hold them all.
    if (const std::optional<std::uint64_t> left = bytesLeft(); left && count > *left / chunkRecordBytes) {
        throwIndexError(describe(current_) + " has " + std::to_string(count) + " chunks, more than the " +
                        std::to_string(*left) + " bytes left could hold");
    }
    lastPath_ = current_.path;
    read_ = number;
    chunkCount_ = count;
    chunksRead_ = 0;
    chunkBytes_ = 0;
    entry.kind = current_.kind;
    entry.path = current_.path;
    entry.sizeBytes = current_.sizeBytes;
    entry.sha256 = current_.sha256;
    chunkCount = count;
    return true;
}

bool ContentIndexReader::nextChunk(ContentChunk& chunk) {
    if (chunksRead_ == chunkCount_) {
        return false;
    }
    // One read per chunk record: a large client has millions of them.
    unsigned char record[chunkRecordBytes];
    readBytes(record, sizeof record, "a chunk");
    std::copy_n(record, chunk.sha256.size(), chunk.sha256.begin());
    chunk.lengthBytes = fromLittleEndian<std::uint32_t>(record + 32);
    chunk.pack = fromLittleEndian<std::uint32_t>(record + 36);
    chunk.packOffset = fromLittleEndian<std::uint64_t>(record + 40);
    chunk.storedLengthBytes = fromLittleEndian<std::uint32_t>(record + 48);
    chunk.storage = static_cast<ChunkStorage>(record[52]);
    checkChunk(header_, current_, chunk, chunksRead_, chunkCount_, chunkBytes_);
    ++chunksRead_;
    return true;
}

void ContentIndexReader::skipChunks() {
    ContentChunk chunk;
    while (nextChunk(chunk)) {
    }
}

ContentIndexHeader checkContentIndexFile(const std::filesystem::path& file) {
    ContentIndexReader reader(file);
    ContentEntry entry;
    while (reader.next(entry)) {
    }
    return reader.header();
}

std::string digestHex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

Sha256Digest digestFromHex(std::string_view hex) {
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    Sha256Digest digest{};
    bool valid = hex.size() == digest.size() * 2;
    for (std::size_t index = 0; valid && index < digest.size(); ++index) {
        const int high = value(hex[2 * index]);
        const int low = value(hex[2 * index + 1]);
        valid = high >= 0 && low >= 0;
        digest[index] = static_cast<unsigned char>((high << 4) | (low & 0x0F));
    }
    if (!valid) {
        throw std::runtime_error(shown(hex) + " is not a SHA-256 digest (64 hex digits)");
    }
    return digest;
}

} // namespace vev::launcher
