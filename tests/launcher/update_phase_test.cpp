// The update-and-start phase as the installed launcher runs it: the real steps against the test
// update server, with a recording progress reporter in place of the window, the demo client as
// the release's entry executable and the test's own Desktop folder and report endpoint.

#include "update_phase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../client/demo_client_fixture.h"
#include "build_config.h"
#include "development_manifest.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "reports/report_submission.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "single_instance.h"
#include "source_binding.h"
#include "test_files.h"
#include "update/files/sha256.h"
#include "update/install/installed_release_state.h"
#include "update/install/release_installation.h"
#include "update/manifest/release_manifest.h"
#include "update_test_server.h"
#include "zip_fixture.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DemoClientEnvironment;
using testing::loggedMessages;
using testing::RecordingProgress;
using testing::ScratchDirectory;
using testing::sha256Hex;
using testing::ShownStage;
using testing::UpdateTestServer;

const std::string entryName = "vuzazurav.exe";

// The phase of one installed launcher below a fresh LOCALAPPDATA, pointed at this test's folder
// on the test server.
class UpdatePhaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::developmentKeyIsTrusted()) {
            GTEST_SKIP() << "this build does not trust the development manifest key";
        }
        server_.clearFaults();
        requestMark_ = server_.loggedRequestCount();
        reportMark_ = server_.receivedReportCount();
        folder_ =
            std::string("update-phase/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(paths().launcherDir);
        testing::writeText(paths().launcherExe, "MZ installed launcher");
        fs::create_directories(desktop_);
        endpoints_.manifestUrl = server_.httpUrl("/" + folder_ + "/manifest.json");
        endpoints_.trustedManifestKeys = trustedManifestKeys();
        endpoints_.reportSource.manifestUrl = endpoints_.manifestUrl;
        endpoints_.reportSource.channel = std::string(BuildConfig::channel);
        endpoints_.reportSource.build = std::string(BuildConfig::build);
        endpoints_.reportSource.releaseId = std::string(BuildConfig::releaseId);
        endpoints_.reportSource.launcherExecutable = [this] { return paths().launcherExe; };
        endpoints_.desktop = desktop_;
        endpoints_.startStagedLauncher = [](const fs::path&, const std::vector<std::wstring>&,
                                            const fs::path&) {
            ADD_FAILURE() << "no newer launcher is published";
            return false;
        };
        endpoints_.showMessage = [](std::string_view message, MessageKind) {
            ADD_FAILURE() << "the phase itself shows no message: " << message;
        };
    }

    void TearDown() override {
        // The clients started by the phase end before their folder goes.
        for (const json& start : testing::demoClientStartRecords(localAppData())) {
            clients_.endLater(start.value("processId", 0u), paths().runtimeDir / entryName);
        }
        server_.removeFile(folder_ + "/manifest.json");
    }

    fs::path localAppData() const { return scratch_.path() / "LocalAppData"; }
    const LauncherPaths& paths() const { return clients_.paths(); }

    // The release as the test server serves it, with its signed manifest.
    ReleaseManifest publish(const std::string& releaseId) {
        const std::string archive = testing::zipArchiveBytes({
            {entryName, clientBytes_},
            {"packaged_assets/world.pak", "world " + releaseId},
            {"packaged_assets/strings.res", "strings"},
            {"demo-release.txt", releaseId},
        });
        const std::string served = folder_ + "/" + releaseId + ".zip";
        server_.writeFile(served, archive);
        ReleaseManifest manifest;
        manifest.channel = std::string(BuildConfig::channel);
        manifest.releaseId = releaseId;
        manifest.version = "1.0.0";
        manifest.publishedAt = "2026-03-04T05:06:07Z";
        manifest.zipUrl = server_.httpUrl("/" + served);
        manifest.zipSha256Hex = sha256Hex(archive);
        manifest.zipSizeBytes = archive.size();
        manifest.entryExecutable = entryName;
        manifest.entryExecutableSha256Hex = sha256Hex(clientBytes_);
        // The running launcher is the published one: no self-update.
        manifest.launcherBootstrapUrl = server_.httpUrl("/" + folder_ + "/launcher-bootstrap.zip");
        manifest.launcherBootstrapSha256Hex = std::string(64, 'c');
        manifest.launcherBootstrapSizeBytes = 1;
        manifest.launcherExecutableSha256Hex = launcherHashWithoutBinding(paths().launcherExe);
        server_.writeFile(folder_ + "/manifest.json", testing::signWithDevelopmentKey(manifest));
        return manifest;
    }

    // The release's files in the application directory and its record, as an earlier run left them.
    void installEarlier(const ReleaseManifest& manifest, const std::string& recordedReleaseId) {
        testing::installDemoClient(paths().runtimeDir, entryName);
        testing::writeText(paths().runtimeDir / "packaged_assets" / "world.pak",
                           "world " + manifest.releaseId);
        testing::writeText(paths().runtimeDir / "packaged_assets" / "strings.res", "strings");
        testing::writeText(paths().runtimeDir / "demo-release.txt", "earlier " + manifest.releaseId);
        ReleaseManifest recorded = manifest;
        recorded.releaseId = recordedReleaseId;
        writeInstalledReleaseState(paths(), recorded, paths().runtimeDir);
    }

    PhaseRun phaseRun() {
        return PhaseRun{
            paths(), log_, progress_, [this] { ++closes_; }, paths().launcherExe, binding_, arguments_,
            lock_,   true, false};
    }

    void runPhase() { runUpdateAndStartPhase(phaseRun(), endpoints_); }

    // How many times this test's archive of releaseId was requested (waiting a moment for the
    // expected number to be logged).
    std::size_t archiveRequests(const std::string& releaseId, std::size_t expected) const {
        const std::string path = "/" + folder_ + "/" + releaseId + ".zip";
        return server_
            .loggedRequestsAfter(requestMark_, expected,
                                 [&](std::string_view logged) { return logged == path; })
            .size();
    }

    // The launcher update lock under a name of this test's own, held as the run sequence holds it
    // when the phase begins.
    void holdLock() {
        lock_ = acquireLauncherUpdateLock(log_, progress_, lockName(), std::chrono::seconds(5));
        ASSERT_TRUE(lock_);
    }
    std::wstring lockName() const {
        return L"Local\\vev-update-phase-test-" + std::to_wstring(GetCurrentProcessId());
    }

    std::vector<std::string> startedReleases() const {
        std::vector<std::string> releases;
        for (const json& start : testing::demoClientStartRecords(localAppData())) {
            releases.push_back(start.value("releaseId", ""));
        }
        return releases;
    }

    std::optional<std::string> recordedReleaseId() const {
        if (!fs::exists(paths().currentState)) {
            return std::nullopt;
        }
        return json::parse(testing::readText(paths().currentState)).at("releaseId").get<std::string>();
    }

    // The stages the phase itself shows (those of the manifest fetch, download and installation
    // steps are theirs, tested with them).
    std::vector<ShownStage> phaseStages() const {
        static const std::set<std::string> own = {"Checking installation", "Update required", "Completed",
                                                  "No update available right now"};
        std::vector<ShownStage> stages;
        for (const ShownStage& stage : progress_.stages) {
            // The installation's own "Checking installation" step shows other texts and percentages.
            if (own.count(stage.title) && !(stage.title == "Checking installation" && stage.percent != 20)) {
                stages.push_back(stage);
            }
        }
        return stages;
    }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    ScratchDirectory scratch_{"update-phase"};
    DemoClientEnvironment clients_{localAppData()};
    fs::path desktop_ = scratch_.path() / "Desktop";
    Logger log_{paths().logFile};
    RecordingProgress progress_;
    int closes_ = 0;
    UniqueHandle lock_;
    std::optional<SourceBinding> binding_;
    // Long enough to outlast the startup observation, short enough not to outlive the test.
    std::vector<std::wstring> arguments_{L"--demo-stay-ms=4000"};
    RunEndpoints endpoints_;
    std::string folder_;
    std::string clientBytes_ = testing::readText(testing::builtDemoClient());
    std::size_t requestMark_ = 0;
    std::uint64_t reportMark_ = 0;
};

