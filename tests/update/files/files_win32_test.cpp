#include "update/files/file_copy.h"
#include "update/files/file_io.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "scratch_directory.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "win32_handles.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::utf8;
using testing::writeText;

const std::string lockedText =
    "Could not apply the update because 'client.pak' is still open or locked by "
    "another process. Close VEV Launcher and vuzazurav.adi, then open the launcher "
    "again.";

// Opens the file the way a running client holds its data: no sharing at all.
UniqueHandle holdWithoutSharing(const fs::path& path) {
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(handle) << "CreateFileW failed with " << GetLastError();
    return handle;
}

DWORD attributesOf(const fs::path& path) {
    return GetFileAttributesW(path.c_str());
}

class FileUtilsWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder name outside ASCII: the message must still name only the file.
        folder_ = scratch_.path() / fs::path(u8"Spielst\u00E4nde") / "bin";
        fs::create_directories(folder_);
        source_ = scratch_.path() / "client.pak.download";
        target_ = folder_ / "client.pak";
        writeText(source_, "new release bytes");
        writeText(target_, "old");
    }

    testing::ScratchDirectory scratch_{"file-utils-win32"};
    fs::path folder_;
    fs::path source_;
    fs::path target_;
};

TEST_F(FileUtilsWin32Test, TargetHeldWithoutSharingFailsWithTheLockedText) {
    // Takes the whole retry window (about five seconds).
    {
        const UniqueHandle held = holdWithoutSharing(target_);
        try {
            copyFileWithRetry(source_, target_);
            ADD_FAILURE() << "expected a runtime error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), lockedText);
        }
    }
    EXPECT_EQ(testing::readWholeFile(target_), "old");
}

TEST_F(FileUtilsWin32Test, TargetLetGoWithinTheRetryWindowIsReplaced) {
    UniqueHandle held = holdWithoutSharing(target_);
    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        held.reset();
    });
    EXPECT_NO_THROW(copyFileWithRetry(source_, target_));
    releaser.join();
    EXPECT_EQ(testing::readWholeFile(target_), "new release bytes");
}

