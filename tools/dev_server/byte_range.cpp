#include "byte_range.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "ui/text_utils.h"

namespace vev::tools {

namespace {

constexpr std::string_view unitPrefix = "bytes=";

// HTTP's optional white space around a header's parts: space and tab, nothing else.
constexpr std::string_view optionalWhiteSpace = " \t";

// Empty text gives present == false, which is not an error, since either side of the dash may be
// missing. On overflow value stays 0, so overflow must be tested before value is used.
struct Number {
    bool present = false;
    bool overflow = false;
    std::uint64_t value = 0;
};

// Digits only; nullopt for anything else.
std::optional<Number> parseNumber(std::string_view text) {
    Number number;
    if (text.empty()) {
        return number;
    }
    // from_chars reports out of range even when other characters follow the digits, so this check
    // is what rejects an oversized number with a tail.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    number.present = true;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number.value);
    if (error == std::errc::result_out_of_range) {
        number.overflow = true;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

RangeAnswer answerRange(std::string_view header, std::uint64_t length) {
    header = launcher::trimmed(header, optionalWhiteSpace);
    if (!header.starts_with(unitPrefix)) {
        return {};
    }
    const std::string_view ranges = launcher::trimmed(header.substr(unitPrefix.size()), optionalWhiteSpace);
    if (ranges.find(',') != std::string_view::npos) {
        return {};
    }
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) {
        return {};
    }
    const std::optional<Number> first =
        parseNumber(launcher::trimmed(ranges.substr(0, dash), optionalWhiteSpace));
    const std::optional<Number> last =
        parseNumber(launcher::trimmed(ranges.substr(dash + 1), optionalWhiteSpace));
    if (!first || !last || (!first->present && !last->present)) {
        return {};
    }

    if (!first->present) {
        // "bytes=-N": the last N bytes.
        if (length == 0 || (!last->overflow && last->value == 0)) {
            return {RangeKind::Unsatisfiable};
        }
        const std::uint64_t count = last->overflow || last->value > length ? length : last->value;
        return {RangeKind::Partial, length - count, length - 1};
    }
    if (first->overflow || first->value >= length) {
        return {RangeKind::Unsatisfiable};
    }
    if (last->present && !last->overflow && last->value < first->value) {
        return {};
    }
    const std::uint64_t end =
        !last->present || last->overflow || last->value >= length ? length - 1 : last->value;
    return {RangeKind::Partial, first->value, end};
}

FileValidators fileValidators(std::uint64_t size, std::int64_t modifiedSeconds,
                              std::int64_t modifiedNanoseconds) {
    char etag[64];
    // Unsigned arithmetic keeps times before 1970 well defined: they wrap. One second and 5 ns
    // with size 4096 give "3b9aca05-1000".
    const auto nanoseconds = static_cast<unsigned long long>(modifiedSeconds) * 1000000000ull +
                             static_cast<unsigned long long>(modifiedNanoseconds);
    std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", nanoseconds, static_cast<unsigned long long>(size));

    // Formatted by hand: strftime's day and month names follow the locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = static_cast<std::time_t>(modifiedSeconds);
    std::tm parts{};
    // The _r form fills the caller's own struct, so concurrent requests do not share a result.
    gmtime_r(&seconds, &parts);
    char date[40];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return {etag, date};
}

bool ifRangeMatches(std::string_view header, const FileValidators& validators) {
    header = launcher::trimmed(header, optionalWhiteSpace);
    if (header.starts_with("W/")) {
        return false;
    }
    if (header.starts_with('"')) {
        return header == validators.etag;
    }
    return header == validators.lastModified;
}

} // namespace vev::tools
