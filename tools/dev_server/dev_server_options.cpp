#include "dev_server_options.h"

#include <array>
#include <charconv>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vev::tools {

namespace {

constexpr std::array<std::string_view, 9> optionNames{
    "--root",       "--port",    "--host",
    "--https-port", "--tls-dir", "--inbox",
    "--log",        "--faults",  "--throttle-bytes-per-second"};

// Takes the whole text or nothing: std::from_chars stops at the first character that is no digit,
// so "80x" is caught by comparing `end` with the end of the text. It skips no spaces and takes no
// "+", but it does read a minus sign, hence the test for negative numbers. "70000" fails the range
// test, while a number too large for int fails through `error`.
int parsePort(std::string_view name, const std::string& text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        throw DevServerUsageError(std::string(name) + " must be a port number from 0 to 65535, not '" + text +
                                  "'");
    }
    return port;
}

std::uint64_t parseBytesPerSecond(std::string_view name, const std::string& text) {
    std::uint64_t rate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || rate == 0) {
        throw DevServerUsageError(std::string(name) +
                                  " must be a whole number of bytes of at least 1, not '" + text + "'");
    }
    return rate;
}

} // namespace

bool isLoopbackAddress(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise, so the text is
    // copied.
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    // Host names are not resolved: "localhost" parses as neither family and gives false.
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

DevServerOptions parseDevServerArguments(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string, std::less<>> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string name = argument;
        std::optional<std::string> value;
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        bool known = false;
        for (const std::string_view option : optionNames) {
            known = known || option == name;
        }
        if (!known) {
            throw DevServerUsageError("unknown argument '" + argument + "'");
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                throw DevServerUsageError(name + " needs a value");
            }
            value = arguments[++i];
        }
        if (value->empty()) {
            throw DevServerUsageError(name + " needs a value");
        }
        if (!values.emplace(name, *value).second) {
            throw DevServerUsageError(name + " is given twice");
        }
    }

    const auto required = [&](std::string_view name) {
        const auto found = values.find(name);
        if (found == values.end()) {
            throw DevServerUsageError(std::string(name) + " is required");
        }
        return found->second;
    };
    DevServerOptions options;
    options.root = required("--root");
    options.port = parsePort("--port", required("--port"));
    options.inbox = required("--inbox");
    options.log = required("--log");
    if (const auto host = values.find("--host"); host != values.end()) {
        if (!isLoopbackAddress(host->second)) {
            throw DevServerUsageError("--host must be a loopback address such as 127.0.0.1, not '" +
                                      host->second + "'");
        }
        options.host = host->second;
    }
    const auto httpsPort = values.find("--https-port");
    const auto tlsDir = values.find("--tls-dir");
    if ((httpsPort == values.end()) != (tlsDir == values.end())) {
        throw DevServerUsageError("--https-port and --tls-dir go together");
    }
    if (httpsPort != values.end()) {
        options.httpsPort = parsePort("--https-port", httpsPort->second);
        options.tlsDir = tlsDir->second;
        if (*options.httpsPort != 0 && *options.httpsPort == options.port) {
            throw DevServerUsageError("--https-port must differ from --port");
        }
    }
    if (const auto faults = values.find("--faults"); faults != values.end()) {
        options.faults = faults->second;
    }
    if (const auto throttle = values.find("--throttle-bytes-per-second"); throttle != values.end()) {
        options.throttleBytesPerSecond = parseBytesPerSecond("--throttle-bytes-per-second", throttle->second);
    }
    return options;
}

std::string devServerUsage() {
    return R"(usage:
  vev-dev-server --root DIR --port N [--host 127.0.0.1] [--https-port M --tls-dir DIR]
                 --inbox DIR --log FILE [--faults FILE] [--throttle-bytes-per-second N]
  vev-dev-server --help

The development update server: serves the files below --root over HTTP (GET and HEAD, one
byte range per request, honouring If-Range against the file's ETag and Last-Modified, no
directory listings, nothing outside the root) on a loopback
address only, and with --https-port also over HTTPS. A connection is kept alive for up to 1000
requests, 5 s idle between them. Port 0 takes a free port; the URLs are
printed once the server accepts connections. Stops on SIGTERM or SIGINT.

  --tls-dir DIR   ca.pem, ca.key.pem, server.pem, server.key.pem; what is missing is made
                  (a test CA, and a server certificate for 127.0.0.1 and localhost)
  --inbox DIR     what the endpoints below received:
                    POST /api/client/reports (application/json): report-<n>.json (the body as
                      received) and report-<n>.meta.json; answers
                      {"reportId":"dev-report-<n>","attachmentToken":"dev-token-<n>"}; a report
                      whose "clientReportId" a stored one carries is kept once: not stored
                      again, answered with the first one's ids and "duplicate":true
                    POST /api/support/logs (multipart/form-data): upload-<n>/meta.json (every
                      part in order: name, filename, contentType, size, file) and
                      upload-<n>/part-<i>-<name>; answers {"accepted":true}
  --log FILE      one JSON line per request: time, method, path, status, bytes (body bytes
                  actually sent), cut (a fault closed the connection early), scheme,
                  remotePort (the client's port: requests of one kept-alive connection share
                  it), range and ifRange when the request sent a Range or If-Range header,
                  and contentRange when the answer had one (a 206 or 416)
  --throttle-bytes-per-second N
                  the file bodies of all answers together go out at most N bytes per second,
                  as through a line of that speed (12500000: 100 Mbit/s); a fault's own
                  bytesPerSecond applies on top
  --faults FILE   faults to inject, re-read whenever the file changes (a missing file is no
                  faults); the same document works with the control endpoints:
                    GET  /__control/faults   the current faults
                    POST /__control/faults   replace them
                    POST /__control/reset    remove them all

Faults:
  {"faults": [
    {"path": "/releases/client.zip", "dropAfterBytes": 65536},
    {"path": "/api/client/reports", "status": 503, "once": true},
    {"path": "/releases/*", "delayMs": 200, "bytesPerSecond": 100000}
  ]}
  "path" is exact, or a prefix ending in "*". A request takes the first matching entry.
    status          answer this status with a short body (reports/uploads are not stored)
    redirect        redirect there (302, or "status": 301/302/303/307/308); nothing stored
    body            replace the body of the answer by this text
    dropAfterBytes  send the real Content-Length, close the connection after N body bytes
    cutAtOffset     the same at offset N of the file: a resumed download is cut there too
    ignoreRange     answer the whole file with 200, as a server without range support
    headers         {"Name": "value"}: replace these response headers (not the length)
    extraBytes      send N bytes ('X') after the body, with the longer Content-Length
    delayMs         wait before answering
    bytesPerSecond  cap the body's bandwidth
    trickleMs       send the body one byte at a time, one every N milliseconds
    once            apply to the next matching request only
  Paths below /__control/ never take a fault.
)";
}

} // namespace vev::tools
