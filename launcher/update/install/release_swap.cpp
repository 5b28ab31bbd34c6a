#include "update/install/release_swap.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/files/file_copy.h"
#include "update/files/file_io.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/install/installed_release_state.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view lockFileName = "release-swap.lock";

ReleaseSwapObserver swapObserver = nullptr;

// Thrown when the observer stops a swap or its undo as a kill would: nothing more is done.
class SwapAbandoned : public std::runtime_error {
public:
    explicit SwapAbandoned(std::string_view step)
        : std::runtime_error("release swap abandoned at " + std::string(step)) {}
};

bool observerStopsAt(std::string_view step) {
    return swapObserver != nullptr && swapObserver(step);
}

void reachedUndoStep(std::string_view step) {
    if (observerStopsAt(step)) {
        throw SwapAbandoned(step);
    }
}

[[noreturn]] void throwMoveFailure(const fs::path& entry, const FileOperationError& error) {
    // The previous client's entries leave runtimeDir here instead of being removed, so the
    // message a held file has always produced stays the one support and the player know.
    const std::string message = std::string(failure_phrases::couldNotRemoveRuntimePath) + " '" +
                                pathToUtf8(entry) + "': " + error.text;
    if (isFileBusy(static_cast<int>(error.code))) {
        throw RuntimeInstallBusy(message);
    }
    throw std::runtime_error(message);
}

// A staged entry that cannot take its place in runtimeDir gets the text of any file of an update
// that cannot be written, so that the player learns which file and what to do.
[[noreturn]] void throwPlaceFailure(const fs::path& target, const FileOperationError& error) {
    const std::string message = describeFileUpdateError(target, static_cast<int>(error.code));
    if (isFileBusy(static_cast<int>(error.code))) {
        throw RuntimeInstallBusy(message);
    }
    throw std::runtime_error(message);
}

// The first entry at or below path that another process holds, so that it could not be moved.
std::optional<std::pair<fs::path, FileOperationError>> findHeldEntry(const fs::path& path) {
    std::optional<std::pair<fs::path, FileOperationError>> found;
    const auto held = [&found](const fs::path& candidate) {
        FileOperationError error = probeEntryForMove(candidate);
        if (error && isFileBusy(static_cast<int>(error.code))) {
            found = std::make_pair(candidate, std::move(error));
        }
        return found.has_value();
    };
    if (held(path) || !isPlainDirectory(path)) {
        return found;
    }
    // Links inside are not followed: what they point at is not moved. A folder that cannot be
    // listed is left to the move, which then reports it.
    try {
        walkTree(path,
                 [&](const TreeEntry& entry) { return held(entry.path) ? WalkStep::stop : WalkStep::goOn; });
    } catch (const fs::filesystem_error&) {
    }
    return found;
}

std::string freeHoldingFolderName(const LauncherPaths& paths) {
    for (int suffix = 1;; ++suffix) {
        std::string name =
            std::string(releaseSwapHoldingPrefix) + (suffix == 1 ? "" : "-" + std::to_string(suffix));
        if (!entryExists(paths.tmpDir / utf8Path(name))) {
            return name;
        }
    }
}

void removeLogged(const fs::path& path, Logger& log) {
    if (const std::error_code error = removeTree(path)) {
        log.warn("could not remove replaced client files '" + pathToUtf8(path) +
                 "': " + fileErrorText(error));
    }
}

