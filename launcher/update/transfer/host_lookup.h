#pragma once

// The host name's lookup of an HTTP request, made so that the request's transfer watch can give it
// up. The system's lookup cannot be woken: it waits for the name servers as long as they take (10 s
// and more for one that never answers), and neither a socket interrupt nor a cancel reaches it. So
// on a thread that runs a transfer watch, the lookup runs on a thread of its own, and the request
// waits for it only while the watch lets it: the player's cancel or a passed limit ends the wait at
// once, and the lookup, left to finish by itself, frees what it finds.
//
// http_library.h puts lookUpHost in the place of the system's getaddrinfo for the HTTP library on
// Windows, so every request of the launcher (redirects and report uploads included) looks its host
// up this way. In the native tree the HTTP library is Debian's compiled one, which calls the
// system's lookup itself.

struct addrinfo;

namespace vev::launcher {

// The system's lookup, in the form the HTTP library calls it: getaddrinfo.
using AddressLookup = int (*)(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result);

// getaddrinfo as above. Without a running watch on the calling thread, and for a node that is a
// numeric IPv4 or IPv6 address (nothing to look up), it is the system's lookup as it is. A lookup
// given up returns EAI_AGAIN with no result, which the library takes as a failure to connect; the
// caller then finds the watch's reason, as for a request broken off on its socket.
int lookUpHost(const char* node, const char* service, const addrinfo* hints, addrinfo** result);

// Replaces the function that does the lookups (getaddrinfo unless replaced) and returns the one
// before. For tests: a lookup that answers late or never, as a silent name server does. Results
// are freed with the system's freeaddrinfo, so a replacement returns either the system's results
// or none.
AddressLookup replaceAddressLookup(AddressLookup lookup) noexcept;

} // namespace vev::launcher
