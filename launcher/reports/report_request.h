#pragma once

// How a report request goes over the network. Reports go to the plain-HTTP origin of the manifest
// URL, so anyone on the path can answer them, and the start-up round sends them while the player
// looks at the progress window: every request (a report document, a log upload) therefore runs
// under the transfer watch, with the player's cancel and limits of its own, and its answer is read
// through a capped receiver.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/progress_reporter.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

class HttpClient;

// The longest answer read from the report or log endpoint: {"reportId": ..., "attachmentToken":
// ...} takes a few dozen bytes, and a longer answer is a failed request rather than memory spent.
inline constexpr std::size_t maxReportAnswerBytes = 64 * 1024;

// How long report requests may take. The launcher uses these values; tests shorten them.
struct ReportLimits {
    // A report document's whole request, from connecting to the answer's last byte.
    std::chrono::milliseconds documentRequest{15000};
    // A log upload: this, plus its size at uploadBitsPerSecond...
    std::chrono::milliseconds uploadBase{15000};
    std::uint64_t uploadBitsPerSecond = 256000;
    // ...and it ends as soon as it moves no bytes for this long.
    std::chrono::milliseconds uploadStall{10000};
    // Every request of the start-up round together (the pending reports and their logs).
    std::chrono::milliseconds startupRound{30000};
};

// The limits of one log upload whose request body has bodyBytes.
TransferLimits supportLogUploadLimits(const ReportLimits& limits, std::uint64_t bodyBytes);

// What the server answered to one report request.
struct ReportAnswer {
    bool responded = false; // false: no answer, described by transportError
    // The library's text ("Could not establish connection"), the proxy's failure ("proxy
    // 'host:3128' answered 407 Proxy Authentication Required"), or for a request the watch ended
    // "timed out after 15 s" (" without progress" for a stalled upload), or "the answer is longer
    // than the limit of 64 KiB".
    std::string transportError;
    int status = 0;
    std::string body; // at most maxReportAnswerBytes
};

// POSTs body as contentType to path over the client, under a transfer watch of its own with the
// given limits and the player's cancel (a socket the request waits on is shut down at once, from
// the watch's thread). Throws LauncherCancelled when the player cancels before the answer is in.
// The client's socket options belong to this request while it runs.
ReportAnswer postReportRequest(HttpClient& client, const std::string& path, std::string body,
                               const std::string& contentType, const ProgressReporter& progress,
                               const TransferLimits& limits);

// A reporter whose cancel is never raised, for report requests that no player can stop (a round
// a test or tool runs without a window).
const ProgressReporter& uncancellableProgress();

// The uploads of one start (pending failure reports, crash reports and their log attachments) all
// meet the same server, while the player waits, with one budget of time for all of them. Once one
// request gets no answer at all (the server cannot be reached, did not answer within its limits,
// or the budget ran out), the others are not tried: each would wait out the same limits, and every
// file not sent stays for the next start.
class PendingUploadRound {
public:
    // A round no player can cancel, with the launcher's limits.
    PendingUploadRound();
    // The budget (limits.startupRound) runs from here.
    PendingUploadRound(const ProgressReporter& progress, const ReportLimits& limits);

    // False once a request got no answer, or the budget is spent.
    bool serverAnswered() const;
    void recordNoAnswer() { answered_ = false; }

    const ProgressReporter& progress() const { return *progress_; }
    const ReportLimits& limits() const { return limits_; }
    // A request's own limits with their total cut to what is left of the budget.
    TransferLimits limitsFor(TransferLimits own) const;

private:
    const ProgressReporter* progress_;
    ReportLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    bool answered_ = true;
};

} // namespace vev::launcher
