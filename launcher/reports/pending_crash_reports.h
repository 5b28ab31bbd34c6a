#pragma once

// Crash descriptions the game client's crash handler leaves in the pending crash reports
// directory, sent at the launcher's next start with the crash and session logs they name.
// Only files inside the logs directory are ever read or uploaded.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reports/report_submission.h"

namespace vev::launcher {

inline constexpr std::string_view clientCrashEvent = "client_crash";

// The member's text when it is a string, the decimal text when it is an integer, otherwise "".
std::string reportTextOrNumberMember(const nlohmann::json& value, std::string_view name);

// The path the member names when it is absolute, an existing regular file and inside logsDir;
// otherwise an empty path.
std::filesystem::path readReportPath(const LauncherPaths& paths, const nlohmann::json& description,
                                     std::string_view member);

// exceptionName / exceptionCode / moduleName / moduleRva (the non-empty ones), or "client crash".
std::string crashSummaryText(const nlohmann::json& description);

// The context of a client crash report without the three file-name members of the session logs
// and "crashLogAttachment" (crashLogFile is added when crashLog is not empty).
nlohmann::json crashReportContext(const nlohmann::json& description, const std::filesystem::path& crashLog);

// The whole client crash report document for the accepted paths (each possibly empty).
nlohmann::json clientCrashReportDocument(const nlohmann::json& description,
                                         const std::optional<SourceBinding>& binding,
                                         const ReportSource& source, std::string_view installationId,
                                         const std::filesystem::path& crashLog,
                                         const std::filesystem::path& sessionLog,
                                         const std::filesystem::path& sessionErrorLog);

// At most three descriptions, oldest first; once the round has met a server that does not
// answer, they wait for the next start. Throws LauncherCancelled when the round's player cancels.
void uploadPendingCrashReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                               Logger& log, const ReportSource& source, PendingUploadRound& round);
// In a round of its own that nobody can cancel, with source.limits.
void uploadPendingCrashReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                               Logger& log, const ReportSource& source);
// True when the server accepted the description (it is then removed). One that can never be
// sent (unreadable, no client crash, refused for good) is removed with a WARN line; one that
// meets a server error, no answer or an answer that is no acceptance stays, as does one the
// client still holds open. Throws only LauncherCancelled, when the round's player cancels.
bool uploadPendingCrashReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                              const std::filesystem::path& file, Logger& log, const ReportSource& source,
                              PendingUploadRound& round);
// In a round of its own that nobody can cancel, with source.limits. Never throws.
bool uploadPendingCrashReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                              const std::filesystem::path& file, Logger& log,
                              const ReportSource& source) noexcept;

} // namespace vev::launcher
