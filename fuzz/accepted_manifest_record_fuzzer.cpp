// accepted-manifest.json on the player's disk (anything on the machine can have written or cut it
// short) and the publishedAt of a signed manifest (whatever the vendor, or a typo, put there): the
// record as the launcher reads it, the RFC 3339 times it compares, and the rollback decision.
//
// Input: the record file's text, then optionally "\n--offered--\n" and the offered manifest's
// publishedAt (the rest of the input). The computer's clock stands at 2026-03-10T00:00:00Z.

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "launcher_paths.h"
#include "update/manifest/accepted_manifest_record.h"
#include "update/manifest/rfc3339_time.h"

namespace {

using namespace vev::launcher;

constexpr std::string_view offeredSeparator = "\n--offered--\n";
constexpr std::int64_t clockSeconds = 1773100800; // 2026-03-10T00:00:00Z

const LauncherPaths& fuzzPaths() {
    static const LauncherPaths paths = [] {
        LauncherPaths made = launcherPathsBelow(vev::fuzz::scratchDirectory() / "local-app-data");
        ensureLauncherDirectories(made);
        return made;
    }();
    return paths;
}

int number(const std::string& digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// RFC 3339's grammar for a date-time, written out apart from the parser: what it accepts must
// have this form and name a day, hour and minute that exist.
bool hasRfc3339Form(std::string_view text) {
    static const std::regex form(R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2}))"
                                 R"((\.[0-9]+)?([Zz]|[+-]([0-9]{2}):([0-9]{2})))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, form)) {
        return false;
    }
    const int year = number(match[1]);
    const int month = number(match[2]);
    const int day = number(match[3]);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) {
        return false;
    }
    if (number(match[4]) > 23 || number(match[5]) > 59 || number(match[6]) > 60) {
        return false;
    }
    return !match[9].matched || (number(match[9]) <= 23 && number(match[10]) <= 59);
}

// The time in UTC with all nine fraction digits: its civil date is found by stepping through
// years and months rather than by the parser's era arithmetic. None when the UTC year has no four
// digits (a time near the ends of the range, moved there by its offset).
std::optional<std::string> canonicalText(const Rfc3339Time& time) {
    std::int64_t days = time.seconds >= 0 ? time.seconds / 86400 : -((-time.seconds + 86399) / 86400);
    std::int64_t secondOfDay = time.seconds - days * 86400;
    int year = 1970;
    const auto yearDays = [](int y) { return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365; };
    while (days < 0) {
        --year;
        days += yearDays(year);
    }
    while (days >= yearDays(year)) {
        days -= yearDays(year);
        ++year;
    }
    if (year < 0 || year > 9999) {
        return std::nullopt;
    }
    const bool leap = yearDays(year) == 366;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= monthDays[month]) {
        days -= monthDays[month];
        ++month;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", year, month + 1,
                  static_cast<int>(days) + 1, static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60),
                  static_cast<unsigned>(time.nanoseconds));
    return std::string(text);
}

std::optional<Rfc3339Time> checkedTime(std::string_view text) {
    const std::optional<Rfc3339Time> time = parseRfc3339Time(text);
    // std::regex recurses per character: only texts of a sensible length meet the grammar.
    if (text.size() <= 256 && time.has_value() != hasRfc3339Form(text)) {
        vev::fuzz::fail(time ? "a text that is no RFC 3339 time was read as one"
                             : "an RFC 3339 time was refused");
    }
    if (time) {
        if (time->nanoseconds > 999999999) {
            vev::fuzz::fail("a fraction of a second that is a second or more");
        }
        // The same point in time, written in UTC with every fraction digit, reads back the same.
        const std::optional<std::string> utc = canonicalText(*time);
        const std::optional<Rfc3339Time> again = utc ? parseRfc3339Time(*utc) : time;
        if (!again || *again != *time) {
            vev::fuzz::fail("a time written out in UTC does not read back as the same time");
        }
    }
    return time;
}

std::optional<AcceptedManifestRecord> recordOnDisk() {
    return readAcceptedManifestRecord(fuzzPaths(), vev::fuzz::memoryLogger());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vev::fuzz::inputText(data, size);
    const std::size_t separator = input.find(offeredSeparator);
    const std::string_view recordText = input.substr(0, separator);
    const LauncherPaths& paths = fuzzPaths();
    vev::fuzz::writeFile(acceptedManifestRecordPath(paths), recordText);

    const std::optional<AcceptedManifestRecord> before = recordOnDisk();
    if (before) {
        if (!checkedTime(before->publishedAt)) {
            vev::fuzz::fail("a record was read whose time does not parse");
        }
        // What the launcher writes for a record it read reads back as that record.
        writeAcceptedManifestRecord(paths, *before);
        if (recordOnDisk() != before) {
            vev::fuzz::fail("a record as written does not read back as the same record");
        }
    }
    if (separator == std::string_view::npos) {
        checkedTime(recordText);
        return 0;
    }

    ReleaseManifest manifest;
    manifest.releaseId = "client-offered";
    manifest.publishedAt = std::string(input.substr(separator + offeredSeparator.size()));
    const std::optional<Rfc3339Time> offered = checkedTime(manifest.publishedAt);
    const std::optional<Rfc3339Time> accepted =
        before ? parseRfc3339Time(before->publishedAt) : std::optional<Rfc3339Time>();
    const auto now = std::chrono::system_clock::time_point{std::chrono::seconds(clockSeconds)};
    bool refused = false;
    try {
        refuseManifestRollback(paths, manifest, vev::fuzz::memoryLogger(), now);
    } catch (const std::exception& error) {
        refused = true;
        if (std::string_view(error.what()).rfind("manifest rollback refused: ", 0) != 0) {
            vev::fuzz::fail("a refusal that is not a rollback refusal");
        }
    }
    // Refused exactly when there is a record and the offered time is none or an earlier one.
    const bool rollback = accepted && (!offered || *offered < *accepted);
    if (refused != rollback) {
        vev::fuzz::fail(refused ? "a manifest refused that is no older than the record"
                                : "a manifest taken that is older than the record or cannot be compared");
    }
    const std::optional<AcceptedManifestRecord> after = recordOnDisk();
    const bool recordable = !refused && offered && *offered <= Rfc3339Time{clockSeconds + 48 * 3600, 0} &&
                            (!accepted || *offered >= *accepted);
    const AcceptedManifestRecord offeredRecord{manifest.publishedAt, manifest.releaseId};
    if (recordable ? after != offeredRecord : after != before) {
        vev::fuzz::fail(recordable ? "a manifest that may be recorded was not"
                                   : "the record changed for a manifest that may not be recorded");
    }
    return 0;
}
