// Cuts pseudo-random bytes held in memory into content-defined chunks, fed in pieces of 1 MiB as
// a file's reads would come, and prints the chunker's throughput beside SHA-256's over the same
// bytes (every chunk is hashed anyway, so the cut must cost well below the hash), the number of
// chunks and their mean length.
//
//   content_chunking_bench [size in MiB]      (default 1024)
//
// Built in the native tree, it carries that tree's sanitizers: measure with an optimised build
// (-DCMAKE_BUILD_TYPE=Release -DVEV_SANITIZE=OFF) for figures that mean anything.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "update/content/content_chunking.h"
#include "update/files/sha256.h"

namespace {

using namespace vev::launcher;
using Clock = std::chrono::steady_clock;

constexpr std::size_t pieceBytes = 1024 * 1024;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    if (mebibytes == 0) {
        std::fprintf(stderr, "usage: content_chunking_bench [size in MiB]\n");
        return 2;
    }
    std::vector<unsigned char> bytes(mebibytes * 1024 * 1024);
    std::mt19937_64 generator(1);
    for (std::size_t index = 0; index < bytes.size(); index += 8) {
        const std::uint64_t value = generator();
        for (std::size_t byte = 0; byte < 8; ++byte) {
            bytes[index + byte] = static_cast<unsigned char>(value >> (8 * byte));
        }
    }
    const std::span<const unsigned char> all(bytes);

    std::size_t chunks = 0;
    std::uint64_t chunked = 0;
    const Clock::time_point cutStart = Clock::now();
    ContentChunker chunker(defaultChunkingParameters(), [&](std::span<const unsigned char> chunk) {
        ++chunks;
        chunked += chunk.size();
    });
    for (std::size_t offset = 0; offset < all.size(); offset += pieceBytes) {
        chunker.feed(all.subspan(offset, std::min(pieceBytes, all.size() - offset)));
    }
    chunker.finish();
    const double cutSeconds = secondsSince(cutStart);

    const Clock::time_point hashStart = Clock::now();
    Sha256Hasher hasher;
    for (std::size_t offset = 0; offset < all.size(); offset += pieceBytes) {
        hasher.update(all.data() + offset, std::min(pieceBytes, all.size() - offset));
    }
    const std::string digest = hasher.finishHex();
    const double hashSeconds = secondsSince(hashStart);

    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    std::printf("cut %zu MiB into %zu chunks (mean %llu bytes) in %.3f s: %.0f MB/s\n", mebibytes, chunks,
                static_cast<unsigned long long>(chunked / (chunks == 0 ? 1 : chunks)), cutSeconds,
                megabytes / cutSeconds);
    std::printf("SHA-256 of the same bytes in %.3f s: %.0f MB/s (%s)\n", hashSeconds, megabytes / hashSeconds,
                digest.substr(0, 16).c_str());
    std::printf("cutting takes %.2f of the hash's time\n", cutSeconds / hashSeconds);
    return chunked == bytes.size() ? 0 : 1;
}
