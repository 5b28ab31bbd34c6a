#include "update/transfer/transfer_watch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "recording_progress.h"

namespace vev::launcher {
namespace {

using testing::RecordingProgress;

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(TransferWatchTest, DoesBackgroundWorkAndStillActsOnACancelWhileTheWorkNeverEnds) {
    RecordingProgress progress;
    std::atomic<int> pieces = 0;
    std::atomic<int> interrupts = 0;
    {
        TransferWatch watch(
            progress, {}, [&] { ++interrupts; },
            [&] {
                ++pieces;
                return true; // always more to do
            });
        while (pieces < 100) {
            std::this_thread::yield();
        }
        EXPECT_EQ(interrupts, 0);
        progress.cancelled = true;
        EXPECT_TRUE(waitUntil([&] { return interrupts > 0; }));
        // Once the transfer is being broken off, the background work stops.
        const int piecesAtInterrupt = pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(pieces - piecesAtInterrupt, 1);
        EXPECT_EQ(watch.finish(), TransferStop::cancelled);
    }
}

TEST(TransferWatchTest, WatchesAtTheSameTimeAreEachJudgedOnTheirOwn) {
    // The watches of a process share one thread: a cancel or a limit of one transfer must break
    // off that transfer only, and a watch that ends must leave the others watched.
    RecordingProgress cancelledProgress;
    RecordingProgress quietProgress;
    RecordingProgress laterProgress;
    std::atomic<int> cancelledInterrupts = 0;
    std::atomic<int> quietInterrupts = 0;
    std::atomic<int> timedInterrupts = 0;
    std::atomic<int> laterInterrupts = 0;
    TransferWatch quiet(quietProgress, {}, [&] { ++quietInterrupts; });
    TransferWatch timed(quietProgress, {std::chrono::milliseconds(200), {}}, [&] { ++timedInterrupts; });
    {
        TransferWatch cancelled(cancelledProgress, {}, [&] { ++cancelledInterrupts; });
        cancelledProgress.cancelled = true;
        EXPECT_TRUE(waitUntil([&] { return cancelledInterrupts > 0; }));
        EXPECT_EQ(cancelled.finish(), TransferStop::cancelled);
    }
    EXPECT_TRUE(waitUntil([&] { return timedInterrupts > 0; }));
    EXPECT_EQ(timed.finish(), TransferStop::timedOut);

    // One started after the others ended is watched as well.
    TransferWatch later(laterProgress, {}, [&] { ++laterInterrupts; });
    laterProgress.cancelled = true;
    EXPECT_TRUE(waitUntil([&] { return laterInterrupts > 0; }));
    EXPECT_EQ(later.finish(), TransferStop::cancelled);

    EXPECT_EQ(quietInterrupts, 0);
    EXPECT_EQ(quiet.finish(), TransferStop::none);
}

} // namespace
} // namespace vev::launcher
