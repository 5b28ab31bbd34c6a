#include "reports/pending_crash_reports.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "build_config.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "reports/pending_report_files.h"
#include "reports/pending_report_upload.h"
#include "reports/support_log_upload.h"
#include "source_binding.h"
#include "ui/text_utils.h"
#include "update/files/path_comparison.h"
#include "update/transfer/http_library.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The limit holds for the summary alone; the 19 characters of the prefix are put in front after
// the summary has been sanitized.
constexpr std::string_view crashMessagePrefix = "RAZEvivov crashed: ";
constexpr std::size_t crashMessageSummaryLimit = 560;

// The members of a crash description that go into the report's context as the client wrote them.
constexpr std::string_view copiedTextMembers[] = {"crashType",
                                                  "createdAtLocal",
                                                  "sessionLogDate",
                                                  "sessionInfoLogPath",
                                                  "sessionWarningsLogPath",
                                                  "sessionErrorsLogPath",
                                                  "sessionDebugLogPath",
                                                  "appName",
                                                  "appVersion",
                                                  "releaseId",
                                                  "buildRevision",
                                                  "buildCommit",
                                                  "buildType",
                                                  "buildArch",
                                                  "buildCompiler",
                                                  "buildDate",
                                                  "os",
                                                  "binaryPath",
                                                  "partnerSlug",
                                                  "partnerProfile",
                                                  "partnerDistributionMode",
                                                  "exceptionName",
                                                  "exceptionCode",
                                                  "exceptionAddress",
                                                  "accessViolationOperation",
                                                  "accessViolationAddress",
                                                  "moduleName",
                                                  "modulePath",
                                                  "moduleBase",
                                                  "moduleRva",
                                                  "pdbGuid",
                                                  "pdbPath"};
// Members some crash handlers write as numbers.
constexpr std::string_view copiedTextOrNumberMembers[] = {"sessionOpenId", "processId", "threadId", "pdbAge"};
// The order here is the order of the parts in the summary line.
constexpr std::string_view summaryMembers[] = {"exceptionName", "exceptionCode", "moduleName", "moduleRva"};

// The excerpt is cut at a byte count; a character the cut splits goes whole, so that the excerpt
// ends where the crash log's text does and not in a replacement character.
std::string crashLogExcerpt(const fs::path& crashLog) {
    if (crashLog.empty()) {
        return {};
    }
    std::string excerpt = readFilePrefix(crashLog, crashLogExcerptLimit);
    // A shorter excerpt is the whole file, so nothing was cut and nothing needs trimming. At
    // exactly the limit the cut may fall inside a character: if it comes after the first byte of a
    // two-byte "é", that byte is dropped. This has to happen before validUtf8, which would turn
    // the lone byte into U+FFFD.
    if (excerpt.size() == crashLogExcerptLimit) {
        excerpt.resize(utf8PrefixLength(excerpt, excerpt.size()));
    }
    // The crash handler writes whatever bytes it has, and one that is not UTF-8 would keep the
    // whole report from ever being sent: each invalid sequence becomes U+FFFD.
    return validUtf8(excerpt);
}

// The slug in the description wins over the launcher's binding, and one made of whitespace counts
// as missing. The report document and the attachment uploads both take their partner id from here,
// so the two agree.
std::string crashPartnerId(const nlohmann::json& description, const std::optional<SourceBinding>& binding) {
    return firstNonEmptyTrimmed(reportTextMember(description, "partnerSlug"), boundPartnerSlug(binding));
}

} // namespace

std::string reportTextOrNumberMember(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) {
        return {};
    }
    const auto member = value.find(name);
    if (member == value.end()) {
        return {};
    }
    if (member->is_string()) {
        return member->get<std::string>();
    }
    if (member->is_number_integer()) {
        // Unsigned numbers too, read as the signed 64-bit value the client's counters are.
        return std::to_string(member->get<std::int64_t>());
    }
    // Floating-point numbers, booleans, null, arrays and objects end here: 4120 gives "4120", but
    // 4120.0 gives "".
    return {};
}

