#include "update/files/file_copy.h"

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

namespace vev::launcher {
namespace {

using namespace files_test;

TEST_F(FileUtilsTest, CopyMakesTheFolderAndReplacesALongerTarget) {
    const fs::path source = dir() / "download" / "client.pak";
    fs::create_directories(source.parent_path());
    writeText(source, awkwardBytes);
    const fs::path target = dir() / "release" / "bin" / "client.pak";
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), awkwardBytes);

    writeText(target, awkwardBytes + awkwardBytes);
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), awkwardBytes);
    EXPECT_EQ(readText(source), awkwardBytes);
}

TEST_F(FileUtilsTest, CopyOntoAReadOnlyTargetLeavesItWritable) {
    // The source is read-only as well, so the copy carries that onto the target.
    const fs::path source = dir() / "source.bin";
    const fs::path target = dir() / "target.bin";
    writeText(source, "new content");
    writeText(target, "old");
    makeReadOnly(source);
    makeReadOnly(target);
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), "new content");
    EXPECT_TRUE(ownerCanWrite(target));
    EXPECT_FALSE(ownerCanWrite(source));
    // Windows deletes no read-only file: let the scratch folder go.
    fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileUtilsTest, CopyGivesUpWithTheSystemTextOfTheLastError) {
    // Takes the whole retry window (about five seconds). Error 2 is "file not found" for Windows
    // and for errno alike.
    const fs::path target = dir() / "release" / "client.pak";
    EXPECT_EQ(runtimeErrorOf([&] { copyFileWithRetry(dir() / "missing.pak", target); }),
              "Could not apply the update while writing 'client.pak': " + std::system_category().message(2));
    EXPECT_FALSE(fs::exists(target));
}

TEST(FileUpdateErrorTest, TextFollowsTheErrorCode) {
    const std::string locked =
        "Could not apply the update because 'client.pak' is still open or locked by "
        "another process. Close VEV Launcher and vuzazurav.adi, then open the launcher "
        "again.";
    const std::string denied =
        "Could not apply the update because Windows denied access while replacing "
        "'client.pak' (ERROR_ACCESS_DENIED). Possible causes include antivirus/Defender, "
        "file permissions, a read-only folder, Controlled Folder Access, or a file lock.";
    const auto otherError = [](int code) {
        return "Could not apply the update while writing 'client.pak': " +
               std::system_category().message(code);
    };
    const fs::path path = fs::path("app") / "bin" / "client.pak";
    const struct {
        int code;
        std::string text;
    } cases[] = {
        {32, locked},       {33, locked},         {5, denied},
        {2, otherError(2)}, {34, otherError(34)}, {112, otherError(112)},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(describeFileUpdateError(path, item.code), item.text) << item.code;
    }
}

TEST(FileUpdateErrorTest, NamesOnlyTheLastComponent) {
    const struct {
        fs::path path;
        std::string name;
    } cases[] = {
        {"C:\\Users\\Ana\\AppData\\Local\\app\\bin\\client.exe", "client.exe"},
        {"C:/Users/Ana/app/bin/client.exe", "client.exe"},
        {"\\\\server\\share\\client.pak", "client.pak"},
        {"client.pak", "client.pak"},
        {utf8Name("app/Spiel/\xC3\xBCr.pak"), "\xC3\xBCr.pak"},
        // Nothing after the last separator: the whole path.
        {"C:\\Games\\app\\", "C:\\Games\\app\\"},
        {"C:\\", "C:\\"},
        {"/", "/"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(describeFileUpdateError(item.path, 32),
                  "Could not apply the update because '" + item.name +
                      "' is still open or locked by another process. "
                      "Close VEV Launcher and vuzazurav.adi, then open the launcher again.")
            << utf8(item.path);
    }
}

TEST(FileUpdateErrorTest, BusyMeansHeldOrDenied) {
    for (const int code : {32, 33, 5}) {
        EXPECT_TRUE(isFileBusy(code)) << code;
    }
    for (const int code : {0, 2, 4, 6, 13, 31, 34, 112, -32}) {
        EXPECT_FALSE(isFileBusy(code)) << code;
    }
}

} // namespace
} // namespace vev::launcher
