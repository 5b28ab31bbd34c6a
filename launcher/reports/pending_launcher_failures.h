#pragma once

// Launcher failures that could not be reported at once wait as small JSON files in the pending
// launcher failures directory and are sent, with the launcher log they name, at a later start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/pending_report_files.h"
#include "reports/report_request.h"
#include "reports/report_submission.h"
#include "ui/progress_reporter.h"

namespace vev::launcher {

inline constexpr std::string_view pendingLauncherFailureEvent = "launcher_update_failed";
inline constexpr std::string_view earlyStartupFallbackReportError = "early startup fallback";
inline constexpr std::size_t pendingTechnicalMessageLimit = 1200;

// The pending document of a failure (what savePendingLauncherFailure writes, before
// serialization). createdAtUtc is the time of writing; clientReportId names the report on every
// retry and is left out when empty.
nlohmann::json pendingLauncherFailureDocument(const LauncherPaths& paths,
                                              const std::optional<SourceBinding>& binding,
                                              std::string_view message, const ReportSubmissionResult& result,
                                              const ReportSource& source, std::string_view createdAtUtc,
                                              std::string_view clientReportId = {});

// Writes one pending file "<utc file time>-<pid>-launcher-failure.json" (indentation 2, LF); when
// that name is taken (a second failure of the same run in the same second), the first free one of
// "<utc file time>-<pid>-2-launcher-failure.json", "-3-", ... The file names its report with a new
// clientReportId. Returns the file written. Never throws: a failure leaves one WARN line, no file
// and an empty path.
std::filesystem::path savePendingLauncherFailure(const LauncherPaths& paths,
                                                 const std::optional<SourceBinding>& binding, Logger& log,
                                                 std::string_view message,
                                                 const ReportSubmissionResult& result,
                                                 const ReportSource& source) noexcept;

// The report document of one pending file, as sent at a later start. attachableLog is the
// launcher log it will carry (empty: none).
nlohmann::json pendingLauncherFailureReportDocument(const nlohmann::json& pending,
                                                    const std::optional<SourceBinding>& binding,
                                                    const ReportSource& source,
                                                    std::string_view installationId,
                                                    const std::filesystem::path& attachableLog);

// The pending file's "launcherLogPath" when it is absolute, an existing regular file, and is
// logFile or lies inside logsDir; otherwise empty.
std::filesystem::path attachableLauncherLog(const LauncherPaths& paths, const nlohmann::json& pending);

// Sends at most three pending files, oldest first; each failure stays for a later start. Once
// the round has met a server that does not answer, the files wait for the next start. Throws
// LauncherCancelled when the round's player cancels.
void uploadPendingLauncherFailures(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                   Logger& log, const ReportSource& source, PendingUploadRound& round);
// In a round of its own that nobody can cancel, with source.limits.
void uploadPendingLauncherFailures(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                   Logger& log, const ReportSource& source);
// True when the server accepted the file (it is then removed). A file that can never be sent (it
// cannot be read, is no pending failure report, or the server refused it for good) is removed
// with a WARN line; one that meets a server error, no answer or an answer that is no acceptance
// stays. Throws only LauncherCancelled, when the round's player cancels.
bool uploadPendingLauncherFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  const std::filesystem::path& file, Logger& log, const ReportSource& source,
                                  PendingUploadRound& round);
// In a round of its own that nobody can cancel, with source.limits. Never throws.
bool uploadPendingLauncherFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  const std::filesystem::path& file, Logger& log,
                                  const ReportSource& source) noexcept;

// The pending launcher failures, then the pending crash reports, as one round: a server that
// does not answer is waited for once per start, not once per file, and all of the round's
// requests share source.limits.startupRound. The player's cancel (progress) ends the round at
// once with LauncherCancelled; the files not accepted by then stay.
void uploadPendingReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                          Logger& log, const ReportSource& source, const ProgressReporter& progress);

// Keeps the failure as a pending file, then sends it under the same clientReportId; the file is
// removed once the server has accepted the report, and otherwise rewritten with the reason it was
// not. A launcher ended while the report is on its way therefore still leaves it for the next
// start (a server that keeps one copy per clientReportId then has it once). Throws
// LauncherCancelled when the player cancels while the report is on its way; the file stays.
ReportSubmissionResult reportLauncherFailure(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log,
                                             std::string_view message, const ReportSource& source,
                                             const ProgressReporter& progress);

// For failures the launcher recovers from: reported (or kept pending) only when the
// classification is a high-confidence security signal. Throws LauncherCancelled as
// reportLauncherFailure does.
void sendHighConfidenceSecurityReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                      Logger& log, std::string_view message, const ReportSource& source,
                                      const ProgressReporter& progress);

// The pending report of a failure before the run's guards existed: opens its own log on the
// paths, logs the failure and saves it without trying to send it ("early startup fallback").
// Creates only the folders the pending file and the log need, so that a broken folder elsewhere
// in the tree does not also lose the report. Throws what it cannot handle; the caller guards.
void persistEarlyStartupFailure(const LauncherPaths& paths, const std::vector<std::wstring>& arguments,
                                std::string_view message, const ReportSource& source);

#ifdef _WIN32
// Resolves the paths itself. Never throws: a failure leaves the debugger line
// "RARIzovezur could not persist early startup failure: " + message.
void persistEarlyStartupFailure(const std::vector<std::wstring>& arguments,
                                const std::string& message) noexcept;
#endif

} // namespace vev::launcher
