// The update-and-start phase as a player meets it (see update_scenario.h).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

TEST_F(UpdateTest, FirstStartInstallsAndStartsTheClientAndTheSecondStartDownloadsNothing) {
    publish("r1");
    startServer();

    const ProcessResult first = launch({"--demo-stay-ms=3000", "two words", ""});
    ASSERT_EQ(first.exitCode, 0) << first.output << scenario.messagesShown();
    EXPECT_EQ(scenario.messagesShown(), "");
    EXPECT_EQ(archiveRequests("r1"), 1u);

    // Installed directly into the fixed application folder, staging and cache cleaned up.
    EXPECT_TRUE(fs::is_regular_file(appRoot / "vuzazurav.exe"));
    EXPECT_TRUE(fs::is_regular_file(appRoot / "packaged_assets" / "world.pak"));
    EXPECT_TRUE(fs::is_empty(appRoot / "downloads"));
    EXPECT_TRUE(fs::is_empty(appRoot / "releases"));
    EXPECT_TRUE(fs::is_regular_file(canonicalLauncher));
    const json current = json::parse(readFile(appRoot / "current.json"));
    EXPECT_EQ(current.at("releaseId"), "r1");
    EXPECT_EQ(current.at("channel"), "beta");
    EXPECT_EQ(current.at("entryExecutable"), "vuzazurav.exe");

    // What the installation keeps of the release: its index, and every file's size and last-write
    // time as Windows showed them after the swap, which is what this side of Wine sees of the file.
    EXPECT_EQ(readFile(appRoot / "installed-content.cidx").substr(0, 8), "VEVCIDX\n");
    std::istringstream record(readFile(appRoot / "installed-files.tsv"));
    std::string line;
    std::getline(record, line);
    EXPECT_EQ(line, "vev-installed-files\t1\tr1");
    std::map<std::string, std::string> recorded;
    while (std::getline(record, line) && !line.starts_with("end\t")) {
        if (line.starts_with("d\t")) {
            continue;
        }
        const std::size_t sizeEnd = line.find('\t', 2);
        const std::size_t ticksEnd = line.find('\t', sizeEnd + 1);
        ASSERT_NE(ticksEnd, std::string::npos) << line;
        const std::string path = line.substr(ticksEnd + 1);
        const fs::path installed = appRoot / fs::path(path);
        const auto sinceEpoch =
            std::chrono::file_clock::to_sys(fs::last_write_time(installed)).time_since_epoch();
        const std::int64_t ticks =
            std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100 +
            116444736000000000;
        EXPECT_EQ(line.substr(2, sizeEnd - 2), std::to_string(fs::file_size(installed))) << path;
        EXPECT_EQ(line.substr(sizeEnd + 1, ticksEnd - sizeEnd - 1), std::to_string(ticks)) << path;
        recorded[path] = readFile(installed);
    }
    EXPECT_EQ(recorded, publishedClient("r1"));

    // The client was started in its installation folder with the forwarded arguments.
    std::vector<json> starts = clientStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The player's arguments unchanged, then the partner-source options of the built-in binding.
    const json arguments = starts[0].at("arguments");
    ASSERT_GE(arguments.size(), 4u) << arguments.dump();
    EXPECT_EQ(json(std::vector<json>(arguments.begin(), arguments.begin() + 3)),
              json::array({"--demo-stay-ms=3000", "two words", ""}));
    EXPECT_EQ(arguments[3].get<std::string>().rfind("--partner-source-distribution-mode=", 0), 0u)
        << arguments.dump();
    std::string workingDirectory = starts[0].at("workingDirectory");
    while (!workingDirectory.empty() && (workingDirectory.back() == '\\' || workingDirectory.back() == '/')) {
        workingDirectory.pop_back();
    }
    EXPECT_EQ(workingDirectory, windowsPath(appRoot));

    std::vector<std::string> lines = launcherLines();
    for (const std::string expected :
         {"fetched manifest for release r1", "downloaded archive for release r1",
          "installed runtime to fixed application directory", "started client release r1 pid=",
          "client process remained active after startup observation (release=r1, pid="}) {
        EXPECT_TRUE(hasLineContaining(lines, expected)) << expected << "\n" << joined(lines);
    }

    waitForClientExits(1);
    const ProcessResult second = launch();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(archiveRequests("r1"), 1u) << "the installed release is started without downloading";
    lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "release already installed; launching without redownload"))
        << joined(lines);
    EXPECT_EQ(clientStarts().size(), 2u);
}

