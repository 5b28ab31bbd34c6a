#pragma once

// Log files that belong to an accepted report, uploaded to the support log endpoint with the
// attachment token the report's answer carried. Each file is checked before it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vev::launcher {

class HttpClient;

class Logger;
class PendingUploadRound;

inline constexpr std::string_view supportLogEndpointPath = "/api/support/logs";
inline constexpr std::uintmax_t maxSupportLogBytes = 2097152;
// What is read of a pending report file or crash description, and of a crash log's excerpt.
inline constexpr std::size_t pendingReportReadLimit = 98304;
inline constexpr std::size_t crashLogExcerptLimit = 65536;

// "encrypted" for ".elog", "plain" for ".log" (extension compared case-insensitively), otherwise "".
std::string logFormatForPath(const std::filesystem::path& path);

// "text/plain" for "plain", "application/octet-stream" for anything else.
std::string contentTypeForLogFormat(std::string_view format);

// The first min(size, limit) bytes of the file. Throws std::runtime_error
// "could not open '" + path (UTF-8) + "'".
std::string readFilePrefix(const std::filesystem::path& path, std::size_t limit);

// What of an encrypted log goes to support: the newest whole sessions of the files (oldest
// file first, each read from its start) that fit in maxBytes together, oldest first. Sessions are
// self-describing, so the content reads as a log file of its own.
struct LogSessionsAttachment {
    std::string content;             // empty when not even the newest session fits
    std::size_t sessionsLeftOut = 0; // older sessions that did not fit
};
// Files that do not exist are passed over. Throws "could not open '" + path + "'" or
// "could not read '" + path + "'" for a file that exists but cannot be read.
LogSessionsAttachment newestLogSessions(const std::vector<std::filesystem::path>& files,
                                        std::uintmax_t maxBytes);

// Uploads one log file (1 byte to 2 MiB, ".elog" or ".log") as a multipart form over the
// report's client. An encrypted log is sent as the newest whole sessions of its rotated file
// and itself that fit in 2 MiB, however large the two are (an INFO line tells how many older
// sessions were left out). kind ("launcher log", "crash log", ...) names it in log lines; processType is
// "launcher" or "client". True when the server took it; refusals and request failures are
// logged and give false. A file that cannot be opened after its size check throws. The request
// gets 15 s plus the body's size at 256 kbit/s, cut to what is left of the round's budget, and
// ends once it moves no bytes for 10 s (the round's ReportLimits; without a round, the
// launcher's, and nobody can cancel it); an answer is read up to 64 KiB. With a round that has
// met a server that does not answer, nothing is tried; a request without an answer (a limit
// included) ends the round. Throws LauncherCancelled when the round's player cancels.
bool uploadSupportLog(HttpClient& client, const nlohmann::json& reportDocument,
                      const std::filesystem::path& file, std::string_view kind, std::string_view reportId,
                      std::string_view attachmentToken, std::string_view installationId,
                      std::string_view partnerId, std::string_view processType, Logger& log,
                      PendingUploadRound* round = nullptr);

} // namespace vev::launcher
