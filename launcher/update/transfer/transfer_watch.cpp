#include "update/transfer/transfer_watch.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

namespace vev::launcher {

namespace {

// How often a watch looks: a cancel takes effect well inside a second, and an idle watch costs
// nothing worth measuring.
constexpr std::chrono::milliseconds watchInterval{50};
// With background work, how soon the thread looks for more once it has caught up: a download
// lands a few MiB in this time, which the hash then takes far less than this to catch up with.
constexpr std::chrono::milliseconds backgroundInterval{5};

bool isSet(std::chrono::milliseconds limit) {
    return limit > std::chrono::milliseconds::zero();
}

// The one thread that runs every watch's rounds. It waits without a timeout while no transfer
// runs, so between transfers it costs nothing but its memory.
class WatchingThread {
public:
    static WatchingThread& instance() {
        // Ended (and joined) with the other statics when the process exits normally.
        static WatchingThread thread;
        return thread;
    }

    void add(TransferWatch& watch) {
        {
            const std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
            watches_.push_back(&watch);
        }
        changed_.notify_all();
    }

    // The first stop among the running watches of `thread`; none while they all go on; nullopt
    // when it has none. Takes each watch's lock under this one: no watch holds its own lock while
    // it takes this one.
    std::optional<TransferStop> stopOfWatchesOn(std::thread::id thread) {
        const std::lock_guard lock(mutex_);
        std::optional<TransferStop> stop;
        for (TransferWatch* const watch : watches_) {
            if (watch->requestThread() != thread) {
                continue;
            }
            stop = watch->reason();
            if (*stop != TransferStop::none) {
                break;
            }
        }
        return stop;
    }

    // Once this returns, the thread never touches `watch` again.
    void remove(TransferWatch& watch) {
        std::unique_lock lock(mutex_);
        watches_.erase(std::remove(watches_.begin(), watches_.end(), &watch), watches_.end());
        changed_.notify_all();
        changed_.wait(lock, [&] { return running_ != &watch; });
    }

    ~WatchingThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (watches_.empty()) {
                changed_.wait(lock);
                continue;
            }
            bool more = false;
            bool background = false;
            // By index, taking the lock again after each round: a watch added or removed
            // meanwhile is simply seen or missed in this pass.
            for (std::size_t index = 0; index < watches_.size(); ++index) {
                TransferWatch* const watch = watches_[index];
                running_ = watch;
                background = background || watch->hasBackgroundWork();
                lock.unlock();
                const bool wantsMore = watch->watchOnce();
                lock.lock();
                running_ = nullptr;
                more = more || wantsMore;
                changed_.notify_all();
            }
            if (!more && !stopping_) {
                // A watch added, removed or stopping wakes it early.
                changed_.wait_for(lock, background ? backgroundInterval : watchInterval);
            }
        }
    }

    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::vector<TransferWatch*> watches_;
    TransferWatch* running_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

TransferWatch::TransferWatch(const ProgressReporter& progress, TransferLimits limits,
                             std::function<void()> interrupt, std::function<bool()> background)
    : progress_(progress), limits_(limits), interrupt_(std::move(interrupt)),
      background_(std::move(background)), start_(Clock::now()), requestThread_(std::this_thread::get_id()),
      lastProgress_(start_) {
    WatchingThread::instance().add(*this);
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

bool TransferWatch::watchOnce() {
    std::unique_lock lock(mutex_);
    if (finished_) {
        return false;
    }
    if (stop_ == TransferStop::none) {
        // Asked without the lock: the reporter may take locks of its own.
        lock.unlock();
        const bool cancelled = progress_.isCancelRequested();
        lock.lock();
        if (finished_) {
            return false;
        }
        stop_ = cancelled ? TransferStop::cancelled : limitReachedAt(Clock::now());
    }
    if (stop_ != TransferStop::none) {
        // Again on every round until the request is over: a socket that was still connecting
        // at the first interrupt, or one opened after it, is shut down as well.
        lock.unlock();
        interrupt_();
        return false;
    }
    if (background_) {
        lock.unlock();
        return background_();
    }
    return false;
}

TransferStop TransferWatch::reason() noexcept {
    const std::lock_guard lock(mutex_);
    return stop_ != TransferStop::none ? stop_ : limitReachedAt(Clock::now());
}

TransferStop TransferWatch::finish() noexcept {
    {
        const std::lock_guard lock(mutex_);
        if (finished_) {
            return stop_;
        }
        finished_ = true;
    }
    WatchingThread::instance().remove(*this);
    const std::lock_guard lock(mutex_);
    if (stop_ == TransferStop::none) {
        stop_ = limitReachedAt(Clock::now());
    }
    return stop_;
}

std::optional<TransferStop> transferStopOfCallingThread() noexcept {
    return WatchingThread::instance().stopOfWatchesOn(std::this_thread::get_id());
}

std::string transferLimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " s";
    }
    return std::to_string(limit.count()) + " ms";
}

} // namespace vev::launcher
