#include "startup_fallback.h"

#include <fstream>
#include <system_error>

#include <windows.h>

#include "launcher_paths.h"
#include "reports/pending_launcher_failures.h"
#include "ui/message_window.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"

namespace vev::launcher {

namespace {

std::filesystem::path startupFallbackPath() {
    wchar_t buffer[260] = {};
    const DWORD length = GetTempPathW(260, buffer);
    // On success GetTempPathW returns the length without the closing zero, on failure 0, and for a
    // buffer that is too small the size it needs. So only 1 to 259 means that the buffer holds a
    // whole path.
    if (length >= 1 && length <= 259) {
        return std::filesystem::path(std::wstring(buffer, length)) / utf8Path(startupFallbackFileName);
    }
    return utf8Path(startupFallbackFileName);
}

void appendFallbackLine(const std::filesystem::path& path, const std::string& message) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    // Append mode keeps the lines of earlier failures, and binary mode keeps the LF from becoming
    // CR LF on Windows.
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
        // Assigned before the write, so the caller still gets the path when appending throws.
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
        // Building the line above may run out of memory; this literal needs no allocation.
        OutputDebugStringA("RARIzovezur startup fallback: (message unavailable)\n");
    }
    return path;
}

std::string earlyFailureUserMessage(const std::string& message, const std::filesystem::path& fallbackPath,
                                    bool standardException) {
    const std::string path = toUtf8(fallbackPath.wstring());
    if (!standardException) {
        return "The launcher failed before normal diagnostics completed.\n\nFallback diagnostic: " + path;
    }
    const std::string intro = detectUiLanguage() == "pt"
                                  ? "O launcher falhou antes de concluir o diagn\xC3\xB3stico normal. Tente "
                                    "abrir novamente. Se continuar, "
                                    "envie o arquivo de diagn\xC3\xB3stico abaixo ao suporte."
                                  : "The launcher failed before normal diagnostics completed. Try opening it "
                                    "again. If it continues, send "
                                    "the diagnostic file below to support.";
    return intro + "\n\n" + message + "\nFallback diagnostic: " + path;
}

void runStartupFallback(const std::vector<std::wstring>& arguments, const std::string& message,
                        bool standardException) noexcept {
    const std::filesystem::path path = writeStartupFallbackLog(message);
    // Support hears of the failure at the next start that gets as far as sending reports.
    persistEarlyStartupFailure(arguments, message);
    try {
        showErrorMessage(earlyFailureUserMessage(message, path, standardException));
    } catch (...) {
        // Nothing is left to tell the player with; the fallback file and the exit code remain.
    }
}

} // namespace vev::launcher
