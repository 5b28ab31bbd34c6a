#include "ui/text_utils.h"

#include <algorithm>
#include <cstdio>

#include "ui/failure_phrases.h"
#include <fmt/format.h>

namespace vev::launcher {

namespace {

// The format must consume six unsigned values in the order year to second, because the argument
// list is fixed here.
std::string formatTime(const char* format, const UtcTime& time) {
    char buffer[32] = {};
    const int length = std::snprintf(buffer, sizeof buffer, format, time.year, time.month, time.day,
                                     time.hour, time.minute, time.second);
    if (length <= 0) {
        return {};
    }
    // snprintf returns the length the full text would have had, so 32 or more means the text was
    // cut; the count is then held to the 31 characters stored before the terminator.
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer
                                   ? static_cast<std::size_t>(length)
                                   : sizeof buffer - 1);
}

bool isTrailingWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr char32_t replacementCharacter = 0xFFFD;

// Writes the shortest form for the code point: U+00E9 takes the two-byte branch and gives C3 A9.
// Surrogates and values past U+10FFFF are not checked here, so callers replace them first.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Calls emit with each code point of text. An invalid or cut-off sequence becomes one replacement
// character for the bytes that started it, and decoding goes on at the first byte that did not
// fit (overlong forms, encoded surrogates and code points past U+10FFFF are invalid).
template <typename Emit> void decodeUtf8(std::string_view text, Emit emit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the second byte, which rules out overlong
        // forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        char32_t code = 0;
        // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so these
        // leads match no branch and keep length 0, as does a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            secondLow = lead == 0xE0 ? 0xA0 : 0x80;
            secondHigh = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            secondLow = lead == 0xF0 ? 0x90 : 0x80;
            secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t taken = 1;
        bool complete = length != 0;
        while (complete && taken < length) {
            if (i + taken >= text.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + taken]);
            // Only the second byte has a range that depends on the lead; later ones are plain
            // continuation bytes.
            const unsigned char low = taken == 1 ? secondLow : 0x80;
            const unsigned char high = taken == 1 ? secondHigh : 0xBF;
            if (next < low || next > high) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
            code = (code << 6) | (next & 0x3F);
            ++taken;
        }
        emit(complete ? code : replacementCharacter);
        // taken counts only the bytes that fitted and is at least 1, so the loop always advances.
        // For E2 82 41 one replacement stands for two bytes, and the next round reads 41 as 'A'.
        i += taken;
    }
}

#ifndef _WIN32
void appendWide(std::wstring& out, char32_t code) {
    out.push_back(static_cast<wchar_t>(code));
}

bool isSurrogate(char32_t code) {
    return code >= 0xD800 && code <= 0xDFFF;
}
#endif

} // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    // Only a first guess at the size: a single invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    decodeUtf8(bytes, [&out](char32_t code) { appendUtf8(out, code); });
    return out;
}

#ifndef _WIN32
// Windows converts with its own functions (text_utils_win32.cpp); the native tree, whose wchar_t
// holds UTF-32, with the same replacement rules written out here.
std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t unit : text) {
        // Where wchar_t is signed, a negative unit wraps to a value far past U+10FFFF and is
        // replaced like the others.
        char32_t code = static_cast<char32_t>(unit);
        if (isSurrogate(code) || code > 0x10FFFF) {
            code = replacementCharacter;
        }
        appendUtf8(out, code);
    }
    return out;
}

std::wstring toUtf16(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    decodeUtf8(text, [&out](char32_t code) { appendWide(out, code); });
    return out;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    // A Linux name is bytes; what is not UTF-8 in it is replaced.
    return validUtf8(path.native());
}
#endif

char asciiLower(char c) {
    // A range test instead of tolower keeps the result independent of the C locale and works for
    // negative char values.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = asciiLower(c);
    }
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second) {
    // Mapping case never changes a length, so unequal sizes settle the answer and keep the shared
    // index within both texts.
    if (first.size() != second.size()) {
        return false;
    }
    for (std::size_t index = 0; index < first.size(); ++index) {
        if (asciiLower(first[index]) != asciiLower(second[index])) {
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

std::string formatByteSize(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const double value = static_cast<double>(bytes);
    if (bytes >= gib) {
        return fmt::format("{:.1f} GB", value / static_cast<double>(gib));
    }
    if (bytes >= mib) {
        return fmt::format("{:.1f} MB", value / static_cast<double>(mib));
    }
    if (bytes >= kib) {
        return fmt::format("{:.1f} KB", value / static_cast<double>(kib));
    }
    return fmt::format("{} B", bytes);
}

std::string_view windowsErrorName(std::uint32_t code) {
    switch (code) {
    case 2:
        return "ERROR_FILE_NOT_FOUND";
    case 3:
        return "ERROR_PATH_NOT_FOUND";
    case 5:
        return failure_phrases::errorAccessDenied;
    case 17:
        return "ERROR_NOT_SAME_DEVICE";
    case 32:
        return failure_phrases::errorSharingViolation;
    case 33:
        return failure_phrases::errorLockViolation;
    case 39:
        return failure_phrases::errorHandleDiskFull;
    case 112:
        return failure_phrases::errorDiskFull;
    case 183:
        return "ERROR_ALREADY_EXISTS";
    case 193:
        return failure_phrases::errorBadExeFormat;
    case 740:
        return failure_phrases::errorElevationRequired;
    default:
        return "Win32";
    }
}

std::string composeWindowsErrorText(std::uint32_t code, std::string_view description) {
    while (!description.empty() && isTrailingWhitespace(description.back())) {
        description.remove_suffix(1);
    }
    // Tested after trimming, so a description of white space alone counts as empty too: code 1
    // then gives "Win32 (1): unknown error".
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

// Walks back from the cut to the nearest byte that is not a continuation byte, then asks whether
// its sequence fits. For the bytes 61 C3 A9, a limit of 2 finds C3 one back but needing two bytes,
// and returns 1; a limit of 3 finds it two back and returns 3.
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
    // Reached when the limit is zero or only continuation bytes were seen: with no lead byte to
    // judge by, the cut stays put.
    return limit;
}

// For the bytes 61 C3 A9, a start of 2 lands on A9 and moves to 3. A start at or past the end
// comes back unchanged.
std::size_t utf8SuffixStart(std::string_view text, std::size_t start) {
    std::size_t offset = start;
    while (offset < text.size() && offset - start < 3 &&
           (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
        ++offset;
    }
    return offset;
}

} // namespace vev::launcher
