#include "update/transfer_watch.h"

#include <utility>

namespace vev::launcher {

namespace {

// How often the watch looks: a cancel takes effect well inside a second, and an idle watch costs
// nothing worth measuring.
constexpr std::chrono::milliseconds watchInterval{50};
// With background work, how soon the thread looks for more once it has caught up: a download
// lands a few MiB in this time, which the hash then takes far less than this to catch up with.
constexpr std::chrono::milliseconds backgroundInterval{5};

bool isSet(std::chrono::milliseconds limit) {
    return limit > std::chrono::milliseconds::zero();
}

} // namespace

TransferWatch::TransferWatch(const ProgressReporter& progress, TransferLimits limits,
                             std::function<void()> interrupt, std::function<bool()> background)
    : progress_(progress), limits_(limits), interrupt_(std::move(interrupt)), background_(std::move(background)),
      start_(Clock::now()), lastProgress_(start_) {
    thread_ = std::thread([this] { watch(); });
}

TransferWatch::~TransferWatch() {
    finish();
}

void TransferWatch::noteBodyBytes(std::uint64_t received) noexcept {
    const std::lock_guard lock(mutex_);
    if (received >= bytesAtLastProgress_ + transferProgressBytes) {
        bytesAtLastProgress_ = received;
        lastProgress_ = Clock::now();
    }
}

TransferStop TransferWatch::limitReachedAt(Clock::time_point now) const {
    if (isSet(limits_.total) && now - start_ >= limits_.total) {
        return TransferStop::timedOut;
    }
    if (isSet(limits_.withoutProgress) && now - lastProgress_ >= limits_.withoutProgress) {
        return TransferStop::stalled;
    }
    return TransferStop::none;
}

void TransferWatch::watch() {
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (stop_ == TransferStop::none) {
            // Asked without the lock: the reporter may take locks of its own.
            lock.unlock();
            const bool cancelled = progress_.isCancelRequested();
            lock.lock();
            if (finished_) {
                return;
            }
            stop_ = cancelled ? TransferStop::cancelled : limitReachedAt(Clock::now());
        }
        if (stop_ != TransferStop::none) {
            // Again on every round until the request is over: a socket that was still connecting
            // at the first interrupt, or one opened after it, is shut down as well.
            lock.unlock();
            interrupt_();
            lock.lock();
        } else if (background_) {
            lock.unlock();
            const bool more = background_();
            lock.lock();
            if (more) {
                continue;
            }
        }
        const bool working = background_ && stop_ == TransferStop::none;
        finishing_.wait_for(lock, working ? backgroundInterval : watchInterval, [this] { return finished_; });
    }
}

TransferStop TransferWatch::reason() noexcept {
    const std::lock_guard lock(mutex_);
    return stop_ != TransferStop::none ? stop_ : limitReachedAt(Clock::now());
}

TransferStop TransferWatch::finish() noexcept {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finishing_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    const std::lock_guard lock(mutex_);
    if (stop_ == TransferStop::none) {
        stop_ = limitReachedAt(Clock::now());
    }
    return stop_;
}

std::string transferLimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " s";
    }
    return std::to_string(limit.count()) + " ms";
}

} // namespace vev::launcher
