#include "failure_guards.h"

#include "launcher_errors.h"
#include "ui/failure_classification.h"

namespace vev::launcher {

PhaseFailure classifyPhaseFailure(PhaseGuard guard, const std::exception& error) {
    if (dynamic_cast<const LauncherCancelled*>(&error) != nullptr) {
        return PhaseFailure::cancelled;
    }
    // A RuntimeInstallBusy thrown in the location phase skips this block and ends as failure, with
    // exit code 1.
    if (guard == PhaseGuard::updateAndStart) {
        if (dynamic_cast<const RuntimeInstallBusy*>(&error) != nullptr) {
            return PhaseFailure::runtimeInstallBusy;
        }
        // Recognised by the message text rather than by an exception type, so rewording that
        // message can change the result.
        if (isAnotherLauncherInstanceText(error.what())) {
            return PhaseFailure::anotherLauncherInstance;
        }
    }
    return PhaseFailure::failure;
}

int phaseFailureExitCode(PhaseFailure failure) {
    return failure == PhaseFailure::failure ? 1 : 0;
}

std::optional<GuardMessage> guardMessage(PhaseFailure failure, std::string_view message,
                                         const std::optional<ReportOutcome>& report,
                                         std::string_view language) {
    switch (failure) {
    case PhaseFailure::cancelled:
        return std::nullopt;
    case PhaseFailure::runtimeInstallBusy:
        return GuardMessage{false, report ? failureUserTextWithOutcome(message, report, language)
                                          : failureUserText(message, language)};
    case PhaseFailure::anotherLauncherInstance:
        return GuardMessage{false, failureUserText(message, language)};
    case PhaseFailure::failure:
        break;
    }
    return GuardMessage{true, failureUserTextWithOutcome(message, report, language)};
}

} // namespace vev::launcher
