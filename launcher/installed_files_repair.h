#pragma once

// What a run does about installed game files that are no longer as their installation left them
// (update/content/installed_files_check.h): at a start with the release current, the quick check,
// then a hash check of what it names and the repair of what is damaged before the client starts;
// offline, a warning; on demand (the repair switch), the full check and repair, its outcome for the
// player and the record the diagnostics file shows.

#include <string_view>

#include "file_check_record.h"
#include "run_phases.h"

namespace vev::launcher {

struct ReleaseManifest;

// At a start whose release is the manifest's: the quick check, and for what it names a hash check
// (shown as "Verifying files"); whole files whose time was touched get their record refreshed;
// files with other bytes at the same size go to support as a security signal ("installed file
// hash mismatch: " + path); damaged files are repaired from the release. Throws LauncherCancelled
// and RuntimeInstallBusy (a held file defers it as it defers an update); any other failure of the
// repair logs WARN and the start goes on (the entry check that follows decides what then).
void checkInstalledFilesAtStart(const PhaseRun& run, const RunEndpoints& endpoints,
                                const ReleaseManifest& manifest);

// At a start without the server: the quick check only, and a WARN line naming what changed.
void warnOfChangedInstalledFiles(const PhaseRun& run, std::string_view releaseId);

// The full check of current.json's release `releaseId`, and the repair of what differs when a
// manifest of that release is at hand (none: offline, nothing is repaired); `entryExecutable` is
// the release's client program (current.json's). Throws
// LauncherCancelled (nothing changed), RuntimeInstallBusy, and std::runtime_error "installed
// content record error: ..." when there is no usable record to check against.
FullFileCheckOutcome checkAndRepairAllInstalledFiles(const PhaseRun& run, const RunEndpoints& endpoints,
                                                     const ReleaseManifest* manifest,
                                                     std::string_view releaseId,
                                                     std::string_view entryExecutable);

} // namespace vev::launcher
