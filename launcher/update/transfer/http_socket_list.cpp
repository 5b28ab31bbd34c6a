#include "update/transfer/http_socket_list.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "update/transfer/http_socket_interrupt.h"

namespace vev::launcher {

namespace {

// One lock for every list: a socket's close has to find the list that holds it, and a transfer
// has a handful of sockets, so nothing waits on it for long.
std::mutex& listsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Which list holds each socket that is on one.
std::unordered_map<std::uintptr_t, HttpSocketList*>& owners() {
    static std::unordered_map<std::uintptr_t, HttpSocketList*> map;
    return map;
}

void eraseFrom(std::vector<std::uintptr_t>& sockets, std::uintptr_t socket) {
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
}

} // namespace

HttpSocketList::~HttpSocketList() {
    const std::lock_guard lock(listsMutex());
    for (const std::uintptr_t socket : sockets_) {
        const auto owner = owners().find(socket);
        if (owner != owners().end() && owner->second == this) {
            owners().erase(owner);
        }
    }
}

void HttpSocketList::add(std::uintptr_t socket) {
    const std::lock_guard lock(listsMutex());
    const auto [owner, added] = owners().try_emplace(socket, this);
    if (!added) {
        // The value was listed for a socket whose close went unseen: a value names one open
        // handle at a time, so that socket is gone.
        eraseFrom(owner->second->sockets_, socket);
        owner->second = this;
    }
    sockets_.push_back(socket);
    if (interrupted_) {
        interruptSocketWaits(socket);
    }
}

void HttpSocketList::interrupt() noexcept {
    const std::lock_guard lock(listsMutex());
    interrupted_ = true;
    for (const std::uintptr_t socket : sockets_) {
        interruptSocketWaits(socket);
    }
}

std::size_t HttpSocketList::size() const {
    const std::lock_guard lock(listsMutex());
    return sockets_.size();
}

void forgetListedSocket(std::uintptr_t socket) noexcept {
    const std::lock_guard lock(listsMutex());
    const auto owner = owners().find(socket);
    if (owner != owners().end()) {
        eraseFrom(owner->second->sockets_, socket);
        owners().erase(owner);
    }
}

} // namespace vev::launcher
