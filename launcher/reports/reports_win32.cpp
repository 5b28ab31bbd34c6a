// The launcher's own forms of the report operations: every report goes to the origin of the
// manifest URL this launcher was built with and describes the executable that is running.

#include <exception>
#include <string>

#include <windows.h>

#include "build_config.h"
#include "launcher_paths.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_launcher_failures.h"
#include "reports/report_submission.h"
#include "test_manifest_url.h"

namespace vev::launcher {

ReportSource builtInReportSource() {
    ReportSource source;
    source.manifestUrl = builtInManifestUrl();
    source.channel = std::string(BuildConfig::channel);
    source.build = std::string(BuildConfig::build);
    source.releaseId = std::string(BuildConfig::releaseId);
    source.launcherExecutable = [] { return currentExecutablePath(); };
    return source;
}

ReportSubmissionResult sendLauncherFailureReport(const LauncherPaths& paths,
                                                 const std::optional<SourceBinding>& binding, Logger& log,
                                                 std::string_view message) {
    return sendLauncherFailureReport(paths, binding, log, message, builtInReportSource());
}

void uploadPendingLauncherFailures(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                   Logger& log) {
    uploadPendingLauncherFailures(paths, binding, log, builtInReportSource());
}

ReportSubmissionResult reportLauncherFailure(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log,
                                             std::string_view message) {
    return reportLauncherFailure(paths, binding, log, message, builtInReportSource());
}

void sendHighConfidenceSecurityReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                      Logger& log, std::string_view message) {
    sendHighConfidenceSecurityReport(paths, binding, log, message, builtInReportSource());
}

void uploadPendingReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                          Logger& log) {
    uploadPendingReports(paths, binding, log, builtInReportSource());
}

void uploadPendingCrashReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                               Logger& log) {
    uploadPendingCrashReports(paths, binding, log, builtInReportSource());
}

void persistEarlyStartupFailure(const std::vector<std::wstring>& arguments,
                                const std::string& message) noexcept {
    try {
        persistEarlyStartupFailure(resolveLauncherPaths(), arguments, message, builtInReportSource());
    } catch (const std::exception& error) {
        // The fallback file and its message remain; the debugger output is the last witness.
        const std::string line =
            std::string("RARIzovezur could not persist early startup failure: ") + error.what() + "\n";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        OutputDebugStringA("RARIzovezur could not persist early startup failure: unknown exception\n");
    }
}

} // namespace vev::launcher
