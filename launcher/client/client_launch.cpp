#include "client/client_launch.h"

#include <stdexcept>
#include <string>

#include <windows.h>

#include "client/process_start.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

std::string pathText(const std::filesystem::path& path) {
    return toUtf8(path.wstring());
}

// Windows hands out DWORDs; support reads them as unsigned decimal (0xC0000005 is 3221225477).
std::string decimal(DWORD value) {
    return std::to_string(static_cast<unsigned long>(value));
}

DWORD waitMilliseconds(std::chrono::milliseconds time) {
    // INFINITE is a special value, so the longest finite wait is one below it.
    if (time.count() <= 0) {
        return 0;
    }
    if (static_cast<unsigned long long>(time.count()) >= INFINITE) {
        return INFINITE - 1;
    }
    return static_cast<DWORD>(time.count());
}

} // namespace

void startClientRelease(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                        const InstalledReleaseState& installed,
                        const std::vector<std::wstring>& forwardedArguments, Logger& log,
                        const ClientStartupFailureReporter& reportFailure) {
    startClientRelease(paths, binding, installed, forwardedArguments, log, reportFailure,
                       clientStartupObservationTime);
}

void startClientRelease(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                        const InstalledReleaseState& installed,
                        const std::vector<std::wstring>& forwardedArguments, Logger& log,
                        const ClientStartupFailureReporter& reportFailure,
                        std::chrono::milliseconds observationTime) {
    // current.json and the manifest separate folders with "/"; the client, its working directory and
    // the messages get the Windows form.
    const std::filesystem::path installDir = utf8Path(installed.installDir).make_preferred();
    const std::filesystem::path executable =
        (installDir / utf8Path(installed.entryExecutable)).make_preferred();

    StartedProcess client;
    DWORD error = ERROR_SUCCESS;
    if (!startDetachedProcess(executable, forwardedArguments, installDir, &client, &error)) {
        throw std::runtime_error("could not start client executable '" + pathText(executable) +
                                 "': " + windowsErrorText(error));
    }
    // The launcher never touches the client's thread; only the process is watched.
    client.thread.reset();

    const std::string pid = decimal(client.processId);
    log.info("started client release " + installed.releaseId + " pid=" + pid);

    const DWORD waitResult = WaitForSingleObject(client.process.get(), waitMilliseconds(observationTime));
    if (waitResult == WAIT_TIMEOUT) {
        log.info("client process remained active after startup observation (release=" + installed.releaseId +
                 ", pid=" + pid + ")");
    } else if (waitResult == WAIT_OBJECT_0) {
        // The handle from CreateProcessW carries every access right and the process has ended, so
        // the call has nothing left to fail on.
        DWORD exitCode = 0;
        GetExitCodeProcess(client.process.get(), &exitCode);
        const std::string message = std::string(failure_phrases::clientExitedDuringStartup) +
                                    " observation (release=" + installed.releaseId + ", pid=" + pid +
                                    ", exitCode=" + decimal(exitCode) + ", executable='" +
                                    pathText(executable) + "')";
        log.warn(message);
        if (reportFailure) {
            reportFailure(paths, binding, log, message);
        }
    } else {
        log.warn("could not observe client startup process (release=" + installed.releaseId + ", pid=" + pid +
                 ", waitResult=" + decimal(waitResult) + ")");
    }
}

} // namespace vev::launcher
