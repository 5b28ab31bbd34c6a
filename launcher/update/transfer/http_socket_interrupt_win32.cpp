#include "update/transfer/http_socket_interrupt.h"

#include <windows.h>
#include <winsock2.h>

namespace vev::launcher {

void interruptSocketWaits(std::uintptr_t socket) noexcept {
    const auto handle = static_cast<SOCKET>(socket);
    ::shutdown(handle, SD_BOTH);
    // select and connect wait in an I/O request on the socket's handle; cancelling it makes them
    // fail at once. A handle the library has closed in the meantime fails here without harm.
    ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

} // namespace vev::launcher
