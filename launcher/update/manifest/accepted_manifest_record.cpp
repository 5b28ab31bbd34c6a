#include "update/manifest/accepted_manifest_record.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

namespace {

using nlohmann::json;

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

std::string describe(const AcceptedManifestRecord& record) {
    return "release '" + record.releaseId + "' published at " + record.publishedAt;
}

} // namespace

std::filesystem::path acceptedManifestRecordPath(const LauncherPaths& paths) {
    return paths.root / utf8Path(acceptedManifestFileName);
}

std::optional<ManifestTime> parseManifestTime(std::string_view text) {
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

    ManifestTime time;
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

std::optional<AcceptedManifestRecord> readAcceptedManifestRecord(const LauncherPaths& paths, Logger& log) {
    const std::filesystem::path file = acceptedManifestRecordPath(paths);
    try {
        if (!entryExists(file)) {
            return std::nullopt;
        }
        const json document = json::parse(readTextFile(file));
        AcceptedManifestRecord record{document.at("publishedAt").get<std::string>(),
                                      document.at("releaseId").get<std::string>()};
        if (!parseManifestTime(record.publishedAt)) {
            throw std::runtime_error("publishedAt '" + record.publishedAt + "' is not an RFC 3339 time");
        }
        return record;
    } catch (const std::exception& error) {
        log.warn(std::string("accepted manifest record is unusable; starting over: ") + error.what());
        return std::nullopt;
    }
}

void writeAcceptedManifestRecord(const LauncherPaths& paths, const AcceptedManifestRecord& record) {
    const json document = {{"publishedAt", record.publishedAt}, {"releaseId", record.releaseId}};
    writeFileAtomically(acceptedManifestRecordPath(paths), document.dump(2) + "\n");
}

void refuseManifestRollback(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log) {
    const AcceptedManifestRecord offered{manifest.publishedAt, manifest.releaseId};
    const std::optional<ManifestTime> offeredTime = parseManifestTime(offered.publishedAt);
    if (!offeredTime) {
        log.warn("manifest publishedAt '" + offered.publishedAt +
                 "' is not an RFC 3339 time; it was not checked against the manifest accepted before");
        return;
    }
    const std::optional<AcceptedManifestRecord> accepted = readAcceptedManifestRecord(paths, log);
    if (accepted) {
        // A record is only ever read back with a time that parses.
        const ManifestTime acceptedTime = *parseManifestTime(accepted->publishedAt);
        if (*offeredTime < acceptedTime) {
            throw std::runtime_error(std::string(failure_phrases::manifestRollback) +
                                     " refused: " + describe(offered) + " is older than " +
                                     describe(*accepted) + ", which this launcher has already accepted");
        }
        if (*offeredTime == acceptedTime && offered == *accepted) {
            return;
        }
    }
    try {
        writeAcceptedManifestRecord(paths, offered);
    } catch (const std::exception& error) {
        // The manifest itself is trusted; only the protection against a later replay is weaker.
        log.warn(std::string("could not record the accepted manifest: ") + error.what());
    }
}

} // namespace vev::launcher