// The tests run from cheap to costly, and each failure gives the same empty path, which the
// callers take as "no such log". A bad path costs the report an attachment, not its sending.
std::filesystem::path readReportPath(const LauncherPaths& paths, const nlohmann::json& description,
                                     std::string_view member) {
    const std::string text = reportTextMember(description, member);
    if (text.empty()) {
        return {};
    }
    const fs::path candidate = utf8Path(text);
    // A relative path would be resolved against the launcher's working directory, which need not
    // be the client's.
    if (!candidate.is_absolute()) {
        return {};
    }
    // The overload with an error code does not throw. An exception for a log that has since
    // vanished would reach the outer catch of uploadPendingCrashReport and keep the whole report
    // from being sent.
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (error || !fs::is_regular_file(status)) {
        return {};
    }
    // The description is the client's word: only its logs, inside the logs folder, leave the
    // machine, never a file it names elsewhere.
    if (!isPathInside(candidate, paths.logsDir)) {
        return {};
    }
    return candidate;
}

// With an empty exceptionName, exceptionCode "0xC0000005", moduleName "game.dll" and no moduleRva
// the result is "0xC0000005 / game.dll". Members that are not strings count as empty.
std::string crashSummaryText(const nlohmann::json& description) {
    std::string summary;
    for (const std::string_view name : summaryMembers) {
        const std::string value = reportTextMember(description, name);
        if (value.empty()) {
            continue;
        }
        // The separator depends on the text gathered so far, not on the position in the list, so
        // skipped members leave no stray " / ".
        if (!summary.empty()) {
            summary += " / ";
        }
        summary += value;
    }
    return summary.empty() ? std::string("client crash") : summary;
}

nlohmann::json crashReportContext(const nlohmann::json& description, const std::filesystem::path& crashLog) {
    Json context = Json::object();
    context["event"] = clientCrashEvent;
    context["source"] = "crash_handler";
    context["diagnosticsSummary"] =
        sanitizeReportText(crashSummaryText(description), reportDiagnosticsSummaryLimit);
    // Written before anything is sent, so "scheduled" states an intention: the upload still
    // depends on the server accepting the report and returning a token.
    context["supportLogAutoAttach"] = crashLog.empty() ? "unavailable" : "scheduled";
    context["supportLogFormat"] = "plain_crash_log";
    // These copies come after the fixed members above and would overwrite them, so a name such as
    // "event" or "source" must not be added to the lists. An empty or missing member is left out
    // and not sent as "".
    for (const std::string_view name : copiedTextMembers) {
        if (std::string value = reportTextMember(description, name); !value.empty()) {
            context[std::string(name)] = std::move(value);
        }
    }
    // Numbers become text here, so the server sees a string whichever way the handler wrote the
    // member.
    for (const std::string_view name : copiedTextOrNumberMembers) {
        if (std::string value = reportTextOrNumberMember(description, name); !value.empty()) {
            context[std::string(name)] = std::move(value);
        }
    }
    if (!crashLog.empty()) {
        context["crashLogFile"] = reportPathText(crashLog.filename());
    }
    return context;
}

