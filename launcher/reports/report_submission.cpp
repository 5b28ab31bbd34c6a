#include "reports/report_submission.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "source_binding.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/transfer/http_client.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

namespace {

using nlohmann::json;

constexpr std::string_view currentSessionMessagePrefix = "RARIzovezur failed while updating: ";
constexpr std::string_view previousSessionMessagePrefix = "RARIzovezur failed in a previous session: ";
// This one code decides two things: it raises the severity to "critical" and makes the failure a
// high-confidence signal whatever its stage.
constexpr std::string_view securityReviewReasonCode = "security_review_required";

// The member's text when the answer is an object that has it; a member of another type throws
// the JSON library's type error, so a server that answers in an unexpected form is noticed
// instead of its id being dropped quietly.
std::string answerTextMember(const json& answer, const char* name) {
    // A body that was not JSON arrives here as the parser's discarded value, which is no object,
    // so it yields "" instead of an error.
    if (!answer.is_object()) {
        return {};
    }
    const auto member = answer.find(name);
    if (member == answer.end()) {
        return {};
    }
    // A member present as null throws here as well, because null is not a string; only an absent
    // member counts as "no id".
    return member->get<std::string>();
}

// The answer of a 2xx as an acceptance: an empty body (a server that gives no ids) as an empty
// object, a JSON object as it is; anything else (a portal's HTML page) is none.
std::optional<json> acceptanceAnswer(std::string_view body) {
    if (trimmed(body).empty()) {
        return json::object();
    }
    json answer = json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object()) {
        return std::nullopt;
    }
    return answer;
}

} // namespace

