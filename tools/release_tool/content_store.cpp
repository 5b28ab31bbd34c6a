#include "content_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "system_error_text.h"
#include "tool_arguments.h"
#include "unique_fd.h"
#include "update/content/chunk_codec.h"
#include "update/content/content_chunking.h"
#include "update/files/file_io.h"
#include "update/files/sha256.h"

namespace vev::tools {

namespace fs = std::filesystem;
using launcher::ChunkStorage;
using launcher::ContentChunk;
using launcher::ContentEntry;
using launcher::ContentEntryKind;
using launcher::ContentIndexHeader;
using launcher::ContentIndexReader;
using launcher::ContentIndexWriter;
using launcher::ContentPack;
using launcher::Sha256Digest;

// A file of the store being written: a new file beside its target, created exclusively (never
// taking over an existing file or a planted link), removed again unless it was renamed onto it.
class StagedFile {
public:
    explicit StagedFile(const fs::path& target) : target_(target) {
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            fs::path candidate = target.parent_path();
            candidate /= "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt);
            const UniqueFd fd(
                ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            if (!fd) {
                if (errno == EEXIST) {
                    continue;
                }
                throw RefusedInput("cannot create " + printableName(candidate.native()) + ": " +
                                   systemError(errno));
            }
            path_ = candidate;
        }
        if (path_.empty()) {
            throw RefusedInput("cannot create a temporary file beside " + printableName(target.native()));
        }
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) {
            remove();
            throw RefusedInput("cannot write " + printableName(path_.native()));
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { remove(); }

    const fs::path& path() const { return path_; }
    const fs::path& target() const { return target_; }
    std::ostream& stream() { return out_; }

    void write(std::span<const unsigned char> bytes) {
        out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out_) {
            throw RefusedInput("cannot write " + printableName(path_.native()));
        }
    }
    void close() {
        out_.close();
        if (!out_) {
            throw RefusedInput("cannot write " + printableName(path_.native()));
        }
    }
    void rename() {
        std::error_code error;
        fs::rename(path_, target_, error);
        if (error) {
            throw RefusedInput("cannot rename " + printableName(path_.native()) + " to " +
                               printableName(target_.native()) + ": " + error.message());
        }
        path_.clear();
        renamed_ = true;
    }
    // Takes a renamed file back out of the store (it did not exist before: the store is refused
    // when it does).
    void withdraw() noexcept {
        if (renamed_) {
            ::unlink(target_.c_str());
            renamed_ = false;
        }
    }

private:
    void remove() noexcept {
        if (out_.is_open()) {
            out_.close();
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }

    fs::path target_;
    fs::path path_;
    std::ofstream out_;
    bool renamed_ = false;
};

namespace {

constexpr std::string_view storeRecordFormat = "vev-content-store";
constexpr int storeRecordVersion = 1;
constexpr std::size_t readBufferBytes = 1 << 20;

struct DigestHash {
    std::size_t operator()(const Sha256Digest& digest) const noexcept {
        std::size_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// Where a chunk's stored bytes are: slot 0 is the new pack, the others the earlier ones in reach.
struct ChunkPlace {
    std::uint32_t slot = 0;
    std::uint64_t offset = 0;
    std::uint32_t storedLength = 0;
    ChunkStorage storage = ChunkStorage::stored;
};
using ChunkTable = std::unordered_map<Sha256Digest, ChunkPlace, DigestHash>;

Sha256Digest digestOf(std::span<const unsigned char> bytes) {
    launcher::Sha256Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    const std::vector<unsigned char> digest = hasher.finish();
    Sha256Digest result{};
    std::copy(digest.begin(), digest.end(), result.begin());
    return result;
}

std::string shown(const fs::path& path) {
    return "'" + printableName(path.native()) + "'";
}

// The packs of the earlier releases in reach, and the chunks each holds itself (an index may refer
// to older packs too; those chunks count only when their own pack is in reach).
struct EarlierPacks {
    std::vector<ContentPack> packs; // slot - 1
    ChunkTable chunks;
};

void addEarlierPack(const fs::path& directory, const std::string& releaseId, EarlierPacks& earlier) {
    const fs::path indexFile = directory / (releaseId + ".cidx");
    const std::string packName = releaseId + ".pack";
    try {
        ContentIndexReader reader(indexFile);
        const auto own = std::find_if(reader.header().packs.begin(), reader.header().packs.end(),
                                      [&](const ContentPack& pack) { return pack.name == packName; });
        if (own == reader.header().packs.end()) {
            return; // it wrote no chunk of its own
        }
        const std::uint32_t ownIndex = static_cast<std::uint32_t>(own - reader.header().packs.begin());
        const fs::path packFile = directory / packName;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(packFile, error);
        if (error || size != own->sizeBytes) {
            throw RefusedInput("the pack " + shown(packFile) +
                               (error ? " is missing" : " has " + std::to_string(size) + " bytes") +
                               ", its index " + shown(indexFile) + " says " + std::to_string(own->sizeBytes) +
                               " bytes");
        }
        earlier.packs.push_back(*own);
        const auto slot = static_cast<std::uint32_t>(earlier.packs.size());
        ContentEntry entry;
        while (reader.next(entry)) {
            for (const ContentChunk& chunk : entry.chunks) {
                if (chunk.pack == ownIndex) {
                    earlier.chunks.try_emplace(
                        chunk.sha256,
                        ChunkPlace{slot, chunk.packOffset, chunk.storedLengthBytes, chunk.storage});
                }
            }
        }
    } catch (const RefusedInput&) {
        throw;
    } catch (const std::exception& error) {
        throw RefusedInput("the content store's index " + shown(indexFile) +
                           " cannot be used: " + error.what());
    }
}

// Cuts the files into chunks and writes the new ones to the pack, while the index is written with
// every pack in reach listed (the new one's size still open): which packs it refers to, and the new
// pack's size and hash, are known only at the end.
class ReleaseCutter {
public:
    ReleaseCutter(StagedFile& pack, ChunkTable& table, ContentStoreSummary& summary)
        : pack_(pack), table_(table), summary_(summary) {}

    ContentEntry cutFile(const ClientEntry& file, std::string path) {
        ContentEntry entry;
        entry.kind = ContentEntryKind::file;
        entry.path = std::move(path);
        launcher::Sha256Hasher fileHasher;
        launcher::ContentChunker chunker(
            launcher::defaultChunkingParameters(),
            [&](std::span<const unsigned char> chunk) { entry.chunks.push_back(place(chunk)); });
        std::ifstream in(file.path, std::ios::binary);
        if (!in) {
            throw RefusedInput("cannot read " + shown(file.path));
        }
        std::vector<unsigned char> buffer(readBufferBytes);
        std::uint64_t total = 0;
        while (in) {
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) {
                break;
            }
            const std::span<const unsigned char> piece(buffer.data(), got);
            fileHasher.update(piece.data(), piece.size());
            chunker.feed(piece);
            total += got;
        }
        if (in.bad()) {
            throw RefusedInput("cannot read " + shown(file.path));
        }
        chunker.finish();
        // The zip was packed from the size listed; a file that changed since would give an index
        // of other bytes than the archive's.
        if (total != file.sizeBytes) {
            throw RefusedInput("the file " + shown(file.path) + " changed while the release was made (" +
                               std::to_string(file.sizeBytes) + " bytes when listed, " +
                               std::to_string(total) + " when cut)");
        }
        entry.sizeBytes = total;
        const std::vector<unsigned char> digest = fileHasher.finish();
        std::copy(digest.begin(), digest.end(), entry.sha256.begin());
        ++summary_.files;
        return entry;
    }

    std::uint64_t packSize() const { return packOffset_; }
    Sha256Digest packDigest() {
        const std::vector<unsigned char> digest = packHasher_.finish();
        Sha256Digest result{};
        std::copy(digest.begin(), digest.end(), result.begin());
        return result;
    }

private:
    ContentChunk place(std::span<const unsigned char> chunk) {
        ContentChunk result;
        result.sha256 = digestOf(chunk);
        result.lengthBytes = static_cast<std::uint32_t>(chunk.size());
        ++summary_.chunks;
        auto found = table_.find(result.sha256);
        if (found == table_.end()) {
            const std::vector<unsigned char> deflated = launcher::deflateChunk(chunk);
            const bool useDeflated = launcher::deflateSaves(chunk.size(), deflated.size());
            const std::span<const unsigned char> stored =
                useDeflated ? std::span<const unsigned char>(deflated) : chunk;
            pack_.write(stored);
            packHasher_.update(stored.data(), stored.size());
            const ChunkPlace place{0, packOffset_, static_cast<std::uint32_t>(stored.size()),
                                   useDeflated ? ChunkStorage::deflated : ChunkStorage::stored};
            packOffset_ += stored.size();
            summary_.deflatedChunks += useDeflated ? 1 : 0;
            found = table_.emplace(result.sha256, place).first;
        } else if (found->second.slot == 0) {
            ++summary_.repeatedChunks;
        } else {
            ++summary_.reusedChunks;
        }
        result.pack = found->second.slot;
        result.packOffset = found->second.offset;
        result.storedLengthBytes = found->second.storedLength;
        result.storage = found->second.storage;
        return result;
    }

    StagedFile& pack_;
    ChunkTable& table_;
    ContentStoreSummary& summary_;
    launcher::Sha256Hasher packHasher_;
    std::uint64_t packOffset_ = 0;
};

// The client's entries in the index's order: by path in byte order, a folder without the '/' the
// zip ends its name with (which can move it: "a/" sorts after "a-b", "a" before it).
std::vector<std::pair<std::string, const ClientEntry*>> indexOrder(const ClientDirectory& client) {
    std::vector<std::pair<std::string, const ClientEntry*>> entries;
    entries.reserve(client.entries.size());
    for (const ClientEntry& entry : client.entries) {
        std::string path = entry.name;
        if (entry.isDirectory()) {
            path.pop_back();
        }
        entries.emplace_back(std::move(path), &entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    return entries;
}

void writeStoreRecord(const fs::path& directory, const std::vector<std::string>& order) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["format"] = storeRecordFormat;
    record["formatVersion"] = storeRecordVersion;
    record["releases"] = order;
    launcher::writeFileAtomically(directory / contentStoreRecordName, record.dump(2) + "\n");
}

} // namespace

std::string joinFolderUrl(std::string_view folderUrl, std::string_view name) {
    std::string url(folderUrl);
    if (!url.ends_with('/')) {
        url += '/';
    }
    return url + std::string(name);
}

std::vector<std::string> contentStoreOrder(const fs::path& directory) {
    const fs::path recordFile = directory / contentStoreRecordName;
    std::error_code error;
    if (fs::exists(recordFile, error)) {
        try {
            const nlohmann::json record = nlohmann::json::parse(launcher::readTextFile(recordFile));
            if (!record.is_object() || record.value("format", "") != storeRecordFormat ||
                record.value("formatVersion", 0) != storeRecordVersion || !record.contains("releases")) {
                throw std::runtime_error("not a content store record of format version " +
                                         std::to_string(storeRecordVersion));
            }
            return record.at("releases").get<std::vector<std::string>>();
        } catch (const std::exception& caught) {
            throw RefusedInput("the content store record " + shown(recordFile) +
                               " cannot be read: " + caught.what());
        }
    }
    // No record: the indexes as their times say, the name deciding between equal times.
    std::vector<std::pair<fs::file_time_type, std::string>> indexes;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".cidx") {
            indexes.emplace_back(entry.last_write_time(), entry.path().stem().string());
        }
    }
    if (error) {
        throw RefusedInput("cannot list the content store " + shown(directory) + ": " + error.message());
    }
    std::sort(indexes.begin(), indexes.end());
    std::vector<std::string> order;
    for (auto& [time, releaseId] : indexes) {
        order.push_back(std::move(releaseId));
    }
    return order;
}

StagedContent::StagedContent(fs::path directory, std::string releaseId, std::vector<std::string> order,
                             std::unique_ptr<StagedFile> pack, std::unique_ptr<StagedFile> index,
                             ContentStoreSummary summary)
    : directory_(std::move(directory)), releaseId_(std::move(releaseId)), order_(std::move(order)),
      pack_(std::move(pack)), index_(std::move(index)), summary_(std::move(summary)) {}
StagedContent::StagedContent(StagedContent&&) noexcept = default;
StagedContent& StagedContent::operator=(StagedContent&&) noexcept = default;
StagedContent::~StagedContent() = default;

const fs::path& StagedContent::indexPath() const {
    return index_->path();
}

void StagedContent::publish() {
    // The pack first: an index in place always finds its pack.
    pack_->rename();
    try {
        index_->rename();
        try {
            writeStoreRecord(directory_, order_);
        } catch (const std::exception& error) {
            index_->withdraw();
            throw RefusedInput(std::string("cannot record the release in the content store: ") +
                               error.what());
        }
    } catch (...) {
        pack_->withdraw();
        throw;
    }
}

StagedContent stageContentRelease(const ClientDirectory& client, const ContentIndexHeader& header,
                                  const ContentStoreOptions& options) {
    const fs::path& directory = options.directory;
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
        throw RefusedInput("the content store " + shown(directory) + " is not a directory (create it first)");
    }
    const std::string& releaseId = header.releaseId;
    const fs::path indexFile = directory / (releaseId + ".cidx");
    const fs::path packFile = directory / (releaseId + ".pack");
    std::vector<std::string> order = contentStoreOrder(directory);
    // Rewriting a release's pack would break every later index that refers to it.
    if (std::find(order.begin(), order.end(), releaseId) != order.end() || fs::exists(indexFile, error) ||
        fs::exists(packFile, error)) {
        throw RefusedInput("the content store " + shown(directory) + " already holds release " + releaseId +
                           "; a release is written into it once (give the release a new releaseId)");
    }

