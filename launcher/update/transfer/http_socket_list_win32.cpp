#include "update/transfer/http_socket_list.h"

#include <winsock2.h>

namespace vev::launcher {

int closeListedSocket(std::uintptr_t socket) {
    forgetListedSocket(socket);
    return ::closesocket(static_cast<SOCKET>(socket));
}

} // namespace vev::launcher
