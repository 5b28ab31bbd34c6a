#include "update/content/content_chunking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <utility>

namespace vev::launcher {

// The cut rule of "gear-fastcdc-1", fixed for good: the release tool and every launcher must cut
// the same bytes at the same places, or no installed chunk is ever found again.
//
// Gear table: G[0..255], the first 256 outputs of splitmix64 seeded with 0x5645565F43444331
// ("VEV_CDC1"): state += 0x9E3779B97F4A7C15; z = state; z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
// z = (z ^ (z >> 27)) * 0x94D049BB133111EB; G[i] = z ^ (z >> 31) (all arithmetic modulo 2^64).
//
// With n bytes left, min, avg = 2^b and max from the parameters, the next chunk's length is:
//   n when n <= min; otherwise, with h = 0 and limit = min(n, max), for i = min, min + 1, ... while
//   i < limit: h = (h << 1) + G[byte i] (modulo 2^64); the chunk is i bytes long (byte i begins
//   the next one) as soon as the top (b + 2) bits of h are all zero while i < avg, or the top
//   (b - 2) bits (none when b < 2: then any position cuts) once i >= avg; limit when no i cuts.
// The top bits are used because a gear hash's bit k depends on the last k + 1 bytes only: the top
// ones see a 64-byte window, the low ones hardly any. The stricter mask before the average and the
// looser one after it are FastCDC's normalised cut (level 2): lengths gather around the average
// rather than spreading out geometrically. Skipping the first min bytes unhashed is what makes
// cutting fast; the hash starts afresh in every chunk, so a cut depends only on the chunk's bytes.

namespace {

constexpr std::uint32_t maximumSupportedChunkBytes = 16U * 1024 * 1024;

constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x5645565F43444331ULL;
    for (std::uint64_t& value : table) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gearTable = makeGearTable();

std::uint64_t topBitsMask(int bits) {
    if (bits <= 0) {
        return 0;
    }
    return ~std::uint64_t{0} << (64 - bits);
}

// What one chunk's scan needs, worked out once per parameter set.
struct CutMasks {
    std::uint64_t strict = 0; // positions before the average size
    std::uint64_t loose = 0;  // positions from the average size on
};

CutMasks cutMasksFor(const ChunkingParameters& parameters) {
    const int averageBits = std::countr_zero(parameters.averageSizeBytes);
    return {topBitsMask(averageBits + 2), topBitsMask(averageBits - 2)};
}

// The scan of one chunk: finds the first cut at a position in [from, to), positions counted from
// the chunk's start, where the byte at position p is bytes[p - first] (the chunk's first bytes may
// lie in another buffer), continuing `hash` from the positions before `from`. Returns the cut's
// position, or `to` when there is none yet.
std::size_t scanForCut(const unsigned char* bytes, std::size_t first, std::size_t from, std::size_t to,
                       std::size_t average, const CutMasks& masks, std::uint64_t& hash) {
    std::uint64_t h = hash;
    std::size_t i = from;
    const std::size_t strictEnd = std::min(to, std::max(from, average));
    for (; i < strictEnd; ++i) {
        h = (h << 1) + gearTable[bytes[i - first]];
        if ((h & masks.strict) == 0) {
            hash = h;
            return i;
        }
    }
    for (; i < to; ++i) {
        h = (h << 1) + gearTable[bytes[i - first]];
        if ((h & masks.loose) == 0) {
            hash = h;
            return i;
        }
    }
    hash = h;
    return to;
}

} // namespace

ChunkingParameters defaultChunkingParameters() {
    return {std::string(gearChunkingAlgorithm), 16U * 1024, 64U * 1024, 256U * 1024};
}

void requireSupportedChunking(const ChunkingParameters& parameters) {
    if (parameters.algorithm != gearChunkingAlgorithm) {
        throw std::runtime_error("content index error: unsupported chunking algorithm '" +
                                 parameters.algorithm.substr(0, 64) + "' (this launcher cuts with '" +
                                 std::string(gearChunkingAlgorithm) + "')");
    }
    const std::uint32_t min = parameters.minSizeBytes;
    const std::uint32_t average = parameters.averageSizeBytes;
    const std::uint32_t max = parameters.maxSizeBytes;
    if (min < 1 || min > average || average > max || !std::has_single_bit(average) ||
        max > maximumSupportedChunkBytes) {
        throw std::runtime_error(
            "content index error: unsupported chunking sizes: minimum " + std::to_string(min) + ", average " +
            std::to_string(average) + ", maximum " + std::to_string(max) +
            " (1 <= minimum <= average <= maximum <= 16777216 with a power-of-two average)");
    }
}

std::size_t nextChunkLength(const ChunkingParameters& parameters, std::span<const unsigned char> bytes) {
    requireSupportedChunking(parameters);
    if (bytes.size() <= parameters.minSizeBytes) {
        return bytes.size();
    }
    const std::size_t limit = std::min<std::size_t>(bytes.size(), parameters.maxSizeBytes);
    std::uint64_t hash = 0;
    return scanForCut(bytes.data(), 0, parameters.minSizeBytes, limit, parameters.averageSizeBytes,
                      cutMasksFor(parameters), hash);
}

ContentChunker::ContentChunker(const ChunkingParameters& parameters, ChunkSink onChunk)
    : parameters_(parameters), onChunk_(std::move(onChunk)) {
    requireSupportedChunking(parameters_);
    pending_.reserve(parameters_.maxSizeBytes);
}

// Every byte is hashed once, whatever the sizes of the pieces fed: the scan of the current chunk
// goes on where the last piece ended (scanned_ and hash_). A chunk that lies inside one piece goes
// to the sink straight from the caller's bytes; only a chunk that spans pieces is gathered in
// pending_, which never holds more than one maximum chunk.
void ContentChunker::feed(std::span<const unsigned char> bytes) {
    const std::size_t min = parameters_.minSizeBytes;
    const std::size_t max = parameters_.maxSizeBytes;
    const CutMasks masks = cutMasksFor(parameters_);
    while (!bytes.empty()) {
        const std::size_t had = pending_.size(); // the chunk's bytes from earlier pieces
        const std::size_t available = had + bytes.size();
        // Positions are counted from the chunk's start; those below had come from pending_.
        const std::size_t to = std::min(available, max);
        std::size_t cut = to;
        if (to > min) {
            // Every gathered byte at or past the minimum has been scanned already, so the scan
            // reads only the caller's bytes, in place (position p of the chunk is bytes[p - had]).
            const std::size_t from = std::max(scanned_, min);
            cut = scanForCut(bytes.data(), had, from, to, parameters_.averageSizeBytes, masks, hash_);
            scanned_ = cut;
        }
        if (cut == to && to == available && to < max) {
            // No cut yet and the piece is used up: keep the chunk's bytes for the next piece.
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            return;
        }
        const std::size_t fromPiece = cut - had;
        if (had == 0) {
            onChunk_(bytes.first(cut));
        } else {
            pending_.insert(pending_.end(), bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(fromPiece));
            onChunk_(std::span<const unsigned char>(pending_.data(), pending_.size()));
            pending_.clear();
        }
        bytes = bytes.subspan(fromPiece);
        scanned_ = 0;
        hash_ = 0;
    }
}

void ContentChunker::finish() {
    if (!pending_.empty()) {
        onChunk_(std::span<const unsigned char>(pending_.data(), pending_.size()));
    }
    pending_.clear();
    scanned_ = 0;
    hash_ = 0;
}

} // namespace vev::launcher
