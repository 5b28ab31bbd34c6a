// How the guards of a run end it, as the player and support meet the ending: the log line, the
// report support receives, the message window's kind and text, the exit code, and the update lock
// let go before the window appears. Reports go to the test update server; the message window is
// a recorder.

#include "run_phases.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include "build_config.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "scratch_directory.h"
#include "single_instance.h"
#include "test_files.h"
#include "ui/failure_classification.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::loggedLines;
using testing::RecordingProgress;
using testing::ScratchDirectory;
using testing::UpdateTestServer;

enum class Guard {
    location,          // around the location phase
    updateAndStart,    // around the update-and-start phase
    bootstrap,         // around the location phase's attempt to start a newer launcher
    bootstrapManifest, // the same attempt, failing while it fetches the manifest
};

enum class Failure {
    cancel,
    anotherLauncher,
    busyLocked,
    busyDenied,
    other,
    tamperedPackage,
    tamperedManifest
};

const std::string anotherLauncherMessage = "timed out waiting for another launcher instance to finish";
const std::string lockedMessage =
    "could not remove runtime path 'C:/Users/p/AppData/Local/ridadeduz-udozizi/app/vuzazurav.exe': "
    "ERROR_SHARING_VIOLATION (32): The process cannot access the file because it is being used by another "
    "process.";
const std::string deniedMessage =
    "could not remove runtime path 'C:/Users/p/AppData/Local/ridadeduz-udozizi/app/packaged_assets': "
    "ERROR_ACCESS_DENIED (5): Access is denied.";
const std::string otherMessage = "archive request failed: Could not establish connection";
const std::string tamperedMessage = "launcher executable hash does not match manifest";
const std::string tamperedManifestMessage = "manifest signature verification failed";

std::string messageOf(Failure failure) {
    switch (failure) {
    case Failure::cancel:
        return "launcher update cancelled by user";
    case Failure::anotherLauncher:
        return anotherLauncherMessage;
    case Failure::busyLocked:
        return lockedMessage;
    case Failure::busyDenied:
        return deniedMessage;
    case Failure::other:
        return otherMessage;
    case Failure::tamperedPackage:
        return tamperedMessage;
    case Failure::tamperedManifest:
        return tamperedManifestMessage;
    }
    return {};
}

[[noreturn]] void fail(Failure failure) {
    switch (failure) {
    case Failure::cancel:
        throw LauncherCancelled();
    case Failure::busyLocked:
    case Failure::busyDenied:
        throw RuntimeInstallBusy(messageOf(failure));
    default:
        throw std::runtime_error(messageOf(failure));
    }
}

// What the player and support see of one ending.
struct GuardCase {
    std::string name;
    Guard guard;
    Failure failure;
    std::string line;                  // the guard's log line ("[LEVEL] message")
    bool reported;                     // support received a report
    std::optional<MessageKind> window; // the message shown, none for a quiet ending
    // The exit code; for the bootstrap guard 0 means the phase goes on and -1 that the failure
    // passes on to the location guard.
    int exitCode;
};

void PrintTo(const GuardCase& row, std::ostream* out) {
    *out << row.name;
}

// One message window as the player saw it, and whether a second launcher could have taken the
// update lock at once while it was open.
struct ShownMessage {
    std::string text;
    MessageKind kind;
    bool lockFree;
    int closesBefore;
};

class GuardEndingTest : public ::testing::TestWithParam<GuardCase> {
protected:
    void SetUp() override {
        server_.clearFaults();
        reportMark_ = server_.receivedReportCount();
        testing::writeText(paths_.launcherExe, "MZ launcher");
        endpoints_.reportSource.manifestUrl = server_.httpUrl("/duv-ozurevo/beta/manifest.json");
        endpoints_.reportSource.channel = std::string(BuildConfig::channel);
        endpoints_.reportSource.build = std::string(BuildConfig::build);
        endpoints_.reportSource.releaseId = std::string(BuildConfig::releaseId);
        endpoints_.reportSource.launcherExecutable = [this] { return paths_.launcherExe; };
        endpoints_.showMessage = [this](std::string_view text, MessageKind kind) {
            shown_.push_back({std::string(text), kind, lockTakenAtOnceByAnotherThread(), closes_});
        };
        lock_ = acquireLauncherUpdateLock(log_, progress_, lockName(), std::chrono::seconds(5));
        ASSERT_TRUE(lock_);
    }

