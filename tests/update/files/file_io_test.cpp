#include "update/files/file_io.h"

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
#include "update/files/file_copy.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

using namespace files_test;

TEST_F(FileUtilsTest, ReadsEveryByteWithoutTranslation) {
    const fs::path file = dir() / "awkward.bin";
    writeText(file, awkwardBytes);
    EXPECT_EQ(readTextFile(file), awkwardBytes);
    EXPECT_EQ(readBinaryFile(file), std::vector<unsigned char>(awkwardBytes.begin(), awkwardBytes.end()));
    EXPECT_EQ(sha256FileHex(file), toLowerHex(sha256Digest(awkwardBytes)));
}

TEST_F(FileUtilsTest, WriteCreatesMissingFoldersAndLeavesNoTemporaryFile) {
    const fs::path target = dir() / "app" / "state" / "current.json";
    writeFileAtomically(target, awkwardBytes);
    EXPECT_EQ(readText(target), awkwardBytes);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path())) {
        names.push_back(utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"current.json"});
}

TEST_F(FileUtilsTest, WriteReplacesLongerContentAndAStaleTemporaryFile) {
    const fs::path target = dir() / "current.json";
    writeText(target, "{\"releaseId\":\"a-much-longer-previous-release\"}");
    writeText(dir() / "current.json.tmp", "left behind by an interrupted write, longer than the new content");
    writeFileAtomically(target, "{}");
    EXPECT_EQ(readText(target), "{}");
    EXPECT_FALSE(fs::exists(dir() / "current.json.tmp"));
    writeFileAtomically(target, "");
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FileUtilsTest, TemporaryThatCannotBeOpenedLeavesTheTargetAlone) {
    const fs::path folder = dir() / utf8Name("Spielst\xC3\xA4nde");
    const fs::path target = folder / "current.json";
    fs::path temporary = target;
    temporary += ".tmp";
    fs::create_directories(temporary);
    writeText(target, "old");
    EXPECT_EQ(runtimeErrorOf([&] { writeFileAtomically(target, "new"); }),
              "could not write '" + utf8(temporary) + "'");
    EXPECT_EQ(readText(target), "old");
}

TEST_F(FileUtilsTest, RefusedRenameLeavesTheTargetAndKeepsTheTemporary) {
    // A folder where the file belongs cannot be replaced by a file on either system.
    const fs::path folder = dir() / utf8Name("Spielst\xC3\xA4nde");
    const fs::path target = folder / "current.json";
    fs::create_directories(target);
    writeText(target / "inside.txt", "kept");
    EXPECT_EQ(runtimeErrorOf([&] { writeFileAtomically(target, "new"); }),
              "could not atomically replace '" + utf8(target) + "'");
    EXPECT_EQ(readText(target / "inside.txt"), "kept");
    EXPECT_EQ(readText(folder / "current.json.tmp"), "new");
}

TEST_F(FileUtilsTest, FolderThatCannotBeMadeRaisesTheDirectoryError) {
    writeText(dir() / "plain-file", "x");
    const fs::path parent = dir() / "plain-file" / "below";
    const fs::path source = dir() / "source.bin";
    writeText(source, "source");
    const std::function<void()> operations[] = {
        [&] { writeFileAtomically(parent / "current.json", "{}"); },
        [&] { copyFileWithRetry(source, parent / "copy.bin"); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "expected a filesystem error";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos)
                << error.what();
            EXPECT_EQ(error.path1(), parent);
            EXPECT_TRUE(error.code());
        }
    }
}

TEST_F(FileUtilsTest, FileSizeAndTheErrorOfAMissingFile) {
    const fs::path file = dir() / "sized.bin";
    writeText(file, std::string(1536, 'x'));
    EXPECT_EQ(fileSizeBytes(file), 1536u);
    const fs::path missing = dir() / "missing.bin";
    try {
        fileSizeBytes(missing);
        ADD_FAILURE() << "expected a filesystem error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("file_size"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), missing);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

} // namespace
} // namespace vev::launcher
