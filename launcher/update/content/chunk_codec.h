#pragma once

// A chunk's bytes as a pack holds them: raw deflate (zlib's format without its header and
// checksum, windowBits -15) where that saves enough, as they are otherwise. The release tool
// deflates with it and the launcher inflates with it, so both sides agree on the stream's form.

#include <cstddef>
#include <span>
#include <vector>

namespace vev::launcher {

// The smallest saving worth a deflated chunk: a tenth of its bytes. Below it the launcher would
// spend the inflation for next to nothing on the wire.
inline constexpr std::size_t deflateSavingDivisor = 10;

// The chunk's raw deflate at zlib's default level (6): level 9 saves a few bytes more on text and
// takes several times as long, and a release tool cuts gigabytes. Throws std::runtime_error
// "content chunk error: could not deflate ..." when zlib fails (out of memory).
std::vector<unsigned char> deflateChunk(std::span<const unsigned char> chunk);

// Whether deflated bytes of that size are worth storing for a chunk of chunkLength bytes: they
// save at least a tenth of it.
bool deflateSaves(std::size_t chunkLength, std::size_t deflatedLength);

// Inflates stored raw-deflate bytes into exactly out.size() bytes. Throws std::runtime_error
// "content chunk error: ..." when the stream is damaged, ends early, or holds more or fewer bytes
// than out, or has bytes after its end.
void inflateChunk(std::span<const unsigned char> stored, std::span<unsigned char> out);

} // namespace vev::launcher
