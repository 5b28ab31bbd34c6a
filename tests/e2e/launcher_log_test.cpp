#include <gtest/gtest.h>

#include "wine_harness.h"

namespace vev::e2e {
namespace {

void expectFirstLinesOfARun(const DecryptedSession& session, const std::string& language) {
    EXPECT_EQ(session.keyId, "eidnq-yqhp-ptzw-p8");
    EXPECT_EQ(session.processType, "launcher");
    EXPECT_EQ(session.releaseId, win64ReleaseId());
    EXPECT_EQ(session.build, "1.0.0");
    EXPECT_EQ(session.channel, "beta");
    ASSERT_GE(session.lines.size(), 3u);
    EXPECT_TRUE(session.lines[0].ends_with("Z [INFO] launcher start")) << session.lines[0];
    EXPECT_TRUE(session.lines[1].ends_with("Z [INFO] detected ui language: " + language)) << session.lines[1];
    EXPECT_TRUE(session.lines[2].ends_with(
        "Z [INFO] entry executable Authenticode policy: warn-only (build configured)"))
        << session.lines[2];
}

TEST(LauncherLogTest, EveryRunLeavesASessionOnlyTheVendorCanRead) {
    Scenario scenario;
    const fs::path localAppData = scenario.directory() / "local";
    const std::map<std::string, std::string> english = {{"LC_ALL", "en_US.UTF-8"}};
    ASSERT_EQ(scenario.runLauncher(localAppData, {}, launcherExecutable(), {}, english).exitCode,
              exitCodeOfHandOver);
    ASSERT_EQ(scenario.runLauncher(localAppData, {}, launcherExecutable(), {}, english).exitCode,
              exitCodeOfHandOver);

    const fs::path elog = localAppData / "ridadeduz-udozizi" / "app" / "logs" / "rar-izovezur.elog";
    ASSERT_TRUE(fs::is_regular_file(elog));
    // Nothing of the log is readable without the key.
    EXPECT_EQ(readFile(elog).find("launcher start"), std::string::npos);

    const DecryptedLog log = readLauncherLog(elog);
    EXPECT_TRUE(log.clean) << log.readerOutput;
    // Each run: the downloaded launcher, then the installed copy it handed over to.
    ASSERT_EQ(log.sessions.size(), 4u) << log.readerOutput;
    for (const DecryptedSession& session : log.sessions) {
        expectFirstLinesOfARun(session, "en");
    }
}

TEST(LauncherLogTest, BrazilianRegionalFormatGivesPortuguese) {
    Scenario scenario;
    const fs::path localAppData = scenario.directory() / "local";
    const ProcessResult result =
        scenario.runLauncher(localAppData, {}, launcherExecutable(), {}, {{"LC_ALL", "pt_BR.UTF-8"}});
    ASSERT_EQ(result.exitCode, exitCodeOfHandOver) << result.output;
    const DecryptedLog log =
        readLauncherLog(localAppData / "ridadeduz-udozizi" / "app" / "logs" / "rar-izovezur.elog");
    ASSERT_EQ(log.sessions.size(), 2u) << log.readerOutput;
    expectFirstLinesOfARun(log.sessions[0], "pt");
    expectFirstLinesOfARun(log.sessions[1], "pt");
}

} // namespace
} // namespace vev::e2e
