#include "request_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vev::tools {

std::string utcTimestampNow() {
    const auto now = std::chrono::system_clock::now();
    // Both halves come from one clock reading: 1714564800123 ms gives 123 here and 1714564800 s
    // below, which prints as 2024-05-01T12:00:00.123Z.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    // Fills a local struct, unlike gmtime(), whose shared buffer concurrent requests could
    // overwrite.
    gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

RequestLog::RequestLog(const std::filesystem::path& file) : file_(file) {
    // A bare file name has no parent, and there is no folder to create for it.
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    // O_APPEND keeps the lines of earlier runs and puts every write at the current end of the
    // file.
    fd_.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd_) {
        throw std::runtime_error("cannot open the request log " + file.string() + ": " +
                                 std::strerror(errno));
    }
}

void RequestLog::write(const RequestLogEntry& entry) noexcept {
    try {
        nlohmann::ordered_json line = {{"time", utcTimestampNow()}, {"method", entry.method},
                                       {"path", entry.path},        {"status", entry.status},
                                       {"bytes", entry.bytes},      {"cut", entry.cut},
                                       {"scheme", entry.scheme},    {"remotePort", entry.remotePort}};
        if (!entry.range.empty()) {
            line["range"] = entry.range;
        }
        if (!entry.ifRange.empty()) {
            line["ifRange"] = entry.ifRange;
        }
        if (!entry.contentRange.empty()) {
            line["contentRange"] = entry.contentRange;
        }
        // A request path is whatever the client sent; invalid UTF-8 must not stop the line.
        const std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        const std::lock_guard lock(mutex_);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t result = ::write(fd_.get(), text.data() + written, text.size() - written);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                if (!reportedError_) {
                    reportedError_ = true;
                    std::cerr << "vev-dev-server: cannot write the request log " << file_.string() << ": "
                              << std::strerror(errno) << std::endl;
                }
                return;
            }
            written += static_cast<std::size_t>(result);
        }
    } catch (const std::exception& error) {
        std::cerr << "vev-dev-server: request log: " << error.what() << std::endl;
    }
}

} // namespace vev::tools
