#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

// A UTC calendar time to the second, as the launcher's time stamps carry it.
struct UtcTime {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// "2026-01-02T03:04:05Z": log lines, report times and the fallback file.
std::string formatUtcTimestamp(const UtcTime& time);
// "20260102-030405": file names.
std::string formatUtcFileTimestamp(const UtcTime& time);

// "512 B", "1.5 KB", "150.0 MB", "3.5 GB": binary multiples with one decimal, for download
// progress.
std::string formatByteSize(std::uint64_t bytes);

// "a, b, c and 4 more": the names of the first `shown` items joined with ", ", for a log line or
// record that must stay short however many items there are; `name` gives an item's text.
template <typename Items, typename Name>
std::string namedList(const Items& items, std::size_t shown, Name name) {
    std::string list;
    std::size_t count = 0;
    for (const auto& item : items) {
        if (count == shown) {
            break;
        }
        list += (count++ == 0 ? "" : ", ") + std::string(name(item));
    }
    if (items.size() > count) {
        list += " and " + std::to_string(items.size() - count) + " more";
    }
    return list;
}
inline std::string namedList(const std::vector<std::string>& names, std::size_t shown) {
    return namedList(names, shown, [](const std::string& text) -> const std::string& { return text; });
}

// A-Z mapped to a-z; every other byte, UTF-8 ones included, stays as it is.
char asciiLower(char c);
std::string asciiLowerCase(std::string_view text);
// Equal after mapping A-Z to a-z; other bytes compare as they are. For hex digests, keys, switches
// and file names, which may arrive in either case.
bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second);

// White space as the C library's isspace classifies it in the "C" locale, written out so that
// neither the process locale nor a negative char can change what counts.
inline constexpr std::string_view asciiWhiteSpace = " \t\n\v\f\r";
// The text without any of `characters` at either end. Inline, so that the development server,
// which links no launcher code, trims the same way (with HTTP's own set of space and tab).
constexpr std::string_view trimmed(std::string_view text, std::string_view characters = asciiWhiteSpace) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// UTF-16 (Windows) and UTF-8 (everything inside the program) meet only through these two; in the
// native tree the wide side is wchar_t's UTF-32. Invalid input sequences, lone surrogates among
// them, turn into U+FFFD; neither throws for bad input.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view text);

// Bytes that should be UTF-8 (a file another program wrote) as valid UTF-8: each invalid or
// cut-off sequence becomes U+FFFD, the same way in both trees.
std::string validUtf8(std::string_view bytes);

// A path as UTF-8 text for log lines, messages, reports and the diagnostics file. Never throws: a
// name with no UTF-8 form (a lone surrogate on Windows, stray bytes elsewhere) shows U+FFFD where
// it cannot be converted, while pathUtf8Text (launcher_paths.h) refuses it for the places where a
// wrong name must be a failure.
std::string pathToUtf8(const std::filesystem::path& path);

// The English symbolic name the failure texts are recognised by, or "Win32".
std::string_view windowsErrorName(std::uint32_t code);
// name + " (" + code + "): " + description with trailing white space removed;
// an empty description reads "unknown error".
std::string composeWindowsErrorText(std::uint32_t code, std::string_view description);

// The largest length up to `limit` (and up to the text's size) at which the text ends on a
// whole UTF-8 character: the leading bytes of a character that the cut would split, or that the
// text itself ends within, are left out too.
std::size_t utf8PrefixLength(std::string_view text, std::size_t limit);
// The smallest offset from `start` on where a cut keeps no tail of a character whose lead byte
// lies before it (at most three continuation bytes are passed over).
std::size_t utf8SuffixStart(std::string_view text, std::size_t start);

#ifdef _WIN32
// The Windows error text in the one form every message of the launcher carries, for example
// "ERROR_ACCESS_DENIED (5): Access is denied." (the description in the user's language).
std::string windowsErrorText(std::uint32_t code);

UtcTime currentUtcTime();
std::string utcTimestamp();
std::string utcFileTimestamp();
#endif

} // namespace vev::launcher
