#include "run_sequence.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "build_config.h"
#include "command_line.h"
#include "desktop_shortcut.h"
#include "diagnostics_report.h"
#include "failure_guards.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "relocation.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_launcher_failures.h"
#include "single_instance.h"
#include "source_binding.h"
#include "test_pause_points.h"
#include "ui/message_window.h"
#include "ui/progress_window.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/file_utils.h"
#include "update/http_transfer.h"
#include "update/release_swap.h"
#include "update/self_update.h"
#include "update/self_update_win32.h"
#include "update_phase.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

LauncherPaths preparedLauncherPaths() {
    LauncherPaths paths = resolveLauncherPaths();
    ensureLauncherDirectories(paths);
    return paths;
}

// The objects a run owns, in the order they come to life; members are destroyed in reverse, so
// the log outlives everything that writes to it. Later phases receive them by reference and keep
// nothing between calls.
//
// Construction and showProgressAndLocate are the setup phase. It runs without a guard: its
// failures (paths, directories, the log's folder) happen before the windows exist, so only the
// entry point's fallback can record them.
struct Run {
    explicit Run(const std::vector<std::wstring>& received)
        : receivedArguments(received), paths(preparedLauncherPaths()), log(paths.logFile) {
        log.info("launcher start");
        log.info("detected ui language: " + detectUiLanguage());
        log.info("entry executable Authenticode policy: " +
                 std::string(BuildConfig::entryAuthenticodePolicy) + " (build configured)");
        runningExecutable = currentExecutablePath();
        binding = resolveSourceBinding(runningExecutable, receivedArguments, log);
        // Before any window exists, so the taskbar groups the windows under this identity.
        setProcessAppUserModelId(binding, log);
        forwardedArguments = receivedArguments;
        forwardedArguments = appendSourceBindingArguments(std::move(forwardedArguments), binding, log);
    }

    // The rest of setup, for a run that updates and starts (not for the diagnostics mode).
    void showProgressAndLocate() {
        progress.emplace();
        progress->setStage(uiText(UiTextId::initializingLauncher), uiText(UiTextId::preparingStartup), 2);
        atCanonical = isSamePath(runningExecutable, paths.launcherExe);
        inStaging = isSelfUpdateStagingPath(paths, runningExecutable);
    }

    const std::vector<std::wstring>& receivedArguments;
    LauncherPaths paths;
    Logger log;
    std::filesystem::path runningExecutable;
    // The partner this launcher works for, if any; every later phase that names a partner gets it.
    std::optional<SourceBinding> binding;
    // What every launcher or client process this run starts receives; the received arguments
    // themselves are never changed.
    std::vector<std::wstring> forwardedArguments;
    // Shown from the end of setup until the run ends; destroying it closes it.
    std::optional<ProgressWindow> progress;
    // Where this launcher runs from: only the installed (canonical) launcher updates and starts
    // the client; a staged self-update installs itself first.
    bool atCanonical = false;
    bool inStaging = false;
    // The launcher update lock while this run works on the installation; empty otherwise.
    UniqueHandle lock;
};

