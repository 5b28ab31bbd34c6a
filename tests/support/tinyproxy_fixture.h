#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <sys/types.h>

namespace vev::launcher::testing {

// A real HTTP proxy (Debian's tinyproxy) on a free loopback port, started by the test and stopped
// with it. It resolves host names with a hosts file of its own, so that a server name only it
// knows can be reached through it and not directly: a request for such a name that arrives went
// through the proxy. (It runs in a mount namespace of its own where that file is /etc/hosts, which
// needs root, as the whole test suite does.)
class TinyProxy {
public:
    struct Options {
        std::map<std::string, std::string> hosts; // name -> address, for the proxy alone
        // "user password": the proxy answers 407 to any request without these credentials.
        std::string basicAuth;
    };

    // Starts it with its configuration, hosts file and log in `folder`; waits until it accepts
    // connections. Throws std::runtime_error when it cannot be started.
    TinyProxy(const std::filesystem::path& folder, const Options& options);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // A loopback port nothing listens on (bound a moment ago, then released): a proxy that is down.
    static int unusedPort();

    int port() const { return port_; }
    // "127.0.0.1:port", as the Windows proxy setting names it.
    std::string address() const;
    // What the proxy logged so far (one line per connection and request it handled).
    std::string log() const;

private:
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace vev::launcher::testing