TEST_F(UpdateTest, AnAlteredInstalledClientIsRepairedOrReinstalledAndTheInstallationIdSurvives) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);

    { std::ofstream(appRoot / "launcher-installation-id", std::ios::binary) << "install-id-1234-5678\n"; }
    { std::ofstream(appRoot / "vuzazurav.exe", std::ios::binary | std::ios::app) << "tampered"; }
    { std::ofstream(appRoot / "stray.txt", std::ios::binary) << "not part of the release"; }

    // As this launcher installs, with the record of the installed files: the start's check finds
    // the program and puts it back (from the archive: this release has no content store), nothing else.
    ProcessResult result = launch();
    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r1"), 2u);
    std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines,
                                  "[WARN] installed files changed since their installation: vuzazurav.exe "
                                  "(of another size)"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] repaired 1 file of release r1 from its archive"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] release already installed; launching without redownload"));
    EXPECT_EQ(readFile(appRoot / "vuzazurav.exe"), readFile(serverState / "client-r1" / "vuzazurav.exe"));
    EXPECT_EQ(readFile(appRoot / "stray.txt"), "not part of the release") << "a repair touches nothing else";
    EXPECT_EQ(readFile(appRoot / "launcher-installation-id"), "install-id-1234-5678\n");
    EXPECT_EQ(clientStarts().size(), 2u);
    waitForClientExits(2);

    // As a launcher without that record left it: the entry check fails, and the release is installed again.
    fs::remove(appRoot / "installed-files.tsv");
    fs::remove(appRoot / "installed-content.cidx");
    { std::ofstream(appRoot / "vuzazurav.exe", std::ios::binary | std::ios::app) << "tampered"; }
    result = launch();
    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r1"), 3u);
    lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines,
                                  "installed release validation failed; reinstalling from archive: entry "
                                  "executable hash does not match manifest"))
        << joined(lines);
    EXPECT_EQ(readFile(appRoot / "vuzazurav.exe"), readFile(serverState / "client-r1" / "vuzazurav.exe"));
    EXPECT_FALSE(fs::exists(appRoot / "stray.txt")) << "files the release does not carry are cleared";
    EXPECT_EQ(readFile(appRoot / "launcher-installation-id"), "install-id-1234-5678\n");
    EXPECT_EQ(clientStarts().size(), 3u);

    // Either way an altered program reaches support as a security signal.
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 2u);
    for (const json& report : reports) {
        EXPECT_EQ(report.at("installationId"), "install-id-1234-5678");
        EXPECT_EQ(report.at("context").at("stage"), "integrity_validation");
        EXPECT_EQ(report.at("context").at("securitySignal"), "launcher_integrity_validation");
        EXPECT_EQ(report.at("context").at("securityConfidence"), "high");
    }
    EXPECT_NE(reports[0]
                  .at("context")
                  .value("technicalMessage", "")
                  .find("installed file hash mismatch: vuzazurav.exe"),
              std::string::npos)
        << reports[0].dump();
    EXPECT_TRUE(hasLineContaining(
        launcherLines(), "[INFO] launcher high-confidence security report sent reportId=dev-report-2"));
}

// The test needs one online start first, so that there is a release to fall back on. The same
// server outage then gives two outcomes: exit code 0 with an installed release, and 1 without one.
TEST_F(UpdateTest, WithTheServerDownTheInstalledClientStartsAndWithoutOneTheRunFails) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    stopServer();

    const ProcessResult offline = launch();
    ASSERT_EQ(offline.exitCode, 0) << offline.output;
    std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] manifest fetch failed: manifest request failed: "))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] launching current release without applying updates"));
    EXPECT_EQ(clientStarts().size(), 2u);
    waitForClientExits(2);

    // Removing this one record is enough to make the launcher treat the release as not installed,
    // although the client's files are still in the folder. The wait before it lets the offline
    // client end first.
    fs::remove(appRoot / "current.json");
    const ProcessResult nothingInstalled = launch();
    EXPECT_EQ(nothingInstalled.exitCode, 1) << nothingInstalled.output;
    lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines,
                                  "[ERROR] no valid installed release is available and the launcher could "
                                  "not fetch a manifest (manifest request failed: "))
        << joined(lines);
    const std::vector<ShownMessage> shown = scenario.shownMessages();
    // Exactly one message is expected in the whole test, so this also shows that the earlier
    // offline start, which fell back to the installed client, showed none.
    ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
    EXPECT_EQ(shown[0].kind, ShownMessage::Kind::error) << shown[0].record;
    EXPECT_TRUE(shown[0].says("The launcher could not connect to the update server.")) << shown[0].record;
    EXPECT_TRUE(shown[0].says("An automatic support report could not be sent.")) << shown[0].record;
    // Still the two starts from before: the client files left in the folder are not started
    // without their record.
    EXPECT_EQ(clientStarts().size(), 2u);
}

TEST_F(UpdateTest, AReplayedOlderManifestIsRefusedAndReportedAndAVendorRollbackInstalls) {
    const fs::path manifest = serverRoot / "duv-ozurevo" / "beta" / "manifest.json";
    publish("r1", 0, {"--published-at", "2026-01-01T00:00:00Z"});
    const std::string older = readFile(manifest);
    publish("r2", 0, {"--published-at", "2026-02-01T00:00:00Z"});
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    ASSERT_EQ(currentReleaseId(), "r2");
    waitForClientExits(1);

    // Whoever answers for the server hands out the older manifest, still correctly signed.
    { std::ofstream(manifest, std::ios::binary | std::ios::trunc) << older; }
    const ProcessResult replayed = launch();
    ASSERT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_EQ(scenario.messagesShown(), "") << "the player plays on";
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines,
                                  "[WARN] manifest fetch failed: manifest rollback refused: release 'r1' "
                                  "published at 2026-01-01T00:00:00Z is older than release 'r2' published "
                                  "at 2026-02-01T00:00:00Z"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] launching current release without applying updates"));
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(archiveRequests("r1"), 0u);
    ASSERT_EQ(clientStarts().size(), 2u);
    EXPECT_EQ(clientStarts().back().at("releaseId"), "r2");
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u) << "support hears of it although the player plays on";
    EXPECT_EQ(reports[0].at("reasonCode"), "asset_validation_failed");
    EXPECT_EQ(reports[0].at("context").at("stage"), "manifest_fetch");
    EXPECT_EQ(reports[0].at("context").at("securityConfidence"), "high");
    EXPECT_EQ(reports[0]
                  .at("context")
                  .at("technicalMessage")
                  .get<std::string>()
                  .rfind("manifest rollback refused: ", 0),
              0u);
    waitForClientExits(2);

    // The vendor takes r1 back by publishing it anew.
    publish("r1", 0, {"--published-at", "2026-03-01T00:00:00Z"});
    const ProcessResult rolledBack = launch();
    ASSERT_EQ(rolledBack.exitCode, 0) << rolledBack.output << scenario.messagesShown();
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_EQ(archiveRequests("r1"), 1u);
    EXPECT_EQ(receivedReports().size(), 1u);
}

