#pragma once

#include <string>

namespace vev::launcher {

// The two platform services of the Logger: the time stamp of a line ("2026-01-02T03:04:05Z",
// UTC) and the debugger output that is the only outward sign of a failing log file.
std::string logTimestamp();
void writeDebuggerOutput(const std::string& text) noexcept;

} // namespace vev::launcher
