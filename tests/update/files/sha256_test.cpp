#include "update/files/sha256.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "update/files/file_io.h"

namespace vev::launcher {
namespace {

using namespace files_test;

TEST(FileDigestTest, KnownInputsGiveTheirSha256InBothForms) {
    const struct {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", emptyInputSha256},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks of padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // An embedded NUL is data, not the end of the input.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& item : cases) {
        const std::vector<unsigned char> bytes(item.input.begin(), item.input.end());
        EXPECT_EQ(sha256Digest(std::string_view(item.input)).size(), 32u);
        EXPECT_EQ(toLowerHex(sha256Digest(std::string_view(item.input))), item.hex) << item.hex;
        EXPECT_EQ(toLowerHex(sha256Digest(bytes)), item.hex) << item.hex;
        // The same hasher, given the input a byte at a time.
        Sha256Hasher pieces;
        for (const char byte : item.input) {
            pieces.update(&byte, 1);
        }
        EXPECT_EQ(pieces.finishHex(), item.hex) << item.hex;
    }
}

TEST(FileDigestTest, LowerHexWritesTwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(toLowerHex({0x00, 0x0F, 0xA5, 0xFF, 0x10, 0x9C}), "000fa5ff109c");
    EXPECT_EQ(toLowerHex({}), "");
}

TEST_F(FileUtilsTest, EmptyFileReadsEmptyAndHashesAsEmptyInput) {
    const fs::path file = dir() / "empty.bin";
    writeText(file, "");
    EXPECT_EQ(readTextFile(file), "");
    EXPECT_TRUE(readBinaryFile(file).empty());
    EXPECT_EQ(sha256FileHex(file), emptyInputSha256);
}

TEST_F(FileUtilsTest, FileDigestMatchesTheInMemoryDigestAroundTheReadSize) {
    // The file is hashed in reads of 1 MiB: sizes on both sides of that edge and across two reads.
    constexpr std::size_t mib = 1024 * 1024;
    for (const std::size_t size : {std::size_t{1}, mib - 1, mib, mib + 1, 2 * mib + 123}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>((i * 31 + (i >> 13)) & 0xFF);
        }
        const fs::path file = dir() / ("sized-" + std::to_string(size) + ".bin");
        writeText(file, content);
        EXPECT_EQ(sha256FileHex(file), toLowerHex(sha256Digest(content))) << size;
    }
}

TEST_F(FileUtilsTest, MissingFileNamesItsPathInUtf8) {
    const fs::path missing = dir() / utf8Name("f\xC3\xA4hlt.bin");
    const std::string expected = "could not open '" + utf8(missing) + "'";
    EXPECT_EQ(runtimeErrorOf([&] { readTextFile(missing); }), expected);
    EXPECT_EQ(runtimeErrorOf([&] { readBinaryFile(missing); }), expected);
    EXPECT_EQ(runtimeErrorOf([&] { sha256FileHex(missing); }), expected);
}

TEST_F(FileUtilsTest, DirectoryIsNeverHashedAsAFile) {
#ifdef _WIN32
    const std::string expected = "could not open '" + utf8(dir()) + "'";
#else
    // Linux opens a directory for reading; the first read fails.
    const std::string expected = "could not read '" + utf8(dir()) + "'";
#endif
    EXPECT_EQ(runtimeErrorOf([&] { sha256FileHex(dir()); }), expected);
}

} // namespace
} // namespace vev::launcher
