#include "update/files/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "files_test_support.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "update/files/file_copy.h"
#include "update/files/file_moves.h"
#include "update/files/file_operation_spy.h"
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

// The system's reason for a file name that is a folder: natively EISDIR, which has no Windows name
// of its own; Windows denies access.
std::string folderInTheWayText() {
#ifdef _WIN32
    return windowsErrorText(ERROR_ACCESS_DENIED);
#else
    return composeWindowsErrorText(EISDIR, std::strerror(EISDIR));
#endif
}

std::string diskFullText() {
#ifdef _WIN32
    return windowsErrorText(ERROR_DISK_FULL);
#else
    return composeWindowsErrorText(112, std::strerror(ENOSPC));
#endif
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every failure names the system's error (a full disk is then told from any other cause), leaves
// the target as it was and takes its temporary file with it.
TEST_F(FileUtilsTest, AFailedWriteNamesTheSystemsErrorAndLeavesNoTemporaryFile) {
    const fs::path folder = dir() / utf8Name("Spielst\xC3\xA4nde");
    const fs::path target = folder / "current.json";
    fs::path temporary = target;
    temporary += ".tmp";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
        std::vector<std::string> left; // the folder's names afterwards
    };
    const std::vector<Case> cases = {
        {"the temporary name is a folder (nothing was made, so nothing is removed)",
         [&] { fs::create_directories(temporary); },
         "could not write '" + utf8(temporary) + "': " + folderInTheWayText(),
         {"current.json", "current.json.tmp"}},
        {"the disk fills while the temporary file is written",
         [&] { injectDiskFullForTesting(folder, 3); },
         "could not flush '" + utf8(temporary) + "': " + diskFullText(),
         {"current.json"}},
        {"a folder where the target belongs refuses the rename",
         [&] {
             fs::remove(target);
             fs::create_directories(target);
             writeText(target / "inside.txt", "old");
         },
         "could not atomically replace '" + utf8(target) + "': " + folderInTheWayText(),
         {"current.json"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        writeWithFolders(target, "old");
        item.arrange();
        const std::string error = runtimeErrorOf([&] { writeFileAtomically(target, "new state"); });
        injectDiskFullForTesting(std::nullopt);

        EXPECT_EQ(error, item.error);
        EXPECT_EQ(readText(fs::is_directory(target) ? target / "inside.txt" : target), "old");
        EXPECT_EQ(namesIn(folder), item.left);
    }
}

TEST_F(FileUtilsTest, TheTemporaryFileReachesTheDiskBeforeItReplacesTheTarget) {
    const fs::path target = dir() / "current.json";
    fs::path temporary = target;
    temporary += ".tmp";
    writeText(target, "old");
    std::vector<std::pair<DurableFileOperation, fs::path>> seen;
    setFileOperationSpyForTesting(
        [&](DurableFileOperation operation, const fs::path& path) { seen.emplace_back(operation, path); });
    writeFileAtomically(target, "new state");
    setFileOperationSpyForTesting({});

    EXPECT_EQ(seen, (std::vector<std::pair<DurableFileOperation, fs::path>>{
                        {DurableFileOperation::flush, temporary}, {DurableFileOperation::replace, target}}));
    EXPECT_EQ(readText(target), "new state");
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
