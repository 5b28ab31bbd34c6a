#include "update/install/release_swap.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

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
using nlohmann::json;

constexpr std::string_view journalFileName = "release-swap.json";
constexpr std::string_view lockFileName = "release-swap.lock";
constexpr std::string_view holdingPrefix = "replaced-client";

ReleaseSwapObserver swapObserver = nullptr;

// Thrown when the observer stops a swap as a kill would: nothing is undone.
class SwapAbandoned : public std::runtime_error {
public:
    explicit SwapAbandoned(std::string_view step)
        : std::runtime_error("release swap abandoned at " + std::string(step)) {}
};

FileLock holdSwapLock(const LauncherPaths& paths) {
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

bool isPlainEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

bool isHoldingFolderName(const fs::path& name) {
    return pathToUtf8(name).starts_with(holdingPrefix);
}

std::optional<std::string> currentStateText(const LauncherPaths& paths) {
    if (!entryExists(paths.currentState)) {
        return std::nullopt;
    }
    return readTextFile(paths.currentState);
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

fs::path freeHoldingFolder(const LauncherPaths& paths) {
    for (int suffix = 1;; ++suffix) {
        const fs::path candidate = paths.tmpDir / utf8Path(std::string(holdingPrefix) +
                                                           (suffix == 1 ? "" : "-" + std::to_string(suffix)));
        if (!entryExists(candidate)) {
            return candidate;
        }
    }
}

void removeLogged(const fs::path& path, Logger& log) {
    if (const std::error_code error = removeTree(path)) {
        log.warn("could not remove replaced client files '" + pathToUtf8(path) +
                 "': " + fileErrorText(error));
    }
}

void removeStaleHoldingFolders(const LauncherPaths& paths, Logger& log) {
    if (!pathExists(paths.tmpDir)) {
        return;
    }
    for (const fs::path& entry : topLevelEntries(paths.tmpDir)) {
        std::error_code error;
        if (isHoldingFolderName(entry.filename()) &&
            fs::symlink_status(entry, error).type() == fs::file_type::directory) {
            removeLogged(entry, log);
        }
    }
}

void removeJournal(const LauncherPaths& paths) {
    std::error_code error;
    fs::remove(releaseSwapJournalPath(paths), error);
    if (error) {
        throw std::runtime_error("could not remove '" + pathToUtf8(releaseSwapJournalPath(paths)) +
                                 "': " + fileErrorText(error));
    }
}

// Moves every named entry from one folder into the other where it still lies in the first;
// names already moved (or never moved) are skipped, so a recovery may run any number of times.
void moveBack(const std::vector<std::string>& names, const fs::path& from, const fs::path& to) {
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const fs::path source = from / utf8Path(*name);
        const fs::path target = to / utf8Path(*name);
        if (!entryExists(source)) {
            continue;
        }
        if (entryExists(target)) {
            throw std::runtime_error("'" + pathToUtf8(target) + "' is in the way of '" + pathToUtf8(source) +
                                     "'");
        }
        createDirectoryChain(to);
        if (const FileOperationError error = moveEntry(source, target)) {
            throw std::runtime_error("could not move '" + pathToUtf8(source) + "' back: " + error.text);
        }
    }
}

} // namespace

fs::path releaseSwapJournalPath(const LauncherPaths& paths) {
    return paths.tmpDir / utf8Path(journalFileName);
}

fs::path releaseSwapLockPath(const LauncherPaths& paths) {
    return paths.tmpDir / utf8Path(lockFileName);
}

std::string serializeReleaseSwapJournal(const ReleaseSwapJournal& journal) {
    json document = {{"schemaVersion", 1},
                     {"phase", journal.phase},
                     {"releaseId", journal.releaseId},
                     {"staging", pathUtf8Text(journal.staging)},
                     {"holding", pathUtf8Text(journal.holding)},
                     {"previousEntries", journal.previousEntries},
                     {"stagedEntries", journal.stagedEntries},
                     {"previousState", nullptr}};
    if (journal.previousState) {
        document["previousState"] = *journal.previousState;
    }
    return document.dump(2);
}

