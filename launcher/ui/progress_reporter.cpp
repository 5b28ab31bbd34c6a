#include "ui/progress_reporter.h"

#include "launcher_errors.h"

namespace vev::launcher {

void throwIfCancelled(const ProgressReporter& progress) {
    if (progress.isCancelRequested()) {
        throw LauncherCancelled();
    }
}

} // namespace vev::launcher
