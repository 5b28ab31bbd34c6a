#pragma once

// Failure reports to the vendor's support service: the installation id that groups one player's
// reports, the report document of a failure that ends or troubles a run, and the HTTP settings
// every report request uses (pending reports and log uploads included).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reports/report_request.h"
#include "source_binding.h"
#include "ui/failure_classification.h"
#include "ui/progress_reporter.h"

namespace vev::launcher {

class HttpClient;

struct LauncherPaths;
class Logger;

inline constexpr std::string_view reportEndpointPath = "/api/client/reports";
inline constexpr std::size_t minInstallationIdBytes = 16;
inline constexpr std::size_t maxInstallationIdBytes = 80;
inline constexpr std::size_t reportMessageLimit = 600;
inline constexpr std::size_t reportDiagnosticsSummaryLimit = 320;
inline constexpr std::size_t reportTechnicalMessageLimit = 600;
inline constexpr time_t reportReadTimeoutSeconds = 10;
inline constexpr time_t reportWriteTimeoutSeconds = 10;

// The outcome of one attempt to report a launcher failure. The message window reads attempted
// and accepted; a pending report keeps reasonCode, stage and errorText.
struct ReportSubmissionResult {
    bool attempted = false; // the server origin was configured and a request was about to be made
    bool accepted = false;  // the server answered 2xx and its answer was read
    std::string reportId;   // the server's id for the report; may be empty even when accepted
    std::string reasonCode; // of the failure's classification
    std::string stage;      // of the failure's classification
    std::string errorText;  // why the report was not accepted; empty when accepted

