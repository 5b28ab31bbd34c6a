// The one reading of RFC 3339 times: what it takes, what it refuses, and how two times compare.

#include "update/manifest/rfc3339_time.h"

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vev::launcher {
namespace {

TEST(Rfc3339TimeTest, ReadsRfc3339TimesAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<Rfc3339Time> time;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", Rfc3339Time{0, 0}},
        {"2026-03-04T05:06:07Z", Rfc3339Time{1772600767, 0}},
        {"2026-03-04t05:06:07z", Rfc3339Time{1772600767, 0}},
        {"2026-03-04 05:06:07Z", Rfc3339Time{1772600767, 0}},
        {"2026-03-04T07:06:07+02:00", Rfc3339Time{1772600767, 0}},
        {"2026-03-04T00:36:07-04:30", Rfc3339Time{1772600767, 0}},
        {"2026-03-04T05:06:07.5Z", Rfc3339Time{1772600767, 500000000}},
        {"2026-03-04T05:06:07.1234567891Z", Rfc3339Time{1772600767, 123456789}},
        {"2024-02-29T00:00:00Z", Rfc3339Time{1709164800, 0}},
        {"1969-12-31T23:59:59Z", Rfc3339Time{-1, 0}},
        {"2016-12-31T23:59:60Z", Rfc3339Time{1483228800, 0}},
        {"", std::nullopt},
        {"2026-03-04", std::nullopt},
        {"2026-03-04T05:06:07", std::nullopt},
        {"2026-03-04T05:06Z", std::nullopt},
        {"2026-3-04T05:06:07Z", std::nullopt},
        {"2026-03-04T05:06:07.Z", std::nullopt},
        {"2026-03-04T05:06:07Z ", std::nullopt},
        {"2026-03-04T05:06:07+0200", std::nullopt},
        {"2026-13-04T05:06:07Z", std::nullopt},
        {"2026-02-29T05:06:07Z", std::nullopt},
        {"2026-04-31T05:06:07Z", std::nullopt},
        {"2026-03-04T24:00:00Z", std::nullopt},
        {"2026-03-04T05:60:00Z", std::nullopt},
        {"2026-03-04T05:06:07+24:00", std::nullopt},
        {"March 4, 2026", std::nullopt},
        {"１９７０-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Rfc3339Time> parsed = parseRfc3339Time(c.text);
        ASSERT_EQ(parsed.has_value(), c.time.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->seconds, c.time->seconds);
            EXPECT_EQ(parsed->nanoseconds, c.time->nanoseconds);
        }
    }
    EXPECT_LT(*parseRfc3339Time("2026-03-04T05:06:07Z"), *parseRfc3339Time("2026-03-04T05:06:07.001Z"));
    // Later on the clock, earlier in time.
    EXPECT_LT(*parseRfc3339Time("2026-03-04T06:00:00+02:00"), *parseRfc3339Time("2026-03-04T05:00:00Z"));
}

TEST(Rfc3339TimeTest, AClockReadingComparesWithParsedTimes) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using std::chrono::system_clock;
    const system_clock::time_point reading{seconds(1772600767) + milliseconds(500)};
    EXPECT_EQ(rfc3339TimeOf(reading), *parseRfc3339Time("2026-03-04T05:06:07.5Z"));
    EXPECT_LT(*parseRfc3339Time("2026-03-04T05:06:07.499Z"), rfc3339TimeOf(reading));
    // Before 1970 the fraction still counts forward from the whole second before.
    EXPECT_EQ(rfc3339TimeOf(system_clock::time_point{seconds(-1) + milliseconds(250)}),
              *parseRfc3339Time("1969-12-31T23:59:59.25Z"));
}

} // namespace
} // namespace vev::launcher