bool isValidInstallationId(std::string_view id) {
    // The length is checked first, so empty text is rejected here. A generated id of 36
    // characters, hexadecimal digits and '-', passes both this range and the character test below.
    if (id.size() < minInstallationIdBytes || id.size() > maxInstallationIdBytes) {
        return false;
    }
    for (const char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string loadOrCreateInstallationId(const LauncherPaths& paths, Logger& log) {
    const std::filesystem::path file =
        paths.root / std::filesystem::path(std::string(installationIdFileName));
    // Outside the guard: a file that cannot even be tested is not taken for a missing one, and
    // the caller learns of it rather than every report silently starting a new installation.
    const bool present = pathExists(file);
    try {
        if (present) {
            const std::string content = readTextFile(file);
            const std::string_view stored = trimmed(content);
            if (isValidInstallationId(stored)) {
                return std::string(stored);
            }
            log.warn("launcher installation id file is invalid; regenerating");
        }
        const std::string id = generateInstallationId();
        if (id.empty()) {
            return {};
        }
        writeFileAtomically(file, id + "\n");
        return id;
    } catch (const std::exception& error) {
        log.warn(std::string("could not persist launcher installation id: ") + error.what());
        return {};
    }
}

std::string resolveManifestOrigin(std::string_view manifestUrl) {
    // Tested before splitting, which throws on a malformed URL. The empty result is what
    // sendLauncherFailureReport takes as "reporting is not configured".
    if (manifestUrl.empty()) {
        return {};
    }
    return splitHttpUrl(manifestUrl).base;
}

std::string reportSeverity(std::string_view reasonCode) {
    return reasonCode == securityReviewReasonCode ? "critical" : "error";
}

std::string reportMessageText(const FailureReport& report, std::string_view message, bool previousSession) {
    const std::string_view detail = report.technicalSummary.empty() ? message : report.technicalSummary;
    std::string text(previousSession ? previousSessionMessagePrefix : currentSessionMessagePrefix);
    // The limit covers the detail alone and the prefix comes on top: with the 35-byte prefix of
    // the current session the text can reach 635 bytes.
    text += sanitizeReportText(detail, reportMessageLimit);
    return text;
}

std::string reportDiagnosticsSummary(const FailureReport& report, std::string_view message) {
    const std::string_view summary = report.diagnosticsSummary.empty() ? message : report.diagnosticsSummary;
    return sanitizeReportText(summary, reportDiagnosticsSummaryLimit);
}

bool isHighConfidenceSecuritySignal(const FailureReport& report) {
    // "asset_validation_failed" counts only together with the stage "manifest_fetch"; the same
    // reason code at another stage is not a signal, unless that stage is "integrity_validation".
    return report.reasonCode == securityReviewReasonCode || report.stage == "integrity_validation" ||
           (report.stage == "manifest_fetch" && report.reasonCode == "asset_validation_failed");
}

json launcherFailureReportDocument(const FailureReport& report, std::string_view message,
                                   const std::optional<SourceBinding>& binding, const ReportSource& source,
                                   std::string_view installationId, std::string_view launcherHash,
                                   std::string_view logExcerpt, std::string_view clientReportId) {
    json context = json::object();
    context["event"] = "launcher_update_failed";
    context["stage"] = report.stage;
    context["diagnosticsSummary"] = reportDiagnosticsSummary(report, message);
    context["technicalMessage"] = sanitizeReportText(message, reportTechnicalMessageLimit);
    context["manifestUrl"] = source.manifestUrl;
    context["manifestOrigin"] = resolveManifestOrigin(source.manifestUrl);
    context["releaseId"] = source.releaseId;
    context["supportLogAutoAttach"] = "launcher_session_excerpt";
    context["supportLogFormat"] = "plain_session_excerpt";
    if (!launcherHash.empty()) {
        context["launcherHash"] = std::string(launcherHash);
    }
    if (binding) {
        context["distributionMode"] = binding->distributionMode;
        context["lockedPartnerSlug"] = binding->lockedPartnerSlug;
    }
    if (isHighConfidenceSecuritySignal(report)) {
        context["securityConfidence"] = "high";
        context["securitySignal"] = "launcher_" + report.stage;
        context["securitySource"] = "launcher";
    }

    json document = json::object();
    document["source"] = "launcher";
    document["target"] = "client_support";
    document["category"] = report.category;
    document["reasonCode"] = report.reasonCode;
    document["severity"] = reportSeverity(report.reasonCode);
    document["message"] = reportMessageText(report, message, false);
    document["partnerId"] = binding ? binding->lockedPartnerSlug : std::string();
    document["channel"] = source.channel;
    document["build"] = source.build;
    document["installationId"] = std::string(installationId);
    document["context"] = std::move(context);
    document["logExcerpt"] = std::string(logExcerpt);
    if (!clientReportId.empty()) {
        document[std::string(clientReportIdMember)] = std::string(clientReportId);
    }
    return document;
}

HttpClient buildReportClient(const std::string& origin, const LauncherPaths& paths) {
    HttpClient client = makeHttpClient(origin, paths.launcherCaBundle);
    // A report is small and is sent while the player waits for the message window: a server that
    // stalls must not hold it for the download timeouts.
    client.set_read_timeout(reportReadTimeoutSeconds, 0);
    client.set_write_timeout(reportWriteTimeoutSeconds, 0);
    return client;
}

json withValidUtf8Texts(json document) {
    if (document.is_string()) {
        std::string& text = document.get_ref<std::string&>();
        text = validUtf8(text);
    } else if (document.is_structured()) {
        // Iterating an object visits its values, not its member names, so names must already be
        // valid UTF-8; launcherFailureReportDocument uses literals for them. Numbers, booleans and
        // null pass through unchanged.
        for (json& member : document) {
            member = withValidUtf8Texts(std::move(member));
        }
    }
    return document;
}

ReportAnswer postReportDocument(HttpClient& client, const json& document, const ProgressReporter& progress,
                                const TransferLimits& limits) {
    return postReportRequest(client, std::string(reportEndpointPath), withValidUtf8Texts(document).dump(),
                             "application/json", progress, limits);
}

std::optional<ReportAcceptance> readReportAcceptance(std::string_view body) {
    const std::optional<json> answer = acceptanceAnswer(body);
    if (!answer) {
        return std::nullopt;
    }
    ReportAcceptance acceptance;
    acceptance.reportId = answerTextMember(*answer, "reportId");
    acceptance.attachmentToken = answerTextMember(*answer, "attachmentToken");
    return acceptance;
}

std::string newClientReportId() {
    return generateInstallationId();
}

std::string reportPathText(const std::filesystem::path& path) {
    return pathToUtf8(path);
}

std::string boundPartnerSlug(const std::optional<SourceBinding>& binding) {
    return binding ? binding->lockedPartnerSlug : std::string();
}

void removePendingReportFile(const std::filesystem::path& file) noexcept {
    // The error_code overload reports failure without throwing, as noexcept requires; a file
    // already gone is no error either.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

bool isPermanentRefusal(int status) {
    return status == 400 || status == 413 || status == 415 || status == 422;
}

PendingSendOutcome sendPendingReportDocument(HttpClient& client, const json& document, std::string_view what,
                                             Logger& log, PendingUploadRound& round) {
    const ReportAnswer answer = postReportDocument(client, document, round.progress(),
                                                   round.limitsFor({round.limits().documentRequest, {}}));
    PendingSendOutcome outcome;
    if (!answer.responded) {
        log.warn(std::string(what) + " upload failed: " + answer.transportError);
        round.recordNoAnswer();
        return outcome;
    }
    const std::string returned = std::string(what) + " upload returned HTTP " + std::to_string(answer.status);
    if (answer.status < 200 || answer.status > 299) {
        log.warn(returned);
        outcome.refused = isPermanentRefusal(answer.status);
        return outcome;
    }
    outcome.acceptance = readReportAcceptance(answer.body);
    if (!outcome.acceptance) {
        log.warn(returned + " with an answer that is not a JSON object");
    }
    return outcome;
}

ReportSubmissionResult sendLauncherFailureReport(const LauncherPaths& paths,
                                                 const std::optional<SourceBinding>& binding, Logger& log,
                                                 std::string_view message, const ReportSource& source,
                                                 const ProgressReporter& progress,
                                                 std::string_view clientReportId) {
    ReportSubmissionResult result;
    const FailureReport report = classifyFailure(message);
    result.reasonCode = report.reasonCode;
    result.stage = report.stage;
    try {
        const std::string origin = resolveManifestOrigin(source.manifestUrl);
        if (origin.empty()) {
            // A build without a server has nobody to tell; that is no failure worth a log line.
            result.errorText = "manifest origin is not configured";
            return result;
        }
        result.attempted = true;

        const std::string installationId = loadOrCreateInstallationId(paths, log);
        const std::filesystem::path launcher = source.launcherExecutable();
        std::string launcherHash;
        try {
            launcherHash = launcherHashWithoutBinding(launcher);
        } catch (const std::exception& error) {
            // The report matters more than the hash: support still learns of the failure.
            log.warn(std::string("could not hash launcher for failure report: ") + error.what());
        }

        const std::string identifier =
            clientReportId.empty() ? newClientReportId() : std::string(clientReportId);
        const json document = launcherFailureReportDocument(report, message, binding, source, installationId,
                                                            launcherHash, log.sessionExcerpt(), identifier);
        HttpClient client = buildReportClient(origin, paths);
        const ReportAnswer answer =
            postReportDocument(client, document, progress, {source.limits.documentRequest, {}});
        if (!answer.responded) {
            throw std::runtime_error("report request failed: " + answer.transportError);
        }
        const std::string returned = "report request returned HTTP " + std::to_string(answer.status);
        if (answer.status < 200 || answer.status > 299) {
            throw std::runtime_error(returned);
        }
        // Only the id matters to a direct report: its log excerpt travels inside the document,
        // so an attachment token in the answer is not used here.
        const std::optional<json> acceptance = acceptanceAnswer(answer.body);
        if (!acceptance) {
            throw std::runtime_error(returned + " with an answer that is not a JSON object");
        }
        result.reportId = answerTextMember(*acceptance, "reportId");
        result.accepted = true;
    } catch (const LauncherCancelled&) {
        // Not a failed submission: the player ends the run, and the caller decides what becomes
        // of the report.
        throw;
    } catch (const std::exception& error) {
        result.errorText = error.what();
        log.warn("launcher failure report could not be sent: " + result.errorText);
    }
    return result;
}

} // namespace vev::launcher