// A client entry that cannot be moved aside defers the update to the next start. The running game
// holds its files (its packages, and its own image, which could be renamed but not written): that
// is the player's business and is not reported. Windows refusing access is
// not, and support hears of it. Wine (run as root, as here) enforces no access rights of its own;
// it answers ERROR_ACCESS_DENIED, as Windows does for a file whose permissions refuse its removal,
// for an entry with the Linux immutable attribute.
enum class Holder { runningClient, runningProgramOnly, deniedAccess };

// One row of the table at the end of the suite. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits. The heading and userText must match a whole
// line of the message, while windowsError is searched for inside the log line and, for a reported
// case, inside the report.
struct DeferralCase {
    std::string name;
    Holder holder;
    std::string windowsError; // in the deferral line of the log
    std::string heading;      // of the information message
    std::string userText;     // its main text
    bool reported;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as DeferralCase. Without it a failing test would print the row as raw bytes.
void PrintTo(const DeferralCase& row, std::ostream* out) {
    *out << row.name;
}

// Sets or clears the immutable attribute of a file (as root; needs CAP_LINUX_IMMUTABLE).
ProcessResult setImmutable(const fs::path& file, bool immutable) {
    // The result goes back to the caller unchecked because the three callers want different
    // things: the setup skips the test on failure, the later release of the file asserts success,
    // and TearDown carries on regardless.
    return runProcess({"chattr", immutable ? "+i" : "-i", file.string()});
}

// TEST_P needs a fixture that is both a test and a source of parameters. UpdateTest supplies the
// first and WithParamInterface the second, so the rows run with the same helpers as the plain
// tests.
class DeferralTest : public UpdateTest, public ::testing::WithParamInterface<DeferralCase> {
protected:
    // The file that currently carries the immutable attribute, or empty when there is nothing to
    // undo. It is set after the attribute was set successfully and cleared as soon as the test has
    // removed it.
    fs::path denied;

    void TearDown() override {
        // GoogleTest calls TearDown after a failed ASSERT too, so the attribute does not outlive a
        // test that stopped early. It has to go before the base class's teardown, because an
        // immutable file can be neither changed nor deleted, even by root.
        if (!denied.empty()) {
            setImmutable(denied, false);
        }
        UpdateTest::TearDown();
    }
};

TEST_P(DeferralTest, TheUpdateWaitsForTheNextStartAndSupportHearsOnlyOfDeniedAccess) {
    const DeferralCase& row = GetParam();
    publish("r1");
    startServer();
    if (row.holder == Holder::runningClient) {
        ASSERT_EQ(launch({"--demo-stay-ms=25000"}).exitCode, 0);
    } else if (row.holder == Holder::runningProgramOnly) {
        ASSERT_EQ(launch({"--demo-stay-ms=25000", "--demo-no-packages"}).exitCode, 0);
    } else {
        ASSERT_EQ(launch().exitCode, 0);
        waitForClientExits(1);
        const fs::path client = appRoot / "vuzazurav.exe";
        ASSERT_TRUE(fs::exists(client));
        const ProcessResult set = setImmutable(client, true);
        if (set.exitCode != 0) {
            GTEST_SKIP() << "cannot make a file immutable here: " << set.output;
        }
        denied = client;
    }
    publish("r2");

    const ProcessResult deferred = launch();
    ASSERT_EQ(deferred.exitCode, 0) << deferred.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] launcher update could not be applied immediately: could not "
                                         "remove runtime path '"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "': " + row.windowsError)) << joined(lines);
    const std::vector<ShownMessage> shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
    EXPECT_EQ(shown[0].kind, ShownMessage::Kind::information) << shown[0].record;
    EXPECT_TRUE(shown[0].says("\n  Static: " + row.heading + "\n")) << shown[0].record;
    EXPECT_TRUE(shown[0].says("\n  Static: " + row.userText + "\n")) << shown[0].record;
    const std::vector<json> reports = receivedReports();
    if (row.reported) {
        EXPECT_TRUE(shown[0].says("Support report sent.")) << shown[0].record;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].at("context").at("stage"), "apply_update") << reports[0].dump();
        EXPECT_NE(reports[0].at("context").at("technicalMessage").get<std::string>().find(row.windowsError),
                  std::string::npos)
            << reports[0].dump();
    } else {
        EXPECT_FALSE(shown[0].says("Support report")) << shown[0].record;
        EXPECT_TRUE(reports.empty()) << "a file in use is not reported";
    }
    EXPECT_TRUE(pendingFailures().empty());
    EXPECT_EQ(currentReleaseId(), "r1") << "the record still names the release that is there";
    EXPECT_TRUE(fs::exists(appRoot / "vuzazurav.exe")) << "the previous client is back in place";
    EXPECT_EQ(clientStarts().size(), 1u);

    // Once the game has ended or access is granted again, the next start applies the update.
    if (row.holder != Holder::deniedAccess) {
        waitForClientExits(1);
    } else {
        ASSERT_EQ(setImmutable(denied, false).exitCode, 0);
        denied.clear();
    }
    const ProcessResult next = launch();
    ASSERT_EQ(next.exitCode, 0) << next.output << scenario.messagesShown();
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r2");
    EXPECT_EQ(receivedReports().size(), row.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeferralTest,
    ::testing::Values(
        DeferralCase{"aRunningClientHoldsItsFiles", Holder::runningClient, "ERROR_SHARING_VIOLATION (32)",
                     "VEV Launcher",
                     "The launcher or game is still open or locked, so the update was deferred. Close VEV "
                     "windows, then open the launcher again.",
                     false},
        DeferralCase{"aRunningClientProgramHoldsOnlyItsImage", Holder::runningProgramOnly,
                     "ERROR_SHARING_VIOLATION (32)", "VEV Launcher",
                     "The launcher or game is still open or locked, so the update was deferred. Close VEV "
                     "windows, then open the launcher again.",
                     false},
        DeferralCase{
            "windowsDeniesAccess", Holder::deniedAccess, "ERROR_ACCESS_DENIED (5)", "Access blocked",
            "Windows denied access during the update. This can be caused by antivirus/Defender, "
            "missing permission, a read-only folder, Controlled Folder Access, or a file lock. Close "
            "VEV, check those items, then open the launcher again.",
            true}),
    [](const ::testing::TestParamInfo<DeferralCase>& row) { return row.param.name; });

