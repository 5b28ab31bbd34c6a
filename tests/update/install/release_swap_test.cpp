// The rename swap that puts a staged release in place of the previous client, and the recovery at
// the next start of a swap that was cut short.

#include "update/install/release_swap.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include "client/process_start.h"
#include "ui/text_utils.h"
#include "win32_handles.h"
#endif

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "ui/failure_classification.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/file_copy.h"
#include "update/files/file_lock.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/install/release_swap.h"
#include "update_test_server.h"
#include "zip_fixture.h"

#include "release_installation_fixture.h"

namespace vev::launcher {
namespace {

using namespace install_test;

// --- the swap and its recovery -------------------------------------------------------------------

// Stops a swap at the n-th time it reaches a step, as a kill of the launcher would.
struct SwapStop {
    std::string step;
    int occurrence = 1;
    int seen = 0;
};
SwapStop swapStop;

bool stopSwapAtChosenStep(std::string_view step) {
    return step == swapStop.step && ++swapStop.seen == swapStop.occurrence;
}

struct SwapObserverScope {
    explicit SwapObserverScope(SwapStop stop) {
        swapStop = std::move(stop);
        setReleaseSwapObserver(stopSwapAtChosenStep);
    }
    ~SwapObserverScope() { setReleaseSwapObserver(nullptr); }
    SwapObserverScope(const SwapObserverScope&) = delete;
    SwapObserverScope& operator=(const SwapObserverScope&) = delete;
};

TEST_F(InstallReleaseTest, TheNextStartFinishesOrUndoesASwapThatWasCutShort) {
    struct Case {
        const char* name;
        SwapStop stop;
        bool newReleaseStays;
    };
    // The previous client and the release have four top-level entries each.
    const std::vector<Case> cases = {
        {"journal written, nothing moved yet", {"holding"}, false},
        {"part of the previous client moved into the holding folder", {"moved-out", 2}, false},
        {"the previous client held, nothing of the release moved yet", {"moving"}, false},
        {"part of the release moved into place", {"moved-in", 2}, false},
        {"the whole release in place, current.json not yet written", {"moved-in", 4}, false},
        {"current.json written", {"recorded"}, true},
        {"only the holding folder left to remove", {"cleaning"}, true},
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        const auto before = installedTree();
        const auto previousTree = clientTree();
        {
            const SwapObserverScope stop(item.stop);
            EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
            ASSERT_EQ(swapStop.seen, item.stop.occurrence) << "the swap reached the step";
        }
        ASSERT_TRUE(fs::exists(releaseSwapJournalPath(paths_))) << "a killed swap leaves its journal";

        // The next start, before anything else looks at the client.
        recoverInterruptedReleaseSwap(paths_, log_);

        EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
        EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
        if (item.newReleaseStays) {
            EXPECT_EQ(clientTree(), newClientTree);
            EXPECT_EQ(json::parse(readText(paths_.currentState)).at("releaseId"), "client-1");
            EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        } else {
            EXPECT_EQ(installedTree(), before) << "the previous client and its current.json, exactly";
            EXPECT_EQ(clientTree(), previousTree);
            // Nothing left to do for a second recovery; the next online start installs the
            // release from the archive the interrupted one kept.
            recoverInterruptedReleaseSwap(paths_, log_);
            EXPECT_EQ(installedTree(), before);
            progress_.stages.clear();
            installRelease(paths_, manifest, log_, progress_);
            EXPECT_EQ(clientTree(), newClientTree);
            EXPECT_FALSE(downloadShown()) << "the kept archive is installed";
        }
    }
}

TEST_F(InstallReleaseTest, ACancelOnceTheReleaseIsInPlaceMovesThePreviousClientBack) {
    makePreviousInstallation();
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const auto before = installedTree();
    std::map<std::string, std::string> atCancel;
    // The checkpoint right after the swap has moved the release in, before current.json.
    progress_.cancelWhen = [&](const RecordingProgress& progress) {
        const fs::path client = paths_.runtimeDir / "bin" / "Client.exe";
        if (progress.stages.empty() || progress.stages.back().title != "Applying update" ||
            !fs::exists(client) || readText(client) != newClient) {
            return false;
        }
        atCancel = clientTree();
        return true;
    };

    EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), LauncherCancelled);

    EXPECT_EQ(atCancel, newClientTree) << "the cancel came with the release in place";
    EXPECT_EQ(installedTree(), before);
    EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
    EXPECT_FALSE(fs::exists(stagingOf("client-1")));
    EXPECT_TRUE(fs::exists(archiveOf("client-1")));
}

// Runs once when a swap reaches its "moving" step, and lets the swap go on.
std::function<void()> atMoving;

bool runAtMoving(std::string_view step) {
    if (step == "moving" && atMoving) {
        atMoving();
    }
    return false;
}

