#include "run_sequence.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "build_config.h"
#include "failure_guards.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "source_binding.h"
#include "ui/message_window.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"
#include "update_phase.h"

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
// Construction is the setup phase. It runs without a guard: its failures (paths, directories, the
// log's folder) happen before the windows exist, so only the entry point's fallback can record them.
struct Run {
    explicit Run(const std::vector<std::wstring>& received)
        : receivedArguments(received), paths(preparedLauncherPaths()), log(paths.logFile) {
        log.info("launcher start");
        log.info("detected ui language: " + detectUiLanguage());
        log.info("entry executable Authenticode policy: " + std::string(BuildConfig::entryAuthenticodePolicy) +
                 " (build configured)");
        runningExecutable = currentExecutablePath();
        binding = resolveSourceBinding(runningExecutable, receivedArguments, log);
        forwardedArguments = receivedArguments;
        forwardedArguments = appendSourceBindingArguments(std::move(forwardedArguments), binding, log);
        progress.emplace();
        progress->setStage(uiText(UiTextId::initializingLauncher), uiText(UiTextId::preparingStartup), 2);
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
};

// How the update-and-start phase ends when a failure leaves it: the line in the log, the window
// closed before anything else is shown, then the message the player reads.
int endUpdateAndStartPhase(Run& run, const std::exception& error) {
    const PhaseFailure failure = classifyPhaseFailure(PhaseGuard::updateAndStart, error);
    const std::string message = error.what();
    switch (failure) {
    case PhaseFailure::cancelled:
        run.log.info("launcher update cancelled by user");
        break;
    case PhaseFailure::runtimeInstallBusy:
        run.log.warn("launcher update could not be applied immediately: " + message);
        break;
    case PhaseFailure::anotherLauncherInstance:
        break;
    case PhaseFailure::failure:
        run.log.error(message);
        break;
    }
    run.progress->close();
    if (const std::optional<GuardMessage> shown = guardMessage(failure, message, std::nullopt, detectUiLanguage())) {
        showMessageWindow(shown->text, shown->isError ? MessageKind::error : MessageKind::information);
    }
    return phaseFailureExitCode(failure);
}

} // namespace

int runLauncher(const std::vector<std::wstring>& arguments) {
    Run run(arguments);
    // The location phase will run under its own guard here, before the update-and-start phase.
    try {
        runUpdateAndStartPhase(run.paths, run.log, *run.progress, run.binding, run.forwardedArguments);
    } catch (const std::exception& error) {
        return endUpdateAndStartPhase(run, error);
    }
    return 0;
}

} // namespace vev::launcher