const ShownStage checkingInstallation{"Checking installation", "Checking files", 20, 60};
const ShownStage updateRequired{"Update required", "Installing update", 19, std::nullopt};
const ShownStage completed{"Completed", "Starting game", 100, std::nullopt};
const ShownStage offline{"No update available right now", "Starting game", 100, std::nullopt};

// What was there before the phase ran, and whether the server answers.
enum class Before {
    nothing,
    sameRelease,
    caseDifferentReleaseId,
    entryMissing,
    entryAltered,
    recordNamesNoProgram, // the record's entry executable exists but is not a program
};

struct InstallCase {
    std::string name;
    Before before;
    bool online;
    std::vector<ShownStage> stages; // those the phase shows itself, in order
    std::size_t downloads;
    std::vector<std::string> warnings; // the WARN lines of the phase, as prefixes
    // The releases the started clients belong to ("earlier r1": the files installed before).
    std::vector<std::string> started;
    std::string failure; // the message the phase throws, or empty
};

void PrintTo(const InstallCase& row, std::ostream* out) {
    *out << row.name;
}

class InstallOrReuseTest : public UpdatePhaseTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallOrReuseTest, InstallsReusesOrStartsOfflineAsTheInstallationAllows) {
    const InstallCase& row = GetParam();
    const ReleaseManifest manifest = publish("r1");
    switch (row.before) {
    case Before::nothing:
        break;
    case Before::sameRelease:
        installEarlier(manifest, "r1");
        break;
    case Before::caseDifferentReleaseId:
        installEarlier(manifest, "R1");
        break;
    case Before::entryMissing:
        installEarlier(manifest, "r1");
        fs::remove(paths().runtimeDir / entryName);
        break;
    case Before::entryAltered:
        installEarlier(manifest, "r1");
        testing::writeText(paths().runtimeDir / entryName, clientBytes_ + "altered");
        break;
    case Before::recordNamesNoProgram: {
        installEarlier(manifest, "r1");
        testing::writeText(paths().runtimeDir / "notes.exe", "not a program");
        json record = json::parse(testing::readText(paths().currentState));
        record["entryExecutable"] = "notes.exe";
        testing::writeText(paths().currentState, record.dump());
        break;
    }
    }
    if (!row.online) {
        server_.removeFile(folder_ + "/manifest.json");
    }
    holdLock();

