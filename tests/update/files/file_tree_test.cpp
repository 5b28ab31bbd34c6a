#include "update/files/file_tree.h"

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

TEST_F(FileUtilsTest, ClearingReadOnlyGivesBackOnlyTheOwnersWrite) {
    const fs::path file = dir() / "locked-down.bin";
    writeText(file, "x");
    makeReadOnly(file);
    [[maybe_unused]] const fs::perms before = fs::status(file).permissions();
    clearReadOnlyAttribute(file);
    EXPECT_TRUE(ownerCanWrite(file));
#ifndef _WIN32
    // Only the owner's bit comes back; what the group and others may do stays as it was.
    EXPECT_EQ(fs::status(file).permissions(), before | fs::perms::owner_write);
#endif

    const fs::path missing = dir() / "missing.bin";
    clearReadOnlyAttribute(missing);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileUtilsTest, RemovalTakesTheWholeTreeAndNothingThereIsNoError) {
    writeWithFolders(dir() / "tree" / "a" / "b" / "c.bin", "c");
    writeWithFolders(dir() / "tree" / "top.txt", "top");
    fs::create_directories(dir() / "tree" / "empty");
    writeWithFolders(dir() / "single.txt", "one file");
    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_EQ(removeTree(dir() / "single.txt"), std::error_code());
    EXPECT_FALSE(fs::exists(dir() / "tree"));
    EXPECT_FALSE(fs::exists(dir() / "single.txt"));
    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_NO_THROW(removeTreeOrThrow(dir() / "missing" / "deeper"));
}

TEST_F(FileUtilsTest, RemovalTakesLinksAsThemselvesAndKeepsTheirTargets) {
    writeWithFolders(dir() / "kept" / "save.dat", "the player's save");
    writeWithFolders(dir() / "kept-file.txt", "kept file");
    writeWithFolders(dir() / "tree" / "bin" / "Client.exe", "client");
    std::error_code error;
    fs::create_directory_symlink(dir() / "kept", dir() / "tree" / "bin" / "saves", error);
    if (error) {
        GTEST_SKIP() << "this system makes no folder links through the standard library (Wine does not): "
                     << error.message();
    }
    fs::create_symlink(dir() / "kept-file.txt", dir() / "tree" / "notes.txt");
    fs::create_directory_symlink(dir() / "kept", dir() / "top-link");

    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_EQ(removeTree(dir() / "top-link"), std::error_code());
    EXPECT_FALSE(fs::exists(dir() / "tree"));
    EXPECT_FALSE(entryExists(dir() / "top-link"));
    EXPECT_EQ(readText(dir() / "kept" / "save.dat"), "the player's save");
    EXPECT_EQ(readText(dir() / "kept-file.txt"), "kept file");
}

TEST(FileExistenceTest, AbsentIsFalseAndEveryKindOfEntryCounts) {
    testing::ScratchDirectory scratch("file-existence");
    const std::filesystem::path file = scratch.path() / "file.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(pathExists(file));
    EXPECT_TRUE(entryExists(scratch.path()));
    EXPECT_FALSE(pathExists(scratch.path() / "missing"));
    EXPECT_FALSE(entryExists(scratch.path() / "missing" / "deeper"));
    EXPECT_FALSE(pathExists(file / "below-a-file")) << "a path through a file names nothing";
#ifndef _WIN32
    std::filesystem::create_symlink(scratch.path() / "missing", scratch.path() / "dangling");
    EXPECT_FALSE(pathExists(scratch.path() / "dangling")) << "the link is followed";
    EXPECT_TRUE(entryExists(scratch.path() / "dangling")) << "the link itself is there";
#endif
}

} // namespace
} // namespace vev::launcher
