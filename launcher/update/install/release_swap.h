#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "update/files/file_lock.h"
#include "update/install/release_swap_journal.h"

namespace vev::launcher {

class Logger;
struct ReleaseManifest;

// The lock file that a swap and a recovery hold, without sharing, for as long as they work on the
// client. The launcher update lock is one per Windows session and the journal one per user, so a
// launcher in a second session of the same user would otherwise take a live swap for one that
// was cut short. Whoever finds it held throws RuntimeInstallBusy with describeFileUpdateError's
// text for it, and the update waits for a later start.
std::filesystem::path releaseSwapLockPath(const LauncherPaths& paths);
// Holds that lock file, as a swap does: anything else that changes the client in place (a repair)
// takes it too. Throws RuntimeInstallBusy (held) or std::runtime_error with that text.
FileLock holdReleaseSwapLock(const LauncherPaths& paths);

// Swaps the client in runtimeDir for a staged, checked release by renames on one volume:
// moveOut() moves the previous client's top-level entries (never the launcher's own) into a
// holding folder below tmpDir, moveIn() moves the staged entries into runtimeDir, record() writes
// current.json and then removes the holding folder. Before each phase the journal is written, so
// a launcher that is killed leaves what the next start needs to finish or undo the swap
// (recoverInterruptedReleaseSwap). A swap that is destroyed before record() moves everything back
// as it was, by the same undo as the next start's, even when its journal can no longer be written;
// when the undo itself cannot finish, the journal stays for the next start. It holds the swap's
// lock file (releaseSwapLockPath) from its construction, which throws RuntimeInstallBusy when
// another launcher holds it, to its end.
class ReleaseSwap {
public:
    // The staged release lies in releasesDir \ releaseId.
    ReleaseSwap(const LauncherPaths& paths, std::string releaseId, Logger& log);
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
    // Writes current.json for manifest: the point after which the new release stays. Then removes
    // the staging folder, the holding folder and the journal; nothing that fails after current.json
    // is written throws (it is logged at WARN, and the journal stays for the next start's recovery
    // to finish the rest).
    void record(const ReleaseManifest& manifest);

private:
    void writeJournal(std::string_view phase);
    void reached(std::string_view step);

    // First, so that it is let go last, after a destructor's undo.
    FileLock lock_;
    const LauncherPaths& paths_;
    Logger& log_;
    // As last written to the disk.
    ReleaseSwapJournal journal_;
    std::filesystem::path staging_;
    std::filesystem::path holding_;
    bool journalWritten_ = false;
    bool recorded_ = false;
    bool abandoned_ = false;
};

// Run at every start under the launcher update lock, before anything else reads or changes the
// client in runtimeDir: finds the journal of a swap that was cut short and finishes it (when
// current.json already names the new release) or moves the previous client back. The undo may
// itself be cut short anywhere (a kill, a file held for a moment); the next start goes on from
// there. A journal that cannot be read is kept aside (see keptUnreadableReleaseSwapJournals);
// without one, holding folders no swap needs any more are removed. Throws std::runtime_error "could not
// recover the interrupted client update: " + cause when the client cannot be put back together;
// the journal then stays for the next start. Works under the swap's lock file: RuntimeInstallBusy
// when another launcher holds it, with nothing touched.
void recoverInterruptedReleaseSwap(const LauncherPaths& paths, Logger& log);

// What interrupted updates have left in tmpDir for support to look at: journals kept aside
// because they could not be read, and holding folders with a previous client's files. While a
// kept journal is there no holding folder is removed (one of them may hold the only copy of the
// previous client); the next installation that commits removes them all. Sorted; never throws for
// a single entry.
std::vector<std::filesystem::path> keptUnreadableReleaseSwapJournals(const LauncherPaths& paths);
std::vector<std::filesystem::path> releaseSwapHoldingFolders(const LauncherPaths& paths);

// Called with the name of each step a swap reaches ("holding", "moved-out", "moving", "moved-in",
// "recorded", "cleaning"; a move step once per entry) and each step of its undo ("undo-unstaged"
// once per release entry moved back to staging, "undo-holding" once the journal says only the
// previous client is left, "undo-restored" once per entry of the previous client put back). Returning true
// stops the swap there as a kill would: it throws std::runtime_error and leaves everything, journal included,
// as it is. Tests use that; a development launcher pauses in it. None by default.
using ReleaseSwapObserver = bool (*)(std::string_view step);
void setReleaseSwapObserver(ReleaseSwapObserver observer);

} // namespace vev::launcher