// A launcher of the same user in another Windows session, where the update lock is another one,
// is at work on the client: it holds the swap's lock file. This launcher neither swaps nor
// recovers, and the update waits for a later start as it does for a running game.
TEST_F(UpdateTest, AnotherSessionsLauncherAtWorkOnTheClientDefersTheUpdate) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);
    publish("r2");
    const fs::path lock = appRoot / "tmp" / "release-swap.lock";
    { std::ofstream(lock, std::ios::binary) << ""; }
    scenario.holdOpen({lock});

    const ProcessResult deferred = launch();
    scenario.holdOpen({});
    ASSERT_EQ(deferred.exitCode, 0) << deferred.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] launcher update could not be applied immediately: Could not "
                                         "apply the update because 'release-swap.lock' is still open or "
                                         "locked by another process."))
        << joined(lines);
    const std::vector<ShownMessage> shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
    EXPECT_EQ(shown[0].kind, ShownMessage::Kind::information) << shown[0].record;
    EXPECT_TRUE(shown[0].says("\n  Static: The launcher or game is still open or locked, so the update was "
                              "deferred. Close VEV windows, then open the launcher again.\n"))
        << shown[0].record;
    EXPECT_TRUE(receivedReports().empty());
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1"));
    EXPECT_EQ(clientStarts().size(), 1u);

    const ProcessResult next = launch();
    ASSERT_EQ(next.exitCode, 0) << next.output << scenario.messagesShown();
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r2");
    EXPECT_FALSE(fs::exists(lock)) << "the lock file goes with the hold";
}

// A player whose user name, the app folder, the staging or holding folder and a deep asset path
// together pass the 260 characters Windows paths were once limited to: the release installs,
// passes its checks, and goes through the holding folder when the next one replaces it.
TEST_F(UpdateTest, AReleaseWithA300CharacterPathInstallsAndIsReplacedByTheNext) {
    std::string deep = "packaged_assets";
    for (int level = 1; deep.size() < 280; ++level) {
        deep += "/deep-asset-folder-" + std::to_string(level) + "-of-the-release";
    }
    deep += "/deep-strings.res";
    ASSERT_GE(deep.size(), 300u);
    publish("r1", 0, {"--extra-file", deep});
    startServer();

    const ProcessResult first = launch();
    ASSERT_EQ(first.exitCode, 0) << first.output << scenario.messagesShown() << joined(launcherLines());
    EXPECT_EQ(scenario.messagesShown(), "");
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_GT(windowsPath(appRoot / deep).size(), 300u);
    EXPECT_EQ(readFile(appRoot / deep), "extra file of r1\n");
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1"));
    EXPECT_TRUE(fs::is_empty(appRoot / "releases"));
    ASSERT_EQ(clientStarts().size(), 1u);
    waitForClientExits(1);

    publish("r2", 0, {"--extra-file", deep});
    const ProcessResult second = launch();
    ASSERT_EQ(second.exitCode, 0) << second.output << scenario.messagesShown() << joined(launcherLines());
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(readFile(appRoot / deep), "extra file of r2\n");
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_TRUE(fs::is_empty(appRoot / "releases"));
    for (const fs::directory_entry& entry : fs::directory_iterator(appRoot / "tmp")) {
        EXPECT_NE(entry.path().filename().string().rfind("replaced-client", 0), 0u)
            << "the previous client, deep folders and all, is removed: " << entry.path();
    }
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r2");
}

