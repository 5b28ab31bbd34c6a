#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "wine_harness.h"

namespace vev::e2e {
namespace {

const char* const treeBelowRoot[] = {
    "launcher",
    "launcher-updates",
    "downloads",
    "releases",
    "tmp",
    "logs",
    "logs/pending-crash-reports",
    "logs/pending-launcher-failures",
};

TEST(FirstStartTest, CreatesTheWholeTreeBelowAMissingLocalAppData) {
    Scenario scenario;
    // Set but not yet a directory: used unchanged, the tree is created below it.
    const fs::path localAppData = scenario.directory() / "profile" / "AppData" / "Local";
    const ProcessResult result = scenario.runLauncher(localAppData);
    ASSERT_EQ(result.exitCode, exitCodeOfHandOver) << result.output;
    const fs::path root = localAppData / "ridadeduz-udozizi" / "app";
    EXPECT_TRUE(fs::is_directory(root));
    for (const char* relative : treeBelowRoot) {
        EXPECT_TRUE(fs::is_directory(root / relative)) << relative;
    }
    // The last test finds this file after a failed start, so its absence here shows that the start
    // did not take that path.
    EXPECT_FALSE(fs::exists(scenario.temporaryDirectory() / "rar-izovezur-startup-fallback.log"));
    EXPECT_TRUE(fs::is_regular_file(root / "launcher" / "RARIzovezur.exe")) << "installed where it belongs";
    // The one window is the installed copy's normal ending without a server, not a startup failure.
    const std::string shown = scenario.messagesShown();
    EXPECT_EQ(shown.rfind("window RARIzovezurMessageWindow: ", 0), 0u) << shown;
    // Searching from index 1 skips the "window " that opens the record at index 0, so a match
    // means a second window was recorded.
    EXPECT_EQ(shown.find("window ", 1), std::string::npos) << shown;
    EXPECT_NE(shown.find("The launcher could not connect to the update server."), std::string::npos) << shown;
}

TEST(FirstStartTest, SecondStartKeepsWhatIsInstalled) {
    Scenario scenario;
    const fs::path localAppData = scenario.directory() / "local";
    const fs::path root = localAppData / "ridadeduz-udozizi" / "app";
    fs::create_directories(root / "bin");
    { std::ofstream(root / "bin" / "client.exe", std::ios::binary) << "client bytes"; }
    ASSERT_EQ(scenario.runLauncher(localAppData).exitCode, exitCodeOfHandOver);
    ASSERT_EQ(scenario.runLauncher(localAppData, {"--some-client-option", "two words"}).exitCode,
              exitCodeOfHandOver);
    EXPECT_EQ(readFile(root / "bin" / "client.exe"), "client bytes");
    for (const char* relative : treeBelowRoot) {
        EXPECT_TRUE(fs::is_directory(root / relative)) << relative;
    }
}

TEST(EarlyFailureTest, UncreatableDirectoriesLeaveOneFallbackLinePerRunAndExitOne) {
    Scenario scenario;
    const fs::path blocker = scenario.directory() / "blocker";
    { std::ofstream(blocker, std::ios::binary) << "a file, not a folder"; }
    const fs::path localAppData = blocker / "AppData" / "Local";
    const fs::path fallback = scenario.temporaryDirectory() / "rar-izovezur-startup-fallback.log";
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z \[ERROR\] launcher failed before normal diagnostics completed: .*create_directories.*)");

    const ProcessResult first = scenario.runLauncher(localAppData);
    EXPECT_EQ(first.exitCode, 1) << first.output;
    std::vector<std::string> lines = readLines(fallback);
    ASSERT_EQ(lines.size(), 1u) << readFile(fallback);
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    EXPECT_NE(lines[0].find("ridadeduz-udozizi"), std::string::npos) << lines[0];
    // The player is told what happened and where the diagnostic file is.
    const std::string shown = scenario.messagesShown();
    EXPECT_NE(shown.find("The launcher failed before normal diagnostics completed. Try opening it again."),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("launcher failed before normal diagnostics completed: "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Fallback diagnostic: " + windowsPath(fallback)), std::string::npos) << shown;

    const ProcessResult second = scenario.runLauncher(localAppData);
    EXPECT_EQ(second.exitCode, 1) << second.output;
    lines = readLines(fallback);
    ASSERT_EQ(lines.size(), 2u) << readFile(fallback);
    EXPECT_TRUE(std::regex_match(lines[1], line)) << lines[1];
    // Single LF line ends, nothing else in the file.
    EXPECT_EQ(readFile(fallback).find('\r'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

} // namespace
} // namespace vev::e2e
