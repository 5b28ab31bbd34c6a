#include "reports/pending_report_upload.h"

#include <exception>
#include <string>

#include "launcher_errors.h"
#include "log/logger.h"
#include "reports/pending_report_files.h"
#include "reports/support_log_upload.h"
#include "update/transfer/http_client.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// "pending " + kind + " report '" + file + "'", the way the lines about one file name it.
std::string pendingFileText(const PendingReportKind& kind, const fs::path& file) {
    return "pending " + std::string(kind.kind) + " report '" + reportPathText(file) + "'";
}

} // namespace

void uploadPendingReportQueue(const PendingReportKind& kind, const LauncherPaths& paths,
                              const std::optional<SourceBinding>& binding, Logger& log,
                              const ReportSource& source, PendingUploadRound& round) {
    const std::vector<fs::path> files =
        listPendingReports(paths.*kind.directory, kind.maxAgeHours, log, kind.kind);
    if (files.empty()) {
        return;
    }
    log.info("found " + std::to_string(files.size()) + " pending " + std::string(kind.kind) + " report(s)");
    std::size_t waiting = 0;
    for (const fs::path& file : files) {
        if (!round.serverAnswered()) {
            ++waiting;
            continue;
        }
        // A file that fails stays where it is for the next start.
        uploadPendingReport(kind, paths, binding, file, log, source, round);
    }
    logWaitingReports(log, waiting, kind.kind);
}

bool uploadPendingReport(const PendingReportKind& kind, const LauncherPaths& paths,
                         const std::optional<SourceBinding>& binding, const std::filesystem::path& file,
                         Logger& log, const ReportSource& source, PendingUploadRound& round) {
    try {
        PendingReportFile read;
        try {
            // A longer file is cut here, fails to parse and is discarded below; so is one its
            // writer (the client) has not finished yet.
            read = readPendingReportFile(file);
        } catch (const std::exception& error) {
            if (isHeldByAnotherProcess(file)) {
                // Its writer, or a scanner, still has it: readable at a later start.
                log.warn(std::string(kind.subject) + " upload failed for '" + reportPathText(file) +
                         "': " + error.what());
                return false;
            }
            // A file that cannot be read now will not be readable at the next start either, and
            // would hold one of the three places of every start until it expires.
            log.warn("discarding unreadable " + pendingFileText(kind, file) + ": " + error.what());
            removePendingReportFile(file);
            return false;
        }
        const Json& pending = read.document;
        if (!pending.is_object() || reportTextMember(pending, "event") != kind.event) {
            log.warn("discarding invalid " + pendingFileText(kind, file));
            removePendingReportFile(file);
            return false;
        }
        const std::string origin = resolveManifestOrigin(source.manifestUrl);
        if (origin.empty()) {
            log.warn(std::string(kind.subject) + " upload skipped because manifest origin is not configured");
            return false;
        }
        const std::string installationId = loadOrCreateInstallationId(paths, log);
        const std::string partnerId =
            firstNonEmptyTrimmed(reportTextMember(pending, kind.partnerMember), boundPartnerSlug(binding));
        PendingReportContent content = kind.content(paths, pending, binding, source, installationId);
        // The same on every retry, so that a server that stored the report but whose answer was
        // lost keeps it once.
        content.document[std::string(clientReportIdMember)] = pendingClientReportId(read);

        HttpClient client = buildReportClient(origin, paths);
        const PendingSendOutcome outcome =
            sendPendingReportDocument(client, content.document, kind.subject, log, round);
        if (outcome.refused) {
            log.warn("discarding refused " + pendingFileText(kind, file));
            removePendingReportFile(file);
            return false;
        }
        if (!outcome.acceptance) {
            return false;
        }
        const ReportAcceptance& acceptance = *outcome.acceptance;

        std::string suffix;
        if (!acceptance.attachmentToken.empty()) {
            std::size_t uploaded = 0;
            for (const PendingReportAttachment& attachment : content.attachments) {
                if (uploadSupportLog(client, pending, attachment.path, attachment.kind, acceptance.reportId,
                                     acceptance.attachmentToken, installationId, partnerId, kind.processType,
                                     log, &round)) {
                    ++uploaded;
                }
            }
            suffix = " with " + std::to_string(uploaded) + " log attachment(s)";
        }
        log.info("pending " + std::string(kind.kind) + " report accepted" +
                 (acceptance.reportId.empty() ? std::string() : " id=" + acceptance.reportId) + suffix);
        // The report is the server's now, whether or not its logs made it too. Only the pending
        // file goes: the logs it named stay where their writer left them.
        removePendingReportFile(file);
        return true;
    } catch (const LauncherCancelled&) {
        // The player ends the run: the file stays for the next start.
        throw;
    } catch (const std::exception& error) {
        log.warn(std::string(kind.subject) + " upload failed for '" + reportPathText(file) +
                 "': " + error.what());
    } catch (...) {
        log.warn(std::string(kind.subject) + " upload failed for '" + reportPathText(file) +
                 "': unknown exception");
    }
    return false;
}

} // namespace vev::launcher
