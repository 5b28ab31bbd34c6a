#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace vev::launcher::testing {

// The messages of the session's lines of one level ("INFO", "WARN"), oldest first, without the
// time stamp and level in front of them.
inline std::vector<std::string> loggedMessages(const Logger& log, std::string_view level) {
    std::vector<std::string> messages;
    const std::string excerpt = log.sessionExcerpt();
    const std::string marker = " [" + std::string(level) + "] ";
    std::size_t start = 0;
    while (start <= excerpt.size()) {
        std::size_t end = excerpt.find('\n', start);
        if (end == std::string::npos) {
            end = excerpt.size();
        }
        const std::string line = excerpt.substr(start, end - start);
        if (const std::size_t found = line.find(marker); found != std::string::npos) {
            messages.push_back(line.substr(found + marker.size()));
        }
        start = end + 1;
    }
    return messages;
}

// Every line of the session, oldest first, as "[LEVEL] message" (the time stamp left out).
inline std::vector<std::string> loggedLines(const Logger& log) {
    std::vector<std::string> lines;
    const std::string excerpt = log.sessionExcerpt();
    std::size_t start = 0;
    while (start < excerpt.size()) {
        std::size_t end = excerpt.find('\n', start);
        if (end == std::string::npos) {
            end = excerpt.size();
        }
        const std::string line = excerpt.substr(start, end - start);
        const std::size_t space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        start = end + 1;
    }
    return lines;
}

} // namespace vev::launcher::testing
