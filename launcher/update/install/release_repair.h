#pragma once

// Puts damaged files of the installed release back as they were released, and touches nothing
// else: not the files that are whole, not what the client wrote into the app folder.

#include <string>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/installed_files_check.h"
#include "update/install/release_installation.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

class Logger;

struct ReleaseRepairResult {
    // The record's paths of the entries put back, in record order.
    std::vector<std::string> repaired;
    // Whether the archive was used (the content path was not taken or did not fit).
    bool fromArchive = false;
};

// `manifest` names current.json's release; `damaged` is what a hash check found (folders too).
// The damaged files are built in a staging folder of their own below releasesDir: from the
// release's content where the manifest names and signs it (the index fetched and checked as an
// update does, unless the installed record is that very index: its size and SHA-256 the
// manifest's; each damaged file assembled from the chunks of what is on the disk that still hash
// right and from chunks fetched from the packs, shown as "Downloading update"), else from the
// archive (downloaded and verified as an installation does; only the damaged entries extracted).
// A content path that does not fit logs WARN "content repair of release <id> not used: <why>;
// repairing from the archive", tells options.contentRefused, and the archive is used. Every built
// file is checked by size and SHA-256 against the record's index. Then each damaged entry is put
// in place by one rename (what stands in its way, a file where a folder belongs or a folder where
// a file belongs, goes first), and the files record gets the new states of the repaired entries.
// Throws LauncherCancelled (before the first entry is put in place: the installed client is then
// exactly as it was), RuntimeInstallBusy when a file is held (the entries put in place before it
// stay repaired), and what a download throws (ContentTransferFailed, std::runtime_error).
ReleaseRepairResult repairInstalledFiles(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                         const std::vector<InstalledFileFinding>& damaged,
                                         const ReleaseInstallOptions& options, Logger& log,
                                         ProgressReporter& progress);

} // namespace vev::launcher
