#include "reports/pending_launcher_failures.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "build_config.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_report_upload.h"
#include "reports/support_log_upload.h"
#include "source_binding.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/install/installed_release_state.h"
#include "update/transfer/http_library.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view pendingFileSuffix = "-launcher-failure.json";
constexpr std::string_view previousSessionMessage = "RARIzovezur failed in a previous session";
constexpr std::size_t previousReportErrorLimit = 600;

// Reports carry paths with "/" on every system, as the installed release record does.
std::string forwardSlashText(const fs::path& path) {
    std::string text = reportPathText(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status);
}

// The name of a new pending file: the second and the process keep apart what different runs
// write; a counter after the process id keeps apart two failures of one run in one second, so
// the second never replaces the first. Names keep their "-launcher-failure.json" ending.
fs::path freePendingFileName(const fs::path& directory, const std::string& stem) {
    fs::path file = directory / utf8Path(stem + std::string(pendingFileSuffix));
    for (unsigned counter = 2; entryExists(file); ++counter) {
        file = directory / utf8Path(stem + "-" + std::to_string(counter) + std::string(pendingFileSuffix));
    }
    return file;
}

// Writes the pending document of the failure to `target`, or to a new file when target is
// empty; returns the file written, or an empty path after one WARN line.
fs::path writePendingLauncherFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                     Logger& log, std::string_view message,
                                     const ReportSubmissionResult& result, const ReportSource& source,
                                     std::string_view clientReportId, const fs::path& target) noexcept {
    try {
        // One clock reading for the document and the name, so both tell the same second.
        const UtcTime now = systemUtcTime();
        // Serialized before anything is written, its texts made valid UTF-8 first: a message
        // carrying a path in a Windows code page is still kept.
        const std::string text =
            withValidUtf8Texts(pendingLauncherFailureDocument(paths, binding, message, result, source,
                                                              formatUtcTimestamp(now), clientReportId))
                .dump(2) +
            "\n";
        const fs::path file =
            !target.empty()
                ? target
                : freePendingFileName(paths.pendingLauncherFailuresDir,
                                      formatUtcFileTimestamp(now) + "-" + std::to_string(currentProcessId()));
        writeFileAtomically(file, text);
        return file;
    } catch (const std::exception& error) {
        log.warn(std::string("could not save pending launcher failure report: ") + error.what());
    } catch (...) {
        log.warn("could not save pending launcher failure report: unknown exception");
    }
    return {};
}

} // namespace

nlohmann::json pendingLauncherFailureDocument(const LauncherPaths& paths,
                                              const std::optional<SourceBinding>& binding,
                                              std::string_view message, const ReportSubmissionResult& result,
                                              const ReportSource& source, std::string_view createdAtUtc,
                                              std::string_view clientReportId) {
    const FailureReport report = classifyFailure(message);
    // The result names what the failed attempt already knew; the classification fills the gaps
    // (an early failure never got as far as an attempt).
    const std::string& stage = result.stage.empty() ? report.stage : result.stage;
    const std::string& reasonCode = result.reasonCode.empty() ? report.reasonCode : result.reasonCode;

    Json document = Json::object();
    document["schemaVersion"] = 1;
    document["event"] = pendingLauncherFailureEvent;
    document["createdAtUtc"] = createdAtUtc;
    document["stage"] = stage;
    document["reasonCode"] = reasonCode;
    document["category"] = report.category;
    document["severity"] = reportSeverity(reasonCode);
    document["message"] = reportMessageText(report, message, true);
    document["diagnosticsSummary"] = reportDiagnosticsSummary(report, message);
    document["technicalMessage"] = sanitizeReportText(message, pendingTechnicalMessageLimit);
    document["manifestUrl"] = source.manifestUrl;
    document["channel"] = source.channel;
    document["build"] = source.build;
    document["releaseId"] = source.releaseId;
    document["launcherLogPath"] = forwardSlashText(paths.logFile);
    document["launcherExecutablePath"] = forwardSlashText(source.launcherExecutable());
    if (binding) {
        document["distributionMode"] = binding->distributionMode;
        document["lockedPartnerSlug"] = binding->lockedPartnerSlug;
    }
    if (!result.errorText.empty()) {
        document["previousReportError"] = sanitizeReportText(result.errorText, previousReportErrorLimit);
    }
    if (!clientReportId.empty()) {
        document[std::string(clientReportIdMember)] = std::string(clientReportId);
    }
    return document;
}

