#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_paths.h"
#include "source_binding.h"
#include "update/install/installed_release_state.h"

namespace vev::launcher {

class Logger;

// How long a freshly created client process is watched: one that is still running then has
// started; one that has ended by then failed to start, whatever its exit code.
inline constexpr std::chrono::milliseconds clientStartupObservationTime{2500};

// Receives the WARN message of a client that ended during the startup observation, after the
// line was logged, so that it reaches support as a launcher failure report. Must not throw.
using ClientStartupFailureReporter =
    std::function<void(const LauncherPaths& paths, const std::optional<SourceBinding>& binding, Logger& log,
                       const std::string& message)>;

// Starts the installed release's entry executable (installDir joined with entryExecutable)
// detached, in installDir, with the forwarded arguments unchanged, and watches it for
// clientStartupObservationTime. Returns when the observation is over: a client that ended early
// is logged at WARN and handed to reportFailure (when one is given), never thrown. Throws
// std::runtime_error "could not start client executable '<path>': <windowsErrorText>" when the
// process cannot be created.
void startClientRelease(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                        const InstalledReleaseState& installed,
                        const std::vector<std::wstring>& forwardedArguments, Logger& log,
                        const ClientStartupFailureReporter& reportFailure = {});

// The same with another observation time, for tests that must not depend on how quickly a
// loaded machine starts a process.
void startClientRelease(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                        const InstalledReleaseState& installed,
                        const std::vector<std::wstring>& forwardedArguments, Logger& log,
                        const ClientStartupFailureReporter& reportFailure,
                        std::chrono::milliseconds observationTime);

} // namespace vev::launcher
