#pragma once

// The one reading of RFC 3339 times in this code: the launcher compares the publishedAt of signed
// manifests with it (the accepted-manifest record), and the vendor's release tool refuses to sign
// a time that it does not read, so that the launcher can always compare what the vendor publishes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vev::launcher {

// A point in time, reduced to UTC so that two of them compare whatever offsets they were written
// with.
struct Rfc3339Time {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds = 0; // the fraction, to nine digits (later digits are ignored)

    // clang-tidy 14 takes the literal 0 that a defaulted <=> compares with for a null pointer.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    auto operator<=>(const Rfc3339Time&) const = default;
};

// Reads "2026-03-04T05:06:07Z": a date, "T" (or "t" or a space), a time to the second, an
// optional fraction of one or more digits, then "Z" (or "z") or an offset "+hh:mm" / "-hh:mm".
// None for any other text, and for one that names a day, hour or minute that does not exist (a
// second of 60 is a leap second and counts as the first second of the next minute).
std::optional<Rfc3339Time> parseRfc3339Time(std::string_view text);

// A reading of the system clock in the same terms, to compare a parsed time with the present.
Rfc3339Time rfc3339TimeOf(std::chrono::system_clock::time_point point);

} // namespace vev::launcher
