#include "startup_fallback.h"

#include <fstream>
#include <system_error>

#include <windows.h>

#include "launcher_paths.h"
#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

std::filesystem::path startupFallbackPath() {
    wchar_t buffer[260] = {};
    const DWORD length = GetTempPathW(260, buffer);
    if (length >= 1 && length <= 259) {
        return std::filesystem::path(std::wstring(buffer, length)) / utf8Path(startupFallbackFileName);
    }
    return utf8Path(startupFallbackFileName);
}

void appendFallbackLine(const std::filesystem::path& path, const std::string& message) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream file(path, std::ios::out | std::ios::app | std::ios::binary);
    if (file) {
        file << utcTimestamp() << " [ERROR] " << message << '\n';
    }
}

} // namespace

std::string earlyStartupFailureMessage(std::string_view detail) {
    std::string message(earlyStartupFailurePrefix);
    message += detail;
    return message;
}

std::filesystem::path writeStartupFallbackLog(const std::string& message) noexcept {
    std::filesystem::path path;
    try {
        path = startupFallbackPath();
        appendFallbackLine(path, message);
    } catch (...) {
        // The fallback is the last place a failure can be recorded; whatever stops the file,
        // the debugger line below still carries the message.
    }
    try {
        const std::string line = "RARIzovezur startup fallback: " + message + "\n";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        OutputDebugStringA("RARIzovezur startup fallback: (message unavailable)\n");
    }
    return path;
}

} // namespace vev::launcher
