#pragma once

#include <cstdint>

namespace vev::launcher {

// Wakes whatever waits on a connected (or connecting) socket of the HTTP client in another thread,
// so that the wait ends with an error: shuts the connection down, and on Windows also cancels the
// pending wait itself (Wine's select does not wake for a shutdown). Nothing is closed or freed. The
// socket is passed as its integer handle (a SOCKET on Windows, a descriptor elsewhere).
void interruptSocketWaits(std::uintptr_t socket) noexcept;

} // namespace vev::launcher
