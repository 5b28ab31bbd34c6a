#pragma once

// The HTTP client as every part of the launcher builds it (the update downloads here, the report
// uploads). This header brings in httplib.h, which is slow to compile: include it only in the
// units that send requests.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/progress_reporter.h"
#include "update/transfer/http_library.h"
#include "update/transfer/proxy_settings.h"

namespace vev::launcher {

class HttpSocketList;

// A broken connection is worth another try; a refused certificate, a refused answer or the
// player's own cancel is not.
bool isTransportFailure(httplib::Error error);

inline constexpr time_t httpConnectionTimeoutSeconds = 10;
inline constexpr time_t httpReadTimeoutSeconds = 60;
inline constexpr time_t httpWriteTimeoutSeconds = 60;

struct ProxyTunnelOutcome;

// The client of one server, direct or through the proxy that applies to it (proxy_route.h): plain
// HTTP is sent to the proxy, HTTPS goes through a CONNECT tunnel (proxy_tunnel.h) with the
// server's certificate checked as on a direct connection. The request calls are the library's.
class HttpClient {
public:
    HttpClient(std::unique_ptr<httplib::ClientImpl> client, std::optional<ProxyServer> proxy,
               std::shared_ptr<ProxyTunnelOutcome> tunnel);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    httplib::ClientImpl& library() { return *client_; }

    httplib::Result Get(const std::string& path) { return client_->Get(path); }
    httplib::Result Get(const std::string& path, httplib::ContentReceiver receiver) {
        return client_->Get(path, std::move(receiver));
    }
    httplib::Result Get(const std::string& path, const httplib::Headers& headers,
                        httplib::ResponseHandler handler, httplib::ContentReceiver receiver) {
        return client_->Get(path, headers, std::move(handler), std::move(receiver));
    }
    bool send(httplib::Request& request, httplib::Response& response, httplib::Error& error) {
        return client_->send(request, response, error);
    }
    void set_read_timeout(time_t seconds, time_t microseconds = 0) {
        client_->set_read_timeout(seconds, microseconds);
    }
    void set_write_timeout(time_t seconds, time_t microseconds = 0) {
        client_->set_write_timeout(seconds, microseconds);
    }

    // The proxy the requests go through; nullopt when they go direct.
    const std::optional<ProxyServer>& proxy() const { return proxy_; }

    // When a failed request failed at the proxy rather than at the server: "proxy 'host:port'
    // answered 407 Proxy Authentication Required" (a refusal, also of the tunnel) or "proxy
    // 'host:port' could not be reached (Could not establish connection)"; nullopt otherwise.
    std::optional<std::string> proxyFailure(httplib::Error error) const;
    // The same for an answer the request received: a 407 comes only from the proxy.
    std::optional<std::string> proxyRefusal(int status, std::string_view reason) const;
    // Whether the proxy answered the last tunnel with a refusal (a 407, a 403, a 502...).
    bool proxyRefusedTunnel() const;
    // The text of a failed request as messages carry it: proxyFailure, else httpErrorText, which
    // names the proxy the request went through ("Failed to read connection (through proxy
    // 'host:3128')").
    std::string failureText(httplib::Error error) const;

private:
    std::unique_ptr<httplib::ClientImpl> client_;
    std::optional<ProxyServer> proxy_;
    std::shared_ptr<ProxyTunnelOutcome> tunnel_; // null unless HTTPS through a proxy
};

// Follows redirects (up to the library's maximum), applies the connection, read and write
// timeouts above and verifies the server certificate and host name. The CA bundle becomes the
// client's CA file only when it exists; otherwise the library's default trust applies (on Windows
// the system root store). Throws std::filesystem::filesystem_error "exists" when the existence
// check itself fails. Callers with other needs (the report uploads) adjust timeouts afterwards.
void configureHttpClient(httplib::ClientImpl& client, const std::filesystem::path& caBundle);

// A configured client for the server of `base` (HttpUrlParts::base of splitHttpUrl), through the
// proxy that applies to it. Behind a proxy it follows no redirect: the library would take the
// redirect's server past the proxy, or through a CONNECT of its own, which hangs when refused (see
// proxy_tunnel.h); a redirect there fails with its status instead. Throws the library's
// std::invalid_argument "'" + scheme + "' scheme is not supported." for a scheme other than http
// and https; LauncherCancelled when the player cancels while the proxy is looked up (`progress`).
HttpClient makeHttpClient(const std::string& base, const std::filesystem::path& caBundle,
                          const ProgressReporter* progress = nullptr);

// Lets another thread break off the requests of one client, also while they wait on the network
// (connecting, in a TLS handshake, between two bytes of a slow answer). Every socket the client
// opens, also for the redirects it follows, is noted as it is made and forgotten as the library
// closes it (its handle value may then name another file); interrupt() shuts the open ones down,
// which wakes whatever waits on them, and the thread of the request then finds a dead connection
// and ends the request with a transport error as usual. Nothing is closed or freed from the
// other thread, so the library's own handling of the connection stays on the request's thread.
// Installs the client's socket options; construct it before the first request.
class HttpClientInterrupt {
public:
    explicit HttpClientInterrupt(HttpClient& client);

    // Shuts down every connection the client has open and makes any it opens later fail.
    // Safe from any thread, any number of times.
    void interrupt() noexcept;

private:
    std::shared_ptr<HttpSocketList> sockets_;
};

// The text of a transport failure as messages and logs carry it, e.g. "Could not establish
// connection" or "SSL server verification failed".
std::string httpErrorText(httplib::Error error);

} // namespace vev::launcher