TEST_F(InstallReleaseTest, AStagedEntryThatCannotBePlacedIsReportedAsTheFileUpdateThatFailed) {
    struct Case {
        const char* name;
        std::function<void()> obstruct;
        bool busy;
        std::string error; // the start of the message
        std::string technicalSummary;
    };
#ifdef _WIN32
    UniqueHandle heldStagedFile;
#endif
    const std::vector<Case> cases = {
        // Something other than the previous client takes the name in the application folder.
        {"another file where a staged entry goes",
         [&] { writeText(paths_.runtimeDir / "readme.txt", "not the client's"); }, false,
         "Could not apply the update while writing 'readme.txt': ",
         "could not write the updated launcher or client files"},
#ifdef _WIN32
        {"a staged file that another process holds",
         [&] {
             heldStagedFile.reset(CreateFileW((stagingOf("client-1") / "readme.txt").c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
             ASSERT_TRUE(heldStagedFile) << GetLastError();
         },
         true, "Could not apply the update because 'readme.txt' is still open or locked by another process. ",
         "a launcher or client file is still open or locked"},
#endif
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        const auto before = installedTree();
        std::string error;
        bool busy = false;
        atMoving = item.obstruct;
        setReleaseSwapObserver(runAtMoving);
        try {
            installRelease(paths_, manifest, log_, progress_);
            ADD_FAILURE() << "the installation went through";
        } catch (const RuntimeInstallBusy& failure) {
            busy = true;
            error = failure.what();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        setReleaseSwapObserver(nullptr);
        atMoving = nullptr;
#ifdef _WIN32
        heldStagedFile.reset();
#endif

        EXPECT_TRUE(error.starts_with(item.error)) << error;
        EXPECT_EQ(busy, item.busy) << error;
        EXPECT_EQ(classifyFailure(error).technicalSummary, item.technicalSummary) << error;
        auto after = installedTree();
        if (!item.busy) {
            EXPECT_EQ(after["readme.txt"], "not the client's") << "what is not ours stays";
            after.erase("readme.txt");
        }
        EXPECT_EQ(after, before) << "the previous client is back in place";
        EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
    }
}

// --- another launcher of the same user -------------------------------------------------------------

// A launcher in another Windows session of this user (where the update lock is another one) at work
// on the client: it holds the swap's lock file, here from this process or from one of its own.
class OtherLauncher {
public:
    virtual ~OtherLauncher() = default;
};

class HoldInThisProcess final : public OtherLauncher {
public:
    explicit HoldInThisProcess(const fs::path& lockFile) {
        FileOperationError error;
        lock_ = FileLock::tryHold(lockFile, error);
        EXPECT_TRUE(lock_.held()) << error.text;
    }

private:
    FileLock lock_;
};

#ifdef _WIN32
constexpr DWORD holderPatienceMs = 60000;

class HoldInAnotherProcess final : public OtherLauncher {
public:
    explicit HoldInAnotherProcess(const fs::path& lockFile) {
        const std::wstring events = L"Local\\vev-test-swap-lock-" + std::to_wstring(GetCurrentProcessId());
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, (events + L"-ready").c_str()));
        go_.reset(CreateEventW(nullptr, TRUE, FALSE, (events + L"-go").c_str()));
        const fs::path holder = fs::path(VEV_SWAP_LOCK_HOLDER).make_preferred();
        if (!ready_ || !go_ ||
            !startDetachedProcess(holder, {lockFile.wstring(), events + L"-ready", events + L"-go"},
                                  holder.parent_path(), &process_)) {
            ADD_FAILURE() << "could not start the lock holder: " << GetLastError();
            return;
        }
        const HANDLE either[] = {ready_.get(), process_.process.get()};
        if (WaitForMultipleObjects(2, either, FALSE, holderPatienceMs) != WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process_.process.get(), &code);
            ADD_FAILURE() << "the lock holder did not take the lock, exit code " << code;
        }
    }
    ~HoldInAnotherProcess() override {
        if (!process_.process) {
            return;
        }
        SetEvent(go_.get());
        if (WaitForSingleObject(process_.process.get(), holderPatienceMs) != WAIT_OBJECT_0) {
            TerminateProcess(process_.process.get(), 1);
            WaitForSingleObject(process_.process.get(), holderPatienceMs);
        }
    }
    HoldInAnotherProcess(const HoldInAnotherProcess&) = delete;
    HoldInAnotherProcess& operator=(const HoldInAnotherProcess&) = delete;

private:
    UniqueHandle ready_;
    UniqueHandle go_;
    StartedProcess process_;
};
#endif

template <typename Operation> std::string busyTextOf(Operation operation) {
    try {
        operation();
    } catch (const RuntimeInstallBusy& busy) {
        return busy.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not reported busy: " << error.what();
        return error.what();
    }
    ADD_FAILURE() << "expected RuntimeInstallBusy";
    return {};
}