// The location phase: a launcher that does not run from the installed location hands over to the
// installed launcher, to a newer one, or to a copy of itself in the installed location, and its run
// ends there. True when the run ends (with exit code 0); false for the installed launcher.
bool runLocationPhase(Run& run) {
    if (run.inStaging) {
        run.log.info(
            "self-update staging launcher will install itself before reopening the canonical launcher");
    }
    if (!run.atCanonical && !run.inStaging) {
        if (openExistingInstallation(run.paths, run.forwardedArguments, run.log, *run.progress)) {
            run.progress->close();
            return true;
        }
        try {
            const ReleaseManifest manifest = fetchReleaseManifest(run.paths, run.log, *run.progress);
            if (runLauncherSelfUpdate(run.paths, manifest, run.runningExecutable, run.forwardedArguments,
                                      run.log, *run.progress, startStagedLauncher)) {
                return true;
            }
        } catch (const LauncherCancelled&) {
            throw;
        } catch (const std::exception& error) {
            // The copy of this launcher is installed instead. A package or manifest that fails its
            // checks may be an attack on the player, so support hears of it even though the run
            // recovers.
            run.log.warn(
                std::string("remote launcher bootstrap unavailable; falling back to local bootstrap copy: ") +
                error.what());
            sendHighConfidenceSecurityReport(run.paths, run.binding, run.log, error.what());
        }
    }
    if (run.progress->isCancelRequested()) {
        throw LauncherCancelled();
    }
    if (!run.atCanonical) {
        run.lock = acquireLauncherUpdateLock(run.log, *run.progress);
    }
    try {
        if (relocateToCanonicalLocation(run.paths, run.runningExecutable, run.forwardedArguments, run.log)) {
            releaseLauncherUpdateLock(run.lock);
            run.progress->close();
            return true;
        }
    } catch (...) {
        releaseLauncherUpdateLock(run.lock);
        throw;
    }
    releaseLauncherUpdateLock(run.lock);
    return false;
}

// How a phase ends when a failure leaves its guard: the line in the log, the lock let go and the
// window closed before anything else is shown, then the message the player reads.
int endPhase(Run& run, PhaseGuard guard, const std::exception& error) {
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
            report = reportLauncherFailure(run.paths, run.binding, run.log, message).outcome();
        }
        break;
    case PhaseFailure::anotherLauncherInstance:
        run.log.warn("launcher already active or still finalizing: " + message);
        break;
    case PhaseFailure::failure:
        run.log.error(message);
        report = reportLauncherFailure(run.paths, run.binding, run.log, message).outcome();
        break;
    }
    releaseLauncherUpdateLock(run.lock);
    run.progress->close();
    if (const std::optional<GuardMessage> shown =
            guardMessage(failure, message, report, detectUiLanguage())) {
        showMessageWindow(shown->text, shown->isError ? MessageKind::error : MessageKind::information);
    }
    return phaseFailureExitCode(failure);
}

// Writes the diagnostics file and tells the player where it is; nothing is updated or started.
// Its failures leave the run like any other setup failure.
int runDiagnosticsMode(Run& run) {
    const std::filesystem::path path = writeDiagnosticsReport(run.paths, run.binding, run.log);
    run.log.info("launcher diagnostics saved to '" + toUtf8(path.wstring()) + "'");
    showMessageWindow(diagnosticsSavedMessage(path, detectUiLanguage()), MessageKind::information);
    return 0;
}

} // namespace

int runLauncher(const std::vector<std::wstring>& arguments) {
    setReleaseSwapObserver(pauseAtTestPoint);
    Run run(arguments);
    if (hasDiagnosticsSwitch(run.receivedArguments)) {
        return runDiagnosticsMode(run);
    }
    run.showProgressAndLocate();
    try {
        if (runLocationPhase(run)) {
            return 0;
        }
    } catch (const std::exception& error) {
        return endPhase(run, PhaseGuard::location, error);
    }
    try {
        run.lock = acquireLauncherUpdateLock(run.log, *run.progress);
        // First of all under the lock: a client update that a killed launcher left half done is
        // finished or undone before anything reads or starts the client.
        recoverInterruptedReleaseSwap(run.paths, run.log);
        // Under the lock, so that two launchers never send the same pending file.
        uploadPendingLauncherFailures(run.paths, run.binding, run.log);
        uploadPendingCrashReports(run.paths, run.binding, run.log);
        runUpdateAndStartPhase(run.paths, run.log, *run.progress, run.runningExecutable, run.binding,
                               run.forwardedArguments, run.lock);
    } catch (const std::exception& error) {
        return endPhase(run, PhaseGuard::updateAndStart, error);
    }
    return 0;
}

} // namespace vev::launcher
