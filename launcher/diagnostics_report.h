#pragma once

// The diagnostics text file a player or supporter asks for with --diagnose: how this launcher is
// built and configured and what it finds on disk, written instead of updating anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source_binding.h"

namespace vev::launcher {

struct LauncherPaths;
class Logger;
struct UtcTime;

inline constexpr std::size_t diagnosticsCurrentStateLimit = 16384;
inline constexpr std::size_t diagnosticsPlainLogLimit = 49152;
inline constexpr std::size_t diagnosticsFileCheckLimit = 4096;

// "missing", "exists" or "exists, size=" + bytes (0 for a directory). Never throws.
std::string fileStatusText(const std::filesystem::path& path);

// The facts of the run the report states beside the paths.
struct DiagnosticsFacts {
    std::filesystem::path currentExecutable;
    std::string uiLanguage;
};

// The report's text at `now` (pending report listings remove expired files, as at start).
std::string diagnosticsReportText(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  Logger& log, const DiagnosticsFacts& facts, const UtcTime& now);

// Writes logsDir\launcher-diagnostics-<utc file time>.txt atomically and returns its path.
std::filesystem::path writeDiagnosticsReport(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log,
                                             const DiagnosticsFacts& facts, const UtcTime& now);

// "Launcher diagnostics saved to:\n\n" + path, or the Portuguese text for "pt".
std::string diagnosticsSavedMessage(const std::filesystem::path& path, std::string_view language);

#ifdef _WIN32
// With the running executable, the detected UI language and the current time.
std::filesystem::path writeDiagnosticsReport(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log);
#endif

} // namespace vev::launcher
