#include "reports/report_request.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "launcher_errors.h"
#include "update/transfer/http_client.h"

namespace vev::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// The body goes out in pieces of this size, so that a stalled upload is told from a slow one by
// the bytes that leave.
constexpr std::size_t sendPieceBytes = 16 * 1024;

bool isSet(std::chrono::milliseconds limit) {
    return limit > std::chrono::milliseconds::zero();
}

std::string limitText(TransferStop stop, const TransferLimits& limits) {
    if (stop == TransferStop::stalled) {
        return "timed out after " + transferLimitText(limits.withoutProgress) + " without progress";
    }
    return "timed out after " + transferLimitText(limits.total);
}

class UncancellableProgress final : public ProgressReporter {
public:
    void setStage(std::string_view, std::string_view, int) override {}
    void setActivity(std::string_view, std::string_view, int, int) override {}
    bool isCancelRequested() const noexcept override { return false; }
};

} // namespace

TransferLimits supportLogUploadLimits(const ReportLimits& limits, std::uint64_t bodyBytes) {
    const std::uint64_t bitsPerSecond = std::max<std::uint64_t>(limits.uploadBitsPerSecond, 1);
    const auto transmission = std::chrono::milliseconds(bodyBytes * 8 * 1000 / bitsPerSecond);
    return {limits.uploadBase + transmission, limits.uploadStall};
}

ReportAnswer postReportRequest(HttpClient& client, const std::string& path, std::string body,
                               const std::string& contentType, const ProgressReporter& progress,
                               const TransferLimits& limits) {
    HttpClientInterrupt interrupt(client);
    // What has moved either way, for the no-progress limit: the body's bytes as they leave, then
    // the answer's as they come.
    std::uint64_t sent = 0;
    std::string answerBody;
    bool tooLong = false;

    httplib::Request request;
    request.method = "POST";
    request.path = path;
    request.set_header("Content-Type", contentType);
    // Handed to the library in pieces rather than as one string, so that each piece that leaves
    // counts as progress (the library gives no word of its own while it writes a body).
    const std::size_t length = body.size();
    request.content_length_ = length;
    request.is_chunked_content_provider_ = false;

    TransferWatch watch(progress, limits, [&interrupt] { interrupt.interrupt(); });
    request.content_provider_ = [&body, &sent, &watch](std::size_t offset, std::size_t wanted,
                                                       httplib::DataSink& sink) {
        const std::size_t piece = std::min({wanted, sendPieceBytes, body.size() - offset});
        if (!sink.write(body.data() + offset, piece)) {
            return false;
        }
        // Counted as they leave, also when a redirect sends the body once more from its start.
        sent += piece;
        watch.noteBodyBytes(sent);
        return true;
    };
    request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        if (size > maxReportAnswerBytes - answerBody.size()) {
            tooLong = true;
            return false;
        }
        answerBody.append(data, size);
        watch.noteBodyBytes(sent + answerBody.size());
        return true;
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool answered = client.send(request, response, error);
    const TransferStop stop = watch.finish();

    ReportAnswer answer;
    // A proxy that wants a sign-in has not passed the report on: no answer from the server.
    if (const std::optional<std::string> proxy =
            answered ? client.proxyRefusal(response.status, response.reason) : std::nullopt) {
        answer.transportError = *proxy;
        return answer;
    }
    if (answered) {
        // An answer that is in counts, even when the player cancelled as it arrived: the server
        // has taken the report, and the caller's next checkpoint ends the run.
        answer.responded = true;
        answer.status = response.status;
        answer.body = std::move(answerBody);
        return answer;
    }
    if (stop == TransferStop::cancelled || progress.isCancelRequested()) {
        throw LauncherCancelled();
    }
    if (tooLong) {
        answer.transportError = "the answer is longer than the limit of 64 KiB";
    } else if (stop == TransferStop::timedOut || stop == TransferStop::stalled) {
        answer.transportError = limitText(stop, limits);
    } else {
        answer.transportError = client.failureText(error);
    }
    return answer;
}

const ProgressReporter& uncancellableProgress() {
    static const UncancellableProgress progress;
    return progress;
}

PendingUploadRound::PendingUploadRound() : PendingUploadRound(uncancellableProgress(), ReportLimits{}) {}

PendingUploadRound::PendingUploadRound(const ProgressReporter& progress, const ReportLimits& limits)
    : progress_(&progress), limits_(limits), deadline_(Clock::now() + limits.startupRound) {}

bool PendingUploadRound::serverAnswered() const {
    return answered_ && Clock::now() < deadline_;
}

TransferLimits PendingUploadRound::limitsFor(TransferLimits own) const {
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()),
                 std::chrono::milliseconds(1));
    own.total = isSet(own.total) ? std::min(own.total, left) : left;
    return own;
}

} // namespace vev::launcher
