#pragma once

// The HTTP client as every part of the launcher builds it (the update downloads here, the report
// uploads). This header brings in httplib.h, which is slow to compile: include it only in the
// units that send requests.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "update/transfer/http_library.h"

namespace vev::launcher {

class HttpSocketList;

inline constexpr time_t httpConnectionTimeoutSeconds = 10;
inline constexpr time_t httpReadTimeoutSeconds = 60;
inline constexpr time_t httpWriteTimeoutSeconds = 60;

// Follows redirects (up to the library's maximum), applies the connection, read and write
// timeouts above and verifies the server certificate and host name. The CA bundle becomes the
// client's CA file only when it exists; otherwise the library's default trust applies (on Windows
// the system root store). Throws std::filesystem::filesystem_error "exists" when the existence
// check itself fails. Callers with other needs (the report uploads) adjust timeouts afterwards.
void configureHttpClient(httplib::Client& client, const std::filesystem::path& caBundle);

// A configured client for the server of `base` (HttpUrlParts::base of splitHttpUrl). Throws the
// library's std::invalid_argument "'" + scheme + "' scheme is not supported." for a scheme other
// than http and https.
httplib::Client makeHttpClient(const std::string& base, const std::filesystem::path& caBundle);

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
    explicit HttpClientInterrupt(httplib::Client& client);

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
