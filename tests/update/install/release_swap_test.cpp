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

// Names of the previous client's entries and of the release's: "bin" and "packaged_assets" are in
// both, "old-notes.txt" and "old-folder" only in the previous client, "readme.txt" and "empty"
// only in the release.
const std::vector<std::pair<const char*, SwapStop>> undoneCuts = {
    {"journal written, nothing moved yet", {"holding"}},
    {"part of the previous client moved into the holding folder", {"moved-out", 2}},
    {"the previous client held, nothing of the release moved yet", {"moving"}},
    {"part of the release moved into place", {"moved-in", 2}},
    {"the whole release in place, current.json not yet written", {"moved-in", 4}},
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

TEST_F(InstallReleaseTest, ARecoveryCutShortAtAnyStepOfItsUndoIsFinishedByTheNextStart) {
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    // A fresh previous client and an installation killed at `cut`; returns the installed tree
    // the previous client had.
    const auto installCutAt = [&](const SwapStop& cut) {
        resetApplicationDirectory();
        makePreviousInstallation();
        auto before = installedTree();
        const SwapObserverScope stop(cut);
        EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
        EXPECT_EQ(swapStop.seen, cut.occurrence);
        return before;
    };
    std::size_t secondCuts = 0;
    for (const auto& [name, firstCut] : undoneCuts) {
        SCOPED_TRACE(name);
        // The steps of the undo from here, seen once in a recovery that is not cut.
        std::vector<std::string> steps;
        installCutAt(firstCut);
        {
            const SwapObserverScope record([&](std::string_view step) {
                steps.emplace_back(step);
                return false;
            });
            recoverInterruptedReleaseSwap(paths_, log_);
        }
        for (std::size_t cut = 0; cut < steps.size(); ++cut) {
            SCOPED_TRACE("the recovery killed at its step " + std::to_string(cut + 1) + ", " + steps[cut]);
            const auto before = installCutAt(firstCut);
            {
                NthStep stop{cut};
                const SwapObserverScope second([&](std::string_view) { return stop.seen++ == stop.index; });
                EXPECT_THROW(recoverInterruptedReleaseSwap(paths_, log_), std::runtime_error);
                ASSERT_EQ(stop.seen, cut + 1);
            }
            ASSERT_TRUE(fs::exists(releaseSwapJournalPath(paths_)))
                << "the killed recovery leaves the journal";

            // The start after that one.
            recoverInterruptedReleaseSwap(paths_, log_);

            EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
            EXPECT_EQ(installedTree(), before) << "the previous client and its current.json, exactly";
            EXPECT_EQ(treeOf(stagingOf("client-1")), newClientTree)
                << "the release whole in its staging folder";
            EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
            recoverInterruptedReleaseSwap(paths_, log_);
            EXPECT_EQ(installedTree(), before) << "nothing left for a third start";
            ++secondCuts;
        }
    }
    // The undo's steps from each first cut: none (nothing moved yet), the two entries of the
    // previous client moved so far, then the journal and all four, then two and four release
    // entries back to staging before those.
    EXPECT_EQ(secondCuts, 0u + 2 + 5 + 7 + 9);
}

TEST_F(InstallReleaseTest, AKillDuringTheUndoOfAStoppedSwapIsFinishedByTheNextStart) {
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    // The player cancels at the checkpoint right after the swap has moved the release in; the
    // swap then undoes itself before installRelease gives up.
    const auto cancelOnceInPlace = [&](const RecordingProgress& progress) {
        const fs::path client = paths_.runtimeDir / "bin" / "Client.exe";
        return !progress.stages.empty() && progress.stages.back().title == "Applying update" &&
               fs::exists(client) && readText(client) == newClient;
    };
    std::vector<std::string> steps;
    makePreviousInstallation();
    progress_.cancelWhen = cancelOnceInPlace;
    {
        const SwapObserverScope record([&](std::string_view step) {
            if (step.starts_with("undo-")) {
                steps.emplace_back(step);
            }
            return false;
        });
        EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), LauncherCancelled);
    }
    EXPECT_EQ(steps.size(), 9u) << "four entries back to staging, the journal, four entries back in place";
    for (std::size_t cut = 0; cut < steps.size(); ++cut) {
        SCOPED_TRACE("killed at step " + std::to_string(cut + 1) + " of the undo, " + steps[cut]);
        resetApplicationDirectory();
        makePreviousInstallation();
        const auto before = installedTree();
        progress_.cancelled = false;
        {
            NthStep stop{cut};
            const SwapObserverScope kill([&](std::string_view step) {
                return step.starts_with("undo-") && stop.seen++ == stop.index;
            });
            EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), LauncherCancelled);
            ASSERT_EQ(stop.seen, cut + 1);
        }
        ASSERT_TRUE(fs::exists(releaseSwapJournalPath(paths_)));
        ASSERT_TRUE(fs::exists(stagingOf("client-1"))) << "the staging folder the journal needs stays";

        recoverInterruptedReleaseSwap(paths_, log_);

        EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
        EXPECT_EQ(installedTree(), before);
        EXPECT_EQ(treeOf(stagingOf("client-1")), newClientTree);
    }
}

