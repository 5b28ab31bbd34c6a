/*
 * Serves the Logger on Windows, sending log sink failures to the debugger output.
 */
#include "log/log_output.h"

#include <windows.h>

#include "ui/text_utils.h"

namespace vev::launcher {

std::string logTimestamp() {
    return utcTimestamp();
}

void writeDebuggerOutput(const std::string& text) noexcept {
    OutputDebugStringA(text.c_str());
}

} // namespace vev::launcher