std::filesystem::path savePendingLauncherFailure(const LauncherPaths& paths,
                                                 const std::optional<SourceBinding>& binding, Logger& log,
                                                 std::string_view message,
                                                 const ReportSubmissionResult& result,
                                                 const ReportSource& source) noexcept {
    const fs::path file =
        writePendingLauncherFailure(paths, binding, log, message, result, source, newClientReportId(), {});
    if (!file.empty()) {
        log.info("saved pending launcher failure report '" + reportPathText(file) + "'");
    }
    return file;
}

std::filesystem::path attachableLauncherLog(const LauncherPaths& paths, const nlohmann::json& pending) {
    const std::string text = reportTextMember(pending, "launcherLogPath");
    if (text.empty()) {
        return {};
    }
    const fs::path candidate = utf8Path(text);
    if (!candidate.is_absolute() || !isRegularFile(candidate)) {
        return {};
    }
    // The file names whatever path it likes; only the launcher's own logs ever leave the machine.
    if (!isSamePath(candidate, paths.logFile) && !isPathInside(candidate, paths.logsDir)) {
        return {};
    }
    return candidate;
}

nlohmann::json pendingLauncherFailureReportDocument(const nlohmann::json& pending,
                                                    const std::optional<SourceBinding>& binding,
                                                    const ReportSource& source,
                                                    std::string_view installationId,
                                                    const std::filesystem::path& attachableLog) {
    const auto member = [&pending](std::string_view name) { return reportTextMember(pending, name); };
    const std::string technicalMessage = member("technicalMessage");

    Json context = Json::object();
    context["event"] = pendingLauncherFailureEvent;
    context["source"] = "launcher";
    context["stage"] = firstNonEmptyTrimmed(member("stage"), "launcher_runtime");
    context["diagnosticsSummary"] = firstNonEmptyTrimmed(
        member("diagnosticsSummary"), sanitizeReportText(technicalMessage, reportDiagnosticsSummaryLimit));
    context["technicalMessage"] = sanitizeReportText(technicalMessage, pendingTechnicalMessageLimit);
    context["supportLogAutoAttach"] = attachableLog.empty() ? "unavailable" : "scheduled";
    context["supportLogFormat"] =
        attachableLog.empty() ? std::string("unavailable") : logFormatForPath(attachableLog);
    for (const std::string_view name : {"createdAtUtc", "manifestUrl", "releaseId", "launcherExecutablePath",
                                        "distributionMode", "lockedPartnerSlug", "previousReportError"}) {
        if (std::string value = member(name); !value.empty()) {
            context[std::string(name)] = std::move(value);
        }
    }
    if (!attachableLog.empty()) {
        context["launcherLogFile"] = reportPathText(attachableLog.filename());
    }

    Json document = Json::object();
    document["source"] = "launcher";
    document["target"] = "client_support";
    document["category"] = firstNonEmptyTrimmed(member("category"), "client_update");
    document["reasonCode"] = firstNonEmptyTrimmed(member("reasonCode"), "client_runtime_issue");
    document["severity"] = firstNonEmptyTrimmed(member("severity"), "error");
    document["message"] = firstNonEmptyTrimmed(member("message"), previousSessionMessage);
    document["partnerId"] = firstNonEmptyTrimmed(member("lockedPartnerSlug"), boundPartnerSlug(binding));
    document["channel"] = firstNonEmptyTrimmed(member("channel"), source.channel);
    document["build"] = firstNonEmptyTrimmed(member("build"), source.build);
    document["installationId"] = installationId;
    document["context"] = std::move(context);
    // The launcher log travels as an attachment, never inline.
    document["logExcerpt"] = "";
    return document;
}

namespace {

// The report of a pending file and the launcher log it names, when that is attachable.
PendingReportContent launcherFailureContent(const LauncherPaths& paths, const nlohmann::json& pending,
                                            const std::optional<SourceBinding>& binding,
                                            const ReportSource& source, std::string_view installationId) {
    const fs::path launcherLog = attachableLauncherLog(paths, pending);
    PendingReportContent content{
        pendingLauncherFailureReportDocument(pending, binding, source, installationId, launcherLog), {}};
    if (!launcherLog.empty()) {
        content.attachments.push_back({"launcher log", launcherLog});
    }
    return content;
}

constexpr PendingReportKind launcherFailureKind{"launcher failure",
                                                "pending launcher failure",
                                                pendingLauncherFailureEvent,
                                                "lockedPartnerSlug",
                                                "launcher",
                                                &LauncherPaths::pendingLauncherFailuresDir,
                                                BuildConfig::pendingLauncherFailureMaxAgeHours,
                                                launcherFailureContent};

} // namespace

