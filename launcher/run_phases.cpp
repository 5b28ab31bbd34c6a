#include "run_phases.h"

#include <optional>
#include <string>

#include "build_config.h"
#include "diagnostics_report.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "relocation.h"
#include "reports/pending_launcher_failures.h"
#include "single_instance.h"
#include "test_manifest_url.h"
#include "ui/failure_classification.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/manifest/release_manifest.h"
#include "update/self_update/self_update_win32.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

RunEndpoints builtInRunEndpoints() {
    RunEndpoints endpoints;
    endpoints.manifestUrl = builtInManifestUrl();
    endpoints.trustedManifestKeys = trustedManifestKeys();
    endpoints.reportSource = builtInReportSource();
    endpoints.startStagedLauncher = startStagedLauncher;
    endpoints.showMessage = [](std::string_view message, MessageKind kind) {
        showMessageWindow(message, kind);
    };
    return endpoints;
}

namespace {

void logBootstrapFallback(const PhaseRun& run, const std::exception& error) {
    run.log.warn(
        std::string("remote launcher bootstrap unavailable; falling back to local bootstrap copy: ") +
        error.what());
}

// A failure report that the player may cut short by closing the progress window: the report then
// stays pending for the next start, and the failure is still shown.
ReportOutcome reportEndingFailure(const PhaseRun& run, const RunEndpoints& endpoints,
                                  const std::string& message) {
    try {
        return reportLauncherFailure(run.paths, run.binding, run.log, message, endpoints.reportSource,
                                     run.progress)
            .outcome();
    } catch (const LauncherCancelled&) {
        run.log.warn("launcher failure report could not be sent: cancelled by user");
        return {true, false};
    }
}

} // namespace

bool runBootstrapAttempt(const PhaseRun& run, const RunEndpoints& endpoints,
                         const std::function<ReleaseManifest()>& fetchManifest,
                         const std::function<bool(const ReleaseManifest&)>& startNewer) {
    // The copy of this launcher is installed instead whenever the attempt fails.
    std::optional<ReleaseManifest> manifest;
    try {
        manifest = fetchManifest();
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // Not reported from here: the copy installed next fetches the same manifest in this start,
        // and its report of a manifest that fails its checks is the one support gets.
        logBootstrapFallback(run, error);
        return false;
    }
    try {
        return startNewer(*manifest);
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // A package that fails its checks may be an attack on the player, so support hears of it
        // even though the run recovers.
        logBootstrapFallback(run, error);
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, error.what(),
                                         endpoints.reportSource, run.progress);
        return false;
    }
}

bool runLocationPhase(const PhaseRun& run, const RunEndpoints& endpoints) {
    if (run.inStaging) {
        run.log.info(
            "self-update staging launcher will install itself before reopening the canonical launcher");
    }
    if (!run.atCanonical && !run.inStaging) {
        if (openExistingInstallation(run.paths, run.forwardedArguments, run.log, run.progress)) {
            run.closeProgress();
            return true;
        }
        if (runBootstrapAttempt(
                run, endpoints,
                [&] {
                    return fetchReleaseManifest(run.paths, run.log, run.progress, endpoints.manifestUrl,
                                                endpoints.trustedManifestKeys);
                },
                [&](const ReleaseManifest& manifest) {
                    return runLauncherSelfUpdate(run.paths, manifest, run.runningExecutable,
                                                 run.forwardedArguments, run.log, run.progress,
                                                 endpoints.startStagedLauncher);
                })) {
            return true;
        }
    }
    if (run.progress.isCancelRequested()) {
        throw LauncherCancelled();
    }
    if (!run.atCanonical) {
        run.lock = acquireLauncherUpdateLock(run.log, run.progress);
    }
    try {
        if (relocateToCanonicalLocation(run.paths, run.runningExecutable, run.forwardedArguments, run.log)) {
            releaseLauncherUpdateLock(run.lock);
            run.closeProgress();
            return true;
        }
    } catch (...) {
        releaseLauncherUpdateLock(run.lock);
        throw;
    }
    releaseLauncherUpdateLock(run.lock);
    return false;
}

int endPhase(const PhaseRun& run, PhaseGuard guard, const std::exception& error,
             const RunEndpoints& endpoints) {
    const PhaseFailure failure = classifyPhaseFailure(guard, error);
    const std::string message = error.what();
    // Support hears of every failure shown as an error, and of a deferred update only when access
    // was denied (a file merely in use is the player's running game, not a fault).
    std::optional<ReportOutcome> report;
    switch (failure) {
    case PhaseFailure::cancelled:
        run.log.info("launcher update cancelled by user");
        break;
    case PhaseFailure::runtimeInstallBusy:
        run.log.warn("launcher update could not be applied immediately: " + message);
        if (isAccessDeniedText(message) && !isFileLockText(message)) {
            report = reportEndingFailure(run, endpoints, message);
        }
        break;
    case PhaseFailure::anotherLauncherInstance:
        run.log.warn("launcher already active or still finalizing: " + message);
        break;
    case PhaseFailure::failure:
        run.log.error(message);
        report = reportEndingFailure(run, endpoints, message);
        break;
    }
    // A second launcher started while the message is open must not wait for this one.
    releaseLauncherUpdateLock(run.lock);
    run.closeProgress();
    if (const std::optional<GuardMessage> shown =
            guardMessage(failure, message, report, detectUiLanguage())) {
        endpoints.showMessage(shown->text, shown->isError ? MessageKind::error : MessageKind::information);
    }
    return phaseFailureExitCode(failure);
}

// The saved path is logged before the window opens, so it is on record while the message waits. An
// exception from writing the report leaves this function, and neither the message nor the exit
// code 0 follows.
int runDiagnosticsMode(const LauncherPaths& paths, const std::optional<SourceBinding>& binding, Logger& log,
                       const RunEndpoints& endpoints) {
    const std::filesystem::path path = writeDiagnosticsReport(paths, binding, log);
    log.info("launcher diagnostics saved to '" + toUtf8(path.wstring()) + "'");
    endpoints.showMessage(diagnosticsSavedMessage(path, detectUiLanguage()), MessageKind::information);
    return 0;
}

} // namespace vev::launcher