    std::string failure;
    try {
        runPhase();
    } catch (const std::exception& error) {
        failure = error.what();
    }

    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(phaseStages(), row.stages) << ::testing::PrintToString(progress_.stages);
    EXPECT_EQ(archiveRequests("r1", row.downloads), row.downloads);
    EXPECT_EQ(startedReleases(), row.started);
    // Every check of a release directory says this; it is no step of the phase.
    std::vector<std::string> warned = loggedMessages(log_, "WARN");
    std::erase(warned, "entry executable Authenticode check is temporarily disabled");
    ASSERT_EQ(warned.size(), row.warnings.size()) << ::testing::PrintToString(warned);
    for (std::size_t index = 0; index < warned.size(); ++index) {
        EXPECT_TRUE(warned[index].starts_with(row.warnings[index])) << warned[index];
    }
    if (row.failure.empty()) {
        EXPECT_GE(closes_, 1) << "the window goes before the client appears";
        EXPECT_FALSE(lock_) << "the lock is let go once the client runs";
        EXPECT_EQ(recordedReleaseId(), "r1");
    } else {
        EXPECT_TRUE(lock_) << "a failure leaves the lock to the guard";
    }
}

const std::string unusableLine = "installed release validation failed; reinstalling from archive: ";
const std::string offlineFetch = "manifest fetch failed: manifest request returned HTTP 404";

INSTANTIATE_TEST_SUITE_P(
    Table, InstallOrReuseTest,
    ::testing::Values(
        InstallCase{"freshInstall", Before::nothing, true, {updateRequired, completed}, 1, {}, {"r1"}, ""},
        InstallCase{"sameReleaseIsStartedWithoutDownload",
                    Before::sameRelease,
                    true,
                    {checkingInstallation, completed},
                    0,
                    {},
                    {"earlier r1"},
                    ""},
        // Release ids are compared byte for byte.
        InstallCase{"caseDifferentReleaseIdReinstalls",
                    Before::caseDifferentReleaseId,
                    true,
                    {updateRequired, completed},
                    1,
                    {},
                    {"r1"},
                    ""},
        InstallCase{"missingEntryReinstalls",
                    Before::entryMissing,
                    true,
                    {updateRequired, completed},
                    1,
                    {},
                    {"r1"},
                    ""},
        InstallCase{"alteredEntryReinstalls",
                    Before::entryAltered,
                    true,
                    {checkingInstallation, updateRequired, completed},
                    1,
                    {unusableLine + "entry executable hash does not match manifest"},
                    {"r1"},
                    ""},
        // The first start fails after the window closed; the reinstallation starts the client.
        InstallCase{"clientThatFailsToStartIsReinstalled",
                    Before::recordNamesNoProgram,
                    true,
                    {checkingInstallation, completed, updateRequired, completed},
                    1,
                    {unusableLine + "could not start client executable '"},
                    {"r1"},
                    ""},
        InstallCase{"offlineStartsTheUsableInstallation",
                    Before::sameRelease,
                    false,
                    {offline},
                    0,
                    {offlineFetch, "launching current release without applying updates"},
                    {"earlier r1"},
                    ""},
        InstallCase{"offlineWithoutInstallationFails",
                    Before::nothing,
                    false,
                    {},
                    0,
                    {offlineFetch},
                    {},
                    "no valid installed release is available and the launcher could not fetch a manifest "
                    "(manifest request returned HTTP 404)"},
        InstallCase{"offlineWithUnusableInstallationFails",
                    Before::entryMissing,
                    false,
                    {},
                    0,
                    {offlineFetch},
                    {},
                    "no valid installed release is available and the launcher could not fetch a manifest "
                    "(manifest request returned HTTP 404)"}),
    [](const ::testing::TestParamInfo<InstallCase>& row) { return row.param.name; });

