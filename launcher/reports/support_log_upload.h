#pragma once

// Log files that belong to an accepted report, uploaded to the support log endpoint with the
// attachment token the report's answer carried. Each file is checked before it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace vev::launcher {

class Logger;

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

// Uploads one log file (1 byte to 2 MiB, ".elog" or ".log") as a multipart form over the
// report's client. kind ("launcher log", "crash log", ...) names it in log lines; processType is
// "launcher" or "client". True when the server took it; refusals and request failures are
// logged and give false. A file that cannot be opened after its size check throws.
bool uploadSupportLog(httplib::Client& client, const nlohmann::json& reportDocument,
                      const std::filesystem::path& file, std::string_view kind, std::string_view reportId,
                      std::string_view attachmentToken, std::string_view installationId,
                      std::string_view partnerId, std::string_view processType, Logger& log);

} // namespace vev::launcher