TEST_F(UpdateTest, CancellingDuringTheDownloadEndsQuietlyAndLeavesNoStaging) {
    publish("r1", 4);
    // About 40 s for the archive: the player closes the window well before it is in.
    setFaults(json::array({{{"path", "/duv-ozurevo/beta/releases/r1.zip"}, {"bytesPerSecond", 100000}}}));
    startServer();
    // The close comes after 5000 ms. At 100000 bytes per second at most about 500000 of roughly
    // 4000000 bytes have been sent by then, which leaves a wide margin on slow machines before the
    // transfer could finish.
    scenario.closeProgressAfter(5000);

    const ProcessResult result = launch();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] launcher update cancelled by user")) << joined(lines);
    EXPECT_FALSE(hasLineContaining(lines, "[ERROR]")) << joined(lines);
    EXPECT_EQ(scenario.messagesShown(), "");
    // The record, the staging folder and the client are checked one by one, because a cancel that
    // came too late or cleaned up halfway could leave one of them without the others.
    EXPECT_FALSE(fs::exists(appRoot / "current.json"));
    EXPECT_FALSE(fs::exists(appRoot / "releases" / "r1"));
    EXPECT_FALSE(fs::exists(appRoot / "vuzazurav.exe"));
    EXPECT_TRUE(clientStarts().empty());
    stopServer(); // the server logs a cut transfer once it has noticed the closed connection
    ASSERT_EQ(archiveRequests("r1"), 1u) << "the cancel came during the download";
    for (const json& request : requests()) {
        if (request.value("path", "") == "/duv-ozurevo/beta/releases/r1.zip") {
            // Fewer bytes sent than the file holds proves that the transfer itself was cut, not
            // that the launcher was closed after a complete download. The default is a
            // std::uint64_t because value() returns the type of its default, and a plain 0 would
            // give an int.
            EXPECT_LT(request.value("bytes", std::uint64_t{0}), fs::file_size(archivePath("r1")))
                << request.dump();
        }
    }
}

// A name server that takes every query in and never answers: a UDP socket nobody reads. The
// queries wait in its receive buffer, so a test can count them afterwards.
class SilentNameServer {
public:
    explicit SilentNameServer(const std::string& address) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        bound_ = socket_ >= 0 && inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
                 ::bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~SilentNameServer() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool bound() const { return bound_; }
    // The queries received since the last call.
    std::size_t queries() const {
        std::size_t count = 0;
        char buffer[1500];
        while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++count;
        }
        return count;
    }

private:
    int socket_;
    bool bound_ = false;
};

TEST_F(UpdateTest, ClosingTheWindowWhileTheArchiveHostIsLookedUpEndsTheRunAtOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a resolver configuration of the launcher's own needs a mount namespace (root)";
    }
    const SilentNameServer nameServer("127.0.0.53");
    ASSERT_TRUE(nameServer.bound()) << "no UDP port 53 on 127.0.0.53 in this network namespace";
    // The system resolver's own limit: 30 s per try, five tries, for a name server that never
    // answers; the launcher must not wait for any of it.
    const fs::path resolver = scenario.directory() / "resolv.conf";
    std::ofstream(resolver) << "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n";
    scenario.resolveNamesWith(resolver);
    publish("r1", 0,
            {"--base-url", "http://updates.never-answers.test:" + std::to_string(VEV_DEV_SERVER_PORT)});
    startServer();
    // The manifest comes from 127.0.0.1 at once; the archive's host name is then looked up.
    scenario.closeProgressAfter(4000);

    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = launch();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] fetched manifest for release r1")) << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] launcher update cancelled by user")) << joined(lines);
    EXPECT_FALSE(hasLineContaining(lines, "[ERROR]")) << joined(lines);
    EXPECT_EQ(scenario.messagesShown(), "");
    EXPECT_EQ(archiveRequests("r1"), 0u);
    EXPECT_TRUE(clientStarts().empty());
    // The launcher asked the name server, and ended before the resolver's first try was over:
    // each address family's query went out once and was never sent again.
    const std::size_t queries = nameServer.queries();
    EXPECT_GE(queries, 1u);
    EXPECT_LE(queries, 2u);
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(UpdateTest, ADownloadCutHalfwayIsFinishedByTheNextStartWithoutSendingAnythingTwice) {
    publish("r1", 2);
    const std::uint64_t size = fs::file_size(archivePath("r1"));
    // Integer division rounds down, so for an odd size the second part is one byte longer: 2000001
    // gives 1000000 bytes now and 1000001 later. The checks use half and size and hold for both
    // cases.
    const std::uint64_t half = size / 2;
    // Every answer stops at the middle of the file, the retries of the first start too.
    setFaults(json::array({{{"path", "/duv-ozurevo/beta/releases/r1.zip"}, {"cutAtOffset", half}}}));
    startServer();

    const ProcessResult cut = launch();
    EXPECT_EQ(cut.exitCode, 1) << cut.output;
    EXPECT_NE(scenario.messagesShown().find("RARIzovezurMessageWindow"), std::string::npos)
        << scenario.messagesShown();
    std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[ERROR] archive request failed: Failed to read connection"))
        << joined(lines);
    // The offset of the cut is a position in the file, not a length per answer. The retries
    // continue from the middle and get no further, so the byte count reported here remains half.
    EXPECT_TRUE(
        hasLineContaining(lines, "[WARN] archive download interrupted (Failed to read connection) after " +
                                     std::to_string(half) + " bytes; trying again in 4 s"))
        << joined(lines);
    // The half that came is kept, with what it is half of.
    EXPECT_EQ(fs::file_size(appRoot / "downloads" / "r1.zip"), half);
    // The record has to be read now, because the successful start below empties the downloads
    // folder. Its etag is needed again at the end, to check the resumed request.
    const json record = json::parse(readFile(appRoot / "downloads" / "r1.zip.partial.json"));
    EXPECT_EQ(record.at("url"), "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT) +
                                    "/duv-ozurevo/beta/releases/r1.zip");
    // The record holds the size of the complete archive, which lets a later start tell a partial
    // file from a finished one.
    EXPECT_EQ(record.at("expectedSizeBytes"), size);
    EXPECT_FALSE(record.at("etag").get<std::string>().empty());
    EXPECT_FALSE(fs::exists(appRoot / "current.json"));

    // An empty list lifts the cut while the server keeps running, so the archive and its etag stay
    // the same between the two starts. The kept half depends on that to be continued.
    setFaults(json::array());
    const ProcessResult finished = launch();
    ASSERT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_EQ(readFile(appRoot / "vuzazurav.exe"), readFile(serverState / "client-r1" / "vuzazurav.exe"));
    EXPECT_TRUE(fs::is_empty(appRoot / "downloads"));
    lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] archive download resumes after " + std::to_string(half) +
                                             " of " + std::to_string(size) + " bytes"))
        << joined(lines);

    // The first start's request and its three retries, then the second start's range request.
    stopServer();
    std::vector<json> archive;
    for (const json& request : requests()) {
        if (request.value("path", "") == "/duv-ozurevo/beta/releases/r1.zip") {
            archive.push_back(request);
        }
    }
    // One first request, three retries and one request of the second start make five. The check is
    // fatal because front() and back() below need entries.
    ASSERT_EQ(archive.size(), 5u) << json(archive).dump();
    EXPECT_EQ(archive.front().value("status", 0), 200);
    // Status 206 means that the server sent a part, where 200 would be the whole file. The range
    // "bytes=half-" has no end and asks for the rest. The If-Range header carries the recorded
    // etag, so a server whose file had changed would answer with the whole new file instead of a
    // part that does not fit the kept half.
    EXPECT_EQ(archive.back().value("status", 0), 206);
    EXPECT_EQ(archive.back().value("range", ""), "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(archive.back().value("ifRange", ""), record.at("etag"));
    std::uint64_t sent = 0;
    for (const json& request : archive) {
        sent += request.value("bytes", std::uint64_t{0});
    }
    // With a size of 2000001 the first start brings 1000000 bytes in all and the second 1000001. A
    // sum above size would mean that some part was sent again, a sum below it that the archive was
    // completed some other way.
    EXPECT_EQ(sent, size) << json(archive).dump();
}

