#include "log/log_output.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ui/text_utils.h"

namespace vev::launcher {

// The vendor tools and the native tests run the same Logger on Linux: UTC from the system clock,
// and standard error in place of a debugger.
std::string logTimestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    return formatUtcTimestamp(UtcTime{static_cast<unsigned>(utc.tm_year + 1900),
                                      static_cast<unsigned>(utc.tm_mon + 1),
                                      static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
                                      static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec)});
}

void writeDebuggerOutput(const std::string& text) noexcept {
    std::fputs(text.c_str(), stderr);
}

} // namespace vev::launcher
