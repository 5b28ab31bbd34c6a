#include "update/transfer/proxy_tunnel.h"

#include <cstddef>
#include <utility>

namespace vev::launcher {

namespace {

// A proxy's answer head is a few hundred bytes; a longer one is no proxy worth talking to.
constexpr std::size_t maxAnswerLineBytes = 8192;
constexpr int maxAnswerHeaderLines = 100;

struct ConnectAnswer {
    int status = 0;
    std::string reason;
};

// "HTTP/1.1 200 Connection established" (the line end already cut off).
bool parseStatusLine(std::string line, ConnectAnswer& answer) {
    if (line.rfind("HTTP/", 0) != 0) {
        return false;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space + 4 > line.size()) {
        return false;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        status = status * 10 + (line[i] - '0');
    }
    answer.status = status;
    answer.reason = space + 5 <= line.size() ? line.substr(space + 5) : std::string();
    return true;
}

std::string withoutLineEnd(const char* data, std::size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

class TunnelledHttpsClient final : public httplib::SSLClient {
public:
    TunnelledHttpsClient(const std::string& host, int port, ProxyServer proxy,
                         std::shared_ptr<ProxyTunnelOutcome> outcome)
        : httplib::SSLClient(host, port), proxy_(std::move(proxy)), outcome_(std::move(outcome)) {}

private:
    // Called by the library, with its socket lock held, whenever the client needs a connection;
    // TLS then starts on whatever socket this returns. The library never sees the proxy, so it
    // never sends a CONNECT of its own.
    bool create_and_connect_socket(Socket& socket, httplib::Error& error) override {
        if (!is_valid()) {
            return false;
        }
        *outcome_ = {};
        const socket_t sock = httplib::detail::create_client_socket(
            proxy_.host, std::string(), proxy_.port, address_family_, tcp_nodelay_, socket_options_,
            connection_timeout_sec_, connection_timeout_usec_, read_timeout_sec_, read_timeout_usec_,
            write_timeout_sec_, write_timeout_usec_, interface_, error);
        if (sock == INVALID_SOCKET) {
            outcome_->proxyUnreachable = true;
            return false;
        }
        ConnectAnswer answer;
        const bool talked = httplib::detail::process_client_socket(
            sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream& stream) { return askForTunnel(stream, answer, error); });
        if (!talked || answer.status != 200) {
            if (talked) {
                outcome_->refusedStatus = answer.status;
                outcome_->refusedReason = answer.reason;
                error = httplib::Error::Connection;
            }
            httplib::detail::close_socket(sock);
            return false;
        }
        socket.sock = sock;
        return true;
    }

    bool askForTunnel(httplib::Stream& stream, ConnectAnswer& answer, httplib::Error& error) const {
        const std::string request =
            "CONNECT " + host_and_port_ + " HTTP/1.1\r\nHost: " + host_and_port_ + "\r\n\r\n";
        if (stream.write(request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            error = httplib::Error::Write;
            return false;
        }
        // The answer is read line by line up to its empty line and no further: the bytes after it
        // are the server's TLS handshake, which belongs to the TLS layer.
        char buffer[2048];
        httplib::detail::stream_line_reader reader(stream, buffer, sizeof buffer);
        if (!reader.getline() || reader.size() > maxAnswerLineBytes ||
            !parseStatusLine(withoutLineEnd(reader.ptr(), reader.size()), answer)) {
            error = httplib::Error::Read;
            return false;
        }
        for (int line = 0; line < maxAnswerHeaderLines; ++line) {
            if (!reader.getline() || reader.size() > maxAnswerLineBytes) {
                error = httplib::Error::Read;
                return false;
            }
            if (withoutLineEnd(reader.ptr(), reader.size()).empty()) {
                return true;
            }
        }
        error = httplib::Error::Read;
        return false;
    }

    const ProxyServer proxy_;
    const std::shared_ptr<ProxyTunnelOutcome> outcome_;
};

} // namespace

std::unique_ptr<httplib::ClientImpl> makeTunnelledHttpsClient(const std::string& host, int port,
                                                              const ProxyServer& proxy,
                                                              std::shared_ptr<ProxyTunnelOutcome> outcome) {
    return std::make_unique<TunnelledHttpsClient>(host, port, proxy, std::move(outcome));
}

} // namespace vev::launcher