TEST_F(InstallReleaseTest, AnotherLauncherAtWorkOnTheClientMakesTheUpdateAndTheRecoveryWait) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<OtherLauncher>(const fs::path&)> start;
    };
    const std::vector<Case> cases = {
        {"a hold in this process",
         [](const fs::path& lock) { return std::make_unique<HoldInThisProcess>(lock); }},
#ifdef _WIN32
        {"a launcher process of its own",
         [](const fs::path& lock) { return std::make_unique<HoldInAnotherProcess>(lock); }},
#endif
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const std::string busyText = describeFileUpdateError(releaseSwapLockPath(paths_), 32);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        const auto before = installedTree();

        // The update waits for a later start, and finds nothing moved.
        std::string message;
        {
            const std::unique_ptr<OtherLauncher> other = item.start(releaseSwapLockPath(paths_));
            message = busyTextOf([&] { installRelease(paths_, manifest, log_, progress_); });
        }
        EXPECT_EQ(message, busyText);
        EXPECT_TRUE(isFileLockText(message)) << "a deferral the player is told of, not a failure";
        const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), "runtime update could not be applied immediately: " + message);
        EXPECT_EQ(installedTree(), before) << "the lock file goes with its hold";
        EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        EXPECT_TRUE(fs::exists(archiveOf("client-1")));

        // Its journal, in the middle of its swap, is not taken for one that was cut short.
        {
            const SwapObserverScope stop({"moved-out", 2});
            EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
        }
        const auto midSwap = installedTree();
        ASSERT_TRUE(fs::exists(releaseSwapJournalPath(paths_)));
        {
            const std::unique_ptr<OtherLauncher> other = item.start(releaseSwapLockPath(paths_));
            message = busyTextOf([&] { recoverInterruptedReleaseSwap(paths_, log_); });
        }
        EXPECT_EQ(message, busyText);
        EXPECT_EQ(installedTree(), midSwap) << "nothing is moved under the other launcher's swap";

        // Once it has let go, the journal is one that a swap left.
        recoverInterruptedReleaseSwap(paths_, log_);
        EXPECT_EQ(installedTree(), before);
    }
}

TEST_F(ReleaseInstallationTest, AJournalThatNamesPathsNoSwapUsesIsRefused) {
    ReleaseSwapJournal valid;
    valid.phase = "holding";
    valid.releaseId = "client-1";
    valid.staging = stagingOf("client-1");
    valid.holding = paths_.tmpDir / "replaced-client";
    valid.previousEntries = {"bin", "readme.txt"};
    valid.stagedEntries = {"bin"};
    EXPECT_EQ(parseReleaseSwapJournal(paths_, serializeReleaseSwapJournal(valid)).previousEntries,
              valid.previousEntries);

    const std::vector<std::function<void(ReleaseSwapJournal&)>> damages = {
        [](ReleaseSwapJournal& journal) { journal.phase = "finishing"; },
        [&](ReleaseSwapJournal& journal) { journal.staging = paths_.runtimeDir / "bin"; },
        [&](ReleaseSwapJournal& journal) { journal.holding = paths_.launcherDir; },
        [&](ReleaseSwapJournal& journal) { journal.holding = paths_.tmpDir / "work.tmp"; },
        [](ReleaseSwapJournal& journal) { journal.previousEntries.push_back("launcher"); },
        [](ReleaseSwapJournal& journal) { journal.previousEntries.push_back("../../outside"); },
        [](ReleaseSwapJournal& journal) { journal.stagedEntries.push_back("current.json"); },
    };
    makePreviousInstallation();
    for (std::size_t index = 0; index < damages.size(); ++index) {
        SCOPED_TRACE(index);
        ReleaseSwapJournal journal = valid;
        damages[index](journal);
        const std::string text = serializeReleaseSwapJournal(journal);
        const std::string error = runtimeErrorOf([&] { parseReleaseSwapJournal(paths_, text); });
        EXPECT_TRUE(error.starts_with("release swap journal is invalid: ")) << error;

        // At a start it moves nothing: the record goes, with a WARN line.
        const auto before = treeOf(paths_.runtimeDir);
        writeText(releaseSwapJournalPath(paths_), text);
        recoverInterruptedReleaseSwap(paths_, log_);
        auto after = treeOf(paths_.runtimeDir);
        after.erase("logs/rar-izovezur.elog");
        auto expected = before;
        expected.erase("logs/rar-izovezur.elog");
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(loggedMessages(log_, "WARN")
                        .back()
                        .starts_with("could not read the interrupted client update record: release swap "
                                     "journal is invalid: "));
    }
}

} // namespace
} // namespace vev::launcher
