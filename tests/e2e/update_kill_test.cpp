// A launcher killed in the middle of an update, as a crash or a power cut ends it: every later
// start, offline or online, finds a whole client, the previous release or the new one and never
// a mix of both, and the first online start finishes the update (see update_scenario.h).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

TEST_F(UpdateTest, AKillDuringTheClientSwapLeavesTheOldClientOfflineAndTheNewOneOnline) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    ASSERT_EQ(clientFiles(appRoot), publishedClient("r1"));
    publish("r2");

    // Killed once the first entry of the new release is in place: the previous client sits in the
    // holding folder, the rest of the new release in its staging folder.
    launchAndKillAt("moved-in");
    EXPECT_NE(clientFiles(appRoot), publishedClient("r1"));
    EXPECT_NE(clientFiles(appRoot), publishedClient("r2"));

    stopServer();
    const ProcessResult offline = launch();
    ASSERT_EQ(offline.exitCode, 0) << offline.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1")) << "the previous client, exactly";
    EXPECT_EQ(currentReleaseId(), "r1");
    ASSERT_EQ(clientStarts().size(), 2u);
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r1");
    EXPECT_TRUE(hasLineContaining(launcherLines(), "[INFO] rolled back the interrupted update to release r2"))
        << joined(launcherLines());
    waitForClientExits(2);

    startServer();
    const ProcessResult online = launch();
    ASSERT_EQ(online.exitCode, 0) << online.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(currentReleaseId(), "r2");
    ASSERT_EQ(clientStarts().size(), 3u);
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r2");
    EXPECT_EQ(archiveRequests("r2"), 1u) << "the archive the killed launcher verified is installed";
    EXPECT_TRUE(
        hasLineContaining(launcherLines(), "using the verified archive already downloaded for release r2"));
}

TEST_F(UpdateTest, AKillDuringTheRecoveryOfAKilledSwapIsFinishedByTheStartAfterIt) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    ASSERT_EQ(clientFiles(appRoot), publishedClient("r1"));
    publish("r2");
    launchAndKillAt("moved-in");
    stopServer();

    // The next start is killed while it moves the new release's entry back to staging, and the
    // one after it while it puts the previous client's first entry back.
    launchAndKillAt("undo-unstaged");
    launchAndKillAt("undo-restored");
    EXPECT_NE(clientFiles(appRoot), publishedClient("r1"));

    const ProcessResult offline = launch();
    ASSERT_EQ(offline.exitCode, 0) << offline.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1")) << "the previous client, exactly";
    EXPECT_EQ(currentReleaseId(), "r1");
    ASSERT_EQ(clientStarts().size(), 2u);
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r1");
    EXPECT_TRUE(hasLineContaining(launcherLines(), "[INFO] rolled back the interrupted update to release r2"))
        << joined(launcherLines());
    waitForClientExits(2);

    startServer();
    const ProcessResult online = launch();
    ASSERT_EQ(online.exitCode, 0) << online.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(archiveRequests("r2"), 1u) << "the archive the killed launcher verified is installed";
}

TEST_F(UpdateTest, AJournalAPowerCutLeftUnreadableIsKeptUntilTheNextInstallationCommits) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    publish("r2");
    launchAndKillAt("moved-in");
    const fs::path tmp = appRoot / "tmp";
    ASSERT_TRUE(fs::is_directory(tmp / "replaced-client"))
        << "the previous client waits in the holding folder";
    // As a power cut leaves a file whose bytes never reached the disk.
    { std::ofstream(tmp / "release-swap.json", std::ios::binary | std::ios::trunc); }

    const ProcessResult online = launch();
    ASSERT_EQ(online.exitCode, 0) << online.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(currentReleaseId(), "r2");
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] could not read the interrupted client update record: "))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] kept the unreadable client update record as '" +
                                             windowsPath(tmp / "release-swap.json.unreadable") + "'"))
        << joined(lines);
    // Kept until this installation committed, then gone with the holding folders.
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("release-swap") || name.starts_with("replaced-client")) << name;
    }
}

TEST_F(UpdateTest, AKillWhileTheNewLauncherReplacesTheInstalledOneLeavesAWorkingLauncher) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    const std::string installedLauncher = readFile(canonicalLauncher);
    const fs::path newer = scenario.directory() / "newer" / "RARIzovezur.exe";
    fs::create_directories(newer.parent_path());
    fs::copy_file(launcherExecutable(), newer);
    { std::ofstream(newer, std::ios::binary | std::ios::app) << "a newer launcher build"; }
    publish("r2", 0, {"--launcher", newer.string()});

    // The staged newer launcher is killed with its copy written beside the installed launcher.
    launchAndKillAt("launcher-replacement-written");
    EXPECT_TRUE(fs::exists(canonicalLauncher.parent_path() / "RARIzovezur.exe.new"));
    EXPECT_EQ(readFile(canonicalLauncher), installedLauncher) << "the installed launcher is untouched";

    stopServer();
    const ProcessResult offline = launch();
    ASSERT_EQ(offline.exitCode, 0) << offline.output << scenario.messagesShown();
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1"));
    ASSERT_EQ(clientStarts().size(), 2u);
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r1");
    EXPECT_FALSE(fs::exists(canonicalLauncher.parent_path() / "RARIzovezur.exe.new"))
        << "the copy the killed launcher left goes at the next start";
    EXPECT_TRUE(hasLineContaining(
        launcherLines(), "[INFO] removed the copy an interrupted launcher replacement left beside '"))
        << joined(launcherLines());
    waitForClientExits(2);

    startServer();
    const ProcessResult online = launch();
    ASSERT_EQ(online.exitCode, 0) << online.output << scenario.messagesShown();
    EXPECT_EQ(releaseTool({"binding", "hash", canonicalLauncher.string()}).output,
              releaseTool({"binding", "hash", newer.string()}).output)
        << "the newer launcher is the installed one now";
    EXPECT_FALSE(fs::exists(canonicalLauncher.parent_path() / "RARIzovezur.exe.new"));
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r2");
}

} // namespace
} // namespace vev::e2e
