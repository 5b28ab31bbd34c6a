#include "update/transfer/http_socket_interrupt.h"

#include <sys/socket.h>

namespace vev::launcher {

void interruptSocketWaits(std::uintptr_t socket) noexcept {
    // Shutting down the reading side wakes a poll or a read at once. The writing side stays, so a
    // later write (OpenSSL's closing alert) still goes out instead of raising SIGPIPE in a process
    // that does not ignore it.
    ::shutdown(static_cast<int>(socket), SHUT_RD);
}

} // namespace vev::launcher