ReleaseSwapJournal parseReleaseSwapJournal(const LauncherPaths& paths, std::string_view text) {
    ReleaseSwapJournal journal;
    try {
        const json document = json::parse(text);
        if (document.at("schemaVersion").get<int>() != 1) {
            throw std::runtime_error("unsupported schemaVersion");
        }
        journal.phase = document.at("phase").get<std::string>();
        journal.releaseId = document.at("releaseId").get<std::string>();
        journal.staging = utf8Path(document.at("staging").get<std::string>());
        journal.holding = utf8Path(document.at("holding").get<std::string>());
        journal.previousEntries = document.at("previousEntries").get<std::vector<std::string>>();
        journal.stagedEntries = document.at("stagedEntries").get<std::vector<std::string>>();
        if (!document.at("previousState").is_null()) {
            journal.previousState = document.at("previousState").get<std::string>();
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("release swap journal is invalid: ") + error.what());
    }
    const auto refuse = [](const std::string& why) {
        throw std::runtime_error("release swap journal is invalid: " + why);
    };
    if (journal.phase != "holding" && journal.phase != "moving" && journal.phase != "cleaning") {
        refuse("unknown phase '" + journal.phase + "'");
    }
    if (!isSamePath(journal.staging.parent_path(), paths.releasesDir) || !journal.staging.has_filename()) {
        refuse("staging '" + pathToUtf8(journal.staging) + "' is not a folder of the staging area");
    }
    if (!isSamePath(journal.holding.parent_path(), paths.tmpDir) ||
        !isHoldingFolderName(journal.holding.filename())) {
        refuse("holding '" + pathToUtf8(journal.holding) + "' is not a holding folder");
    }
    for (const std::vector<std::string>* names : {&journal.previousEntries, &journal.stagedEntries}) {
        for (const std::string& name : *names) {
            if (!isPlainEntryName(name) || isReservedRuntimePath(paths, paths.runtimeDir / utf8Path(name))) {
                refuse("'" + name + "' is not an entry of the client");
            }
        }
    }
    return journal;
}

ReleaseSwap::ReleaseSwap(const LauncherPaths& paths, const fs::path& staging, std::string releaseId,
                         Logger& log)
    : lock_(holdSwapLock(paths)), paths_(paths), log_(log) {
    journal_.releaseId = std::move(releaseId);
    journal_.staging = staging;
    journal_.holding = freeHoldingFolder(paths);
    journal_.previousState = currentStateText(paths);
    if (pathExists(paths.runtimeDir)) {
        for (const fs::path& entry : topLevelEntries(paths.runtimeDir)) {
            if (!isReservedRuntimePath(paths, entry)) {
                journal_.previousEntries.push_back(pathUtf8Text(entry.filename()));
            }
        }
    }
    for (const fs::path& entry : topLevelEntries(staging)) {
        const fs::path target = paths.runtimeDir / entry.filename();
        if (isInReservedRuntimePath(paths, target)) {
            // The launcher's own folders and files keep what they hold.
            log.warn("skipped reserved runtime update path: " + pathToUtf8(target));
            continue;
        }
        journal_.stagedEntries.push_back(pathUtf8Text(entry.filename()));
    }
}

void ReleaseSwap::reached(std::string_view step) {
    if (swapObserver != nullptr && swapObserver(step)) {
        abandoned_ = true;
        throw SwapAbandoned(step);
    }
}

ReleaseSwap::~ReleaseSwap() {
    if (!recorded_ && !abandoned_ && (journalWritten_ || movedOut_ > 0)) {
        rollBack();
    }
}

void ReleaseSwap::writeJournal(std::string_view phase) {
    journal_.phase = phase;
    writeFileAtomically(releaseSwapJournalPath(paths_), serializeReleaseSwapJournal(journal_));
    journalWritten_ = true;
}

void ReleaseSwap::moveOut() {
    // Before anything moves: a client that holds a file open would otherwise be found only part
    // of the way through, with the entries before it already gone.
    for (const std::string& name : journal_.previousEntries) {
        if (const auto held = findHeldEntry(paths_.runtimeDir / utf8Path(name))) {
            throwMoveFailure(held->first, held->second);
        }
    }
    createDirectoryChain(journal_.holding);
    writeJournal("holding");
    reached("holding");
    for (const std::string& name : journal_.previousEntries) {
        const fs::path entry = paths_.runtimeDir / utf8Path(name);
        if (const FileOperationError error = moveEntry(entry, journal_.holding / utf8Path(name))) {
            throwMoveFailure(entry, error);
        }
        ++movedOut_;
        reached("moved-out");
    }
}