    std::wstring lockName() const {
        return L"Local\\vev-guard-ending-test-" + std::to_wstring(GetCurrentProcessId());
    }

    // A second launcher: another thread (the mutex is the calling thread's own, so this thread
    // would always get it) that must not have to wait.
    bool lockTakenAtOnceByAnotherThread() {
        bool taken = false;
        std::thread second([&] {
            Logger secondLog{paths_.logsDir / "second.elog"};
            RecordingProgress secondProgress;
            try {
                UniqueHandle lock = acquireLauncherUpdateLock(secondLog, secondProgress, lockName(),
                                                              std::chrono::milliseconds(0));
                taken = static_cast<bool>(lock);
                releaseLauncherUpdateLock(lock);
            } catch (const std::exception&) {
                taken = false;
            }
        });
        second.join();
        return taken;
    }

    PhaseRun phaseRun() {
        return PhaseRun{paths_, log_,  progress_, [this] { ++closes_; }, running_, binding_, arguments_,
                        lock_,  false, false};
    }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    ScratchDirectory scratch_{"guard-ending"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
    int closes_ = 0;
    UniqueHandle lock_;
    fs::path running_ = scratch_.path() / "Downloads" / "RARIzovezur.exe";
    std::optional<SourceBinding> binding_;
    std::vector<std::wstring> arguments_;
    RunEndpoints endpoints_;
    std::vector<ShownMessage> shown_;
    std::uint64_t reportMark_ = 0;
};

TEST_P(GuardEndingTest, LogsReportsShowsAndExitsAsThePlayerAndSupportExpect) {
    const GuardCase& row = GetParam();
    const std::size_t linesBefore = loggedLines(log_).size();

    int exitCode = -2;
    const bool bootstrap = row.guard == Guard::bootstrap || row.guard == Guard::bootstrapManifest;
    if (bootstrap) {
        bool startedNewer = false;
        try {
            exitCode = runBootstrapAttempt(
                           phaseRun(), endpoints_,
                           [&]() -> ReleaseManifest {
                               if (row.guard == Guard::bootstrapManifest) {
                                   fail(row.failure);
                               }
                               return {};
                           },
                           [&](const ReleaseManifest&) -> bool {
                               startedNewer = true;
                               fail(row.failure);
                           })
                           ? 1
                           : 0;
        } catch (const LauncherCancelled&) {
            exitCode = -1;
        }
        EXPECT_EQ(startedNewer, row.guard == Guard::bootstrap) << "no newer launcher without a manifest";
    } else {
        try {
            fail(row.failure);
        } catch (const std::exception& error) {
            exitCode = endPhase(
                phaseRun(), row.guard == Guard::location ? PhaseGuard::location : PhaseGuard::updateAndStart,
                error, endpoints_);
        }
    }

    EXPECT_EQ(exitCode, row.exitCode);
    std::vector<std::string> lines = loggedLines(log_);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    if (row.line.empty()) {
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), row.line) << ::testing::PrintToString(lines);
    }

    const std::vector<testing::ReceivedReport> reports = server_.reportsAfter(reportMark_);
    ASSERT_EQ(reports.size(), row.reported ? 1u : 0u);
    if (row.reported) {
        EXPECT_EQ(reports[0].document.at("context").at("technicalMessage"), messageOf(row.failure));
    }

    if (!row.window) {
        EXPECT_TRUE(shown_.empty());
    } else {
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].kind, *row.window);
        // The player's text, and the line that tells whether support received the report.
        EXPECT_EQ(shown_[0].text, failureUserText(messageOf(row.failure), "en") +
                                      (row.reported ? "\n\nSupport report sent." : ""));
        EXPECT_TRUE(shown_[0].lockFree) << "a second launcher would wait for this one's message";
        EXPECT_EQ(shown_[0].closesBefore, 1) << "the progress window goes before the message";
    }
    if (bootstrap) {
        EXPECT_TRUE(lock_) << "the bootstrap guard leaves the lock alone";
        EXPECT_EQ(closes_, 0);
    } else {
        EXPECT_FALSE(lock_);
        EXPECT_EQ(closes_, 1);
    }
}

