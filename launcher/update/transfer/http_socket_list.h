#pragma once

// The sockets one HTTP client has open, so that another thread can wake whatever waits on them
// (HttpClientInterrupt). A socket leaves its list as the library closes it: the value of a closed
// handle is handed to the next handle the process opens, of whatever kind (under Wine at once),
// and a shutdown or CancelIoEx through the old value would hit that file's or pipe's I/O instead.
//
// On Windows http_library.h routes the HTTP library's closesocket through closeListedSocket. In
// the native tree the library is Debian's compiled one, whose closes cannot be seen: there a
// socket leaves its list when its descriptor comes back as a socket that a client opens (the old
// one must have been closed for that) or with the list.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vev::launcher {

class HttpSocketList {
public:
    HttpSocketList() = default;
    ~HttpSocketList();
    HttpSocketList(const HttpSocketList&) = delete;
    HttpSocketList& operator=(const HttpSocketList&) = delete;

    // A socket the client has just made (from the library's socket callback, before it connects).
    // Once the list has been interrupted, the socket is interrupted at once.
    void add(std::uintptr_t socket);

    // Wakes the waits of every socket on the list (interruptSocketWaits), now and for every socket
    // added later. Safe from any thread, any number of times.
    void interrupt() noexcept;

    // How many sockets are on the list.
    std::size_t size() const;

private:
    friend void forgetListedSocket(std::uintptr_t socket) noexcept;

    // Guarded by the one lock of all lists, which also guards which list holds which socket.
    std::vector<std::uintptr_t> sockets_;
    bool interrupted_ = false;
};

// The library has closed (or is about to close) this socket: it leaves the list that holds it.
void forgetListedSocket(std::uintptr_t socket) noexcept;

#ifdef _WIN32
// The HTTP library's closesocket: takes the socket off its list, then closes it. In that order,
// so that no interrupt can reach the value once it may name something else.
int closeListedSocket(std::uintptr_t socket);
#endif

} // namespace vev::launcher