nlohmann::json clientCrashReportDocument(const nlohmann::json& description,
                                         const std::optional<SourceBinding>& binding,
                                         const ReportSource& source, std::string_view installationId,
                                         const std::filesystem::path& crashLog,
                                         const std::filesystem::path& sessionLog,
                                         const std::filesystem::path& sessionErrorLog) {
    Json context = crashReportContext(description, crashLog);
    if (!sessionLog.empty()) {
        context["sessionLogFile"] = reportPathText(sessionLog.filename());
    }
    if (!sessionErrorLog.empty()) {
        context["sessionErrorsLogFile"] = reportPathText(sessionErrorLog.filename());
    }
    // Set when all three logs are missing; a single accepted log is enough to leave the member
    // out.
    if (crashLog.empty() && sessionLog.empty() && sessionErrorLog.empty()) {
        context["crashLogAttachment"] = "unavailable_or_rejected";
    }

    Json document = Json::object();
    document["source"] = "client";
    document["target"] = "client_support";
    document["category"] = "platform";
    document["reasonCode"] = "client_runtime_issue";
    document["severity"] = "critical";
    // The same summary also stands in the context as diagnosticsSummary, cut there by its own
    // limit.
    document["message"] = std::string(crashMessagePrefix) +
                          sanitizeReportText(crashSummaryText(description), crashMessageSummaryLimit);
    document["partnerId"] = crashPartnerId(description, binding);
    // The description speaks for the client that crashed; the launcher's own channel and build
    // fill in where it has none or just whitespace.
    document["channel"] =
        firstNonEmptyTrimmed(reportTextMember(description, "releaseChannel"), source.channel);
    document["build"] = firstNonEmptyTrimmed(reportTextMember(description, "build"), source.build);
    document["installationId"] = installationId;
    // The context is moved away here, so additions to it belong above this line.
    document["context"] = std::move(context);
    // The excerpt travels inside the document, so the start of the crash log reaches the server
    // even if the attachment upload fails later.
    document["logExcerpt"] = crashLogExcerpt(crashLog);
    return document;
}

namespace {

// The report of a crash description and its logs: each file the description names inside the
// logs folder goes up once, under the first name it has (a client may name one file under
// several members).
PendingReportContent crashReportContent(const LauncherPaths& paths, const nlohmann::json& description,
                                        const std::optional<SourceBinding>& binding,
                                        const ReportSource& source, std::string_view installationId) {
    const fs::path crashLog = readReportPath(paths, description, "crashLogPath");
    const fs::path sessionLog = readReportPath(paths, description, "sessionInfoLogPath");
    const fs::path sessionErrorLog = readReportPath(paths, description, "sessionErrorsLogPath");
    PendingReportContent content{clientCrashReportDocument(description, binding, source, installationId,
                                                           crashLog, sessionLog, sessionErrorLog),
                                 {}};
    if (!crashLog.empty()) {
        content.attachments.push_back({"crash log", crashLog});
    }
    if (!sessionLog.empty() && (crashLog.empty() || !isSamePath(sessionLog, crashLog))) {
        content.attachments.push_back({"session log", sessionLog});
    }
    if (!sessionErrorLog.empty() && (crashLog.empty() || !isSamePath(sessionErrorLog, crashLog)) &&
        (sessionLog.empty() || !isSamePath(sessionErrorLog, sessionLog))) {
        content.attachments.push_back({"session error log", sessionErrorLog});
    }
    return content;
}

constexpr PendingReportKind crashReportKind{"crash",
                                            "pending crash report",
                                            clientCrashEvent,
                                            "partnerSlug",
                                            "client",
                                            &LauncherPaths::pendingCrashReportsDir,
                                            BuildConfig::pendingCrashReportMaxAgeHours,
                                            crashReportContent};

} // namespace

void uploadPendingCrashReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                               Logger& log, const ReportSource& source, PendingUploadRound& round) {
    uploadPendingReportQueue(crashReportKind, paths, binding, log, source, round);
}

void uploadPendingCrashReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                               Logger& log, const ReportSource& source) {
    PendingUploadRound round(uncancellableProgress(), source.limits);
    uploadPendingCrashReports(paths, binding, log, source, round);
}

bool uploadPendingCrashReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                              const std::filesystem::path& file, Logger& log,
                              const ReportSource& source) noexcept {
    PendingUploadRound round(uncancellableProgress(), source.limits);
    return uploadPendingCrashReport(paths, binding, file, log, source, round);
}

bool uploadPendingCrashReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                              const std::filesystem::path& file, Logger& log, const ReportSource& source,
                              PendingUploadRound& round) {
    return uploadPendingReport(crashReportKind, paths, binding, file, log, source, round);
}

} // namespace vev::launcher
