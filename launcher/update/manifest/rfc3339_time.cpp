#include "update/manifest/rfc3339_time.h"

#include <cstddef>
#include <string_view>

namespace vev::launcher {

namespace {

// Reads the fixed-width fields of an RFC 3339 time from left to right.
class TimeText {
public:
    explicit TimeText(std::string_view text) : text_(text) {}

    // `width` decimal digits; none when there are fewer.
    std::optional<int> digits(std::size_t width) {
        if (text_.size() - position_ < width) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        position_ += width;
        return value;
    }
    // Takes the next character when it is one of `choices`.
    std::optional<char> oneOf(std::string_view choices) {
        if (position_ < text_.size() && choices.find(text_[position_]) != std::string_view::npos) {
            return text_[position_++];
        }
        return std::nullopt;
    }
    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysSinceEpoch(int year, int month, int day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<Rfc3339Time> parseRfc3339Time(std::string_view text) {
    TimeText in(text);
    const std::optional<int> year = in.digits(4);
    const bool dateDash = year && in.oneOf("-");
    const std::optional<int> month = dateDash ? in.digits(2) : std::nullopt;
    const bool monthDash = month && in.oneOf("-");
    const std::optional<int> day = monthDash ? in.digits(2) : std::nullopt;
    if (!day || !in.oneOf("Tt ") || *month < 1 || *month > 12 || *day < 1 ||
        *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }
    const std::optional<int> hour = in.digits(2);
    const bool hourColon = hour && in.oneOf(":");
    const std::optional<int> minute = hourColon ? in.digits(2) : std::nullopt;
    const bool minuteColon = minute && in.oneOf(":");
    // 60 is a leap second.
    const std::optional<int> second = minuteColon ? in.digits(2) : std::nullopt;
    if (!second || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }

    Rfc3339Time time;
    if (in.oneOf(".")) {
        std::uint32_t scale = 100000000;
        bool any = false;
        while (const std::optional<int> digit = in.digits(1)) {
            any = true;
            time.nanoseconds += static_cast<std::uint32_t>(*digit) * scale;
            scale /= 10;
        }
        if (!any) {
            return std::nullopt;
        }
    }

    int offsetSeconds = 0;
    if (const std::optional<char> sign = in.oneOf("Zz+-"); !sign) {
        return std::nullopt;
    } else if (*sign == '+' || *sign == '-') {
        const std::optional<int> offsetHour = in.digits(2);
        const bool offsetColon = offsetHour && in.oneOf(":");
        const std::optional<int> offsetMinute = offsetColon ? in.digits(2) : std::nullopt;
        if (!offsetMinute || *offsetHour > 23 || *offsetMinute > 59) {
            return std::nullopt;
        }
        offsetSeconds = (*offsetHour * 3600 + *offsetMinute * 60) * (*sign == '-' ? -1 : 1);
    }
    if (!in.atEnd()) {
        return std::nullopt;
    }
    time.seconds =
        daysSinceEpoch(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return time;
}

Rfc3339Time rfc3339TimeOf(std::chrono::system_clock::time_point point) {
    const auto sinceEpoch = point.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    return {static_cast<std::int64_t>(seconds.count()),
            static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count())};
}

} // namespace vev::launcher