void ReleaseSwap::moveIn() {
    writeJournal("moving");
    reached("moving");
    for (const std::string& name : journal_.stagedEntries) {
        const fs::path target = paths_.runtimeDir / utf8Path(name);
        if (const FileOperationError error = moveEntry(journal_.staging / utf8Path(name), target)) {
            throwPlaceFailure(target, error);
        }
        ++movedIn_;
        reached("moved-in");
    }
}

void ReleaseSwap::record(const ReleaseManifest& manifest) {
    writeInstalledReleaseState(paths_, manifest, paths_.runtimeDir);
    recorded_ = true;
    reached("recorded");
    writeJournal("cleaning");
    reached("cleaning");
    // A program of the previous client that still runs keeps its file; the folder then goes at a
    // later start.
    removeLogged(journal_.holding, log_);
    removeJournal(paths_);
}

void ReleaseSwap::rollBack() noexcept {
    try {
        for (std::size_t index = movedIn_; index > 0; --index) {
            const std::string& name = journal_.stagedEntries[index - 1];
            if (const FileOperationError error =
                    moveEntry(paths_.runtimeDir / utf8Path(name), journal_.staging / utf8Path(name))) {
                throw std::runtime_error("could not move '" + name +
                                         "' back to the staging folder: " + error.text);
            }
        }
        movedIn_ = 0;
        // From here on the journal must not send a recovery after the staged entries again.
        if (journalWritten_) {
            writeJournal("holding");
        }
        for (std::size_t index = movedOut_; index > 0; --index) {
            const std::string& name = journal_.previousEntries[index - 1];
            if (const FileOperationError error =
                    moveEntry(journal_.holding / utf8Path(name), paths_.runtimeDir / utf8Path(name))) {
                throw std::runtime_error("could not move '" + name + "' back: " + error.text);
            }
            movedOut_ = index - 1;
        }
        std::error_code ignored;
        fs::remove(journal_.holding, ignored);
        removeJournal(paths_);
        log_.info("previous client files restored after the update was stopped");
    } catch (const std::exception& error) {
        // The journal stays: the next start tries again before anything else touches the client.
        try {
            log_.warn(std::string("could not restore the previous client files yet: ") + error.what());
        } catch (...) {
        }
    }
}

void recoverInterruptedReleaseSwap(const LauncherPaths& paths, Logger& log) {
    if (!pathExists(paths.tmpDir)) {
        return;
    }
    // A swap that runs in another session of this user holds it: its journal is no interrupted one.
    const FileLock lock = holdSwapLock(paths);
    const fs::path journalPath = releaseSwapJournalPath(paths);
    if (!entryExists(journalPath)) {
        removeStaleHoldingFolders(paths, log);
        return;
    }
    ReleaseSwapJournal journal;
    try {
        journal = parseReleaseSwapJournal(paths, readTextFile(journalPath));
    } catch (const std::exception& error) {
        // Nothing can be undone by a record that cannot be read; the holding folders stay until
        // a start that finds no journal.
        log.warn(std::string("could not read the interrupted client update record: ") + error.what());
        removeJournal(paths);
        return;
    }
    try {
        const bool recorded = journal.phase == "cleaning" ||
                              (journal.phase == "moving" && currentStateText(paths) != journal.previousState);
        if (recorded) {
            removeLogged(journal.holding, log);
            removeLogged(journal.staging, log);
            removeJournal(paths);
            log.info("finished the interrupted update to release " + journal.releaseId);
            return;
        }
        if (journal.phase == "moving") {
            moveBack(journal.stagedEntries, paths.runtimeDir, journal.staging);
        }
        moveBack(journal.previousEntries, journal.holding, paths.runtimeDir);
        std::error_code ignored;
        fs::remove(journal.holding, ignored);
        removeJournal(paths);
        log.info("rolled back the interrupted update to release " + journal.releaseId +
                 "; the previous client files are in place");
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("could not recover the interrupted client update: ") +
                                 error.what());
    }
}

void setReleaseSwapObserver(ReleaseSwapObserver observer) {
    swapObserver = observer;
}

} // namespace vev::launcher
