#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "update/files/file_lock.h"

namespace vev::launcher {

class Logger;
struct ReleaseManifest;

// Where a swap keeps its record between phases: one small JSON file in tmpDir, replaced
// atomically before each phase, and removed when the swap is over.
std::filesystem::path releaseSwapJournalPath(const LauncherPaths& paths);

// The lock file that a swap and a recovery hold, without sharing, for as long as they work on the
// client. The launcher update lock is one per Windows session and the journal one per user, so a
// launcher in a second session of the same user would otherwise take a live swap for one that
// was cut short. Whoever finds it held throws RuntimeInstallBusy with describeFileUpdateError's
// text for it, and the update waits for a later start.
std::filesystem::path releaseSwapLockPath(const LauncherPaths& paths);

// What the journal records about one swap of the client in runtimeDir for a staged release.
struct ReleaseSwapJournal {
    // "holding": the previous client's entries are being moved into the holding folder;
    // "moving": the staged entries are being moved into runtimeDir (then current.json is written);
    // "cleaning": current.json names the new release, only the holding folder is left to remove.
    std::string phase;
    std::string releaseId;
    std::filesystem::path staging;
    std::filesystem::path holding;
    // Top-level names, in runtimeDir, of the previous client and of the new release.
    std::vector<std::string> previousEntries;
    std::vector<std::string> stagedEntries;
    // current.json as it was before the swap; none when there was no such file.
    std::optional<std::string> previousState;
};

std::string serializeReleaseSwapJournal(const ReleaseSwapJournal& journal);
// Throws std::runtime_error "release swap journal is invalid: " + the cause. A journal whose
// folders are not where a swap puts them (staging directly in releasesDir, holding directly in
// tmpDir) or whose names are not plain, unreserved entry names of runtimeDir is refused: the
// recovery moves whatever it names.
ReleaseSwapJournal parseReleaseSwapJournal(const LauncherPaths& paths, std::string_view text);

// Swaps the client in runtimeDir for a staged, checked release by renames on one volume:
// moveOut() moves the previous client's top-level entries (never the launcher's own) into a
// holding folder below tmpDir, moveIn() moves the staged entries into runtimeDir, record() writes
// current.json and then removes the holding folder. Before each phase the journal is written, so
// a launcher that is killed leaves what the next start needs to finish or undo the swap
// (recoverInterruptedReleaseSwap). A swap that is destroyed before record() moves everything back
// as it was; when even that fails, its journal stays for the next start. It holds the swap's lock
// file (releaseSwapLockPath) from its construction, which throws RuntimeInstallBusy when another
// launcher holds it, to its end.
class ReleaseSwap {
public:
    ReleaseSwap(const LauncherPaths& paths, const std::filesystem::path& staging, std::string releaseId,
                Logger& log);
    ~ReleaseSwap();
    ReleaseSwap(const ReleaseSwap&) = delete;
    ReleaseSwap& operator=(const ReleaseSwap&) = delete;

    // Looks for an entry of the previous client that another process holds before anything is
    // moved; then moves them all into the holding folder. A held entry throws RuntimeInstallBusy
    // "could not remove runtime path '<path>': " + the Windows error text, any other failure
    // std::runtime_error with the same text; either way the previous client is back in place.
    void moveOut();
    // Moves the staged entries into runtimeDir; reserved names are skipped with the WARN line
    // "skipped reserved runtime update path: <target>". An entry that cannot be moved throws
    // describeFileUpdateError's text for it: RuntimeInstallBusy when it is held or access was
    // denied, std::runtime_error otherwise.
    void moveIn();
    // Writes current.json for manifest (the point after which the new release stays) and removes
    // the holding folder; one that cannot be removed yet is logged and goes at a later start.
    void record(const ReleaseManifest& manifest);

private:
    void writeJournal(std::string_view phase);
    void reached(std::string_view step);
    void rollBack() noexcept;

    // First, so that it is let go last, after a destructor's undo.
    FileLock lock_;
    const LauncherPaths& paths_;
    Logger& log_;
    ReleaseSwapJournal journal_;
    std::size_t movedOut_ = 0;
    std::size_t movedIn_ = 0;
    bool journalWritten_ = false;
    bool recorded_ = false;
    bool abandoned_ = false;
};

// Run at every start under the launcher update lock, before anything else reads or changes the
// client in runtimeDir: finds the journal of a swap that was cut short and finishes it (when
// current.json already names the new release) or moves the previous client back. Also removes
// holding folders no swap needs any more. Throws std::runtime_error "could not recover the
// interrupted client update: " + cause when the client cannot be put back together; the journal
// then stays for the next start. Works under the swap's lock file: RuntimeInstallBusy when another
// launcher holds it, with nothing touched.
void recoverInterruptedReleaseSwap(const LauncherPaths& paths, Logger& log);

// Called with the name of each step a swap reaches ("holding", "moved-out", "moving", "moved-in",
// "recorded", "cleaning"; a move step once per entry). Returning true stops the swap there as a
// kill would: it throws std::runtime_error and leaves everything, journal included, as it is.
// Tests use that; a development launcher pauses in it. None by default.
using ReleaseSwapObserver = bool (*)(std::string_view step);
void setReleaseSwapObserver(ReleaseSwapObserver observer);

} // namespace vev::launcher