    // The most recent first, so that a chunk several packs hold is taken from the newest.
    EarlierPacks earlier;
    std::size_t inReach = 0;
    for (auto id = order.rbegin(); id != order.rend() && inReach < options.keep; ++id) {
        if (!fs::exists(directory / (*id + ".cidx"), error)) {
            continue; // taken out of the store by hand
        }
        addEarlierPack(directory, *id, earlier);
        ++inReach;
    }

    ContentIndexHeader spoolHeader = header;
    spoolHeader.chunking = launcher::defaultChunkingParameters();
    spoolHeader.packs.clear();
    // The new pack's size is open while it is written: the largest, so every offset in it passes.
    spoolHeader.packs.push_back({releaseId + ".pack", UINT64_MAX, {}});
    spoolHeader.packs.insert(spoolHeader.packs.end(), earlier.packs.begin(), earlier.packs.end());
    spoolHeader.entryCount = client.entries.size();

    ContentStoreSummary summary;
    summary.indexName = indexFile.filename().string();
    summary.packName = packFile.filename().string();
    auto pack = std::make_unique<StagedFile>(packFile);
    StagedFile spool(directory / ("." + releaseId + ".cidx-entries"));
    {
        ContentIndexWriter writer(spool.stream(), spoolHeader);
        ReleaseCutter cutter(*pack, earlier.chunks, summary);
        for (const auto& [path, entry] : indexOrder(client)) {
            if (entry->isDirectory()) {
                ContentEntry folder;
                folder.kind = ContentEntryKind::folder;
                folder.path = path;
                writer.add(folder);
            } else {
                writer.add(cutter.cutFile(*entry, path));
            }
        }
        writer.finish();
        spool.close();
        pack->close();
        summary.packSizeBytes = cutter.packSize();
        spoolHeader.packs[0].sizeBytes = cutter.packSize();
        spoolHeader.packs[0].sha256 = cutter.packDigest();
    }

