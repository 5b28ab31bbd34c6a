#include "diagnostics_report.h"

#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"

namespace vev::launcher {

std::filesystem::path writeDiagnosticsReport(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log) {
    // One time for the whole report: the file name and createdAtUtc name the same second.
    const UtcTime now = currentUtcTime();
    return writeDiagnosticsReport(paths, binding, log,
                                  DiagnosticsFacts{currentExecutablePath(), detectUiLanguage()}, now);
}

} // namespace vev::launcher
