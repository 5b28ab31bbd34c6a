#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "ui/failure_classification.h"

namespace vev::launcher {

// The two guards that end a run: one around the location phase, one around the update-and-start
// phase. They differ in which failures they treat as normal endings.
enum class PhaseGuard {
    location,
    updateAndStart,
};

// How a guard sees a failure, in the order the cases are matched.
enum class PhaseFailure {
    cancelled,               // the player cancelled: a quiet ending
    runtimeInstallBusy,      // client files in use: the update is deferred (update-and-start only)
    anotherLauncherInstance, // another launcher holds the lock (update-and-start only)
    failure,                 // anything else: logged, reported and shown as an error
};

PhaseFailure classifyPhaseFailure(PhaseGuard guard, const std::exception& error);

// 0 for every ending but a failure shown as an error, which gives 1.
int phaseFailureExitCode(PhaseFailure failure);

// What the player is shown when a guard ends the run; nothing after a cancellation.
struct GuardMessage {
    bool isError = false; // an error message, otherwise information
    std::string text;
};
// report is the outcome of the failure report the guard made, or none when it made none: a
// deferred update reports only access denial, another launcher instance never.
std::optional<GuardMessage> guardMessage(PhaseFailure failure, std::string_view message,
                                         const std::optional<ReportOutcome>& report,
                                         std::string_view language);

} // namespace vev::launcher