    // The index proper lists the packs its chunks are in, the new one first.
    std::vector<std::uint32_t> used(spoolHeader.packs.size(), 0);
    {
        ContentIndexReader reader(spool.path());
        ContentEntry entry;
        while (reader.next(entry)) {
            for (const ContentChunk& chunk : entry.chunks) {
                used[chunk.pack] = 1;
            }
        }
    }
    ContentIndexHeader finalHeader = spoolHeader;
    finalHeader.packs.clear();
    std::vector<std::uint32_t> finalSlot(spoolHeader.packs.size(), 0);
    for (std::size_t slot = 0; slot < spoolHeader.packs.size(); ++slot) {
        if (used[slot] != 0) {
            finalSlot[slot] = static_cast<std::uint32_t>(finalHeader.packs.size());
            finalHeader.packs.push_back(spoolHeader.packs[slot]);
        }
    }
    summary.earlierPacksReferred = finalHeader.packs.size() - (used[0] != 0 ? 1 : 0);
    auto index = std::make_unique<StagedFile>(indexFile);
    {
        ContentIndexReader reader(spool.path());
        ContentIndexWriter writer(index->stream(), finalHeader);
        ContentEntry entry;
        while (reader.next(entry)) {
            for (ContentChunk& chunk : entry.chunks) {
                chunk.pack = finalSlot[chunk.pack];
            }
            writer.add(entry);
        }
        writer.finish();
        index->close();
    }
    // What the manifest signs is the file as it lies there, read back whole.
    launcher::checkContentIndexFile(index->path());
    summary.indexSizeBytes = launcher::fileSizeBytes(index->path());
    summary.indexSha256Hex = launcher::sha256FileHex(index->path());

    order.push_back(releaseId);
    return {directory, releaseId, std::move(order), std::move(pack), std::move(index), std::move(summary)};
}

} // namespace vev::tools
