#pragma once

// Name servers as the lookup tests need them, put in the place of the system's lookup
// (replaceAddressLookup, host_lookup.h) for as long as one lives. Only one at a time.

#include <chrono>
#include <cstddef>

#include "update/transfer/host_lookup.h"

namespace vev::launcher::testing {

// One that never answers: every lookup waits until the server is released (at the latest when it
// ends), and is then answered with the system's addresses of "localhost", so that a lookup given
// up meanwhile leaves results for its thread to free.
class SilentNameServer {
public:
    SilentNameServer();
    // Releases every waiting lookup and waits until each has returned.
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Lookups that are waiting for an answer now, and that were asked for in all.
    std::size_t waiting() const;
    std::size_t asked() const;
    // Waits (at most 10 s) until a lookup waits; false when none came.
    bool awaitLookup() const;

private:
    AddressLookup previous_;
};

// One that answers with the system's answer after a delay: a slow name server that does answer.
class SlowNameServer {
public:
    explicit SlowNameServer(std::chrono::milliseconds delay);
    ~SlowNameServer();
    SlowNameServer(const SlowNameServer&) = delete;
    SlowNameServer& operator=(const SlowNameServer&) = delete;

    std::size_t asked() const;

private:
    AddressLookup previous_;
};

} // namespace vev::launcher::testing
