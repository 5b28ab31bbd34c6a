#include "single_instance.h"

#include <stdexcept>
#include <string>

#include <windows.h>

#include "build_config.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"

namespace vev::launcher {

namespace {

constexpr int waitingStageFromPercent = 5;
constexpr int waitingStageToPercent = 18;

} // namespace

std::wstring launcherUpdateLockName() {
    return toUtf16("Local\\RARIzovezur-" + std::string(BuildConfig::projectId) + "-" +
                   std::string(BuildConfig::channel));
}

UniqueHandle acquireLauncherUpdateLock(Logger& log, ProgressReporter& progress) {
    return acquireLauncherUpdateLock(log, progress, launcherUpdateLockName(), launcherUpdateLockWaitLimit);
}

UniqueHandle acquireLauncherUpdateLock(Logger& log, ProgressReporter& progress, std::wstring_view lockName,
                                       std::chrono::milliseconds waitLimit) {
    const std::wstring name(lockName);
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
    if (!mutex) {
        throw std::runtime_error("could not create single-instance mutex");
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return mutex;
    }

    // The mutex existed already, so the request for initial ownership had no effect: another
    // launcher holds it, or has just let go of it while a third one still keeps it open.
    log.info("another launcher instance is active; waiting for the update lock");
    progress.setActivity(uiText(UiTextId::waitingForActiveLauncher),
                         uiText(UiTextId::anotherStartupFinishing), waitingStageFromPercent,
                         waitingStageToPercent);
    const auto limit = static_cast<ULONGLONG>(waitLimit.count() > 0 ? waitLimit.count() : 0);
    const ULONGLONG waitStart = GetTickCount64();
    const auto slice = static_cast<DWORD>(launcherUpdateLockWaitSlice.count());
    for (;;) {
        if (progress.isCancelRequested()) {
            throw LauncherCancelled();
        }
        const DWORD result = WaitForSingleObject(mutex.get(), slice);
        // An abandoned mutex belonged to a launcher that ended without releasing it (killed, or
        // crashed): the wait still hands ownership over, and nothing of that launcher runs any more.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            log.info("acquired launcher update lock after waiting");
            return mutex;
        }
        if (result == WAIT_FAILED) {
            const DWORD error = GetLastError();
            mutex.reset();
            throw std::runtime_error("could not wait for launcher update lock: " + windowsErrorText(error));
        }
        if (GetTickCount64() - waitStart > limit) {
            mutex.reset();
            throw std::runtime_error(std::string(failure_phrases::timedOutWaitingForAnotherLauncherInstance) +
                                     " to finish");
        }
    }
}

void releaseLauncherUpdateLock(UniqueHandle& lock) noexcept {
    if (!lock) {
        return;
    }
    // Fails only on a thread that does not own the mutex; closing the handle is still right, and
    // the mutex is then given up when its owning thread ends.
    ReleaseMutex(lock.get());
    lock.reset();
}

} // namespace vev::launcher
