// The launcher's own forms of the report operations: every report goes to the origin of the
// manifest URL this launcher was built with and describes the executable that is running.

#include <exception>
#include <string>

#include <windows.h>

#include "build_config.h"
#include "launcher_paths.h"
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

// It is noexcept, so an exception that got out would end the process through std::terminate. Both
// handlers therefore write to the debugger and return normally, and the caller gets no sign that
// persisting failed.
void persistEarlyStartupFailure(const std::vector<std::wstring>& arguments,
                                const std::string& message) noexcept {
    try {
        // The paths are resolved inside the try block because this runs early, when no resolved
        // paths are passed in, and a failure to resolve them must be caught like a failure to
        // write.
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
