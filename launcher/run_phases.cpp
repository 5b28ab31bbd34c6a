#include "run_phases.h"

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

bool runBootstrapAttempt(const PhaseRun& run, const RunEndpoints& endpoints,
                         const std::function<bool()>& attempt) {
    try {
        return attempt();
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The copy of this launcher is installed instead. A package or manifest that fails its
        // checks may be an attack on the player, so support hears of it even though the run
        // recovers.
        run.log.warn(
            std::string("remote launcher bootstrap unavailable; falling back to local bootstrap copy: ") +
            error.what());
        sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, error.what(),
                                         endpoints.reportSource);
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
        if (runBootstrapAttempt(run, endpoints, [&] {
                const ReleaseManifest manifest = fetchReleaseManifest(
                    run.paths, run.log, run.progress, endpoints.manifestUrl, endpoints.trustedManifestKeys);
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
            report = reportLauncherFailure(run.paths, run.binding, run.log, message, endpoints.reportSource)
                         .outcome();
        }
        break;
    case PhaseFailure::anotherLauncherInstance:
        run.log.warn("launcher already active or still finalizing: " + message);
        break;
    case PhaseFailure::failure:
        run.log.error(message);
        report =
            reportLauncherFailure(run.paths, run.binding, run.log, message, endpoints.reportSource).outcome();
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

int runDiagnosticsMode(const LauncherPaths& paths, const std::optional<SourceBinding>& binding, Logger& log,
                       const RunEndpoints& endpoints) {
    const std::filesystem::path path = writeDiagnosticsReport(paths, binding, log);
    log.info("launcher diagnostics saved to '" + toUtf8(path.wstring()) + "'");
    endpoints.showMessage(diagnosticsSavedMessage(path, detectUiLanguage()), MessageKind::information);
    return 0;
}

} // namespace vev::launcher
