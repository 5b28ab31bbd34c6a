#include "update/transfer/http_client.h"

#include <cstdint>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "update/transfer/http_socket_list.h"
#include "update/transfer/proxy_route.h"
#include "update/transfer/proxy_tunnel.h"

namespace vev::launcher {

bool isTransportFailure(httplib::Error error) {
    return error == httplib::Error::Read || error == httplib::Error::Write ||
           error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout;
}

HttpClientInterrupt::HttpClientInterrupt(HttpClient& client) : sockets_(std::make_shared<HttpSocketList>()) {
    // The library copies the options into the clients of redirects, so they are watched too. The
    // callback holds the list itself: it may outlive this object inside the client.
    client.library().set_socket_options(
        [sockets = sockets_](socket_t socket) { sockets->add(static_cast<std::uintptr_t>(socket)); });
}

void HttpClientInterrupt::interrupt() noexcept {
    sockets_->interrupt();
}

void configureHttpClient(httplib::ClientImpl& client, const std::filesystem::path& caBundle) {
    client.set_follow_location(true);
    client.set_connection_timeout(httpConnectionTimeoutSeconds, 0);
    client.set_read_timeout(httpReadTimeoutSeconds, 0);
    client.set_write_timeout(httpWriteTimeoutSeconds, 0);
    // httplib checks the host name against the certificate whenever it verifies the certificate.
    client.enable_server_certificate_verification(true);

    std::error_code error;
    const bool bundlePresent = std::filesystem::exists(caBundle, error);
    if (error) {
        throw std::filesystem::filesystem_error("exists", caBundle, error);
    }
    if (bundlePresent) {
        // OpenSSL opens the file itself. On Windows it takes a narrow name as UTF-8 first, then in
        // the ANSI code page.
        client.set_ca_cert_path(caBundle.string());
    }
}

HttpClient::HttpClient(std::unique_ptr<httplib::ClientImpl> client, std::optional<ProxyServer> proxy,
                       std::shared_ptr<ProxyTunnelOutcome> tunnel)
    : client_(std::move(client)), proxy_(std::move(proxy)), tunnel_(std::move(tunnel)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<std::string> HttpClient::proxyFailure(httplib::Error error) const {
    if (!proxy_) {
        return std::nullopt;
    }
    const std::string named = "proxy '" + proxy_->text() + "'";
    if (tunnel_) {
        if (tunnel_->refusedStatus != 0) {
            return proxyRefusal(tunnel_->refusedStatus, tunnel_->refusedReason)
                .value_or(named + " refused the tunnel with " + std::to_string(tunnel_->refusedStatus) +
                          (tunnel_->refusedReason.empty() ? "" : " " + tunnel_->refusedReason));
        }
        if (tunnel_->proxyUnreachable) {
            return named + " could not be reached (" + httpErrorText(error) + ")";
        }
        return std::nullopt;
    }
    // Plain HTTP connects to the proxy only, so a connection that failed is the proxy's.
    if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout) {
        return named + " could not be reached (" + httpErrorText(error) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> HttpClient::proxyRefusal(int status, std::string_view reason) const {
    if (!proxy_ || status != 407) {
        return std::nullopt;
    }
    return "proxy '" + proxy_->text() + "' answered 407 " +
           (reason.empty() ? std::string("Proxy Authentication Required") : std::string(reason));
}

bool HttpClient::proxyRefusedTunnel() const {
    return tunnel_ && tunnel_->refusedStatus != 0;
}

std::string HttpClient::failureText(httplib::Error error) const {
    if (std::optional<std::string> failure = proxyFailure(error)) {
        return *failure;
    }
    // The connection broke on its way through the proxy, which may have been the one to end it
    // (a proxy that refuses a request before its body has arrived closes at once).
    if (proxy_ && (error == httplib::Error::Read || error == httplib::Error::Write)) {
        return httpErrorText(error) + " (through proxy '" + proxy_->text() + "')";
    }
    return httpErrorText(error);
}

HttpClient makeHttpClient(const std::string& base, const std::filesystem::path& caBundle,
                          const ProgressReporter* progress) {
    // The same reading of the base as the library's own Client, with its refusal of other schemes.
    static const std::regex pattern(R"((?:([a-z]+):\/\/)?(?:\[([\d:]+)\]|([^:/?#]+))(?::(\d+))?)");
    std::smatch parts;
    std::string scheme;
    std::string host = base;
    int port = 80;
    if (std::regex_match(base, parts, pattern)) {
        scheme = parts[1].str();
        if (!scheme.empty() && scheme != "http" && scheme != "https") {
            throw std::invalid_argument("'" + scheme + "' scheme is not supported.");
        }
        host = parts[2].matched && parts[2].length() > 0 ? parts[2].str() : parts[3].str();
        port = parts[4].length() > 0 ? std::stoi(parts[4].str()) : (scheme == "https" ? 443 : 80);
    }
    const bool secure = scheme == "https";

    std::optional<ProxyServer> proxy = scheme.empty() ? std::nullopt : proxyForUrl(base, progress);
    std::unique_ptr<httplib::ClientImpl> client;
    std::shared_ptr<ProxyTunnelOutcome> tunnel;
    if (secure && proxy) {
        tunnel = std::make_shared<ProxyTunnelOutcome>();
        client = makeTunnelledHttpsClient(host, port, *proxy, tunnel);
    } else if (secure) {
        client = std::make_unique<httplib::SSLClient>(host, port);
    } else {
        client = std::make_unique<httplib::ClientImpl>(host, port);
        if (proxy) {
            client->set_proxy(proxy->host, proxy->port);
        }
    }
    configureHttpClient(*client, caBundle);
    if (proxy) {
        client->set_follow_location(false);
    }
    return HttpClient(std::move(client), std::move(proxy), std::move(tunnel));
}

std::string httpErrorText(httplib::Error error) {
    // httplib 0.11's own to_string gives the enumerator names ("Canceled"); what the player's
    // report and the failure classification read is the descriptive wording, which later
    // releases of the library give for the same errors.
    switch (error) {
    case httplib::Error::Success:
        return "Success (no error)";
    case httplib::Error::Unknown:
        return "Unknown";
    case httplib::Error::Connection:
        return "Could not establish connection";
    case httplib::Error::BindIPAddress:
        return "Failed to bind IP address";
    case httplib::Error::Read:
        return "Failed to read connection";
    case httplib::Error::Write:
        return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
        return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
        return "Connection handling canceled";
    case httplib::Error::SSLConnection:
        return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts:
        return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification:
        return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
        return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
        return "Compression failed";
    case httplib::Error::ConnectionTimeout:
        return "Connection timed out";
    }
    return "Invalid";
}

} // namespace vev::launcher