// The player's cancel at each point of the install path where the phase asks for it: the phase
// stops right there with LauncherCancelled, shows nothing after the stage at which the player
// cancelled, starts nothing, and leaves the window and the lock to the guard. Before the swap is
// committed nothing is recorded; once it is, the cancel does not undo the finished installation.
struct CancelCase {
    std::string name;
    std::string stage;                                  // the player cancels while this stage is shown
    std::optional<std::string> recorded = std::nullopt; // the releaseId current.json names afterwards
};

void PrintTo(const CancelCase& row, std::ostream* out) {
    *out << row.name;
}

class CancelCheckpointTest : public UpdatePhaseTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelCheckpointTest, StopsAtTheCheckpointAndLeavesTheEndingToTheGuard) {
    const CancelCase& row = GetParam();
    publish("r1");
    holdLock();
    progress_.cancelWhen = [&row](const RecordingProgress& progress) {
        return !progress.stages.empty() && progress.stages.back().title == row.stage;
    };

    EXPECT_THROW(runPhase(), LauncherCancelled);

    ASSERT_FALSE(progress_.stages.empty());
    EXPECT_EQ(progress_.stages.back().title, row.stage) << ::testing::PrintToString(progress_.stages);
    EXPECT_EQ(recordedReleaseId(), row.recorded);
    EXPECT_FALSE(fs::exists(paths().releasesDir / "r1")) << "no staging is left behind";
    EXPECT_TRUE(startedReleases().empty());
    EXPECT_EQ(closes_, 0);
    EXPECT_TRUE(lock_);
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, CancelCheckpointTest,
                         ::testing::Values(CancelCase{"connecting", "Connecting to server"},
                                           CancelCase{"updateFound", "Update found"},
                                           CancelCase{"downloading", "Downloading update"},
                                           CancelCase{"downloaded", "Download complete"},
                                           CancelCase{"extracting", "Extracting files"},
                                           CancelCase{"checkingStaging", "Checking installation"},
                                           CancelCase{"applying", "Applying update"},
                                           CancelCase{"finishing", "Finishing installation"},
                                           CancelCase{"ready", "Update ready", "r1"}),
                         [](const ::testing::TestParamInfo<CancelCase>& row) { return row.param.name; });

// The repair switch's phase: what it does besides the checks (tested with them) and the switch's
// whole run (tested end to end).
class RepairPhaseTest : public UpdatePhaseTest {
protected:
    void SetUp() override {
        UpdatePhaseTest::SetUp();
        endpoints_.showMessage = [this](std::string_view message, MessageKind kind) {
            shown_.emplace_back(std::string(message), kind);
        };
    }
    fs::path world() const { return paths().runtimeDir / "packaged_assets" / "world.pak"; }

    std::vector<std::pair<std::string, MessageKind>> shown_;
};

TEST_F(RepairPhaseTest, AnotherReleaseIsInstalledFirstAndNothingIsStarted) {
    installRelease(paths(), publish("r1"), log_, progress_);
    publish("r2");
    holdLock();

    EXPECT_EQ(runRepairPhase(phaseRun(), endpoints_), 0);
    EXPECT_EQ(recordedReleaseId(), "r2");
    EXPECT_EQ(testing::readText(world()), "world r2");
    EXPECT_TRUE(startedReleases().empty());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].first, "All game files were checked. No file needed repair.");
    EXPECT_EQ(shown_[0].second, MessageKind::information);
    EXPECT_FALSE(lock_) << "the lock is let go before the message waits for the player";
    EXPECT_TRUE(fs::exists(paths().logsDir / "last-file-check.txt"));
}

TEST_F(RepairPhaseTest, ClosingTheWindowDuringTheFullCheckChangesNothing) {
    installRelease(paths(), publish("r1"), log_, progress_);
    testing::writeText(world(), "w");
    const std::string record = testing::readText(paths().root / "installed-files.tsv");
    holdLock();
    progress_.cancelWhen = [](const RecordingProgress& progress) {
        return !progress.stages.empty() && progress.stages.back().title == "Verifying files";
    };

    EXPECT_THROW(runRepairPhase(phaseRun(), endpoints_), LauncherCancelled);
    EXPECT_EQ(testing::readText(world()), "w");
    EXPECT_EQ(testing::readText(paths().root / "installed-files.tsv"), record);
    EXPECT_FALSE(fs::exists(paths().logsDir / "last-file-check.txt"));
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(startedReleases().empty());
    EXPECT_EQ(archiveRequests("r1", 1), 1u) << "nothing fetched for the repair";
}

} // namespace
} // namespace vev::launcher
