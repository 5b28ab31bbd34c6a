// The buffered read access minizip extracts through, against a file of known bytes: every read,
// at every buffer size, gives what the file holds at the position minizip believes it is at.

#include "update/install/buffered_zip_input.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_directory.h"
#include "zip_fixture.h"

namespace vev::launcher {
namespace {

using testing::ScratchDirectory;

// Bytes that differ from position to position, so a read from the wrong offset shows.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Step {
    int origin;           // ZLIB_FILEFUNC_SEEK_*, or -1 to read on from where the last step ended
    std::uint64_t offset; // of the seek
    std::size_t size;     // of the read that follows
};

TEST(BufferedZipInputTest, EveryReadGivesTheBytesAtTheLogicalPosition) {
    constexpr std::size_t fileSize = 100000;
    const std::string content = patternBytes(fileSize);
    const ScratchDirectory scratch("buffered-zip-input");
    const std::filesystem::path file = scratch.path() / "archive.zip";
    testing::writeFileBytes(file, content);

    const std::vector<Step> steps = {
        {ZLIB_FILEFUNC_SEEK_SET, 0, 10},
        {-1, 0, 3000},                          // on from there, across refills of small buffers
        {ZLIB_FILEFUNC_SEEK_CUR, 5, 1},         // a skip forward, as minizip skips extra fields
        {ZLIB_FILEFUNC_SEEK_SET, 12, 7},        // back into bytes read before
        {ZLIB_FILEFUNC_SEEK_SET, 4095, 2},      // across the end of a 4 KiB buffer
        {ZLIB_FILEFUNC_SEEK_SET, 50000, 70000}, // larger than most buffers, and past the end
        {ZLIB_FILEFUNC_SEEK_END, 0, 5},         // at the end: nothing
        {ZLIB_FILEFUNC_SEEK_END, 0, 0},
        {ZLIB_FILEFUNC_SEEK_SET, 99990, 100}, // the last ten bytes
        {ZLIB_FILEFUNC_SEEK_SET, 1, 99999},
    };
    for (const std::size_t bufferSize :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, std::size_t{1024 * 1024}}) {
        SCOPED_TRACE("buffer of " + std::to_string(bufferSize) + " bytes");
        BufferedZipInput input(platformZipFileFunctions(), bufferSize);
        zlib_filefunc64_def& functions = *input.functions();
        voidpf stream = functions.zopen64_file(functions.opaque, file.c_str(),
                                               ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
        ASSERT_NE(stream, nullptr);
        std::uint64_t position = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE("seek " + std::to_string(step.origin) + " " + std::to_string(step.offset) +
                         ", read " + std::to_string(step.size));
            if (step.origin >= 0) {
                ASSERT_EQ(functions.zseek64_file(functions.opaque, stream, step.offset, step.origin), 0);
                position = step.origin == ZLIB_FILEFUNC_SEEK_SET   ? step.offset
                           : step.origin == ZLIB_FILEFUNC_SEEK_CUR ? position + step.offset
                                                                   : fileSize + step.offset;
            }
            EXPECT_EQ(functions.ztell64_file(functions.opaque, stream), position);
            std::string read(step.size, '\0');
            const uLong got =
                functions.zread_file(functions.opaque, stream, read.data(), static_cast<uLong>(read.size()));
            const std::size_t expected = position >= fileSize ? 0 : std::min(step.size, fileSize - position);
            ASSERT_EQ(got, expected);
            EXPECT_TRUE(read.substr(0, got) == content.substr(static_cast<std::size_t>(position), got));
            position += got;
            EXPECT_EQ(functions.ztell64_file(functions.opaque, stream), position);
        }
        EXPECT_EQ(functions.zerror_file(functions.opaque, stream), 0);
        EXPECT_EQ(functions.zclose_file(functions.opaque, stream), 0);
    }
}

// The extraction reads a record minizip does not hand out while minizip is in the middle of an
// entry: minizip's next read must still continue where it left off.
TEST(BufferedZipInputTest, ReadAtLeavesMinizipsPositionAlone) {
    constexpr std::size_t fileSize = 50000;
    const std::string content = patternBytes(fileSize);
    const ScratchDirectory scratch("buffered-zip-input-read-at");
    const std::filesystem::path file = scratch.path() / "archive.zip";
    testing::writeFileBytes(file, content);
    BufferedZipInput input(platformZipFileFunctions(), 4096);
    char byte = 0;
    EXPECT_FALSE(input.readAt(0, &byte, 1)) << "no archive is open";

    zlib_filefunc64_def& functions = *input.functions();
    voidpf stream = functions.zopen64_file(functions.opaque, file.c_str(),
                                           ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(functions.zseek64_file(functions.opaque, stream, 30000, ZLIB_FILEFUNC_SEEK_SET), 0);
    std::string read(100, '\0');
    ASSERT_EQ(functions.zread_file(functions.opaque, stream, read.data(), 100), 100u);
    const struct {
        std::uint64_t offset;
        std::size_t size;
        bool whole;
    } cases[] = {
        {29990, 40, true}, {10, 5000, true}, {49990, 10, true}, {49990, 11, false}, {60000, 1, false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.offset);
        std::string at(testCase.size, '\0');
        EXPECT_EQ(input.readAt(testCase.offset, at.data(), at.size()), testCase.whole);
        if (testCase.whole) {
            EXPECT_TRUE(at == content.substr(static_cast<std::size_t>(testCase.offset), testCase.size));
        }
        EXPECT_EQ(functions.ztell64_file(functions.opaque, stream), 30100u);
    }
    ASSERT_EQ(functions.zread_file(functions.opaque, stream, read.data(), 100), 100u);
    EXPECT_TRUE(read == content.substr(30100, 100));
    EXPECT_EQ(functions.zclose_file(functions.opaque, stream), 0);
    EXPECT_FALSE(input.readAt(0, &byte, 1)) << "the archive is closed";
}

TEST(BufferedZipInputTest, OnlyReads) {
    const ScratchDirectory scratch("buffered-zip-input-write");
    const std::filesystem::path file = scratch.path() / "archive.zip";
    testing::writeFileBytes(file, "PK");
    BufferedZipInput input(platformZipFileFunctions(), 4096);
    zlib_filefunc64_def& functions = *input.functions();
    EXPECT_EQ(functions.zopen64_file(functions.opaque, file.c_str(), ZLIB_FILEFUNC_MODE_CREATE), nullptr);
    voidpf stream = functions.zopen64_file(functions.opaque, file.c_str(),
                                           ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(functions.zwrite_file(functions.opaque, stream, "xx", 2), 0u);
    EXPECT_EQ(functions.zclose_file(functions.opaque, stream), 0);
    EXPECT_EQ(functions.zopen64_file(functions.opaque, (scratch.path() / "missing.zip").c_str(),
                                     ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
              nullptr);
}

} // namespace
} // namespace vev::launcher