TEST_F(UpdateTest, AClientThatEndsAtOnceIsLoggedWithItsExitCode) {
    publish("r1");
    startServer();
    // The client's exit code of 7 must appear in the log but not become the launcher's own, which
    // stays 0.
    const ProcessResult result = launch({"--demo-exit=7"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] client exited during startup observation (release=r1, pid="))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, ", exitCode=7, executable='")) << joined(lines);
    EXPECT_EQ(scenario.messagesShown(), "") << "an early exit is reported, never shown";
}

// The UTF-16LE form in which a shortcut file keeps its texts.
std::string utf16(const std::string& ascii) {
    std::string bytes;
    // Each character becomes its own byte followed by a zero byte, low byte first, so "--" turns
    // into 2D 00 2D 00. This is right for ASCII and wrong for other characters. A search for the
    // plain text would fail, since the zero bytes lie between its letters.
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST_F(UpdateTest, ADownloadedPartnerLauncherInstallsItselfAndThePartnerShortcutAndStartsTheClient) {
    publish("r1");
    startServer();
    const fs::path downloads = scenario.directory() / "Downloads";
    fs::create_directories(downloads);
    fs::copy_file(launcherExecutable(), downloads / "RARIzovezur.exe");
    { std::ofstream(downloads / "cacert.pem", std::ios::binary) << "-----BEGIN CERTIFICATE-----\n"; }
    // The launcher must not find an installed copy, because with one present it would open that
    // copy instead of installing itself. The second half of this test covers that case.
    fs::remove(canonicalLauncher);

    // The program is named explicitly so that the run begins in the download folder. It ends with
    // the hand-over exit code, while the repeated run at the end of this test returns 0.
    const ProcessResult result =
        scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, downloads / "RARIzovezur.exe");
    ASSERT_EQ(result.exitCode, exitCodeOfHandOver) << result.output << scenario.messagesShown();
    EXPECT_EQ(scenario.messagesShown(), "");

    // The installed copy: the same launcher without the partner binding.
    ASSERT_TRUE(fs::is_regular_file(canonicalLauncher));
    // The size is equal and the hash is equal although the installed copy no longer names the
    // partner. The tool's hash therefore does not depend on the binding, and comparing the raw
    // bytes of the two files would fail here.
    EXPECT_EQ(fs::file_size(canonicalLauncher), fs::file_size(launcherExecutable()));
    EXPECT_EQ(releaseTool({"binding", "hash", canonicalLauncher.string()}).output,
              releaseTool({"binding", "hash", launcherExecutable().string()}).output);
    EXPECT_EQ(releaseTool({"binding", "show", canonicalLauncher.string()}).output.find("brenmor"),
              std::string::npos);
    EXPECT_EQ(readFile(appRoot / "launcher" / "cacert.pem"), readFile(downloads / "cacert.pem"));

    // The installed copy installed the client and started it with the partner options.
    EXPECT_EQ(currentReleaseId(), "r1");
    const std::vector<json> starts = clientStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The installed copy has lost its binding, so these options can no longer come from its own
    // file. They reach it on the command line of the hand-over, which the log line about the
    // source binding below confirms.
    EXPECT_EQ(starts[0].at("arguments"),
              json::array({"--demo-stay-ms=3000", "--partner-source-distribution-mode=single_partner",
                           "--partner-source-locked-partner-slug=brenmor",
                           "--partner-source-profile=partner-brenmor"}));
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] restarted from installed launcher location"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(
        lines, "[INFO] loaded launcher source binding from command line for partner 'brenmor'"))
        << joined(lines);

    // The partner's shortcut, pointing at the installed launcher with the partner options.
    ASSERT_EQ(shortcutsOnDesktop(), std::vector<std::string>({"DUR Oziradu Zuvu - Brenmor.lnk"}));
    const std::string shortcut = readFile(desktop() / "DUR Oziradu Zuvu - Brenmor.lnk");
    EXPECT_NE(shortcut.find(utf16("--partner-source-locked-partner-slug=brenmor")), std::string::npos);
    EXPECT_NE(shortcut.find("RARIzovezur.exe"), std::string::npos);

    // Started from the download folder again: the installed launcher is opened and the run ends.
    waitForClientExits(1);
    const ProcessResult again =
        scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, downloads / "RARIzovezur.exe");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(hasLineContaining(
        launcherLines(),
        "[INFO] bootstrap detected an existing installation and opened the installed launcher"));
    EXPECT_EQ(clientStarts().size(), 2u);
}

