#include "name_servers.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vev::launcher::testing {

namespace {

// What the lookup functions, which cannot carry state of their own, share with the server objects.
struct NameServerState {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::size_t waiting = 0;
    std::size_t asked = 0;
    std::chrono::milliseconds delay{0};
};

NameServerState& state() {
    static NameServerState shared;
    return shared;
}

int localhostAnswer(const char* service, const addrinfo* hints, addrinfo** result) {
    return ::getaddrinfo("localhost", service, hints, result);
}

int silentLookup(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
    NameServerState& shared = state();
    {
        std::unique_lock lock(shared.mutex);
        ++shared.asked;
        ++shared.waiting;
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return shared.released; });
    }
    const int status = localhostAnswer(service, hints, result);
    const std::lock_guard lock(state().mutex);
    --shared.waiting;
    shared.changed.notify_all();
    return status;
}

int slowLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    std::chrono::milliseconds delay{0};
    {
        const std::lock_guard lock(state().mutex);
        ++state().asked;
        delay = state().delay;
    }
    std::this_thread::sleep_for(delay);
    return ::getaddrinfo(node, service, hints, result);
}

void reset(std::chrono::milliseconds delay) {
    const std::lock_guard lock(state().mutex);
    state().released = false;
    state().waiting = 0;
    state().asked = 0;
    state().delay = delay;
}

} // namespace

SilentNameServer::SilentNameServer() {
    reset({});
    previous_ = replaceAddressLookup(&silentLookup);
}

SilentNameServer::~SilentNameServer() {
    replaceAddressLookup(previous_);
    std::unique_lock lock(state().mutex);
    state().released = true;
    state().changed.notify_all();
    state().changed.wait(lock, [] { return state().waiting == 0; });
}

std::size_t SilentNameServer::waiting() const {
    const std::lock_guard lock(state().mutex);
    return state().waiting;
}

std::size_t SilentNameServer::asked() const {
    const std::lock_guard lock(state().mutex);
    return state().asked;
}

bool SilentNameServer::awaitLookup() const {
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, std::chrono::seconds(10), [] { return state().waiting > 0; });
}

SlowNameServer::SlowNameServer(std::chrono::milliseconds delay) {
    reset(delay);
    previous_ = replaceAddressLookup(&slowLookup);
}

SlowNameServer::~SlowNameServer() {
    replaceAddressLookup(previous_);
}

std::size_t SlowNameServer::asked() const {
    const std::lock_guard lock(state().mutex);
    return state().asked;
}

} // namespace vev::launcher::testing
