// The writer that writes and hashes a file on a thread of its own: every byte it is given reaches
// the file and the digest once, in order, across the boundaries of its blocks; what was given
// before an error of the caller's stays in the file; a failed write is reported, not lost.

#include "update/files/background_file_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "update/files/file_moves.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

using namespace files_test;

constexpr std::size_t block = BackgroundFileWriter::blockBytes;

std::string patternBytes(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::span<const unsigned char> spanOf(const std::string& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// A piece goes in by append (a copy) or by reserve and commit (in place); a reserve whose commit
// takes nothing stands for a chunk read and then refused by its hash.
struct Piece {
    std::size_t length;
    enum class Way { append, inPlace, inPlaceRefused } way;
};

TEST_F(FileUtilsTest, BackgroundWriterWritesAndHashesEveryPieceInOrder) {
    using Way = Piece::Way;
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases{
        {"nothing", {}},
        {"small pieces within one block", {{1, Way::append}, {70000, Way::inPlace}, {3, Way::append}}},
        {"pieces that fill blocks exactly",
         {{block / 2, Way::inPlace}, {block / 2, Way::append}, {block, Way::inPlace}, {1, Way::append}}},
        {"a piece in place that does not fit the rest of the block",
         {{block - 100, Way::append}, {200, Way::inPlace}, {block, Way::inPlace}}},
        {"an appended piece larger than two blocks", {{10, Way::inPlace}, {2 * block + 77, Way::append}}},
        {"refused reservations leave nothing behind",
         {{5000, Way::inPlaceRefused}, {4000, Way::inPlace}, {block, Way::inPlaceRefused}, {9, Way::append}}},
    };
    unsigned seed = 1;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path file = dir() / "assembled.bin";
        std::string expected;
        Sha256Hasher hasher;
        std::uint64_t size = 0;
        {
            OutputFile out(file);
            {
                BackgroundFileWriter writer(out, hasher);
                for (const Piece& piece : item.pieces) {
                    const std::string bytes = patternBytes(piece.length, seed++);
                    if (piece.way == Way::append) {
                        ASSERT_TRUE(writer.append(spanOf(bytes)));
                    } else {
                        unsigned char* room = writer.reserve(piece.length);
                        ASSERT_NE(room, nullptr);
                        std::memcpy(room, bytes.data(), bytes.size());
                        writer.commit(piece.way == Way::inPlace ? piece.length : 0);
                    }
                    if (piece.way != Way::inPlaceRefused) {
                        expected += bytes;
                    }
                }
                ASSERT_TRUE(writer.drain());
            }
            ASSERT_TRUE(out.close());
            size = out.bytesInFile();
        }
        EXPECT_EQ(size, expected.size());
        EXPECT_EQ(readText(file), expected);
        EXPECT_EQ(toLowerHex(hasher.finish()), toLowerHex(sha256Digest(expected)));
    }
}

// An assembly stopped by a cancel or a broken connection keeps the chunks it had: the next start
// goes on after them.
TEST_F(FileUtilsTest, BackgroundWriterEndedWithoutDrainKeepsWhatItWasGiven) {
    const fs::path file = dir() / "assembled.bin";
    const std::string first = patternBytes(block + 5, 7);
    const std::string second = patternBytes(300, 8);
    Sha256Hasher hasher;
    {
        OutputFile out(file);
        {
            BackgroundFileWriter writer(out, hasher);
            ASSERT_TRUE(writer.append(spanOf(first)));
            ASSERT_TRUE(writer.append(spanOf(second)));
        }
        ASSERT_TRUE(out.close());
        EXPECT_EQ(out.bytesInFile(), first.size() + second.size());
    }
    EXPECT_EQ(readText(file), first + second);
}

TEST_F(FileUtilsTest, BackgroundWriterReportsAFailedWriteAndTakesNothingMore) {
    const fs::path folder = dir() / "full";
    fs::create_directories(folder);
    const fs::path file = folder / "assembled.bin";
    injectDiskFullForTesting(folder, block + block / 2);
    Sha256Hasher hasher;
    {
        OutputFile out(file);
        BackgroundFileWriter writer(out, hasher);
        const std::string bytes = patternBytes(block, 9);
        EXPECT_TRUE(writer.append(spanOf(bytes)));
        EXPECT_TRUE(writer.append(spanOf(bytes))); // gathered; the first block goes over
        EXPECT_FALSE(writer.drain());              // the second one finds the disk full
        EXPECT_TRUE(out.error());
        EXPECT_FALSE(writer.append(spanOf(bytes)));
        EXPECT_EQ(writer.reserve(10), nullptr);
        EXPECT_FALSE(writer.drain());
        EXPECT_EQ(out.bytesInFile(), block); // the block written whole before the disk filled
    }
    injectDiskFullForTesting(std::nullopt);
}

} // namespace
} // namespace vev::launcher