// An antivirus scanner opens a fresh executable, without sharing, as soon as it appears: the
// replacement's copy and its flush wait for it as a copy onto a held file does.
TEST_F(FileUtilsWin32Test, AScannerHoldingTheFreshCopyForAMomentDelaysTheReplacementOnly) {
    const fs::path copy = folder_ / "client.pak.new";
    struct Case {
        const char* name;
        // Where the scanner comes in: before the copy is written, or just after.
        bool beforeTheCopy;
    };
    for (const Case item : {Case{"a copy left by an earlier attempt, held while it is written again", true},
                            Case{"the fresh copy, held before it is flushed", false}}) {
        SCOPED_TRACE(item.name);
        writeText(target_, "old");
        UniqueHandle scanner;
        std::thread releaser;
        const auto scanFor = [&](std::chrono::milliseconds time) {
            scanner = holdWithoutSharing(copy);
            releaser = std::thread([&scanner, time] {
                std::this_thread::sleep_for(time);
                scanner.reset();
            });
        };
        if (item.beforeTheCopy) {
            writeText(copy, "left by a killed copy");
            scanFor(std::chrono::milliseconds(700));
        }
        std::string error;
        try {
            replaceFileWithCopy(source_, target_, [&](const fs::path& written) {
                EXPECT_EQ(written, copy);
                if (!item.beforeTheCopy) {
                    scanFor(std::chrono::milliseconds(700));
                }
            });
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        if (releaser.joinable()) {
            releaser.join();
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(testing::readWholeFile(target_), "new release bytes");
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST_F(FileUtilsWin32Test, ReadOnlySourceAndTargetLeaveAWritableCopy) {
    ASSERT_NE(SetFileAttributesW(source_.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    ASSERT_NE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    copyFileWithRetry(source_, target_);
    EXPECT_EQ(testing::readWholeFile(target_), "new release bytes");
    EXPECT_EQ(attributesOf(target_) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(attributesOf(source_) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(source_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileUtilsWin32Test, ClearingReadOnlyKeepsTheOtherAttributes) {
    ASSERT_NE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), FALSE);
    clearReadOnlyAttribute(target_);
    EXPECT_EQ(attributesOf(target_) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FILE_ATTRIBUTE_HIDDEN);

    ASSERT_NE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    clearReadOnlyAttribute(target_);
    EXPECT_EQ(attributesOf(target_) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NO_THROW(writeText(target_, "writable again"));
}

TEST_F(FileUtilsWin32Test, TargetHeldWithoutSharingRefusesTheRename) {
    {
        const UniqueHandle held = holdWithoutSharing(target_);
        try {
            writeFileAtomically(target_, "new state");
            ADD_FAILURE() << "expected a runtime error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "could not atomically replace '" + utf8(target_) +
                                                     "': " + windowsErrorText(ERROR_ACCESS_DENIED));
        }
    }
    EXPECT_EQ(testing::readWholeFile(target_), "old");
    // The temporary goes with the failure: on a full disk its space is wanted back.
    EXPECT_FALSE(fs::exists(folder_ / "client.pak.tmp"));
    writeFileAtomically(target_, "newer state");
    EXPECT_EQ(testing::readWholeFile(target_), "newer state");
    EXPECT_FALSE(fs::exists(folder_ / "client.pak.tmp"));
}

TEST_F(FileUtilsWin32Test, ReadOnlyTargetRefusesTheRename) {
    // Windows refuses to replace a read-only file; Wine 8 replaces it. Ask the system first, so
    // the check runs wherever the system behaves as Windows does.
    const fs::path probeTarget = scratch_.path() / "probe-target";
    const fs::path probeSource = scratch_.path() / "probe-source";
    writeText(probeTarget, "probe");
    writeText(probeSource, "probe");
    ASSERT_NE(SetFileAttributesW(probeTarget.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    if (MoveFileExW(probeSource.c_str(), probeTarget.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) {
        SetFileAttributesW(probeTarget.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system replaces read-only files on rename (Wine does)";
    }
    SetFileAttributesW(probeTarget.c_str(), FILE_ATTRIBUTE_NORMAL);

    ASSERT_NE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    try {
        writeFileAtomically(target_, "new state");
        ADD_FAILURE() << "expected a runtime error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "could not atomically replace '" + utf8(target_) +
                                                 "': " + windowsErrorText(ERROR_ACCESS_DENIED));
    }
    SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(testing::readWholeFile(target_), "old");
}

// --- path identity and removal as Windows has them -------------------------------------------

class WindowsPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base() / "App" / "Bin");
        writeText(base() / "App" / "Bin" / "Client.exe", "client");
    }
    fs::path base() const { return scratch_.path(); }
    fs::path at(const std::wstring& relative) const { return fs::path(base().wstring() + L"\\" + relative); }

    testing::ScratchDirectory scratch_{"windows-path"};
};

TEST_F(WindowsPathTest, SpellingsOfOnePathAreTheSamePath) {
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    } cases[] = {
        {L"App\\Bin\\Client.exe", L"app\\BIN\\client.EXE", true},
        {L"App\\Bin\\..\\Bin\\Client.exe", L"APP\\bin\\client.exe", true},
        {L"App/Bin/Client.exe", L"APP\\BIN\\CLIENT.EXE", true},
        {L"App\\Bin\\", L"app\\bin", true},
        {L"App\\Bin\\\\", L"APP\\BIN", true},
        // Not there yet, below a folder that is: compared without regard to case either way.
        {L"App\\New\\Later.txt", L"app\\NEW\\later.TXT", true},
        {L"Spielst\u00E4nde\\Slot", L"SPIELST\u00C4NDE\\slot", true},
        {L"App\\Bin\\Client.exe", L"App\\Bin\\Client.ex", false},
        {L"App", L"App-old", false},
        {L"App\\New", L"App\\New\\Later.txt", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(utf8(at(item.first)) + " / " + utf8(at(item.second)));
        EXPECT_EQ(isSamePath(at(item.first), at(item.second)), item.same);
        EXPECT_EQ(isSamePath(at(item.second), at(item.first)), item.same);
    }
    // The long-path spelling of an existing folder and of one still to come.
    EXPECT_TRUE(isSamePath(fs::path(L"\\\\?\\" + at(L"App\\Bin").wstring()), at(L"app\\bin")));
    EXPECT_TRUE(isSamePath(fs::path(L"\\\\?\\" + at(L"App\\Later").wstring()), at(L"APP\\LATER")));
}

TEST_F(WindowsPathTest, InsideIgnoresLetterCaseAndTrailingSeparators) {
    const struct {
        const wchar_t* candidate;
        const wchar_t* base;
        bool inside;
    } cases[] = {
        {L"app\\bin\\client.exe", L"APP", true}, {L"APP\\NEW\\later.txt", L"app\\", true},
        {L"App\\Bin\\", L"app\\bin\\\\", true},  {L"app\\..\\APP\\bin", L"App", true},
        {L"APP-OLD\\bin", L"app", false},        {L"App", L"app\\bin", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(utf8(at(item.candidate)) + " in " + utf8(at(item.base)));
        EXPECT_EQ(isPathInside(at(item.candidate), at(item.base)), item.inside);
    }
}

TEST_F(WindowsPathTest, JunctionToAFolderIsThatFolder_SkippedWhereWineMakesNoJunction) {
    if (!testing::makeDirectoryJunction(at(L"Linked"), at(L"App"))) {
        GTEST_SKIP() << "this system makes no directory junction or folder link (Wine 8 makes neither)";
    }
    EXPECT_TRUE(isSamePath(at(L"Linked"), at(L"app")));
    EXPECT_TRUE(isSamePath(at(L"linked\\Bin\\Client.exe"), at(L"App\\Bin\\Client.exe")));
    EXPECT_TRUE(isPathInside(at(L"Linked\\Bin\\Later.txt"), at(L"APP")));
    EXPECT_FALSE(isPathInside(at(L"App\\Bin"), at(L"Linked\\Other")));
}

TEST_F(WindowsPathTest, RemovalClearsReadOnlyButAHeldFileStaysBusy) {
    const fs::path tree = at(L"Old client");
    fs::create_directories(tree / "data" / "locked-folder");
    writeText(tree / "data" / "read-only.pak", "ro");
    writeText(tree / "data" / "locked-folder" / "inner.bin", "inner");
    writeText(tree / "Client.exe", "client");
    ASSERT_NE(SetFileAttributesW((tree / "data" / "read-only.pak").c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    ASSERT_NE(SetFileAttributesW((tree / "data" / "locked-folder").c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
    ASSERT_NE(SetFileAttributesW((tree / "data" / "locked-folder" / "inner.bin").c_str(),
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FALSE);
    // The library's removal gives up at the first read-only file (ERROR_ACCESS_DENIED).
    std::error_code libraryError;
    fs::remove(tree / "data" / "read-only.pak", libraryError);
    EXPECT_EQ(libraryError.value(), ERROR_ACCESS_DENIED) << libraryError.message();

    {
        const UniqueHandle held = holdWithoutSharing(tree / "Client.exe");
        const std::error_code error = removeTree(tree);
        EXPECT_EQ(error, std::error_code(ERROR_SHARING_VIOLATION, std::system_category())) << error.message();
        EXPECT_TRUE(fs::exists(tree / "Client.exe"));
        try {
            removeTreeOrThrow(tree);
            ADD_FAILURE() << "expected the filesystem error";
        } catch (const fs::filesystem_error& failure) {
            EXPECT_EQ(failure.code().value(), ERROR_SHARING_VIOLATION);
            EXPECT_NE(std::string(failure.what()).find("remove_all"), std::string::npos) << failure.what();
        }
    }
    EXPECT_EQ(removeTree(tree), std::error_code());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(removeTree(tree), std::error_code()) << "nothing there is no error";
}

TEST_F(WindowsPathTest, RemovalTakesAJunctionAsItselfAndKeepsItsTarget_SkippedWhereWineMakesNoJunction) {
    const fs::path tree = at(L"Staging");
    fs::create_directories(tree / "bin");
    writeText(tree / "bin" / "Client.exe", "staged");
    if (!testing::makeDirectoryJunction(tree / "bin" / "saves", at(L"App"))) {
        GTEST_SKIP() << "this system makes no directory junction or folder link (Wine 8 makes neither)";
    }
    EXPECT_EQ(removeTree(tree), std::error_code());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(testing::readWholeFile(at(L"App\\Bin\\Client.exe")), "client");
}

} // namespace
} // namespace vev::launcher
