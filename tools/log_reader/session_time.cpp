/*
 * Splits the seconds into a day count and a time of day, then turns the day count into a calendar
 * date with integer arithmetic alone, so the machine's time zone plays no part.
 */
#include "session_time.h"

#include <cstdio>

namespace vev::tools {

std::string formatSessionTime(std::uint64_t secondsSince1970) {
    const std::uint64_t days = secondsSince1970 / 86400;
    const std::uint64_t secondOfDay = secondsSince1970 % 86400;
    // Howard Hinnant's civil_from_days, unsigned because the count starts at 1970 and never goes
    // below it: eras of 400 years (146097 days) counted from 0000-03-01.
    const std::uint64_t shifted = days + 719468;
    // Day 0 traced: shifted is 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
    // monthFromMarch 10, which gives day 1 of month 1.
    const std::uint64_t era = shifted / 146097;
    const std::uint64_t dayOfEra = shifted % 146097;
    const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::uint64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::uint64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // Years are counted from March here, so January and February belong to the next calendar year:
    // 369 + 1600 + 1 = 1970.
    const std::uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // The largest input gives a 12-digit year and 28 characters in all, so nothing is cut off.
    char text[64];
    std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                  static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                  static_cast<unsigned long long>(day), static_cast<unsigned long long>(secondOfDay / 3600),
                  static_cast<unsigned long long>(secondOfDay / 60 % 60),
                  static_cast<unsigned long long>(secondOfDay % 60));
    return text;
}

} // namespace vev::tools
