#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

inline constexpr std::string_view startupFallbackFileName = "rar-izovezur-startup-fallback.log";
inline constexpr std::string_view earlyStartupFailurePrefix =
    "launcher failed before normal diagnostics completed: ";
inline constexpr std::string_view unknownEarlyStartupFailureMessage =
    "launcher failed before normal diagnostics completed: unknown exception";

std::string earlyStartupFailureMessage(std::string_view detail);

// Appends "<utc time> [ERROR] <message>" and LF to the fallback file in the temporary directory
// (or in the current directory when the temporary directory is unavailable or too long), and
// always sends the message to the debugger output. Returns the fallback file's path even when
// nothing could be written. Never throws.
std::filesystem::path writeStartupFallbackLog(const std::string& message) noexcept;

// What the player reads after an early failure: after a standard exception the localized
// explanation, the failure and the fallback file's path; after any other exception a short
// English text with the path.
std::string earlyFailureUserMessage(const std::string& message, const std::filesystem::path& fallbackPath,
                                    bool standardException);

// The whole fallback: the fallback file and debugger line, the failure kept as a pending report
// (with the partner of the command line's binding, when it names one), then the error message
// naming the file. Never throws.
void runStartupFallback(const std::vector<std::wstring>& arguments, const std::string& message,
                        bool standardException) noexcept;

} // namespace vev::launcher
