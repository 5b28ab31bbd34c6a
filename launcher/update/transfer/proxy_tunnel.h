#pragma once

// HTTPS through a proxy: a tunnel opened with CONNECT, and TLS with the server inside it, so the
// certificate and host name are checked against the server exactly as on a direct connection.
//
// The HTTP library has a CONNECT of its own, but it cannot be used: when the proxy refuses the
// tunnel with an HTTP/1.0 answer or "Connection: close" (as tinyproxy and others do for a 407 or a
// server they cannot reach), httplib 0.11 locks a mutex it already holds and the request hangs
// for good, beyond the reach of the transfer watch; for other refusals it goes on to a TLS
// handshake with the proxy's error page. This client opens the tunnel itself and keeps what the
// proxy answered, so that the failure can name the proxy and its status.

#include <memory>
#include <string>

#include "update/transfer/http_library.h"
#include "update/transfer/proxy_settings.h"

namespace vev::launcher {

// What became of the tunnels of one client, for its failure messages.
struct ProxyTunnelOutcome {
    bool proxyUnreachable = false; // the connection to the proxy itself failed
    int refusedStatus = 0;         // the proxy's status when it refused the tunnel (0: it did not)
    std::string refusedReason;     // and its reason phrase
};

// An HTTPS client for host:port whose connections are tunnels through `proxy`. Its settings are
// set as for any client (configureHttpClient); `outcome` records the last tunnel's fate.
std::unique_ptr<httplib::ClientImpl> makeTunnelledHttpsClient(const std::string& host, int port,
                                                              const ProxyServer& proxy,
                                                              std::shared_ptr<ProxyTunnelOutcome> outcome);

} // namespace vev::launcher