// The entries of tmpDir of one kind, sorted.
template <typename Kind> std::vector<fs::path> tmpEntries(const LauncherPaths& paths, Kind isOfKind) {
    std::vector<fs::path> found;
    if (!pathExists(paths.tmpDir)) {
        return found;
    }
    for (const fs::path& entry : topLevelEntries(paths.tmpDir)) {
        std::error_code error;
        if (isOfKind(entry.filename(), fs::symlink_status(entry, error).type())) {
            found.push_back(entry);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

void removeStaleHoldingFolders(const LauncherPaths& paths, Logger& log) {
    // A journal that could not be read may have stood for any of them.
    if (!keptUnreadableReleaseSwapJournals(paths).empty()) {
        return;
    }
    for (const fs::path& folder : releaseSwapHoldingFolders(paths)) {
        removeLogged(folder, log);
    }
}

// Once an installation has committed, nothing an earlier update left is needed any more: the
// holding folders go, and the unreadable journals kept beside them.
void removeSwapLeftovers(const LauncherPaths& paths, Logger& log) {
    for (const fs::path& folder : releaseSwapHoldingFolders(paths)) {
        removeLogged(folder, log);
    }
    for (const fs::path& kept : keptUnreadableReleaseSwapJournals(paths)) {
        std::error_code error;
        fs::remove(kept, error);
        if (error) {
            log.warn("could not remove '" + pathToUtf8(kept) + "': " + fileErrorText(error));
        }
    }
}

// Renames the journal aside for support: it may be all that tells which holding folder holds the
// previous client. A journal that cannot be renamed stays where it is and is met again next time.
void keepUnreadableJournalAside(const LauncherPaths& paths, Logger& log) {
    for (int suffix = 1;; ++suffix) {
        const fs::path kept = paths.tmpDir / utf8Path(std::string(unreadableReleaseSwapJournalName) +
                                                      (suffix == 1 ? "" : "-" + std::to_string(suffix)));
        if (entryExists(kept)) {
            continue;
        }
        if (const FileOperationError error = renameEntry(releaseSwapJournalPath(paths), kept)) {
            log.warn("could not keep the unreadable client update record aside: " + error.text);
        } else {
            log.info("kept the unreadable client update record as '" + pathToUtf8(kept) +
                     "'; replaced client files stay until the next installation");
        }
        return;
    }
}

void warnCleanupLeftForLater(const std::string& releaseId, const std::exception& error, Logger& log) {
    log.warn("release " + releaseId +
             " is installed; cleaning up after it is left for a later start: " + error.what());
}

// A journal that cannot be removed only costs the next start a look: every step it names is
// found done then.
void removeJournal(const LauncherPaths& paths, Logger& log) {
    std::error_code error;
    fs::remove(releaseSwapJournalPath(paths), error);
    if (error) {
        log.warn("could not remove '" + pathToUtf8(releaseSwapJournalPath(paths)) +
                 "': " + fileErrorText(error));
    }
}

// Removes what a committed swap leaves: its staging folder, the holding folders and kept
// journals. The journal goes last, and only when the staging folder and this swap's holding folder
// are gone (a program of the previous client that still runs may keep a file in it), so that a
// later start finishes the rest; true when it went.
bool finishCommittedSwap(const LauncherPaths& paths, const ReleaseSwapJournal& journal, Logger& log) {
    const fs::path staging = releaseSwapStagingFolder(paths, journal);
    removeSwapLeftovers(paths, log);
    if (const std::error_code error = removeTree(staging)) {
        log.warn("could not remove release staging '" + pathToUtf8(staging) + "': " + fileErrorText(error));
    }
    if (entryExists(staging) || entryExists(releaseSwapHoldingFolder(paths, journal))) {
        return false;
    }
    removeJournal(paths, log);
    return !entryExists(releaseSwapJournalPath(paths));
}

void moveBack(const fs::path& source, const fs::path& target) {
    createDirectoryChain(target.parent_path());
    if (const FileOperationError error = moveEntry(source, target)) {
        throw std::runtime_error("could not move '" + pathToUtf8(source) + "' back: " + error.text);
    }
}

bool names(const std::vector<fs::path>& entries, const fs::path& name) {
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}

// Puts the release's entries back into its staging folder and the previous client's back into
// runtimeDir, from wherever the swap, or an earlier undo, stopped. Each step looks where its
// entry lies now and is done only where it is still to do, so the undo may be cut after any
// rename (a kill, a file held for a moment) and run again, from the start's recovery or from the
// swap itself, and it finds nothing to do once everything is back, whatever phase the journal
// still names. Between the two halves the journal is rewritten to say that only the previous
// client is left; a journal that cannot be written then (a full disk) does not stop the undo.
// Throws std::runtime_error; the journal is left to the caller.
void undoReleaseSwap(const LauncherPaths& paths, ReleaseSwapJournal journal, Logger& log) {
    const fs::path& runtime = paths.runtimeDir;
    const fs::path staging = releaseSwapStagingFolder(paths, journal);
    const fs::path holding = releaseSwapHoldingFolder(paths, journal);
    if (journal.phase == "moving") {
        for (auto name = journal.stagedEntries.rbegin(); name != journal.stagedEntries.rend(); ++name) {
            // A name of both releases that has left the holding folder is the previous client's
            // entry, already back in runtimeDir.
            const bool previousBack = names(journal.previousEntries, *name) && !entryExists(holding / *name);
            if (previousBack || entryExists(staging / *name) || !entryExists(runtime / *name)) {
                continue;
            }
            moveBack(runtime / *name, staging / *name);
            reachedUndoStep("undo-unstaged");
        }
        journal.phase = "holding";
        try {
            writeFileAtomically(releaseSwapJournalPath(paths), serializeReleaseSwapJournal(journal));
        } catch (const std::exception& error) {
            log.warn(std::string("could not update the interrupted client update record: ") + error.what());
        }
        reachedUndoStep("undo-holding");
    }
    for (auto name = journal.previousEntries.rbegin(); name != journal.previousEntries.rend(); ++name) {
        if (!entryExists(holding / *name)) {
            continue;
        }
        if (entryExists(runtime / *name)) {
            throw std::runtime_error("'" + pathToUtf8(runtime / *name) + "' is in the way of '" +
                                     pathToUtf8(holding / *name) + "'");
        }
        moveBack(holding / *name, runtime / *name);
        reachedUndoStep("undo-restored");
    }
    std::error_code ignored;
    fs::remove(holding, ignored);
}

} // namespace

fs::path releaseSwapLockPath(const LauncherPaths& paths) {
    return paths.tmpDir / utf8Path(lockFileName);
}

FileLock holdReleaseSwapLock(const LauncherPaths& paths) {
    createDirectoryChain(paths.tmpDir);
    FileOperationError error;
    FileLock lock = FileLock::tryHold(releaseSwapLockPath(paths), error);
    if (!lock.held()) {
        const std::string message =
            describeFileUpdateError(releaseSwapLockPath(paths), static_cast<int>(error.code));
        if (isFileBusy(static_cast<int>(error.code))) {
            throw RuntimeInstallBusy(message);
        }
        throw std::runtime_error(message);
    }
    return lock;
}

ReleaseSwap::ReleaseSwap(const LauncherPaths& paths, std::string releaseId, Logger& log)
    : lock_(holdReleaseSwapLock(paths)), paths_(paths), log_(log) {
    journal_.releaseId = std::move(releaseId);
    journal_.holding = freeHoldingFolderName(paths);
    journal_.previousStateSha256 = currentStateSha256(paths);
    staging_ = releaseSwapStagingFolder(paths, journal_);
    holding_ = releaseSwapHoldingFolder(paths, journal_);
    if (pathExists(paths.runtimeDir)) {
        for (const fs::path& entry : topLevelEntries(paths.runtimeDir)) {
            if (!isReservedRuntimePath(paths, entry)) {
                journal_.previousEntries.push_back(entry.filename());
            }
        }
    }
    for (const fs::path& entry : topLevelEntries(staging_)) {
        const fs::path target = paths.runtimeDir / entry.filename();
        if (isInReservedRuntimePath(paths, target)) {
            // The launcher's own folders and files keep what they hold.
            log.warn("skipped reserved runtime update path: " + pathToUtf8(target));
            continue;
        }
        journal_.stagedEntries.push_back(entry.filename());
    }
}

void ReleaseSwap::reached(std::string_view step) {
    if (observerStopsAt(step)) {
        abandoned_ = true;
        throw SwapAbandoned(step);
    }
}

ReleaseSwap::~ReleaseSwap() {
    // Nothing has moved before the first journal is on the disk.
    if (recorded_ || abandoned_ || !journalWritten_) {
        return;
    }
    try {
        undoReleaseSwap(paths_, journal_, log_);
        removeJournal(paths_, log_);
        log_.info("previous client files restored after the update was stopped");
    } catch (const SwapAbandoned&) {
        // Stopped as a kill would stop it: the journal stays for the next start.
    } catch (const std::exception& error) {
        // The journal stays: the next start tries again before anything else touches the client.
        try {
            log_.warn(std::string("could not restore the previous client files yet: ") + error.what());
        } catch (...) {
        }
    }
}

void ReleaseSwap::writeJournal(std::string_view phase) {
    ReleaseSwapJournal next = journal_;
    next.phase = phase;
    writeFileAtomically(releaseSwapJournalPath(paths_), serializeReleaseSwapJournal(next));
    journal_ = std::move(next);
    journalWritten_ = true;
}

void ReleaseSwap::moveOut() {
    // Before anything moves: a client that holds a file open would otherwise be found only part
    // of the way through, with the entries before it already gone.
    for (const fs::path& name : journal_.previousEntries) {
        if (const auto held = findHeldEntry(paths_.runtimeDir / name)) {
            throwMoveFailure(held->first, held->second);
        }
    }
    // The journal first: a journal that cannot be written (a full disk) then leaves nothing
    // behind, and the undo takes a holding folder that was never made as one with nothing in it.
    writeJournal("holding");
    createDirectoryChain(holding_);
    reached("holding");
    for (const fs::path& name : journal_.previousEntries) {
        const fs::path entry = paths_.runtimeDir / name;
        if (const FileOperationError error = moveEntry(entry, holding_ / name)) {
            throwMoveFailure(entry, error);
        }
        reached("moved-out");
    }
}

void ReleaseSwap::moveIn() {
    writeJournal("moving");
    reached("moving");
    for (const fs::path& name : journal_.stagedEntries) {
        const fs::path target = paths_.runtimeDir / name;
        if (const FileOperationError error = moveEntry(staging_ / name, target)) {
            throwPlaceFailure(target, error);
        }
        reached("moved-in");
    }
}

void ReleaseSwap::record(const ReleaseManifest& manifest) {
    writeInstalledReleaseState(paths_, manifest, paths_.runtimeDir);
    recorded_ = true;
    reached("recorded");
    // From here on the new release stays, whatever happens to this run: what is left is clean-up,
    // and what fails of it is no failure of the installation. The journal stays for what could
    // not be done, and the next start's recovery finishes it (a journal that still says "moving"
    // does as well, since current.json has changed).
    try {
        writeJournal("cleaning");
    } catch (const std::exception& error) {
        warnCleanupLeftForLater(journal_.releaseId, error, log_);
    }
    reached("cleaning");
    try {
        finishCommittedSwap(paths_, journal_, log_);
    } catch (const std::exception& error) {
        warnCleanupLeftForLater(journal_.releaseId, error, log_);
    }
}

void recoverInterruptedReleaseSwap(const LauncherPaths& paths, Logger& log) {
    if (!pathExists(paths.tmpDir)) {
        return;
    }
    // A swap that runs in another session of this user holds it: its journal is no interrupted one.
    const FileLock lock = holdReleaseSwapLock(paths);
    const fs::path journalPath = releaseSwapJournalPath(paths);
    if (!entryExists(journalPath)) {
        removeStaleHoldingFolders(paths, log);
        return;
    }
    ReleaseSwapJournal journal;
    try {
        journal = parseReleaseSwapJournal(paths, readTextFile(journalPath));
    } catch (const std::exception& error) {
        // Nothing can be undone by a record that cannot be read (a power cut can leave one). It is
        // kept, and with it every holding folder, until an installation commits.
        log.warn(std::string("could not read the interrupted client update record: ") + error.what());
        keepUnreadableJournalAside(paths, log);
        return;
    }
    try {
        const bool recorded =
            journal.phase == "cleaning" ||
            (journal.phase == "moving" && currentStateSha256(paths) != journal.previousStateSha256);
        if (recorded) {
            if (finishCommittedSwap(paths, journal, log)) {
                log.info("finished the interrupted update to release " + journal.releaseId);
            }
            return;
        }
        undoReleaseSwap(paths, journal, log);
        removeJournal(paths, log);
        log.info("rolled back the interrupted update to release " + journal.releaseId +
                 "; the previous client files are in place");
    } catch (const SwapAbandoned&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("could not recover the interrupted client update: ") +
                                 error.what());
    }
}

std::vector<fs::path> keptUnreadableReleaseSwapJournals(const LauncherPaths& paths) {
    return tmpEntries(paths, [](const fs::path& name, fs::file_type type) {
        return isUnreadableReleaseSwapJournalName(name) && type == fs::file_type::regular;
    });
}

std::vector<fs::path> releaseSwapHoldingFolders(const LauncherPaths& paths) {
    return tmpEntries(paths, [](const fs::path& name, fs::file_type type) {
        return isReleaseSwapHoldingName(name) && type == fs::file_type::directory;
    });
}

void setReleaseSwapObserver(ReleaseSwapObserver observer) {
    swapObserver = observer;
}

} // namespace vev::launcher
