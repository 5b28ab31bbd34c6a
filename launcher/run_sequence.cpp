#include "run_sequence.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "build_config.h"
#include "command_line.h"
#include "desktop_shortcut.h"
#include "failure_guards.h"
#include "launcher_image.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "relocation.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_launcher_failures.h"
#include "run_phases.h"
#include "single_instance.h"
#include "source_binding.h"
#include "test_manifest_url.h"
#include "test_pause_points.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"
#include "update/files/path_comparison.h"
#include "update/install/release_swap.h"
#include "update/self_update/self_update.h"
#include "update/transfer/proxy_route.h"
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
        // Once per start, before the first request: every request takes the proxy the player set.
        // Windows' lookup for the update server, when the settings ask for one, runs meanwhile.
        useSystemProxySettings(log);
        prepareProxyFor(builtInManifestUrl());
        runningExecutable = currentExecutablePath();
        // Read once here for the binding slot, the self-update check and the reports' hash.
        rememberRunningLauncherImage(runningExecutable);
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

} // namespace

int runLauncher(const std::vector<std::wstring>& arguments) {
    setReleaseSwapObserver(pauseAtTestPoint);
    Run run(arguments);
    const RunEndpoints endpoints = builtInRunEndpoints();
    if (hasDiagnosticsSwitch(run.receivedArguments)) {
        return runDiagnosticsMode(run.paths, run.binding, run.log, endpoints);
    }
    // The full check and repair goes the same way as an update up to the client's start, which it
    // never reaches: whoever starts it from outside the installation gets the installed launcher
    // doing it, and a newer launcher carries it on.
    const bool repairing = hasRepairSwitch(run.receivedArguments);
    if (repairing) {
        run.log.info("full check and repair of the installed files requested");
    }
    run.showProgressAndLocate();
    const PhaseRun phase{run.paths,
                         run.log,
                         *run.progress,
                         [&run] { run.progress->close(); },
                         run.runningExecutable,
                         run.binding,
                         run.forwardedArguments,
                         run.lock,
                         run.atCanonical,
                         run.inStaging};
    try {
        if (runLocationPhase(phase, endpoints)) {
            return 0;
        }
    } catch (const std::exception& error) {
        return endPhase(phase, PhaseGuard::location, error, endpoints);
    }
    try {
        run.lock = acquireLauncherUpdateLock(run.log, *run.progress);
        // First of all under the lock: a client update that a killed launcher left half done is
        // finished or undone before anything reads or starts the client.
        recoverInterruptedReleaseSwap(run.paths, run.log);
        // Likewise a copy of a new launcher that a killed relocation left beside this one.
        removeInterruptedLauncherReplacement(run.paths, run.log);
        // Under the lock, so that two launchers never send the same pending file.
        uploadPendingReports(run.paths, run.binding, run.log, endpoints.reportSource, *run.progress);
        if (repairing) {
            return runRepairPhase(phase, endpoints);
        }
        runUpdateAndStartPhase(phase, endpoints);
    } catch (const std::exception& error) {
        const int exitCode = endPhase(phase, PhaseGuard::updateAndStart, error, endpoints);
        // A repair that ended early (cancelled, deferred by a held file, failed) has not shown
        // every file whole, whatever an update's ending would answer.
        return repairing ? 1 : exitCode;
    }
    return 0;
}

} // namespace vev::launcher
