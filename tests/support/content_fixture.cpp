#include "content_fixture.h"

#include <algorithm>
#include <map>
#include <span>
#include <sstream>
#include <utility>

#include "update/content/chunk_codec.h"
#include "update/content/content_chunking.h"
#include "update/files/sha256.h"

namespace vev::launcher::testing {

namespace {

Sha256Digest digestOf(std::span<const unsigned char> bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    const std::vector<unsigned char> digest = hasher.finish();
    Sha256Digest result{};
    std::copy(digest.begin(), digest.end(), result.begin());
    return result;
}

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

} // namespace

std::string pseudoRandomBytes(std::size_t length, std::uint64_t seed) {
    std::string bytes(length, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

ContentStoreFixture contentStoreFor(std::string_view channel, std::string_view releaseId,
                                    std::string_view archiveBytes,
                                    const std::vector<ZipFixtureEntry>& entries,
                                    const std::function<void(ContentEntry&)>& adjust) {
    ContentStoreFixture store;
    store.packName = std::string(releaseId) + ".pack";
    // Index order: by path in byte order, folders without their '/'.
    std::vector<std::pair<std::string, const ZipFixtureEntry*>> ordered;
    for (const ZipFixtureEntry& entry : entries) {
        std::string path = entry.name;
        if (path.ends_with('/')) {
            path.pop_back();
        }
        ordered.emplace_back(path, &entry);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });

    std::map<Sha256Digest, ContentChunk> stored;
    std::vector<ContentEntry> indexEntries;
    for (const auto& [path, source] : ordered) {
        ContentEntry entry;
        entry.path = path;
        if (source->name.ends_with('/')) {
            entry.kind = ContentEntryKind::folder;
            indexEntries.push_back(entry);
            continue;
        }
        entry.sizeBytes = source->content.size();
        entry.sha256 = digestOf(bytesOf(source->content));
        ContentChunker chunker(defaultChunkingParameters(), [&](std::span<const unsigned char> bytes) {
            const Sha256Digest sha256 = digestOf(bytes);
            auto found = stored.find(sha256);
            if (found == stored.end()) {
                ContentChunk chunk;
                chunk.sha256 = sha256;
                chunk.lengthBytes = static_cast<std::uint32_t>(bytes.size());
                chunk.packOffset = store.packBytes.size();
                const std::vector<unsigned char> deflated = deflateChunk(bytes);
                if (deflateSaves(bytes.size(), deflated.size())) {
                    chunk.storage = ChunkStorage::deflated;
                    store.packBytes.append(deflated.begin(), deflated.end());
                } else {
                    store.packBytes.append(bytes.begin(), bytes.end());
                }
                chunk.storedLengthBytes =
                    static_cast<std::uint32_t>(store.packBytes.size() - chunk.packOffset);
                found = stored.emplace(sha256, chunk).first;
            }
            entry.chunks.push_back(found->second);
        });
        chunker.feed(bytesOf(source->content));
        chunker.finish();
        if (adjust) {
            adjust(entry);
        }
        indexEntries.push_back(entry);
    }

    ContentIndexHeader header;
    header.channel = channel;
    header.releaseId = releaseId;
    header.archiveSizeBytes = archiveBytes.size();
    header.archiveSha256 = digestOf(bytesOf(archiveBytes));
    header.chunking = defaultChunkingParameters();
    header.packs.push_back({store.packName, store.packBytes.size(), digestOf(bytesOf(store.packBytes))});
    header.entryCount = indexEntries.size();
    std::ostringstream out(std::ios::binary);
    ContentIndexWriter writer(out, header);
    for (const ContentEntry& entry : indexEntries) {
        writer.add(entry);
    }
    writer.finish();
    store.indexBytes = out.str();
    return store;
}

} // namespace vev::launcher::testing