// Once current.json names the new release it stays: what fails after that (the clean-up) is
// logged, the installation goes on to the client, and the next start finishes the rest.
TEST_F(InstallReleaseTest, NothingThatFailsAfterCurrentJsonIsWrittenFailsTheInstallation) {
    const fs::path journal = releaseSwapJournalPath(paths_);
    const fs::path holding = paths_.tmpDir / "replaced-client";
    struct Case {
        const char* name;
        const char* step; // where the fault is made
        std::function<void()> fault;
        std::string warning; // the start of the WARN line
    };
#ifdef _WIN32
    // A handle held the way a scanner or another program holds a file or folder: without
    // FILE_SHARE_DELETE, so it cannot be removed.
    std::optional<UniqueHandle> held;
    const auto hold = [&](const fs::path& path) {
        return [&held, path] {
            held.emplace(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            EXPECT_TRUE(*held) << GetLastError();
        };
    };
#endif
    const std::vector<Case> cases = {
        {"the journal cannot be rewritten (a full disk)", "recorded",
         [&] { injectDiskFullForTesting(paths_.tmpDir, 0); },
         "release client-1 is installed; cleaning up after it is left for a later start: could not flush '" +
             utf8(journal) + ".tmp': ERROR_DISK_FULL (112): "},
#ifdef _WIN32
        {"the journal cannot be removed", "cleaning", hold(journal),
         "could not remove '" + utf8(journal) + "': "},
        {"the staging folder cannot be removed", "cleaning", hold(stagingOf("client-1")),
         "could not remove release staging '" + utf8(stagingOf("client-1")) + "': "},
        {"a file of the previous client cannot be removed", "cleaning", hold(holding / "old-notes.txt"),
         "could not remove replaced client files '" + utf8(holding) + "': "},
#endif
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        fs::path installed;
        {
            const SwapObserverScope fault([&](std::string_view step) {
                if (step == item.step) {
                    item.fault();
                }
                return false;
            });
            EXPECT_NO_THROW(installed = installRelease(paths_, manifest, log_, progress_));
        }
        injectDiskFullForTesting(std::nullopt);
#ifdef _WIN32
        held.reset();
#endif
        EXPECT_EQ(installed, paths_.runtimeDir);
        EXPECT_EQ(clientTree(), newClientTree);
        EXPECT_EQ(json::parse(readText(paths_.currentState)).at("releaseId"), "client-1");
        const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
            return line.starts_with(item.warning);
        })) << (warnings.empty() ? "no WARN line" : warnings.back());

        // The next start.
        recoverInterruptedReleaseSwap(paths_, log_);

        EXPECT_FALSE(fs::exists(journal));
        EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
        EXPECT_EQ(clientTree(), newClientTree);
    }
}

