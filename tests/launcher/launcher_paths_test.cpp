#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_paths.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;

class LauncherDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ =
            fs::temp_directory_path() /
            ("vev-paths-" + name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
};

TEST(LauncherPathsTest, LayoutBelowLocalAppData) {
    const fs::path base = fs::path("base") / "local";
    const LauncherPaths paths = launcherPathsBelow(base);
    const fs::path root = base / "ridadeduz-udozizi" / "app";
    EXPECT_EQ(paths.localAppData, base);
    EXPECT_EQ(paths.root, root);
    // The client is installed straight into the root, so the launcher's directories lie beside the
    // client's own files.
    EXPECT_EQ(paths.runtimeDir, paths.root);
    EXPECT_EQ(paths.launcherDir, root / "launcher");
    EXPECT_EQ(paths.launcherUpdatesDir, root / "launcher-updates");
    EXPECT_EQ(paths.launcherExe, root / "launcher" / "RARIzovezur.exe");
    EXPECT_EQ(paths.launcherCaBundle, root / "launcher" / "cacert.pem");
    EXPECT_EQ(paths.currentState, root / "current.json");
    EXPECT_EQ(paths.downloadsDir, root / "downloads");
    EXPECT_EQ(paths.releasesDir, root / "releases");
    EXPECT_EQ(paths.tmpDir, root / "tmp");
    EXPECT_EQ(paths.logsDir, root / "logs");
    EXPECT_EQ(paths.pendingCrashReportsDir, root / "logs" / "pending-crash-reports");
    EXPECT_EQ(paths.pendingLauncherFailuresDir, root / "logs" / "pending-launcher-failures");
    EXPECT_EQ(paths.logFile, root / "logs" / "rar-izovezur.elog");
}

TEST(LauncherPathsTest, Utf8TextBecomesTheSamePathEverywhere) {
    // Debian's prebuilt GoogleTest cannot print char8_t strings, so compare without printing them.
    EXPECT_TRUE(utf8Path("a\xC3\xA7\xC3\xA3o").u8string() == u8"a\u00E7\u00E3o");
    // Four bytes of UTF-8 for one character above U+FFFF, which takes a surrogate pair where paths
    // are made of 16-bit units.
    EXPECT_TRUE(utf8Path("x\xF0\x9F\x8E\xAE") == std::filesystem::path(u8"x\U0001F3AE"));
}

TEST_F(LauncherDirectoriesTest, CreatesTheTreeBelowAMissingFolderAndIsHarmlessTwice) {
    const LauncherPaths paths = launcherPathsBelow(scratch_ / "not" / "yet" / "there");
    ensureLauncherDirectories(paths);
    ensureLauncherDirectories(paths);
    for (const fs::path& directory :
         {paths.root, paths.launcherDir, paths.launcherUpdatesDir, paths.downloadsDir, paths.releasesDir,
          paths.tmpDir, paths.logsDir, paths.pendingCrashReportsDir, paths.pendingLauncherFailuresDir}) {
        EXPECT_TRUE(fs::is_directory(directory)) << directory;
    }
    EXPECT_FALSE(fs::exists(paths.launcherExe));
    EXPECT_FALSE(fs::exists(paths.currentState));
    EXPECT_FALSE(fs::exists(paths.logFile));
}

TEST_F(LauncherDirectoriesTest, LeavesAnInstalledReleaseAsItIs) {
    const LauncherPaths paths = launcherPathsBelow(scratch_);
    fs::create_directories(paths.root / "bin");
    std::ofstream(paths.root / "bin" / "client.exe", std::ios::binary) << "client";
    std::ofstream(paths.currentState, std::ios::binary) << "{\"releaseId\":\"r1\"}";
    ensureLauncherDirectories(paths);
    std::ifstream client(paths.root / "bin" / "client.exe", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(client)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "client");
    EXPECT_EQ(fs::file_size(paths.currentState), std::string("{\"releaseId\":\"r1\"}").size());
}

TEST_F(LauncherDirectoriesTest, FirstFailureNamesOperationAndPathAndStopsThere) {
    const LauncherPaths paths = launcherPathsBelow(scratch_);
    // The root must exist first, as an ofstream makes no directories.
    fs::create_directories(paths.root);
    // A file where the logs directory belongs: everything before it is made, nothing after it.
    std::ofstream(paths.logsDir, std::ios::binary) << "in the way";
    try {
        ensureLauncherDirectories(paths);
        FAIL() << "expected a filesystem error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), paths.logsDir);
        EXPECT_TRUE(error.code());
    }
    // The directories made before the failure stay; nothing is rolled back.
    EXPECT_TRUE(fs::is_directory(paths.tmpDir));
    EXPECT_TRUE(fs::is_directory(paths.releasesDir));
    EXPECT_FALSE(fs::exists(paths.pendingCrashReportsDir));
    EXPECT_TRUE(fs::is_regular_file(paths.logsDir));
}

TEST_F(LauncherDirectoriesTest, FolderBelowAFileCannotBeCreated) {
    std::ofstream(scratch_ / "file", std::ios::binary) << "x";
    const LauncherPaths paths = launcherPathsBelow(scratch_ / "file" / "below");
    EXPECT_THROW(ensureLauncherDirectories(paths), fs::filesystem_error);
}

TEST_F(LauncherDirectoriesTest, ReservedPathsAreTheLauncherOwnEntriesOfTheApplicationDirectory) {
    const LauncherPaths paths = launcherPathsBelow(scratch_ / "LocalAppData");
    const fs::path& root = paths.runtimeDir;
    struct Case {
        fs::path path;
        bool reserved;
        bool inReserved;
    };
    const std::vector<Case> cases = {
        {paths.launcherDir, true, true},
        {paths.launcherUpdatesDir, true, true},
        {paths.downloadsDir, true, true},
        {paths.releasesDir, true, true},
        {paths.tmpDir, true, true},
        {paths.logsDir, true, true},
        {paths.currentState, true, true},
        {root / "launcher-installation-id", true, true},
        {root / "accepted-manifest.json", true, true},
        {root / "installed-content.cidx", true, true},
        {root / "installed-files.tsv", true, true},
        {root / "bin" / ".." / "logs", true, true},
        {paths.launcherExe, false, true},
        {paths.logsDir / "pending-crash-reports" / "x.json", false, true},
        {paths.releasesDir / "client-1" / "bin" / "Client.exe", false, true},
        {root, false, false},
        {root / "bin" / "Client.exe", false, false},
        {root / "logs-old", false, false},
        {root / "launcher.txt", false, false},
        {root / "current.json" / "x", false, false},
        {root / "launcher-installation-id" / "x", false, false},
        {root / "bin" / "accepted-manifest.json", false, false},
        {root / "bin" / "installed-files.tsv", false, false},
        {root / "installed-files.tsv" / "x", false, false},
        {root / "bin" / "logs", false, false},
        {root / "bin" / "current.json", false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(pathUtf8Text(item.path));
        EXPECT_EQ(isReservedRuntimePath(paths, item.path), item.reserved);
        EXPECT_EQ(isInReservedRuntimePath(paths, item.path), item.inReserved);
    }
}

} // namespace
} // namespace vev::launcher
