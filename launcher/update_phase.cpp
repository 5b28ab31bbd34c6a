#include "update_phase.h"

#include <exception>
#include <stdexcept>

#include "client/client_launch.h"
#include "command_line.h"
#include "desktop_shortcut.h"
#include "installed_files_repair.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "reports/pending_launcher_failures.h"
#include "single_instance.h"
#include "ui/failure_phrases.h"
#include "ui/progress_reporter.h"
#include "ui/ui_language.h"
#include "update/content/installed_content_record.h"
#include "update/install/installed_release_state.h"
#include "update/install/release_content_validation.h"
#include "update/install/release_installation.h"
#include "update/manifest/release_manifest.h"
#include "update/self_update/self_update.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

namespace {

// The run and the world it reaches, together for the steps below.
struct PhaseInputs {
    const PhaseRun& run;
    const RunEndpoints& endpoints;
};

// A client that ends while it is watched reaches support like any failure of the launcher; the
// run itself still ends normally (the player sees the game fail, not the launcher).
void reportClientStartupFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                Logger& log, const std::string& message, const ReportSource& source,
                                const ProgressReporter& progress) {
    try {
        reportLauncherFailure(paths, binding, log, message, source, progress);
    } catch (const std::exception& error) {
        log.warn(std::string("launcher failure report could not be sent: ") + error.what());
    }
}

// The last steps of every path that starts a client: the shortcut points at the launcher that is
// about to start it, the window goes before the client appears (the player never sees both), and
// the lock is let go once the client runs, so another launcher may go on.
void startClient(const PhaseInputs& in, const InstalledReleaseState& release, UiTextId title,
                 UiTextId detail = UiTextId::startingGame) {
    const PhaseRun& run = in.run;
    if (in.endpoints.desktop) {
        ensureDesktopShortcut(run.paths, run.binding, *in.endpoints.desktop, run.log);
    } else {
        ensureDesktopShortcut(run.paths, run.binding, run.log);
    }
    run.progress.setStage(uiText(title), uiText(detail), 100);
    run.closeProgress();
    startClientRelease(run.paths, run.binding, release, withoutRepairSwitch(run.forwardedArguments), run.log,
                       [&source = in.endpoints.reportSource, &progress = run.progress](
                           const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                           Logger& log, const std::string& message) {
                           reportClientStartupFailure(paths, binding, log, message, source, progress);
                       });
    releaseLauncherUpdateLock(run.lock);
}

// True when a newer launcher was staged and started: this run then ends. A failed attempt only
// costs the update of the launcher; the client is still brought up to date.
bool startNewerLauncher(const PhaseInputs& in, const ReleaseManifest& manifest) {
    const PhaseRun& run = in.run;
    try {
        if (runLauncherSelfUpdate(run.paths, manifest, run.runningExecutable, run.forwardedArguments, run.log,
                                  run.progress, in.endpoints.startStagedLauncher)) {
            run.closeProgress();
            releaseLauncherUpdateLock(run.lock);
            return true;
        }
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // A package that does not match the signed manifest lands here too: support hears of
        // those (and only those) even though the run goes on.
        run.log.warn(std::string("launcher self-update failed; continuing with current launcher: ") +
                     error.what());
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, error.what(),
                                         in.endpoints.reportSource, run.progress);
    }
    return false;
}

void startWithoutUpdating(const PhaseInputs& in, const std::optional<InstalledReleaseState>& installed,
                          const std::string& fetchError) {
    const PhaseRun& run = in.run;
    if (installed && isInstalledReleaseUsable(run.paths, *installed)) {
        run.log.warn("launching current release without applying updates");
        // A manifest that was received but not trusted (a bad signature, another channel, a
        // replayed older one) may be an attack on the player: support hears of it although the
        // player plays on. Without an installed release, the failure report says it instead.
        if (!fetchError.empty()) {
            sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, fetchError,
                                             in.endpoints.reportSource, run.progress);
        }
        // The download cache stays: a verified archive kept by an update that had to wait (a held
        // client file, a killed launcher), or the part of a download that stopped, is what the next
        // start that reaches the server installs or resumes; offline nothing tells whether it still
        // fits the next manifest.
        // Only the quick look at the installed files: without a manifest nothing can be repaired,
        // and a player offline should still be able to play; support reads what changed in the log.
        warnOfChangedInstalledFiles(run, installed->releaseId);
        startClient(in, *installed, UiTextId::noUpdateAvailable, UiTextId::offlineStartingGame);
        return;
    }
    std::string message = "no valid installed release is available and the launcher " +
                          std::string(failure_phrases::couldNotFetchManifest);
    if (!fetchError.empty()) {
        message += " (" + fetchError + ")";
    }
    throw std::runtime_error(message);
}

// True when the installed release was started; false sends the caller to a reinstallation.
bool startInstalledRelease(const PhaseInputs& in, const ReleaseManifest& manifest,
                           const InstalledReleaseState& installed) {
    const PhaseRun& run = in.run;
    try {
        run.progress.setActivity(uiText(UiTextId::fastPathCheckingInstallation),
                                 uiText(UiTextId::fastPathCheckingFiles), 20, 60);
        checkInstalledFilesAtStart(run, in.endpoints, manifest);
        verifyReleaseDirectory(manifest, utf8Path(installed.installDir), run.log);
        run.log.info("release already installed; launching without redownload");
        cleanDownloadCache(run.paths, run.log, std::nullopt);
        startClient(in, installed, UiTextId::completed);
        return true;
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const RuntimeInstallBusy&) {
        throw;
    } catch (const std::exception& error) {
        // Also a client that would not start: a fresh installation is the repair for both.
        run.log.warn(std::string("installed release validation failed; reinstalling from archive: ") +
                     error.what());
        // Installed files that no longer match the signed manifest may have been tampered with.
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, error.what(),
                                         in.endpoints.reportSource, run.progress);
        return false;
    }
}

