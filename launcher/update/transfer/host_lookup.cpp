#include "update/transfer/host_lookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

namespace {

int systemLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    return ::getaddrinfo(node, service, hints, result);
}

std::atomic<AddressLookup> currentLookup{&systemLookup};

// How often a waiting request asks its watch; the watch itself looks every 50 ms, so a cancel
// still ends the wait well inside a tenth of a second.
constexpr std::chrono::milliseconds stopCheckInterval{10};

// A node that is an address already: the system reads it without asking a name server.
bool isAddressLiteral(const char* node) {
    if (node == nullptr) {
        return true;
    }
    in6_addr address{};
    return inet_pton(AF_INET, node, &address) == 1 || inet_pton(AF_INET6, node, &address) == 1;
}

std::optional<std::string> copyOf(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

const char* pointerTo(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// One lookup on its own thread. The thread owns what it finds until the request takes it; a
// request that gave up leaves it to the thread, which frees it.
struct PendingLookup {
    PendingLookup(const char* nodeText, const char* serviceText, const addrinfo* hintsGiven)
        : node(copyOf(nodeText)), service(copyOf(serviceText)) {
        if (hintsGiven != nullptr) {
            // Only the fields that steer a lookup: the pointers of a hints record are never read.
            addrinfo copy{};
            copy.ai_flags = hintsGiven->ai_flags;
            copy.ai_family = hintsGiven->ai_family;
            copy.ai_socktype = hintsGiven->ai_socktype;
            copy.ai_protocol = hintsGiven->ai_protocol;
            hints = copy;
        }
    }

    const std::optional<std::string> node;
    const std::optional<std::string> service;
    std::optional<addrinfo> hints;

    std::mutex mutex; // guards everything below
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int status = EAI_AGAIN;
    addrinfo* result = nullptr;
};

void runLookup(PendingLookup& lookup, AddressLookup function) {
    addrinfo* found = nullptr;
    const int status = function(pointerTo(lookup.node), pointerTo(lookup.service),
                                lookup.hints ? &*lookup.hints : nullptr, &found);
    const std::lock_guard lock(lookup.mutex);
    if (lookup.abandoned) {
        if (status == 0 && found != nullptr) {
            ::freeaddrinfo(found);
        }
        return;
    }
    lookup.status = status;
    lookup.result = status == 0 ? found : nullptr;
    lookup.done = true;
    lookup.finished.notify_all();
}

} // namespace

int lookUpHost(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    const AddressLookup function = currentLookup.load();
    if (isAddressLiteral(node) || !transferStopOfCallingThread()) {
        return function(node, service, hints, result);
    }

    const auto lookup = std::make_shared<PendingLookup>(node, service, hints);
    try {
        // A thread per lookup, ended with it: a launcher looks up a handful of names per start,
        // and a thread kept for them would cost its memory for the rest of the run.
        std::thread([lookup, function] { runLookup(*lookup, function); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lookup as the library would make it.
        return function(node, service, hints, result);
    }

    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished.wait_for(lock, stopCheckInterval, [&] { return lookup->done; })) {
        // Asked without the lookup's lock: the lookup's thread never waits on the watches.
        lock.unlock();
        const std::optional<TransferStop> stop = transferStopOfCallingThread();
        lock.lock();
        if (!lookup->done && stop && *stop != TransferStop::none) {
            lookup->abandoned = true;
            *result = nullptr;
            return EAI_AGAIN;
        }
    }
    *result = lookup->result;
    return lookup->status;
}

AddressLookup replaceAddressLookup(AddressLookup lookup) noexcept {
    return currentLookup.exchange(lookup != nullptr ? lookup : &systemLookup);
}

} // namespace vev::launcher
