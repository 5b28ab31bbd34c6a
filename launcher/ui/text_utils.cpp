#include "ui/text_utils.h"

#include <algorithm>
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
    case 32:
        return "ERROR_SHARING_VIOLATION";
    case 33:
        return "ERROR_LOCK_VIOLATION";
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

std::string validUtf8(std::string_view text) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The length of the sequence the lead byte starts and the range its second byte must
        // lie in (narrower after E0, ED, F0 and F4: no overlong forms, no surrogates, nothing
        // above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + valid]);
            const bool inRange = valid == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            if (!inRange) {
                break;
            }
            ++valid;
        }
        if (length != 0 && valid == length) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.append(replacement);
            i += valid == 0 ? 1 : valid;
        }
    }
    return result;
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
    limit = std::min(limit, text.size());
    for (std::size_t back = 1; back <= 4 && back <= limit; ++back) {
        const auto byte = static_cast<unsigned char>(text[limit - back]);
        if ((byte & 0xC0) != 0x80) {
            // A lead byte (or ASCII): its sequence length decides whether it is complete.
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? limit - back : limit;
        }
    }
    return limit;
}

std::size_t utf8SuffixStart(std::string_view text, std::size_t start) {
    std::size_t offset = start;
    while (offset < text.size() && offset - start < 3 &&
           (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
        ++offset;
    }
    return offset;
}

} // namespace vev::launcher
