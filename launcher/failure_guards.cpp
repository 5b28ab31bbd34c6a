#include "failure_guards.h"

#include "launcher_errors.h"
#include "ui/failure_classification.h"

namespace vev::launcher {

PhaseFailure classifyPhaseFailure(PhaseGuard guard, const std::exception& error) {
    if (dynamic_cast<const LauncherCancelled*>(&error) != nullptr) {
        return PhaseFailure::cancelled;
    }
    if (guard == PhaseGuard::updateAndStart) {
        if (dynamic_cast<const RuntimeInstallBusy*>(&error) != nullptr) {
            return PhaseFailure::runtimeInstallBusy;
        }
        if (isAnotherLauncherInstanceText(error.what())) {
            return PhaseFailure::anotherLauncherInstance;
        }
    }
    return PhaseFailure::failure;
}

int phaseFailureExitCode(PhaseFailure failure) {
    return failure == PhaseFailure::failure ? 1 : 0;
}

} // namespace vev::launcher
