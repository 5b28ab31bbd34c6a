#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vev::tools {

// The server's uplink at a fixed bandwidth (--throttle-bytes-per-second): the file bodies of all
// answers, on every connection, share it, as they would share a player's 100 Mbit/s line. A
// cap per answer would not do for a client that fetches many small ranges: each answer of a few
// kilobytes would start at full speed, and together they would pass any cap.
//
// Bodies go out in pieces; each piece is booked before it is sent and leaves once the link has
// carried it, after everything booked before it. A link that stood idle gathers no credit, so N
// bytes booked from any moment on take at least N / rate from that moment.
class LinkThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkThrottle(std::uint64_t bytesPerSecond);

    std::uint64_t bytesPerSecond() const { return bytesPerSecond_; }
    // A twentieth of a second's bytes (at least one): small enough that answers on several
    // connections take turns on the link, large enough that waiting costs little.
    std::uint64_t pieceBytes() const;
    // Books `bytes` at `now`; returns when they have left the link, the moment to send them.
    Clock::time_point book(std::uint64_t bytes, Clock::time_point now);

private:
    const std::uint64_t bytesPerSecond_;
    std::mutex mutex_;
    Clock::time_point free_{}; // when the link has carried everything booked so far
};

} // namespace vev::tools