    ReportOutcome outcome() const { return {attempted, accepted}; }
};

// What a report says about the launcher that sends it and where it goes. The launcher itself
// always uses builtInReportSource(); tests point the same code at their own server.
struct ReportSource {
    std::string manifestUrl; // reports go to this URL's origin; empty: reporting is not configured
    std::string channel;
    std::string build;
    std::string releaseId; // the launcher's own build identifier
    // The running launcher's file, asked only when a report needs it (its hash); may throw.
    std::function<std::filesystem::path()> launcherExecutable;
    // How long its requests may take.
    ReportLimits limits;
};

#ifdef _WIN32
// BuildConfig's values and currentExecutablePath.
ReportSource builtInReportSource();
#endif

// The id of this process (pending report file names keep apart what processes write at once).
std::uint32_t currentProcessId();

// The installation id: 16 to 80 bytes of ASCII letters, digits, '-' and '_'.
bool isValidInstallationId(std::string_view id);

// A fresh id: the 36 lower-case characters of a new GUID in its 8-4-4-4-12 groups, without
// braces; empty when the system cannot make one.
std::string generateInstallationId();

// The id kept in root\launcher-installation-id (created, or replaced when invalid, as the id
// followed by LF). Empty when none could be read or stored (one WARN line). Throws only the
// std::filesystem::filesystem_error "exists" of testing whether the file exists.
std::string loadOrCreateInstallationId(const LauncherPaths& paths, Logger& log);

// Scheme, "://", host and optional port of the manifest URL as written (splitHttpUrl's base);
// empty for an empty URL. Throws "invalid URL: " + url for a malformed one.
std::string resolveManifestOrigin(std::string_view manifestUrl);

// "critical" for the reason code "security_review_required", otherwise "error".
std::string reportSeverity(std::string_view reasonCode);

// "RARIzovezur failed while updating: " (or "... in a previous session: ") + the classification's
// technical summary (the message when that is empty), cleaned and cut to 600 bytes.
std::string reportMessageText(const FailureReport& report, std::string_view message, bool previousSession);

// The classification's diagnostics summary (the message when that is empty), cut to 320 bytes.
std::string reportDiagnosticsSummary(const FailureReport& report, std::string_view message);

// Integrity and manifest-validation failures: the only ones sent to support even though the
// launcher recovered from them.
bool isHighConfidenceSecuritySignal(const FailureReport& report);

// The direct report of a failure of this session (compact, members sorted when serialized).
// launcherHash and clientReportId are left out when empty.
nlohmann::json launcherFailureReportDocument(const FailureReport& report, std::string_view message,
                                             const std::optional<SourceBinding>& binding,
                                             const ReportSource& source, std::string_view installationId,
                                             std::string_view launcherHash, std::string_view logExcerpt,
                                             std::string_view clientReportId = {});

// The client of report requests: configureHttpClient with launcherCaBundle, then 10-second read
// and write timeouts (each request also runs under the limits of postReportRequest). No headers
// are added.
HttpClient buildReportClient(const std::string& origin, const LauncherPaths& paths);

// The document with every string in it (at any depth) made valid UTF-8 (validUtf8): report
// texts come from exception messages, paths, the log and the client's files, and one stray byte
// would otherwise make the whole document impossible to serialize, at every start.
nlohmann::json withValidUtf8Texts(nlohmann::json document);

// POSTs the document, its texts made valid UTF-8 and serialized compactly, to the report
// endpoint as application/json (postReportRequest: under the watch, LauncherCancelled on the
// player's cancel).
ReportAnswer postReportDocument(HttpClient& client, const nlohmann::json& document,
                                const ProgressReporter& progress, const TransferLimits& limits);

// The ids of an accepted answer: each member's text, "" when the answer lacks it.
struct ReportAcceptance {
    std::string reportId;
    std::string attachmentToken;
};
// What a 2xx answer says: an acceptance only when its body is empty (white space at most) or a
// JSON object, so that a captive portal's or a proxy's page of HTML with status 200 is not taken
// for one; nullopt otherwise. A member that is present but not a string throws the JSON library's
// type error.
std::optional<ReportAcceptance> readReportAcceptance(std::string_view body);

// A path as UTF-8 for report texts and log lines. Never throws: these texts are built inside the
// guards of functions that must not throw, and a Windows name may hold UTF-16 without a UTF-8
// form (a lone surrogate becomes U+FFFD).
std::string reportPathText(const std::filesystem::path& path);

// The locked partner slug of the active binding, "" without one.
std::string boundPartnerSlug(const std::optional<SourceBinding>& binding);

// Removes a pending report file; a file that cannot be removed is met again at a later start.
void removePendingReportFile(const std::filesystem::path& file) noexcept;

// Whether a status outside 200 to 299 is the server's final word on the document itself: 400,
// 413, 415 and 422 judge what was sent. Every other status may come from whatever stands between
// the player and the server (a captive portal's or a filtering proxy's 401, 403 or 407, a front
// server's 404 while the endpoint is being deployed) or asks to come back later, and says nothing
// about the report.
bool isPermanentRefusal(int status);

// What became of the report document of a pending file.
struct PendingSendOutcome {
    std::optional<ReportAcceptance> acceptance; // accepted, with the ids of the answer
    bool refused = false;                       // refused for good (isPermanentRefusal)
};

// Sends the report document of a pending file within the round's limits. Not accepted when the
// server could not be reached or did not answer in time (WARN what + " upload failed: " + the
// error text; the round then ends), refused it (WARN what + " upload returned HTTP " + status) or
// answered 2xx with something else than an acceptance (the same line + " with an answer that is
// not a JSON object"). Throws what postReportDocument and readReportAcceptance throw.
PendingSendOutcome sendPendingReportDocument(HttpClient& client, const nlohmann::json& document,
                                             std::string_view what, Logger& log, PendingUploadRound& round);

// A fresh identifier for one report: the 36 characters of a new GUID, as generateInstallationId
// makes them; empty when the system cannot make one.
std::string newClientReportId();

// The document member that names one report for as long as it is retried: a server that stored
// a report whose answer never reached the launcher recognises the report when it comes again.
inline constexpr std::string_view clientReportIdMember = "clientReportId";

// Classifies the message and sends its report, named by clientReportId (a new one when that is
// empty), within source.limits.documentRequest. Never throws for a failed submission: the reason
// is in errorText (and one WARN line once sending was attempted). Throws LauncherCancelled when
// the player cancels while the report is on its way.
ReportSubmissionResult sendLauncherFailureReport(const LauncherPaths& paths,
                                                 const std::optional<SourceBinding>& binding, Logger& log,
                                                 std::string_view message, const ReportSource& source,
                                                 const ProgressReporter& progress,
                                                 std::string_view clientReportId = {});

} // namespace vev::launcher
