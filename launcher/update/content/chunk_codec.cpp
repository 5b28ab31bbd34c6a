#include "update/content/chunk_codec.h"

#include <limits>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace vev::launcher {

namespace {

// zlib's raw deflate: no zlib header or Adler-32 (the chunk's SHA-256 checks the bytes).
constexpr int rawDeflateWindowBits = -15;
constexpr int deflateMemoryLevel = 8;

[[noreturn]] void throwChunkError(const std::string& what) {
    throw std::runtime_error("content chunk error: " + what);
}

// A chunk is at most 16 MiB, far below zlib's uInt; a larger span is a caller's fault.
uInt zlibLength(std::size_t length) {
    if (length > std::numeric_limits<uInt>::max()) {
        throwChunkError("a chunk of " + std::to_string(length) + " bytes is too large");
    }
    return static_cast<uInt>(length);
}

} // namespace

std::vector<unsigned char> deflateChunk(std::span<const unsigned char> chunk) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawDeflateWindowBits, deflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throwChunkError("could not deflate a chunk (zlib could not start)");
    }
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(chunk.size())));
    // zlib's interface takes non-const input; it does not write to it.
    stream.next_in = const_cast<unsigned char*>(chunk.data());
    stream.avail_in = zlibLength(chunk.size());
    stream.next_out = out.data();
    stream.avail_out = zlibLength(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t written = out.size() - stream.avail_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throwChunkError("could not deflate a chunk (zlib result " + std::to_string(result) + ")");
    }
    out.resize(written);
    return out;
}

bool deflateSaves(std::size_t chunkLength, std::size_t deflatedLength) {
    // deflated <= 0.9 * chunk, in whole numbers (chunks are at most 16 MiB: no overflow).
    return deflatedLength * deflateSavingDivisor <= chunkLength * (deflateSavingDivisor - 1);
}

void inflateChunk(std::span<const unsigned char> stored, std::span<unsigned char> out) {
    z_stream stream{};
    if (inflateInit2(&stream, rawDeflateWindowBits) != Z_OK) {
        throwChunkError("could not inflate a chunk (zlib could not start)");
    }
    stream.next_in = const_cast<unsigned char*>(stored.data());
    stream.avail_in = zlibLength(stored.size());
    stream.next_out = out.data();
    stream.avail_out = zlibLength(out.size());
    int result = inflate(&stream, Z_FINISH);
    const std::size_t produced = out.size() - stream.avail_out;
    // With the room full and the stream not ended, one byte more of room tells a stream that ends
    // exactly at the chunk's length (its end code not read yet) from one that holds more.
    if (result == Z_BUF_ERROR && stream.avail_out == 0) {
        unsigned char extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        result = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0) {
            inflateEnd(&stream);
            throwChunkError("a deflated chunk holds more than its " + std::to_string(out.size()) + " bytes");
        }
    }
    const std::size_t unusedInput = stream.avail_in;
    inflateEnd(&stream);
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
        throwChunkError("a deflated chunk is damaged");
    }
    if (result != Z_STREAM_END) {
        throwChunkError("a deflated chunk ends early (" + std::to_string(produced) + " of " +
                        std::to_string(out.size()) + " bytes)");
    }
    if (produced != out.size()) {
        throwChunkError("a deflated chunk holds " + std::to_string(produced) + " bytes, not its " +
                        std::to_string(out.size()));
    }
    if (unusedInput != 0) {
        throwChunkError("a deflated chunk has bytes after its end");
    }
}

} // namespace vev::launcher
