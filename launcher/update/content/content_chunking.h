#pragma once

// Content-defined chunking: a file is cut where a rolling hash of the last bytes says so, not on a
// fixed grid, so an insertion or removal early in a file moves only the cuts around it and every
// later chunk keeps its bytes and its name (the SHA-256 of those bytes). The release tool cuts the
// client with it, and the launcher cuts installed files with it when it has no record of their
// chunks; both must cut the same bytes the same way, so the algorithm and its table are fixed by
// name and never change under that name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

// The rolling hash (a gear hash over a fixed 256-entry table of 64-bit values, FastCDC's
// normalised cut with a stricter mask before the average size and a looser one after it) and
// its sizes, as the content index names them.
struct ChunkingParameters {
    std::string algorithm;
    std::uint32_t minSizeBytes = 0;
    std::uint32_t averageSizeBytes = 0; // a power of two
    std::uint32_t maxSizeBytes = 0;
    bool operator==(const ChunkingParameters&) const = default;
};

inline constexpr std::string_view gearChunkingAlgorithm = "gear-fastcdc-1";

// 16 KiB minimum, 64 KiB average, 256 KiB maximum.
ChunkingParameters defaultChunkingParameters();

// Throws std::runtime_error "content index error: unsupported chunking ..." for an algorithm other
// than gearChunkingAlgorithm, or sizes that are not 1 <= min <= average <= max with a power-of-two
// average and a maximum of at most 16 MiB.
void requireSupportedChunking(const ChunkingParameters& parameters);

// Cuts a stream into chunks. Feed it the bytes of one file in order; it calls `onChunk` with each
// chunk's bytes as soon as the chunk is complete (the span is valid during the call only), and
// finish() hands over the last one. Memory stays at one maximum chunk whatever the file's size.
class ContentChunker {
public:
    using ChunkSink = std::function<void(std::span<const unsigned char> chunk)>;

    ContentChunker(const ChunkingParameters& parameters, ChunkSink onChunk);

    void feed(std::span<const unsigned char> bytes);
    // Emits what is left (nothing for an empty file) and makes the chunker ready for the next file.
    void finish();

private:
    ChunkingParameters parameters_;
    ChunkSink onChunk_;
    // The current chunk's bytes from earlier feeds, when it spans them (at most one maximum chunk).
    std::vector<unsigned char> pending_;
    // How far the current chunk has been scanned, and the rolling hash there.
    std::size_t scanned_ = 0;
    std::uint64_t hash_ = 0;
};

// The length of the first chunk of `bytes` (the whole of it when it is no longer than the
// minimum, at most the maximum): the cut function itself, for callers that hold a buffer.
std::size_t nextChunkLength(const ChunkingParameters& parameters, std::span<const unsigned char> bytes);

} // namespace vev::launcher