void uploadPendingLauncherFailures(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                   Logger& log, const ReportSource& source, PendingUploadRound& round) {
    uploadPendingReportQueue(launcherFailureKind, paths, binding, log, source, round);
}

void uploadPendingLauncherFailures(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                   Logger& log, const ReportSource& source) {
    PendingUploadRound round(uncancellableProgress(), source.limits);
    uploadPendingLauncherFailures(paths, binding, log, source, round);
}

void uploadPendingReports(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                          Logger& log, const ReportSource& source, const ProgressReporter& progress) {
    PendingUploadRound round(progress, source.limits);
    uploadPendingLauncherFailures(paths, binding, log, source, round);
    uploadPendingCrashReports(paths, binding, log, source, round);
}

bool uploadPendingLauncherFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  const std::filesystem::path& file, Logger& log,
                                  const ReportSource& source) noexcept {
    PendingUploadRound round(uncancellableProgress(), source.limits);
    return uploadPendingLauncherFailure(paths, binding, file, log, source, round);
}

bool uploadPendingLauncherFailure(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  const std::filesystem::path& file, Logger& log, const ReportSource& source,
                                  PendingUploadRound& round) {
    return uploadPendingReport(launcherFailureKind, paths, binding, file, log, source, round);
}

ReportSubmissionResult reportLauncherFailure(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log,
                                             std::string_view message, const ReportSource& source,
                                             const ProgressReporter& progress) {
    // On disk before the request: the send may take up to its limit, and a launcher ended
    // meanwhile (the player closing it, a shutdown) would otherwise lose the report. Both carry
    // one identifier, so a server that got the report but not its answer back keeps it once.
    const std::string identifier = newClientReportId();
    const fs::path kept =
        writePendingLauncherFailure(paths, binding, log, message, {}, source, identifier, {});
    ReportSubmissionResult result =
        sendLauncherFailureReport(paths, binding, log, message, source, progress, identifier);
    if (result.accepted) {
        if (!kept.empty()) {
            removePendingReportFile(kept);
        }
        return result;
    }
    // Also when no origin is configured: a later launcher may have one. The file now tells why
    // the report was not accepted.
    if (const fs::path file =
            writePendingLauncherFailure(paths, binding, log, message, result, source, identifier, kept);
        !file.empty()) {
        log.info("saved pending launcher failure report '" + reportPathText(file) + "'");
    }
    return result;
}

void sendHighConfidenceSecurityReport(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                      Logger& log, std::string_view message, const ReportSource& source,
                                      const ProgressReporter& progress) {
    if (!isHighConfidenceSecuritySignal(classifyFailure(message))) {
        return;
    }
    const ReportSubmissionResult result =
        reportLauncherFailure(paths, binding, log, message, source, progress);
    if (result.accepted) {
        log.info("launcher high-confidence security report sent" +
                 (result.reportId.empty() ? std::string() : " reportId=" + result.reportId));
    } else if (result.attempted) {
        log.warn("launcher high-confidence security report failed: " + result.errorText);
    }
}

void persistEarlyStartupFailure(const LauncherPaths& paths, const std::vector<std::wstring>& arguments,
                                std::string_view message, const ReportSource& source) {
    // Not ensureLauncherDirectories: a broken folder elsewhere in the tree may be the very failure
    // being recorded, and would lose its report a second time.
    createDirectoryChain(paths.pendingLauncherFailuresDir);
    Logger log(paths.logFile);
    log.error("early launcher startup failure: " + std::string(message));
    const FailureReport report = classifyFailure(message);
    // Only the command line: reading the executable's slot is part of what may have failed.
    const std::optional<SourceBinding> binding = readCommandLineSourceBinding(arguments);
    ReportSubmissionResult result;
    result.attempted = false;
    result.accepted = false;
    result.reasonCode = report.reasonCode;
    result.stage = report.stage;
    result.errorText = std::string(earlyStartupFallbackReportError);
    savePendingLauncherFailure(paths, binding, log, message, result, source);
}

} // namespace vev::launcher
