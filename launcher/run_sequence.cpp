#include "run_sequence.h"

#include <filesystem>

#include "launcher_paths.h"

namespace vev::launcher {

namespace {

// The objects a run owns, in the order they come to life; members are destroyed in reverse.
// Each later phase receives them by reference and keeps nothing between calls.
struct Run {
    explicit Run(const std::vector<std::wstring>& received) : receivedArguments(received) {}

    const std::vector<std::wstring>& receivedArguments;
    LauncherPaths paths;
    std::filesystem::path runningExecutable;
    // What every launcher or client process this run starts receives; the received arguments
    // themselves are never changed.
    std::vector<std::wstring> forwardedArguments;
};

// Phase 1, setup. It runs without a guard: its failures (paths, directories) happen before the
// log and the windows exist, so only the entry point's fallback can record them.
void runSetupPhase(Run& run) {
    run.paths = resolveLauncherPaths();
    ensureLauncherDirectories(run.paths);

    run.runningExecutable = currentExecutablePath();

    run.forwardedArguments = run.receivedArguments;
}

} // namespace

int runLauncher(const std::vector<std::wstring>& arguments) {
    Run run(arguments);
    runSetupPhase(run);
    // The location phase runs under its guard next, then the update-and-start phase under its own;
    // classifyPhaseFailure and phaseFailureExitCode decide how each guard ends the run.
    return 0;
}

} // namespace vev::launcher
