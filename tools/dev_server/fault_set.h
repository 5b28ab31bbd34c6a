#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vev::tools {

// The faults the server injects, as the faults file and POST /__control/faults give them:
//
//   {"faults": [
//     {"path": "/releases/client.zip", "dropAfterBytes": 65536},
//     {"path": "/api/client/reports", "status": 503, "once": true},
//     {"path": "/releases/*", "delayMs": 200, "bytesPerSecond": 100000}
//   ]}
//
// "path" is an exact request path, or a prefix when it ends in "*" ("*" alone matches every
// path). A request takes the first entry that matches it, in the listed order, so an entry
// with nothing but a path exempts that path from the broader entries after it. The other keys,
// each optional:
//   status          answer with this status and a short text body instead of the file or the
//                   endpoint's answer (a report or upload is then not stored)
//   redirect        answer with a redirect to this location (302, or "status" when that is
//                   301, 302, 303, 307 or 308); nothing is stored either
//   body            replace the body of the answer by this text (the status and Content-Type
//                   stay), e.g. a report answer without "attachmentToken"
//   dropAfterBytes  send the headers with the real Content-Length, then close the connection
//                   after this many body bytes
//   cutAtOffset     the same, counted in the bytes of the whole file: the connection closes once
//                   the body has reached this offset, so an answer to a Range that starts there
//                   or later is cut before its first byte (a download cannot get past it however
//                   often it resumes)
//   ignoreRange     answer a file as a server that knows nothing of ranges: the whole body with
//                   200, no Accept-Ranges
//   headers         {"Name": "value", ...}: set these response headers last, replacing what the
//                   server put there (a wrong Content-Range, another ETag); Content-Length and
//                   Transfer-Encoding stay the server's own
//   extraBytes      send this many bytes ('X') after the body, with the Content-Length of the
//                   longer body
//   delayMs         wait this long before answering
//   bytesPerSecond  send the body no faster than this
//   trickleMs       send the body one byte at a time, one every this many milliseconds: a server
//                   that keeps every read of the client busy and still never finishes
//   once            apply this entry to the next matching request only, then drop it
// Requests below /__control/ never take a fault, so a test can always repair the server.
struct FaultRule {
    std::string path;
    std::optional<int> status;
    std::optional<std::string> redirect;
    std::optional<std::string> body;
    std::optional<std::uint64_t> dropAfterBytes;
    std::optional<std::uint64_t> cutAtOffset;
    bool ignoreRange = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> extraBytes;
    std::optional<std::uint64_t> delayMs;
    std::optional<std::uint64_t> bytesPerSecond;
    std::optional<std::uint64_t> trickleMs;
    bool once = false;

    bool matches(std::string_view requestPath) const;
    // The status of the answer a status or redirect fault gives.
    int answerStatus() const { return status.value_or(302); }
    // Whether the fault answers in place of the file or endpoint (no file read, nothing stored).
    bool replacesAnswer() const { return status.has_value() || redirect.has_value(); }
};

// Thrown for a faults document that does not follow the format above; the message names the
// entry and the key.
class FaultSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<FaultRule> parseFaultRules(std::string_view jsonText);
nlohmann::ordered_json faultRulesJson(const std::vector<FaultRule>& rules);

// The current faults, shared by every connection thread.
class FaultSet {
public:
    void replace(std::vector<FaultRule> rules);
    // The first rule matching `requestPath`; a "once" rule is removed as it is handed out, so
    // of two requests racing for it only one gets it.
    std::optional<FaultRule> take(std::string_view requestPath);
    std::vector<FaultRule> rules() const;

private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
};

} // namespace vev::tools
