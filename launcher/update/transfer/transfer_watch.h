#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/progress_reporter.h"

namespace vev::launcher {

// How long one transfer may go on. A zero duration sets no such limit.
struct TransferLimits {
    // From the start of the request to its last byte, however the bytes trickle in.
    std::chrono::milliseconds total{0};
    // Without progress: fewer than transferProgressBytes new body bytes in this time. A server
    // that sends a byte now and then keeps every read of the client busy, so the library's
    // per-read timeout never ends such a transfer; this does.
    std::chrono::milliseconds withoutProgress{0};
};

// The least a body must gain within TransferLimits::withoutProgress to count as moving: a
// dribble far below the slowest real connection, yet not a byte now and then.
inline constexpr std::uint64_t transferProgressBytes = 4 * 1024;

// Why a transfer was broken off.
enum class TransferStop {
    none,
    cancelled, // the player asked to cancel
    timedOut,  // past TransferLimits::total
    stalled,   // past TransferLimits::withoutProgress
};

// Watches one transfer from a thread other than the one that runs it. The thread that runs the
// request can sit in the network for as long as a server likes (connecting, in a TLS handshake,
// between two trickled bytes), and then checks nothing; the watching thread checks the player's
// cancel request and the limits every few hundredths of a second and, when one of them calls for
// it, runs `interrupt`, which must make the request end (HttpClientInterrupt). The watch starts
// when it is constructed, on the thread that runs the request.
//
// Every watch of the process shares one watching thread, started with the first watch and kept
// to the end: under Wine each thread costs about a megabyte of resident memory, and the memory of
// a thread that has ended is given back only once another one ends, so a thread per transfer
// left the memory of two behind during a download.
//
// Between its checks the thread can do the transfer's own background work (hashing a download
// as it lands, FileHashFollower): `background` does one short piece and says whether there was
// any; the thread calls it again at once while there is, and checks cancel and limits between
// two pieces, so the work costs the transfer no thread of its own.
class TransferWatch {
public:
    TransferWatch(const ProgressReporter& progress, TransferLimits limits, std::function<void()> interrupt,
                  std::function<bool()> background = {});
    ~TransferWatch();
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    // The body bytes received so far, from the thread that runs the request.
    void noteBodyBytes(std::uint64_t received) noexcept;

    // Why the transfer is being broken off, asked while the watch still runs (between the
    // requests of one transfer): the reason the watch acted on, or a limit that has passed
    // meanwhile, or none.
    TransferStop reason() noexcept;

    // Ends the watch once the request is over and says whether it was broken off, and why. A
    // request that ended by itself just as a limit ran out (the library's own read timeout is as
    // long as the limits) counts as broken off by that limit, so the reason is the same whichever
    // side noticed first. The caller looks at the reason only for a request that failed.
    TransferStop finish() noexcept;

    // One round of the watching thread: checks, then acts or does a piece of background work.
    // True when there is more background work to do at once. Not for callers.
    bool watchOnce();
    bool hasBackgroundWork() const noexcept { return static_cast<bool>(background_); }
    std::thread::id requestThread() const noexcept { return requestThread_; }

private:
    using Clock = std::chrono::steady_clock;

    TransferStop limitReachedAt(Clock::time_point now) const;

    const ProgressReporter& progress_;
    const TransferLimits limits_;
    const std::function<void()> interrupt_;
    const std::function<bool()> background_;
    const Clock::time_point start_;
    // The thread that constructed the watch, which runs the request.
    const std::thread::id requestThread_;

    std::mutex mutex_; // guards everything below
    Clock::time_point lastProgress_;
    std::uint64_t bytesAtLastProgress_ = 0;
    TransferStop stop_ = TransferStop::none;
    bool finished_ = false;
};

// Whether a watch that was constructed on the calling thread still runs, and if one does, why
// its transfer is being broken off (TransferStop::none while it may go on); nullopt without such a
// watch. The watch's interrupt reaches only sockets: work on the way to them that no socket can
// wake (the host name's lookup) asks this to know when to give up, so that a cancel and the limits
// hold from the first moment of a request.
std::optional<TransferStop> transferStopOfCallingThread() noexcept;

// A limit as failure messages name it: "60 s", or "1500 ms" when not whole seconds.
std::string transferLimitText(std::chrono::milliseconds limit);

} // namespace vev::launcher
