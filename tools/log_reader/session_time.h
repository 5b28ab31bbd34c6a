#pragma once

#include <cstdint>
#include <string>

namespace vev::tools {

// A sessionId (seconds since 1970-01-01 UTC) as "2026-12-20T01:02:03Z". Any 64-bit value
// gives a date, however far in the future, since a damaged header can carry any.
std::string formatSessionTime(std::uint64_t secondsSince1970);

} // namespace vev::tools
