#include "ui/text_utils.h"

#include <cstdio>

namespace vev::launcher {

namespace {

std::string formatTime(const char* format, const UtcTime& time) {
    char buffer[32] = {};
    const int length = std::snprintf(buffer, sizeof buffer, format, time.year, time.month, time.day,
                                     time.hour, time.minute, time.second);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer
                                   ? static_cast<std::size_t>(length)
                                   : sizeof buffer - 1);
}

bool isTrailingWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (first.size() != second.size()) {
        return false;
    }
    for (std::size_t index = 0; index < first.size(); ++index) {
        if (lower(first[index]) != lower(second[index])) {
            return false;
        }
    }
    return true;
}

std::string formatUtcTimestamp(const UtcTime& time) {
    return formatTime("%04u-%02u-%02uT%02u:%02u:%02uZ", time);
}

std::string formatUtcFileTimestamp(const UtcTime& time) {
    return formatTime("%04u%02u%02u-%02u%02u%02u", time);
}

std::string_view windowsErrorName(std::uint32_t code) {
    switch (code) {
    case 2:
        return "ERROR_FILE_NOT_FOUND";
    case 3:
        return "ERROR_PATH_NOT_FOUND";
    case 5:
        return "ERROR_ACCESS_DENIED";
    case 17:
        return "ERROR_NOT_SAME_DEVICE";
    case 32:
        return "ERROR_SHARING_VIOLATION";
    case 33:
        return "ERROR_LOCK_VIOLATION";
    case 39:
        return "ERROR_HANDLE_DISK_FULL";
    case 112:
        return "ERROR_DISK_FULL";
    case 183:
        return "ERROR_ALREADY_EXISTS";
    case 193:
        return "ERROR_BAD_EXE_FORMAT";
    case 740:
        return "ERROR_ELEVATION_REQUIRED";
    default:
        return "Win32";
    }
}

std::string composeWindowsErrorText(std::uint32_t code, std::string_view description) {
    while (!description.empty() && isTrailingWhitespace(description.back())) {
        description.remove_suffix(1);
    }
    if (description.empty()) {
        description = "unknown error";
    }
    std::string text(windowsErrorName(code));
    text += " (";
    text += std::to_string(code);
    text += "): ";
    text += description;
    return text;
}

} // namespace vev::launcher
