// The host name's lookup as the HTTP library makes it through the launcher: on the calling thread
// without a transfer watch, on a thread of its own under one, and given up when the watch stops
// the transfer.

#include "update/transfer/host_lookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "name_servers.h"
#include "recording_progress.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {
namespace {

using testing::RecordingProgress;
using testing::SilentNameServer;
using testing::SlowNameServer;

// Where each lookup ran, for a lookup that answers at once that it found nothing.
std::vector<std::thread::id>& lookupThreads() {
    static std::vector<std::thread::id> threads;
    return threads;
}

int recordingLookup(const char*, const char*, const addrinfo*, addrinfo** result) {
    lookupThreads().push_back(std::this_thread::get_id());
    *result = nullptr;
    return EAI_NONAME;
}

addrinfo streamHints() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

TEST(HostLookupTest, OnlyANameLookedUpUnderAWatchTakesAThreadOfItsOwn) {
    const AddressLookup previous = replaceAddressLookup(&recordingLookup);
    lookupThreads().clear();
    const addrinfo hints = streamHints();
    addrinfo* result = nullptr;
    EXPECT_EQ(lookUpHost("updates.example.test", "80", &hints, &result), EAI_NONAME);
    {
        RecordingProgress progress;
        TransferWatch watch(progress, {}, [] {});
        // An address needs no name server.
        EXPECT_EQ(lookUpHost("127.0.0.1", "80", &hints, &result), EAI_NONAME);
        EXPECT_EQ(lookUpHost("::1", "80", &hints, &result), EAI_NONAME);
        EXPECT_EQ(lookUpHost("updates.example.test", "80", &hints, &result), EAI_NONAME);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(watch.finish(), TransferStop::none);
    }
    replaceAddressLookup(previous);
    const std::thread::id self = std::this_thread::get_id();
    ASSERT_EQ(lookupThreads().size(), 4u);
    EXPECT_EQ(lookupThreads()[0], self);
    EXPECT_EQ(lookupThreads()[1], self);
    EXPECT_EQ(lookupThreads()[2], self);
    EXPECT_NE(lookupThreads()[3], self);
}

TEST(HostLookupTest, TheAnswerOfALookupThreadIsTheCallersToFree) {
    const SlowNameServer slow(std::chrono::milliseconds(100));
    RecordingProgress progress;
    TransferWatch watch(progress, {}, [] {});
    const addrinfo hints = streamHints();
    addrinfo* result = nullptr;
    ASSERT_EQ(lookUpHost("localhost", "80", &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    bool anyStream = false;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        anyStream = anyStream || entry->ai_socktype == SOCK_STREAM;
    }
    EXPECT_TRUE(anyStream) << "the hints reached the lookup";
    ::freeaddrinfo(result);
    EXPECT_EQ(slow.asked(), 1u);
    EXPECT_EQ(watch.finish(), TransferStop::none);
}

TEST(HostLookupTest, ACancelOrALimitGivesUpALookupThatNeverAnswers) {
    struct Case {
        const char* name;
        TransferLimits limits;
        bool cancel;
        TransferStop stop;
    };
    const std::vector<Case> cases = {
        {"the player cancels", {}, true, TransferStop::cancelled},
        {"the request's limit passes", {std::chrono::milliseconds(300), {}}, false, TransferStop::timedOut},
        {"the limit without progress passes",
         {{}, std::chrono::milliseconds(300)},
         false,
         TransferStop::stalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SilentNameServer silent;
        RecordingProgress progress;
        TransferWatch watch(progress, c.limits, [] {});
        std::thread player;
        if (c.cancel) {
            player = std::thread([&] {
                if (silent.awaitLookup()) {
                    progress.cancelled = true;
                }
            });
        }
        const addrinfo hints = streamHints();
        addrinfo untouched{};
        addrinfo* result = &untouched;
        EXPECT_EQ(lookUpHost("updates.example.test", "80", &hints, &result), EAI_AGAIN);
        EXPECT_EQ(result, nullptr);
        // Given up while the name server still had not answered: the request waited for the watch,
        // not for the lookup.
        EXPECT_EQ(silent.waiting(), 1u);
        if (player.joinable()) {
            player.join();
        }
        EXPECT_EQ(watch.finish(), c.stop);
        // The server answers once it is released; the given-up lookup's thread frees that answer.
    }
}

TEST(HostLookupTest, AWatchOfAnotherThreadDoesNotStopALookup) {
    const SlowNameServer slow(std::chrono::milliseconds(200));
    RecordingProgress cancelled;
    cancelled.cancelled = true;
    // Runs, and is stopped, on another thread: this thread's lookup has no watch and is left alone.
    std::thread other([&] {
        TransferWatch watch(cancelled, {}, [] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(watch.finish(), TransferStop::cancelled);
    });
    RecordingProgress progress;
    TransferWatch watch(progress, {}, [] {});
    const addrinfo hints = streamHints();
    addrinfo* result = nullptr;
    EXPECT_EQ(lookUpHost("localhost", "80", &hints, &result), 0);
    if (result != nullptr) {
        ::freeaddrinfo(result);
    }
    other.join();
    EXPECT_EQ(watch.finish(), TransferStop::none);
}

} // namespace
} // namespace vev::launcher
