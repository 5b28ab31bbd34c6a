#pragma once

#include <exception>

namespace vev::launcher {

// The two guards that end a run: one around the location phase, one around the update-and-start
// phase. They differ in which failures they treat as normal endings.
enum class PhaseGuard {
    location,
    updateAndStart,
};

// How a guard sees a failure, in the order the cases are matched.
enum class PhaseFailure {
    cancelled,                // the player cancelled: a quiet ending
    runtimeInstallBusy,       // client files in use: the update is deferred (update-and-start only)
    anotherLauncherInstance,  // another launcher holds the lock (update-and-start only)
    failure,                  // anything else: logged, reported and shown as an error
};

PhaseFailure classifyPhaseFailure(PhaseGuard guard, const std::exception& error);

// 0 for every ending but a failure shown as an error, which gives 1.
int phaseFailureExitCode(PhaseFailure failure);

} // namespace vev::launcher
