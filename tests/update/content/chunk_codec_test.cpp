#include "update/content/chunk_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "runtime_error_of.h"

namespace vev::launcher {
namespace {

using testing::runtimeErrorOf;
using Bytes = std::vector<unsigned char>;

Bytes compressible(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<unsigned char>("game asset data "[index % 16]);
    }
    return bytes;
}

TEST(ChunkCodecTest, InflatesWhatItDeflated) {
    const Bytes chunk = compressible(64 * 1024);
    const Bytes deflated = deflateChunk(chunk);
    EXPECT_LT(deflated.size(), chunk.size() / 10);
    Bytes inflated(chunk.size());
    inflateChunk(deflated, inflated);
    EXPECT_EQ(inflated, chunk);

    // Raw deflate: zlib's own inflater reads it with windowBits -15 and no header.
    z_stream stream{};
    ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
    Bytes viaZlib(chunk.size());
    stream.next_in = const_cast<unsigned char*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = viaZlib.data();
    stream.avail_out = static_cast<uInt>(viaZlib.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    inflateEnd(&stream);
    EXPECT_EQ(viaZlib, chunk);
}

TEST(ChunkCodecTest, DeflatesOnlyWhereATenthIsSaved) {
    EXPECT_TRUE(deflateSaves(1000, 900));
    EXPECT_FALSE(deflateSaves(1000, 901));
    EXPECT_TRUE(deflateSaves(10, 9));
    EXPECT_FALSE(deflateSaves(9, 9));
    EXPECT_FALSE(deflateSaves(1000, 1200));
    EXPECT_TRUE(deflateSaves(262144, 1));
}

TEST(ChunkCodecTest, RefusesStoredBytesThatAreNotTheChunk) {
    const Bytes chunk = compressible(4096);
    const Bytes deflated = deflateChunk(chunk);
    Bytes damaged = deflated;
    damaged[0] = 0xFF; // a reserved block type
    Bytes withTail = deflated;
    withTail.push_back(0);
    const struct Row {
        const char* name;
        Bytes stored;
        std::size_t length;
        std::string expected;
    } rows[] = {
        {"damaged", damaged, chunk.size(), "content chunk error: a deflated chunk is damaged"},
        {"cut short", Bytes(deflated.begin(), deflated.end() - 3), chunk.size(),
         "content chunk error: a deflated chunk ends early"},
        {"longer than its length", deflated, chunk.size() - 1,
         "content chunk error: a deflated chunk holds more than its 4095 bytes"},
        {"shorter than its length", deflated, chunk.size() + 1,
         "content chunk error: a deflated chunk holds 4096 bytes, not its 4097"},
        {"bytes after its end", withTail, chunk.size(),
         "content chunk error: a deflated chunk has bytes after its end"},
        {"empty", {}, chunk.size(), "content chunk error: a deflated chunk ends early"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out(row.length);
        const std::string error = runtimeErrorOf([&] { inflateChunk(row.stored, out); });
        EXPECT_TRUE(error.starts_with(row.expected)) << error;
    }
}

} // namespace
} // namespace vev::launcher