TEST_F(UpdateTest, TheInstalledLauncherStartedThroughAnUpperCaseSpellingOfItsPathWorksInPlace) {
    publish("r1");
    startServer();
    // Windows names are case-insensitive: this is the installed launcher, not a copy elsewhere.
    std::string upperCase = canonicalLauncher.string();
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    const ProcessResult result =
        scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, fs::path(upperCase));
    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    EXPECT_EQ(scenario.messagesShown(), "");
    const std::vector<std::string> lines = launcherLines();
    // This is the line a launcher writes after it was moved to its installed place, as the
    // download test expects. Its absence shows that the upper-case path was recognised as that
    // place.
    EXPECT_FALSE(hasLineContaining(lines, "restarted from installed launcher location")) << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "installed runtime to fixed application directory"))
        << joined(lines);
    EXPECT_EQ(readFile(canonicalLauncher), readFile(launcherExecutable()))
        << "it never copied itself onto itself";
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_EQ(clientStarts().size(), 1u);
}

TEST_F(UpdateTest, AnUnboundLauncherKeepsTheGenericShortcut) {
    publish("r1");
    startServer();
    // The binding is blanked in the installed launcher before its first run, so the launcher has
    // no partner from its file and none from the command line.
    ASSERT_EQ(releaseTool({"binding", "blank", canonicalLauncher.string()}).exitCode, 0);
    ASSERT_EQ(launch().exitCode, 0);
    EXPECT_EQ(shortcutsOnDesktop(), std::vector<std::string>({"DUR Oziradu Zuvu.lnk"}));
    EXPECT_EQ(readFile(desktop() / "DUR Oziradu Zuvu.lnk").find(utf16("--partner-source")),
              std::string::npos);
    // launch() was called without arguments, so the single entry is its default, and no partner
    // option was added to it.
    EXPECT_EQ(clientStarts().at(0).at("arguments"), json::array({"--demo-stay-ms=3000"}));
}

// The launcher goes through three places: the old one downloads the new one into a staging folder,
// the staged one copies itself over the installed one, and that one updates the client. The checks
// follow this order: staged file, installed launcher, release record.
TEST_F(UpdateTest, ANewerLauncherIsStagedStartedAndInstalledBeforeTheClientIsUpdated) {
    // The newer build: the same program with different bytes (data after the image changes its
    // hash and nothing of what it runs).
    const fs::path newer = scenario.directory() / "newer" / "RARIzovezur.exe";
    fs::create_directories(newer.parent_path());
    fs::copy_file(launcherExecutable(), newer);
    { std::ofstream(newer, std::ios::binary | std::ios::app) << "a newer launcher build"; }
    publish("r1", 0, {"--launcher", newer.string()});
    startServer();

    const ProcessResult result = launch();
    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(
        lines, "[INFO] self-update staging launcher will install itself before reopening the "
               "canonical launcher"))
        << joined(lines);
    EXPECT_TRUE(
        fs::is_regular_file(appRoot / "launcher-updates" / "launcher-self-update-r1" / "RARIzovezur.exe"));
    EXPECT_EQ(releaseTool({"binding", "hash", canonicalLauncher.string()}).output,
              releaseTool({"binding", "hash", newer.string()}).output)
        << "the newer launcher is the installed one now";
    EXPECT_EQ(currentReleaseId(), "r1");
    // Several launcher processes take part in the hand-over, but together they may start the
    // client just once.
    EXPECT_EQ(clientStarts().size(), 1u);
}

