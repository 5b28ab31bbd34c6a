#pragma once

// The phases of a run and the guards that end them, reachable one by one: the run sequence calls
// them in its fixed order, and tests drive a single phase or guard with a recording progress
// reporter, their own server and a message recorder instead of the windows.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure_guards.h"
#include "launcher_paths.h"
#include "reports/report_submission.h"
#include "source_binding.h"
#include "ui/message_window.h"
#include "update/self_update/self_update.h"
#include "win32_handles.h"

namespace vev::launcher {

class Logger;
class ProgressReporter;

// What a phase uses of the run; the run sequence owns all of it and lends it for one call.
struct PhaseRun {
    const LauncherPaths& paths;
    Logger& log;
    ProgressReporter& progress;
    // Closes the progress window for good: before a client or another launcher is left running
    // and before any message window is shown.
    std::function<void()> closeProgress;
    const std::filesystem::path& runningExecutable;
    const std::optional<SourceBinding>& binding;
    // What every launcher or client process this run starts receives.
    const std::vector<std::wstring>& forwardedArguments;
    // The launcher update lock while this run works on the installation; empty otherwise.
    UniqueHandle& lock;
    // Where the launcher runs from: the installed (canonical) location, a self-update staging
    // folder, or neither.
    bool atCanonical = false;
    bool inStaging = false;
};

// Where a run reaches beyond the player's installation: the update server with the keys it is
// trusted by, support, the Desktop, a staged launcher and the player's eyes. The launcher uses
// builtInRunEndpoints(); tests point the same phases at their own server, folders and recorders.
struct RunEndpoints {
    std::string manifestUrl;
    std::vector<std::string> trustedManifestKeys;
    ReportSource reportSource;
    // Where the shortcut goes; none: the player's Desktop (looked up when the shortcut is made).
    std::optional<std::filesystem::path> desktop;
    StagedLauncherStarter startStagedLauncher;
    // Returns once the player has closed the message.
    std::function<void(std::string_view message, MessageKind kind)> showMessage;
};

// The build's manifest URL and trusted keys, its report source, the player's Desktop, a detached
// staged launcher and the message window.
RunEndpoints builtInRunEndpoints();

// The location phase: a launcher that does not run from the installed location hands over to the
// installed launcher, to a newer one, or to a copy of itself in the installed location, and its
// run ends there. True when the run ends (with exit code 0); false for the installed launcher.
bool runLocationPhase(const PhaseRun& run, const RunEndpoints& endpoints);

// The guard around the location phase's attempt to start a newer launcher: fetchManifest gets
// the signed manifest, startNewer starts the newer launcher it names and returns true when it did
// (the run then ends). A cancel passes on; any other failure is logged as a warning and the phase
// goes on with the local copy. A failure of startNewer is also offered to the high-confidence
// security report; one of the manifest is not, because the local copy, once installed, fetches
// the manifest again in the same start and reports it itself (one fault, one report).
bool runBootstrapAttempt(const PhaseRun& run, const RunEndpoints& endpoints,
                         const std::function<ReleaseManifest()>& fetchManifest,
                         const std::function<bool(const ReleaseManifest&)>& startNewer);

// How a phase ends when a failure leaves its guard: the line in the log, the report, the lock let
// go and the window closed before anything is shown, then the message; returns the exit code.
// Closing the progress window while the report is on its way ends the report at once (it stays
// pending, WARN "launcher failure report could not be sent: cancelled by user"), not the message.
int endPhase(const PhaseRun& run, PhaseGuard guard, const std::exception& error,
             const RunEndpoints& endpoints);

// Writes the diagnostics file and tells the player where it is; nothing is updated or started.
// Its failures leave the run like any other setup failure. Returns the exit code.
int runDiagnosticsMode(const LauncherPaths& paths, const std::optional<SourceBinding>& binding, Logger& log,
                       const RunEndpoints& endpoints);

} // namespace vev::launcher
