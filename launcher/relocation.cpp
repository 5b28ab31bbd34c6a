#include "relocation.h"

#include <optional>
#include <stdexcept>
#include <thread>

#include <windows.h>

#include "build_config.h"
#include "client/process_start.h"
#include "log/logger.h"
#include "source_binding.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/file_utils.h"
#include "update/installed_release_state.h"

namespace vev::launcher {

namespace {

// The canonical launcher runs in its own folder, whatever folder the caller was started from.
void startCanonicalLauncher(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments) {
    DWORD error = ERROR_SUCCESS;
    if (!startDetachedProcess(paths.launcherExe, forwardedArguments, paths.launcherDir, nullptr, &error)) {
        throw std::runtime_error("could not start installed launcher: " + windowsErrorText(error));
    }
}

} // namespace

bool openExistingInstallation(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments,
                              Logger& log, ProgressReporter& progress) {
    const std::optional<InstalledReleaseState> installed = readInstalledReleaseState(paths, log);
    if (!installed || !isInstalledReleaseUsable(paths, *installed)) {
        return false;
    }
    if (!pathExists(paths.launcherExe)) {
        return false;
    }
    // A launcher installed by an older partner package still carries that partner's binding; opening
    // it would bind every later start to that partner. Relocation replaces it with this launcher.
    if (readEmbeddedSourceBinding(paths.launcherExe, log)) {
        log.info("installed launcher still has a source binding; reinstalling universal launcher");
        return false;
    }
    progress.setStage(uiText(UiTextId::clientAlreadyInstalled), uiText(UiTextId::openingInstalledLauncher),
                      100);
    startCanonicalLauncher(paths, forwardedArguments);
    std::this_thread::sleep_for(installedLauncherOpenPause);
    log.info("bootstrap detected an existing installation and opened the installed launcher");
    return true;
}

bool relocateToCanonicalLocation(const LauncherPaths& paths,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log) {
    return relocateToCanonicalLocation(paths, currentExecutablePath(), forwardedArguments, log);
}

bool relocateToCanonicalLocation(const LauncherPaths& paths, const std::filesystem::path& runningExecutable,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log) {
    if (isSamePath(runningExecutable, paths.launcherExe)) {
        return false;
    }
    ensureLauncherDirectories(paths);
    copyFileWithRetry(runningExecutable, paths.launcherExe);
    // The installed launcher serves every partner: the binding of this copy reaches it only through
    // the forwarded partner-source options.
    clearSourceBinding(paths.launcherExe, log);

    const std::filesystem::path caBundleSource =
        runningExecutable.parent_path() / utf8Path(BuildConfig::caBundleFileName);
    if (pathExists(caBundleSource)) {
        copyFileWithRetry(caBundleSource, paths.launcherCaBundle);
    }

    startCanonicalLauncher(paths, forwardedArguments);
    log.info("restarted from installed launcher location");
    return true;
}

} // namespace vev::launcher
