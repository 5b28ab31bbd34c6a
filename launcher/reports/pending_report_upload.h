#pragma once

// The one routine both queues of pending reports run: the launcher failures a start could not
// report and the crash descriptions the game client left. Each file is read, checked, sent as a
// report, followed by the logs it names and removed; what tells the queues apart (their words in
// log lines, their event, their report and logs) is a PendingReportKind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_paths.h"
#include "reports/report_submission.h"

namespace vev::launcher {

// A log that goes with an accepted report; kind ("launcher log", "crash log", ...) names it in
// the upload and in log lines.
struct PendingReportAttachment {
    std::string_view kind;
    std::filesystem::path path;
};

// What a pending file that passed its event check is sent as: the report document and the logs
// to attach once the answer allows it, in upload order, each file once.
struct PendingReportContent {
    nlohmann::json document;
    std::vector<PendingReportAttachment> attachments;
};

// One queue of pending reports.
struct PendingReportKind {
    // Its word in the lines about a file: "found 2 pending " + kind + " report(s)",
    // "discarding invalid pending " + kind + " report '...'", "pending " + kind + " report accepted".
    std::string_view kind;
    // Its name in the lines about an upload: subject + " upload failed for '...'".
    std::string_view subject;
    // The "event" member every file of the queue carries; a file without it is discarded.
    std::string_view event;
    // The file's member that names the partner (before the active binding's).
    std::string_view partnerMember;
    // The process the attached logs come from: "launcher" or "client".
    std::string_view processType;
    std::filesystem::path LauncherPaths::*directory;
    std::uint32_t maxAgeHours;
    // The report and logs of a file that passed the event check. May throw (the upload's guard).
    PendingReportContent (*content)(const LauncherPaths& paths, const nlohmann::json& pending,
                                    const std::optional<SourceBinding>& binding, const ReportSource& source,
                                    std::string_view installationId);
};

// Sends at most three files of the queue, oldest first (listPendingReports removes expired ones);
// once the round has met a server that does not answer (or spent its budget), the rest wait for
// the next start. Throws the filesystem error of the listing, and LauncherCancelled when the
// round's player cancels (every file not accepted stays).
void uploadPendingReportQueue(const PendingReportKind& kind, const LauncherPaths& paths,
                              const std::optional<SourceBinding>& binding, Logger& log,
                              const ReportSource& source, PendingUploadRound& round);

// True when the server accepted the file's report (the file is then removed, whether or not its
// logs made it too). The report carries the file's clientReportId (pendingClientReportId). A file
// that can never be sent (unreadable, of another event, or refused for good) is removed with a
// WARN line; one that meets a server error, no answer or an answer that is no acceptance stays,
// as does one another process holds open and one whose upload failed on the way (WARN subject +
// " upload failed for '...': " + reason). Throws only LauncherCancelled, when the round's player
// cancels.
bool uploadPendingReport(const PendingReportKind& kind, const LauncherPaths& paths,
                         const std::optional<SourceBinding>& binding, const std::filesystem::path& file,
                         Logger& log, const ReportSource& source, PendingUploadRound& round);

} // namespace vev::launcher
