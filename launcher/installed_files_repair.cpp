#include "installed_files_repair.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "reports/pending_launcher_failures.h"
#include "ui/failure_phrases.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "update/content/installed_content_record.h"
#include "update/content/installed_files_check.h"
#include "update/files/file_io.h"
#include "update/install/release_repair.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

namespace {

// A log line names this many paths at most; support finds the rest by the count.
constexpr std::size_t namedPathsPerLine = 20;

// The progress bar while files are hashed: at a start inside the fast path's span, on demand most
// of the bar (the repair's download and the end take the rest).
constexpr HashCheckProgress atStartShown{20, 60};
constexpr HashCheckProgress fullCheckShown{2, 90};

std::string findingText(const InstalledFileFinding& finding) {
    return finding.path + " (" + std::string(installedFileProblemText(finding.problem)) + ")";
}

std::vector<std::string> pathsOf(const std::vector<InstalledFileFinding>& findings) {
    std::vector<std::string> paths;
    paths.reserve(findings.size());
    for (const InstalledFileFinding& finding : findings) {
        paths.push_back(finding.path);
    }
    return paths;
}

ReleaseInstallOptions repairOptions(const PhaseRun& run, const RunEndpoints& endpoints) {
    ReleaseInstallOptions options;
    options.content.trustedKeys = endpoints.trustedManifestKeys;
    // A content index or chunk that does not match the signed manifest may be an attack on the
    // player, as at an update.
    options.contentRefused = [&run, &endpoints](std::string_view reason) {
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, reason, endpoints.reportSource,
                                         run.progress);
    };
    return options;
}

// A file whose bytes changed while its size stayed may have been altered on purpose: support
// hears of it, once per file found. So does a client program of other bytes at any size, as the
// check of the release's entry program has always told support. Any other missing or truncated
// file is the disk's or the player's doing and only logged.
void reportChangedContent(const PhaseRun& run, const RunEndpoints& endpoints,
                          const std::vector<InstalledFileFinding>& damaged,
                          std::string_view entryExecutable) {
    for (const InstalledFileFinding& finding : damaged) {
        const bool alteredProgram =
            finding.path == entryExecutable && finding.problem == InstalledFileProblem::sizeChanged;
        if (finding.problem == InstalledFileProblem::contentChanged || alteredProgram) {
            sendHighConfidenceSecurityReport(run.paths, run.binding, run.log,
                                             std::string(failure_phrases::installedFileHashMismatch) +
                                                 finding.path,
                                             endpoints.reportSource, run.progress);
        }
    }
}

// Hashes what `only` names (all when none), refreshes the record of files found whole, and logs
// what is damaged.
InstalledFilesHashCheck hashAndSortOut(const PhaseRun& run, std::string_view releaseId,
                                       const std::optional<std::vector<InstalledFileFinding>>& only,
                                       const HashCheckProgress& shown) {
    InstalledFilesHashCheck check =
        hashCheckInstalledFiles(run.paths, releaseId, only, run.progress, shown, run.log);
    if (!check.touched.empty()) {
        run.log.info("installed files whole although their time changed: " +
                     namedList(check.touched, namedPathsPerLine));
        refreshInstalledFileStates(run.paths, check.touched, run.log);
    }
    if (!check.damaged.empty()) {
        run.log.warn("damaged installed files of release " + std::string(releaseId) + ": " +
                     namedList(check.damaged, namedPathsPerLine, findingText));
    }
    return check;
}

} // namespace

void checkInstalledFilesAtStart(const PhaseRun& run, const RunEndpoints& endpoints,
                                const ReleaseManifest& manifest) {
    const std::optional<std::vector<InstalledFileFinding>> changed =
        quickCheckInstalledFiles(run.paths, manifest.releaseId, run.log);
    if (!changed || changed->empty()) {
        return;
    }
    run.log.warn("installed files changed since their installation: " +
                 namedList(*changed, namedPathsPerLine, findingText));
    InstalledFilesHashCheck check;
    try {
        check = hashAndSortOut(run, manifest.releaseId, changed, atStartShown);
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        run.log.warn(std::string("installed files could not be checked: ") + error.what());
        return;
    }
    if (check.damaged.empty()) {
        return;
    }
    reportChangedContent(run, endpoints, check.damaged, manifest.entryExecutable);
    try {
        const ReleaseRepairResult repaired = repairInstalledFiles(
            run.paths, manifest, check.damaged, repairOptions(run, endpoints), run.log, run.progress);
        run.log.info("repaired " + std::to_string(repaired.repaired.size()) + " installed files of release " +
                     manifest.releaseId + (repaired.fromArchive ? " from the archive" : ""));
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const RuntimeInstallBusy&) {
        throw;
    } catch (const std::exception& error) {
        run.log.warn("damaged installed files of release " + manifest.releaseId +
                     " could not be repaired: " + error.what());
    }
}

void warnOfChangedInstalledFiles(const PhaseRun& run, std::string_view releaseId) {
    const std::optional<std::vector<InstalledFileFinding>> changed =
        quickCheckInstalledFiles(run.paths, releaseId, run.log);
    if (changed && !changed->empty()) {
        run.log.warn("installed files changed since their installation, not repaired without the server: " +
                     namedList(*changed, namedPathsPerLine, findingText));
    }
}

FullFileCheckOutcome checkAndRepairAllInstalledFiles(const PhaseRun& run, const RunEndpoints& endpoints,
                                                     const ReleaseManifest* manifest,
                                                     std::string_view releaseId,
                                                     std::string_view entryExecutable) {
    FullFileCheckOutcome outcome;
    outcome.releaseId = releaseId;
    const InstalledFilesHashCheck check = hashAndSortOut(run, releaseId, std::nullopt, fullCheckShown);
    outcome.filesChecked = check.filesChecked;
    outcome.bytesChecked = check.bytesHashed;
    outcome.damaged = pathsOf(check.damaged);
    run.log.info("full check of release " + std::string(releaseId) + ": " +
                 std::to_string(check.filesChecked) + " files, " + std::to_string(check.bytesHashed) +
                 " bytes, " + std::to_string(check.damaged.size()) + " damaged");
    if (check.damaged.empty()) {
        return outcome;
    }
    reportChangedContent(run, endpoints, check.damaged, entryExecutable);
    if (manifest == nullptr) {
        outcome.notRepaired = outcome.damaged;
        return outcome;
    }
    try {
        const ReleaseRepairResult repaired = repairInstalledFiles(
            run.paths, *manifest, check.damaged, repairOptions(run, endpoints), run.log, run.progress);
        run.log.info("repaired " + std::to_string(repaired.repaired.size()) + " installed files of release " +
                     manifest->releaseId + (repaired.fromArchive ? " from the archive" : ""));
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const RuntimeInstallBusy&) {
        throw;
    } catch (const std::exception& error) {
        run.log.warn("damaged installed files of release " + manifest->releaseId +
                     " could not be repaired: " + error.what());
    }
    // Whatever the repair said, the disk decides: the damaged files are hashed once more.
    const InstalledFilesHashCheck after =
        hashCheckInstalledFiles(run.paths, releaseId, check.damaged, run.progress, {90, 99}, run.log);
    outcome.notRepaired = pathsOf(after.damaged);
    for (const std::string& path : outcome.damaged) {
        if (std::find(outcome.notRepaired.begin(), outcome.notRepaired.end(), path) ==
            outcome.notRepaired.end()) {
            outcome.repaired.push_back(path);
        }
    }
    return outcome;
}

} // namespace vev::launcher