InstalledReleaseState installManifestRelease(const PhaseInputs& in, const ReleaseManifest& manifest) {
    const PhaseRun& run = in.run;
    run.progress.setStage(uiText(UiTextId::updateRequired), uiText(UiTextId::installingUpdate), 19);
    // The installation records the release in current.json itself: that write is the point from
    // which the new client stays, whatever happens to this run.
    ReleaseInstallOptions options;
    options.content.trustedKeys = in.endpoints.trustedManifestKeys;
    // A content index or chunk that does not match what the signed manifest names may be an attack
    // on the player, as a bad archive may: support hears of it although the archive is installed.
    options.contentRefused = [&in](std::string_view reason) {
        sendHighConfidenceSecurityReport(in.run.paths, in.run.binding, in.run.log, reason,
                                         in.endpoints.reportSource, in.run.progress);
    };
    const std::filesystem::path installDir =
        installRelease(run.paths, manifest, run.log, run.progress, options);
    return installedReleaseStateFor(manifest, installDir, systemUtcTime());
}

void installAndStart(const PhaseInputs& in, const ReleaseManifest& manifest) {
    startClient(in, installManifestRelease(in, manifest), UiTextId::completed);
}

// The manifest, or none with the reason it could not be had (logged).
std::optional<ReleaseManifest> fetchManifestFor(const PhaseInputs& in, std::string& fetchError) {
    try {
        return fetchReleaseManifest(in.run.paths, in.run.log, in.run.progress, in.endpoints.manifestUrl,
                                    in.endpoints.trustedManifestKeys);
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        in.run.log.warn(std::string("manifest fetch failed: ") + error.what());
        fetchError = error.what();
    }
    return std::nullopt;
}

} // namespace

void runUpdateAndStartPhase(const PhaseRun& run, const RunEndpoints& endpoints) {
    const PhaseInputs in{run, endpoints};
    const std::optional<InstalledReleaseState> installed = readInstalledReleaseState(run.paths, run.log);

    std::string fetchError;
    const std::optional<ReleaseManifest> manifest = fetchManifestFor(in, fetchError);
    if (!manifest) {
        startWithoutUpdating(in, installed, fetchError);
        return;
    }

    if (startNewerLauncher(in, *manifest)) {
        return;
    }

    // Byte for byte: a release id that differs only in letter case is another release.
    if (installed && isInstalledReleaseUsable(run.paths, *installed) &&
        installed->releaseId == manifest->releaseId && startInstalledRelease(in, *manifest, *installed)) {
        return;
    }
    installAndStart(in, *manifest);
}

int runRepairPhase(const PhaseRun& run, const RunEndpoints& endpoints) {
    const PhaseInputs in{run, endpoints};
    std::optional<InstalledReleaseState> installed = readInstalledReleaseState(run.paths, run.log);
    if (installed && !isInstalledReleaseUsable(run.paths, *installed)) {
        installed.reset();
    }
    std::string fetchError;
    const std::optional<ReleaseManifest> manifest = fetchManifestFor(in, fetchError);
    if (manifest) {
        if (startNewerLauncher(in, *manifest)) {
            return 0;
        }
        // Another release than the installed one: the repair is its installation, then the check.
        if (!installed || installed->releaseId != manifest->releaseId) {
            installed = installManifestRelease(in, *manifest);
        } else if (!readInstalledContentRecord(run.paths, installed->releaseId, run.log)) {
            // Installed by a launcher that kept no record of the files, or the record is damaged:
            // there is nothing to check the files against, so the release is installed again (the
            // files on the disk still serve as chunks), and that installation writes the record.
            run.log.warn("no record of the installed files of release " + installed->releaseId +
                         " to check them against; installing the release again");
            installed = installManifestRelease(in, *manifest);
        }
    } else if (!installed) {
        throw std::runtime_error("no valid installed release is available and the launcher " +
                                 std::string(failure_phrases::couldNotFetchManifest) +
                                 (fetchError.empty() ? std::string() : " (" + fetchError + ")"));
    } else if (!fetchError.empty()) {
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, fetchError, endpoints.reportSource,
                                         run.progress);
    }

    const FullFileCheckOutcome outcome = checkAndRepairAllInstalledFiles(
        run, endpoints, manifest ? &*manifest : nullptr, installed->releaseId, installed->entryExecutable);
    recordFullFileCheck(run.paths, outcome, systemUtcTime(), run.log);
    run.progress.setStage(uiText(UiTextId::completed), "", 100);
    releaseLauncherUpdateLock(run.lock);
    run.closeProgress();
    endpoints.showMessage(fullFileCheckMessage(outcome, detectUiLanguage()),
                          outcome.notRepaired.empty() ? MessageKind::information : MessageKind::error);
    return outcome.notRepaired.empty() ? 0 : 1;
}

} // namespace vev::launcher
