#include "link_throttle.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vev::tools {

namespace {

constexpr std::uint64_t piecesPerSecond = 20;

} // namespace

LinkThrottle::LinkThrottle(std::uint64_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {
    if (bytesPerSecond == 0) {
        throw std::invalid_argument("a link carries at least one byte per second");
    }
}

std::uint64_t LinkThrottle::pieceBytes() const {
    return std::max<std::uint64_t>(1, bytesPerSecond_ / piecesPerSecond);
}

LinkThrottle::Clock::time_point LinkThrottle::book(std::uint64_t bytes, Clock::time_point now) {
    // Whole nanoseconds, rounded up, so the rounding never lets the link run faster than its rate.
    const long double nanoseconds =
        std::ceil(static_cast<long double>(bytes) * 1e9L / static_cast<long double>(bytesPerSecond_));
    const auto carried = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
    const std::lock_guard lock(mutex_);
    free_ = std::max(free_, now) + std::chrono::duration_cast<Clock::duration>(carried);
    return free_;
}

} // namespace vev::tools
