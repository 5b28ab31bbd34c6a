// Client paths past the 260 characters Windows paths were once limited to: the spelling the
// system calls are given, and every file operation of an installation on such a path. Natively
// there is no such limit; under Wine the standard library's walk gives up past it.
#include "update/files/long_path.h"

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "update/files/file_copy.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/install/release_content_validation.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using namespace files_test;
using testing::readText;
using testing::utf8;

TEST(ExtendedLengthPathTest, AbsolutePathsTakeThePrefixCleanedAsWindowsCleansThem) {
    const struct {
        const wchar_t* path;
        const wchar_t* spelled;
    } cases[] = {
        {L"C:\\app\\bin\\Client.exe", L"\\\\?\\C:\\app\\bin\\Client.exe"},
        {L"c:/app/bin/", L"\\\\?\\c:\\app\\bin"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/", L"\\\\?\\C:\\"},
        {L"C:\\app\\.\\bin\\..\\data\\\\file", L"\\\\?\\C:\\app\\data\\file"},
        {L"C:\\..\\..\\app", L"\\\\?\\C:\\app"},
        // Windows drops the dots and spaces that end a component; the prefix would keep them.
        {L"C:\\app\\name. \\readme.", L"\\\\?\\C:\\app\\name\\readme"},
        {L"C:\\app\\...\\x", L"\\\\?\\C:\\app\\x"},
        {L"Z:\\users\\J\u00FCrgen\\app", L"\\\\?\\Z:\\users\\J\u00FCrgen\\app"},
        {L"\\\\server\\share\\app\\..\\bin", L"\\\\?\\UNC\\server\\share\\bin"},
        {L"//server/share/", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        // Already a device spelling, or nothing the prefix could name: as it is.
        {L"\\\\?\\C:\\already\\..\\there", L"\\\\?\\C:\\already\\..\\there"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {L"relative\\path", L"relative\\path"},
        {L"C:relative", L"C:relative"},
        {L"\\rooted\\path", L"\\rooted\\path"},
        {L"\\\\server", L"\\\\server"},
        {L"", L""},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& item = cases[index];
        SCOPED_TRACE(index);
        EXPECT_EQ(extendedLengthPath(std::wstring_view(item.path)), std::wstring(item.spelled));
    }
}

// A client below a long user name and the app folder, with a deep asset path: every operation an
// installation makes on it, from extraction to removal.
class LongPathTest : public FileUtilsTest {
protected:
    void SetUp() override {
        deep_ = dir() / "client";
        for (int level = 1; deep_.native().size() < 320; ++level) {
            deep_ /= "deep-asset-folder-" + std::to_string(level) + "-of-the-release";
        }
    }
    fs::path deep_;
};

TEST_F(LongPathTest, EveryOperationOnAClientFileWorksPast320Characters) {
    const fs::path file = deep_ / "strings.res";
    ASSERT_GT(file.native().size(), 320u);

    createDirectoryChain(deep_);
    EXPECT_TRUE(pathExists(deep_));
    {
        OutputFile out(file);
        ASSERT_TRUE(out.write("strings", 7)) << out.error().text;
        ASSERT_TRUE(out.close()) << out.error().text;
    }
    EXPECT_TRUE(entryExists(file));
    EXPECT_TRUE(pathExists(file));
    EXPECT_FALSE(entryExists(deep_ / "missing.res"));
    EXPECT_EQ(readText(file), "strings");
    EXPECT_EQ(sha256FileHex(file), testing::sha256Hex("strings"));
    EXPECT_EQ(topLevelEntries(deep_), std::vector<fs::path>{file});
    EXPECT_TRUE(containsFileWithExtension(dir() / "client", ".res"));
    EXPECT_FALSE(containsFileWithExtension(dir() / "client", ".pak"));
    std::vector<fs::path> walked;
    walkTree(dir() / "client", [&](const TreeEntry& entry) {
        walked.push_back(entry.path);
        return WalkStep::goOn;
    });
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(walked.back(), file) << "a folder before what it holds, all the way down";

    EXPECT_FALSE(probeEntryForMove(file));
    EXPECT_FALSE(flushFileToDisk(file));
    copyFileWithRetry(file, deep_ / "copy.res");
    EXPECT_EQ(readText(deep_ / "copy.res"), "strings");
    makeReadOnly(deep_ / "copy.res");
    clearReadOnlyAttribute(deep_ / "copy.res");
    EXPECT_TRUE(ownerCanWrite(deep_ / "copy.res"));
    EXPECT_FALSE(moveEntry(deep_ / "copy.res", deep_ / "moved.res"));
    EXPECT_EQ(readText(deep_ / "moved.res"), "strings");
    // A whole client folder, deep tree and all, into the holding folder.
    const auto client = testing::treeOf(dir() / "client");
    EXPECT_EQ(client.size(), walked.size() + 1) << "the copy and the moved file added one, the walk saw all";
    EXPECT_FALSE(moveEntry(dir() / "client", dir() / "replaced-client"));
    EXPECT_EQ(testing::treeOf(dir() / "replaced-client"), client);

    EXPECT_EQ(removeTree(dir() / "replaced-client"), std::error_code());
    EXPECT_FALSE(entryExists(dir() / "replaced-client"));
}

} // namespace
} // namespace vev::launcher