TEST_F(UpdateTest, ALauncherPackageThatDoesNotMatchTheManifestIsNeverStarted) {
    const fs::path other = scenario.directory() / "other" / "RARIzovezur.exe";
    fs::create_directories(other.parent_path());
    fs::copy_file(launcherExecutable(), other);
    { std::ofstream(other, std::ios::binary | std::ios::app) << "not the signed launcher"; }
    // Sixty-four hexadecimal digits have the form of a SHA-256 value, so the manifest is accepted
    // and the refusal comes from comparing the hash with that of the file.
    publish("r1", 0, {"--launcher", other.string(), "--launcher-sha256", std::string(64, 'a')});
    startServer();

    const ProcessResult result = launch();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines,
                                  "[WARN] launcher self-update failed; continuing with current launcher: "
                                  "launcher executable hash does not match manifest"))
        << joined(lines);
    // The raw bytes are compared, which also covers the binding: the installed launcher was
    // neither replaced nor rewritten. The client update in the same run goes ahead regardless.
    EXPECT_EQ(readFile(canonicalLauncher), readFile(launcherExecutable()));
    EXPECT_EQ(currentReleaseId(), "r1") << "the client is still brought up to date";
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u) << "a package that does not match is a security signal";
    EXPECT_EQ(reports[0].at("context").at("securityConfidence"), "high");
    EXPECT_NE(reports[0]
                  .at("context")
                  .at("technicalMessage")
                  .get<std::string>()
                  .find("launcher executable hash does not match manifest"),
              std::string::npos);
}

TEST_F(UpdateTest, ASecondLauncherWaitsForTheFirstToFinish) {
    publish("r1", 2);
    // About 10 s for the archive: the first launcher holds the lock meanwhile.
    setFaults(json::array({{{"path", "/duv-ozurevo/beta/releases/r1.zip"}, {"bytesPerSecond", 200000}}}));
    startServer();
    // The check inside the thread is an EXPECT because an ASSERT would return from the lambda and
    // not from the test.
    std::thread first([&] { EXPECT_EQ(launch().exitCode, 0); });
    // Three seconds give the first launcher time to take the lock and still fall well inside its
    // download of about 10 s, roughly 2000000 bytes at 200000 per second. If the faster of the two
    // were done by then, there would be nothing to wait for.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const ProcessResult second = launch();
    // The join has to come before the next ASSERT. A failed one returns from the test, and
    // destroying a thread that has not been joined ends the whole program.
    first.join();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(
        hasLineContaining(lines, "[INFO] another launcher instance is active; waiting for the update lock"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] acquired launcher update lock after waiting"))
        << joined(lines);
    EXPECT_EQ(archiveRequests("r1"), 1u) << "the second found the release installed";
    EXPECT_EQ(clientStarts().size(), 2u);
}

// The first launcher lets the lock go before it shows its message: a player who starts the
// launcher again while that message is still open gets a whole run at once, not a wait for a
// window nobody may close for a long time.
TEST_F(UpdateTest, ASecondLauncherStartedWhileTheFirstShowsItsMessageDoesNotWait) {
    publish("r1");
    // The server is down for the first launcher: with nothing installed, its run ends in an error.
    const fs::path messageRead = scenario.directory() / "first-message-read";
    Scenario firstPlayer = scenario;
    firstPlayer.keepMessagesOpenUntil(messageRead);
    std::future<ProcessResult> first = std::async(std::launch::async, [&] {
        return firstPlayer.runLauncher(localAppData, {"--demo-stay-ms=3000"}, canonicalLauncher);
    });
    std::future<ProcessResult> second;
    // However this test ends, the first message is closed then, so both runs can end.
    struct CloseFirstMessage {
        fs::path file;
        ~CloseFirstMessage() { std::ofstream{file}; }
    } closeFirstMessage{messageRead};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (scenario.shownMessages().empty()) {
        ASSERT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "the first launcher ended without a message: " << first.get().output;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first launcher shows no message";
    }

    startServer();
    second = std::async(std::launch::async, [&] { return launch(); });
    // A second launcher that waited for the lock would wait out its five minutes: the player has
    // closed the first message long before.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "the second launcher is still running";
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the first launcher's message was open during the whole second run";
    // The file's existence is the signal that the message was read.
    std::ofstream messageReadSignal{messageRead};
    messageReadSignal.close();
    const ProcessResult secondRun = second.get();
    ASSERT_EQ(secondRun.exitCode, 0) << secondRun.output << scenario.messagesShown();
    EXPECT_FALSE(hasLineContaining(launcherLines(),
                                   "[INFO] another launcher instance is active; waiting for the update lock"))
        << joined(launcherLines());
    EXPECT_EQ(currentReleaseId(), "r1");
    EXPECT_EQ(archiveRequests("r1"), 1u);
    ASSERT_EQ(clientStarts().size(), 1u);
    EXPECT_EQ(clientStarts().back().value("releaseId", ""), "r1");
    // The second run also delivered what the first could not send.
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(
        reports[0]
            .at("context")
            .at("technicalMessage")
            .get<std::string>()
            .rfind("no valid installed release is available and the launcher could not fetch a manifest (",
                   0),
        0u)
        << reports[0].dump();
    EXPECT_TRUE(pendingFailures().empty());

    EXPECT_EQ(first.get().exitCode, 1);
    const std::vector<ShownMessage> shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
    EXPECT_EQ(shown[0].kind, ShownMessage::Kind::error) << shown[0].record;
    EXPECT_TRUE(shown[0].says("The launcher could not connect to the update server.")) << shown[0].record;
    EXPECT_TRUE(shown[0].says("An automatic support report could not be sent.")) << shown[0].record;
}

} // namespace
} // namespace vev::e2e