const std::string cancelLine = "[INFO] launcher update cancelled by user";
const std::string deferLine = "[WARN] launcher update could not be applied immediately: ";
const std::string activeLine = "[WARN] launcher already active or still finalizing: ";
const std::string fallbackLine =
    "[WARN] remote launcher bootstrap unavailable; falling back to local bootstrap copy: ";
constexpr auto error = MessageKind::error;
constexpr auto information = MessageKind::information;

INSTANTIATE_TEST_SUITE_P(
    Table, GuardEndingTest,
    ::testing::Values(
        // The location phase knows no deferral and no waiting launcher: everything but a cancel
        // is an error there.
        GuardCase{"locationCancel", Guard::location, Failure::cancel, cancelLine, false, std::nullopt, 0},
        GuardCase{"locationAnotherLauncher", Guard::location, Failure::anotherLauncher,
                  "[ERROR] " + anotherLauncherMessage, true, error, 1},
        GuardCase{"locationBusyLocked", Guard::location, Failure::busyLocked, "[ERROR] " + lockedMessage,
                  true, error, 1},
        GuardCase{"locationBusyDenied", Guard::location, Failure::busyDenied, "[ERROR] " + deniedMessage,
                  true, error, 1},
        GuardCase{"locationOther", Guard::location, Failure::other, "[ERROR] " + otherMessage, true, error,
                  1},
        GuardCase{"updateCancel", Guard::updateAndStart, Failure::cancel, cancelLine, false, std::nullopt, 0},
        GuardCase{"updateAnotherLauncher", Guard::updateAndStart, Failure::anotherLauncher,
                  activeLine + anotherLauncherMessage, false, information, 0},
        // A file in use is the player's running game: deferred, not reported.
        GuardCase{"updateBusyLocked", Guard::updateAndStart, Failure::busyLocked, deferLine + lockedMessage,
                  false, information, 0},
        GuardCase{"updateBusyDenied", Guard::updateAndStart, Failure::busyDenied, deferLine + deniedMessage,
                  true, information, 0},
        GuardCase{"updateOther", Guard::updateAndStart, Failure::other, "[ERROR] " + otherMessage, true,
                  error, 1},
        // The bootstrap guard ends nothing: a cancel goes on to the location guard, everything else
        // lets the local copy be installed, reported only as a security signal.
        GuardCase{"bootstrapCancel", Guard::bootstrap, Failure::cancel, "", false, std::nullopt, -1},
        GuardCase{"bootstrapAnotherLauncher", Guard::bootstrap, Failure::anotherLauncher,
                  fallbackLine + anotherLauncherMessage, false, std::nullopt, 0},
        GuardCase{"bootstrapBusyLocked", Guard::bootstrap, Failure::busyLocked, fallbackLine + lockedMessage,
                  false, std::nullopt, 0},
        GuardCase{"bootstrapBusyDenied", Guard::bootstrap, Failure::busyDenied, fallbackLine + deniedMessage,
                  false, std::nullopt, 0},
        GuardCase{"bootstrapOther", Guard::bootstrap, Failure::other, fallbackLine + otherMessage, false,
                  std::nullopt, 0},
        GuardCase{"bootstrapTamperedPackage", Guard::bootstrap, Failure::tamperedPackage,
                  fallbackLine + tamperedMessage, true, std::nullopt, 0},
        // A manifest that fails its checks is fetched again by the installed copy in the same
        // start, which reports it: one fault, one report.
        GuardCase{"bootstrapManifestCancel", Guard::bootstrapManifest, Failure::cancel, "", false,
                  std::nullopt, -1},
        GuardCase{"bootstrapManifestUnreachable", Guard::bootstrapManifest, Failure::other,
                  fallbackLine + otherMessage, false, std::nullopt, 0},
        GuardCase{"bootstrapManifestTampered", Guard::bootstrapManifest, Failure::tamperedManifest,
                  fallbackLine + tamperedManifestMessage, false, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<GuardCase>& row) { return row.param.name; });

// The report of a failure that ends the run goes while the progress window is still up. Closing
// it then ends the report at once, as it ends any transfer: the report stays pending for the next
// start, and the player still learns of the failure.
using GuardReportCancelTest = GuardEndingTest;

TEST_F(GuardReportCancelTest, ClosingTheWindowDuringTheReportKeepsItAndStillShowsTheFailure) {
    ensureLauncherDirectories(paths_);
    server_.setFaults(nlohmann::json::array({{{"path", "/api/client/reports"}, {"delayMs", 120000}}}));
    const auto started = std::chrono::steady_clock::now();
    progress_.cancelWhen = [started](const RecordingProgress&) {
        return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
    };
    const std::size_t linesBefore = loggedLines(log_).size();

    const int exitCode =
        endPhase(phaseRun(), PhaseGuard::updateAndStart, std::runtime_error(otherMessage), endpoints_);

    server_.clearFaults();
    EXPECT_EQ(exitCode, 1);
    std::vector<std::string> lines = loggedLines(log_);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN] launcher failure report could not be sent: cancelled by user"),
              lines.end())
        << ::testing::PrintToString(lines);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].kind, MessageKind::error);
    EXPECT_EQ(shown_[0].text, failureUserText(otherMessage, "en") +
                                  "\n\nAn automatic support report could not be sent. Contact support if the "
                                  "problem continues.");
    std::vector<fs::path> pending;
    for (const fs::directory_entry& entry : fs::directory_iterator(paths_.pendingLauncherFailuresDir)) {
        pending.push_back(entry.path());
    }
    EXPECT_EQ(pending.size(), 1u) << "the report waits for the next start";
}

