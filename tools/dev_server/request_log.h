#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "unique_fd.h"

namespace vev::tools {

// One served request, as the request log records it.
struct RequestLogEntry {
    std::string method;
    std::string path;
    int status = 0;
    std::uint64_t bytes = 0; // body bytes actually sent
    bool cut = false;        // a fault closed the connection before the whole body was sent
    std::string scheme;      // "http" or "https"
    int remotePort = 0;      // the client's end of the connection
    std::string range;       // the request's Range and If-Range headers, when it sent them
    std::string ifRange;
    std::string contentRange; // the answer's Content-Range, when it had one
};

// The request log: one JSON object per line,
//   {"time":"2024-05-01T12:00:00.123Z","method":"GET","path":"/a.zip","status":200,
//    "bytes":1024,"cut":false,"scheme":"http","remotePort":40312}
// and "range" and "ifRange" after these when the request had a Range or an If-Range header (a
// download being resumed, a chunk fetched from a pack), and "contentRange" when the answer had a
// Content-Range (a 206 or a 416). Requests that came over one kept-alive connection have the
// same "remotePort"; the sum of "bytes" is what went over the wire.
// appended with a single write each, so a test reading the file never sees half a line and
// lines of concurrent requests never interleave.
class RequestLog {
public:
    // Creates the file (and its folder) when missing; throws std::runtime_error when it cannot.
    explicit RequestLog(const std::filesystem::path& file);

    // Never throws: a request is not failed for its log line; a write error goes to stderr.
    void write(const RequestLogEntry& entry) noexcept;

private:
    std::filesystem::path file_;
    UniqueFd fd_;
    std::mutex mutex_;
    bool reportedError_ = false;
};

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utcTimestampNow();

} // namespace vev::tools