// A current.json that is not text (another program's, in a legacy code page) is overwritten by
// the next installation; and a client file whose name has no UTF-8 form is moved like any other.
// (Windows and Wine refuse to make a name with a lone surrogate, so only the native tree has such
// a file here; the journal's own test carries both forms of that name.)
TEST_F(InstallReleaseTest, APreviousClientThatIsNoTextIsSwappedAndRestoredLikeAnyOther) {
    const std::string legacyState = "{\"releaseId\":\"caf\xE9\"}";
    struct Case {
        const char* name;
        std::optional<SwapStop> cut;
        bool newReleaseStays;
    };
    const std::vector<Case> cases = {
        {"installed", std::nullopt, true},
        {"killed before current.json is written", SwapStop{"moved-in", 4}, false},
        {"killed once current.json is written", SwapStop{"recorded"}, true},
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        writeText(paths_.currentState, legacyState);
#ifndef _WIN32
        writeText(paths_.runtimeDir / fs::path(std::string("saved-\xFF.dat")), "saved game");
#endif
        const auto before = installedTree();
        if (item.cut) {
            const SwapObserverScope stop(*item.cut);
            EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
            ASSERT_EQ(swapStop.seen, item.cut->occurrence);
            recoverInterruptedReleaseSwap(paths_, log_);
        } else {
            installRelease(paths_, manifest, log_, progress_);
        }
        EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
        if (item.newReleaseStays) {
            EXPECT_EQ(clientTree(), newClientTree);
            EXPECT_EQ(json::parse(readText(paths_.currentState)).at("releaseId"), "client-1");
        } else {
            EXPECT_EQ(installedTree(), before) << "the previous client and its current.json, byte for byte";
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

// A journal that a power cut left unreadable cannot tell which entries to move back. It is kept
// aside for support, and no holding folder goes while it is there (one of them may hold the only
// copy of the previous client), until an installation commits and removes them all.
TEST_F(InstallReleaseTest, AnUnreadableJournalIsKeptWithTheReplacedFilesUntilAnInstallationCommits) {
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const fs::path journal = releaseSwapJournalPath(paths_);
    const fs::path kept = paths_.tmpDir / "release-swap.json.unreadable";
    const fs::path holding = paths_.tmpDir / "replaced-client";
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damages = {
        {"empty, as a power cut before its bytes reached the disk leaves it",
         [](const std::string&) { return ""; }},
        {"cut off", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"zeros", [](const std::string& text) { return std::string(text.size(), '\0'); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        resetApplicationDirectory();
        makePreviousInstallation();
        {
            const SwapObserverScope stop(SwapStop{"moved-in", 2});
            EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
        }
        const std::string unreadable = damage(readText(journal));
        writeText(journal, unreadable);
        const auto held = treeOf(holding);
        ASSERT_FALSE(held.empty());

        recoverInterruptedReleaseSwap(paths_, log_);

        EXPECT_TRUE(loggedMessages(log_, "WARN")
                        .back()
                        .starts_with("could not read the interrupted client update record: "));
        EXPECT_EQ(loggedMessages(log_, "INFO").back(),
                  "kept the unreadable client update record as '" + utf8(kept) +
                      "'; replaced client files stay until the next installation");
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(readText(kept), unreadable);
        EXPECT_EQ(treeOf(holding), held);

        // A start that finds no journal still keeps them.
        recoverInterruptedReleaseSwap(paths_, log_);
        EXPECT_EQ(treeOf(holding), held);
        EXPECT_EQ(keptUnreadableReleaseSwapJournals(paths_), std::vector<fs::path>{kept});
        EXPECT_EQ(releaseSwapHoldingFolders(paths_), std::vector<fs::path>{holding});

        // The next installation replaces whatever the application folder holds, and once it has
        // committed, nothing an earlier update left is kept.
        installRelease(paths_, manifest, log_, progress_);
        EXPECT_EQ(clientTree(), newClientTree);
        EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
    }
}

TEST_F(InstallReleaseTest, WithoutAKeptJournalTheNextStartRemovesHoldingFoldersNoSwapNeeds) {
    makePreviousInstallation();
    writeText(paths_.tmpDir / "replaced-client" / "bin" / "Client.exe", previousClient);
    writeText(paths_.tmpDir / "replaced-client-3" / "readme.txt", "read me");
    writeText(paths_.tmpDir / "replaced-client.txt", "not a holding folder");

    recoverInterruptedReleaseSwap(paths_, log_);

    EXPECT_EQ(treeOf(paths_.tmpDir),
              (std::map<std::string, std::string>{{"replaced-client.txt", "not a holding folder"},
                                                  {"work.tmp", "tmp"}}));
}

#ifdef _WIN32
// A file of the previous client that another program holds for a moment while the recovery puts
// it back (a scanner, a backup) fails that start; the next one finishes the undo from there.
TEST_F(InstallReleaseTest, APreviousClientFileHeldDuringTheRecoveryOnlyDelaysIt) {
    makePreviousInstallation();
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const auto before = installedTree();
    {
        const SwapObserverScope stop(SwapStop{"moved-in", 2});
        EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), std::runtime_error);
    }
    const fs::path held = paths_.tmpDir / "replaced-client" / "old-notes.txt";
    {
        const UniqueHandle handle(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(handle) << GetLastError();
        EXPECT_EQ(runtimeErrorOf([&] { recoverInterruptedReleaseSwap(paths_, log_); }),
                  "could not recover the interrupted client update: could not move '" + utf8(held) +
                      "' back: " + windowsErrorText(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(fs::exists(releaseSwapJournalPath(paths_)));
    }

    recoverInterruptedReleaseSwap(paths_, log_);

    EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
    EXPECT_EQ(installedTree(), before);
    EXPECT_EQ(treeOf(stagingOf("client-1")), newClientTree);
}
#endif

// The journal holds names, never folders: a record that names anything but plain entry names
// (and a release id and a holding folder name) would send the recovery's moves and removals
// elsewhere, into the application folder itself for "..".
TEST_F(ReleaseInstallationTest, AJournalThatNamesAnythingButPlainNamesIsRefused) {
    ReleaseSwapJournal valid;
    valid.phase = "cleaning";
    valid.releaseId = "client-1";
    valid.holding = "replaced-client";
    valid.previousEntries = {"bin", "readme.txt"};
    valid.stagedEntries = {"bin"};
    const ReleaseSwapJournal parsed = parseReleaseSwapJournal(paths_, serializeReleaseSwapJournal(valid));
    EXPECT_EQ(parsed.previousEntries, valid.previousEntries);
    EXPECT_EQ(releaseSwapStagingFolder(paths_, parsed), stagingOf("client-1"));
    EXPECT_EQ(releaseSwapHoldingFolder(paths_, parsed), paths_.tmpDir / "replaced-client");

    // Absolute in the system's own form.
    const std::string absolute = utf8(scratch_.path());
    // Each damage gives the text of the damaged record.
    using Damage = std::function<std::string(ReleaseSwapJournal)>;
    const auto field = [](std::function<void(ReleaseSwapJournal&)> change) -> Damage {
        return [change](ReleaseSwapJournal journal) {
            change(journal);
            return serializeReleaseSwapJournal(journal);
        };
    };
    const auto raw = [](std::function<void(json&)> change) -> Damage {
        return [change](const ReleaseSwapJournal& journal) {
            json document = json::parse(serializeReleaseSwapJournal(journal));
            change(document);
            return document.dump(2);
        };
    };
    const std::vector<std::pair<std::string, Damage>> damages = {
        {"an unknown phase", field([](ReleaseSwapJournal& journal) { journal.phase = "finishing"; })},
        {"release id ..", field([](ReleaseSwapJournal& journal) { journal.releaseId = ".."; })},
        {"release id .", field([](ReleaseSwapJournal& journal) { journal.releaseId = "."; })},
        {"release id absolute", field([&](ReleaseSwapJournal& journal) { journal.releaseId = absolute; })},
        {"release id with a separator",
         field([](ReleaseSwapJournal& journal) { journal.releaseId = "a/b"; })},
        {"holding ..", field([](ReleaseSwapJournal& journal) { journal.holding = ".."; })},
        {"holding .", field([](ReleaseSwapJournal& journal) { journal.holding = "."; })},
        {"holding absolute", field([&](ReleaseSwapJournal& journal) { journal.holding = absolute; })},
        {"holding below a holding name",
         field([](ReleaseSwapJournal& journal) { journal.holding = "replaced-client/../.."; })},
        {"holding not a holding folder",
         field([](ReleaseSwapJournal& journal) { journal.holding = "work.tmp"; })},
        {"a reserved entry",
         field([](ReleaseSwapJournal& journal) { journal.previousEntries.push_back("launcher"); })},
        {"entry ..", field([](ReleaseSwapJournal& journal) { journal.previousEntries.push_back(".."); })},
        {"entry .", field([](ReleaseSwapJournal& journal) { journal.stagedEntries.push_back("."); })},
        {"entry absolute",
         field([&](ReleaseSwapJournal& journal) { journal.stagedEntries.push_back(utf8Path(absolute)); })},
        {"entry outside",
         field([](ReleaseSwapJournal& journal) { journal.previousEntries.push_back("../../outside"); })},
        {"entry current.json",
         field([](ReleaseSwapJournal& journal) { journal.stagedEntries.push_back("current.json"); })},
        {"entry .. written as escapes",
         raw([](json& document) { document["stagedEntries"].push_back("%2E%2E"); })},
        {"an escape never written", raw([](json& document) { document["stagedEntries"].push_back("a%zz"); })},
        {"no digest", field([](ReleaseSwapJournal& journal) { journal.previousStateSha256 = "previous"; })},
        {"a record of the older form, with folders", raw([&](json& document) {
             document["schemaVersion"] = 1;
             document["staging"] = utf8(paths_.releasesDir / "..");
         })},
    };
    makePreviousInstallation();
    // What a start may change whatever the record says: the log, and the record itself.
    const auto untouched = [&] {
        auto tree = treeOf(scratch_.path());
        std::erase_if(tree, [](const auto& item) {
            return item.first.ends_with("logs/rar-izovezur.elog") ||
                   item.first.find("tmp/release-swap") != std::string::npos;
        });
        return tree;
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const std::string text = damage(valid);
        const std::string error = runtimeErrorOf([&] { parseReleaseSwapJournal(paths_, text); });
        EXPECT_TRUE(error.starts_with("release swap journal is invalid: ")) << error;

        // At a start it moves and removes nothing, with a WARN line.
        const auto before = untouched();
        writeText(releaseSwapJournalPath(paths_), text);
        recoverInterruptedReleaseSwap(paths_, log_);
        EXPECT_EQ(untouched(), before);
        EXPECT_TRUE(loggedMessages(log_, "WARN")
                        .back()
                        .starts_with("could not read the interrupted client update record: release swap "
                                     "journal is invalid: "));
    }
}

// Every name a file system holds goes through the journal exactly, names without a UTF-8 form
// included (a client may write those), so that the recovery moves them like any other.
TEST_F(ReleaseInstallationTest, TheJournalCarriesEveryEntryNameExactly) {
    struct Case {
        fs::path name;
        std::string written;
    };
    std::vector<Case> cases = {
        {"bin", "bin"},
        {utf8Path("Spielst\xC3\xA4nde"), "Spielst\xC3\xA4nde"},
        {"100% done", "100%25 done"},
        {"%25", "%2525"},
        {"%u0041", "%25u0041"},
#ifdef _WIN32
        {fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a%uD800b"},
        {fs::path(std::wstring{wchar_t(0xDC00), wchar_t(0xD83D)}), "%uDC00%uD83D"},
        {fs::path(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80"},
#else
        {fs::path(std::string("a\xFF"
                              "b")),
         "a%FFb"},
        {fs::path(std::string("cut-\xC3")), "cut-%C3"},
        {fs::path(std::string("\xED\xA0\x80")), "%ED%A0%80"},
        {fs::path(std::string("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80"},
#endif
    };
    ReleaseSwapJournal journal;
    journal.phase = "moving";
    journal.releaseId = "client-1";
    journal.holding = "replaced-client-2";
    for (const Case& item : cases) {
        journal.previousEntries.push_back(item.name);
    }
    journal.stagedEntries = {journal.previousEntries.rbegin(), journal.previousEntries.rend()};
    journal.previousStateSha256 = sha256Hex("previous state");

    const std::string text = serializeReleaseSwapJournal(journal);
    const json document = json::parse(text);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(document.at("previousEntries").at(index), cases[index].written);
    }
    const ReleaseSwapJournal parsed = parseReleaseSwapJournal(paths_, text);
    EXPECT_EQ(parsed.previousEntries, journal.previousEntries);
    EXPECT_EQ(parsed.stagedEntries, journal.stagedEntries);
    EXPECT_EQ(parsed.previousStateSha256, journal.previousStateSha256);
    EXPECT_EQ(parsed.holding, "replaced-client-2");
}

} // namespace
} // namespace vev::launcher