// The diagnostics mode has no progress window to cancel and takes no lock, so of the failures
// above only its own can end it: those leave the run for the entry point's fallback, with no
// message of the mode's own.
TEST(DiagnosticsModeTest, ShowsWhereTheFileIsOrLeavesItsFailureToTheEntryPoint) {
    ScratchDirectory scratch{"diagnostics-mode"};
    const LauncherPaths paths = launcherPathsBelow(scratch.path() / "LocalAppData");
    ensureLauncherDirectories(paths);
    std::vector<std::pair<std::string, MessageKind>> shown;
    RunEndpoints endpoints;
    endpoints.showMessage = [&](std::string_view text, MessageKind kind) { shown.emplace_back(text, kind); };
    {
        Logger log{paths.logFile};
        EXPECT_EQ(runDiagnosticsMode(paths, std::nullopt, log, endpoints), 0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].second, MessageKind::information);
        const std::string prefix = "Launcher diagnostics saved to:\n\n";
        ASSERT_TRUE(shown[0].first.starts_with(prefix)) << shown[0].first;
        EXPECT_TRUE(fs::is_regular_file(utf8Path(shown[0].first.substr(prefix.size()))));
    }

    // A folder where the file should go: the mode cannot write it.
    shown.clear();
    Logger log{paths.logFile};
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.logsDir)) {
        if (entry.path().extension() == ".txt") {
            fs::remove(entry.path());
        }
    }
    const fs::path blocked = scratch.path() / "blocked-logs";
    LauncherPaths unwritable = paths;
    unwritable.logsDir = blocked;
    testing::writeText(blocked, "a file, not a folder");
    EXPECT_ANY_THROW(runDiagnosticsMode(unwritable, std::nullopt, log, endpoints));
    EXPECT_TRUE(shown.empty());
}

} // namespace
} // namespace vev::launcher
