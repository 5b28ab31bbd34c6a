#pragma once

#include <memory>
#include <optional>

#include "dev_server_options.h"

namespace vev::tools {

// The development update server, running. The constructor checks the options, prepares the
// TLS files, the log and the inbox, binds the ports and starts serving: once it returns, the
// server accepts connections. It throws std::runtime_error (with the reason, e.g. a port that
// is taken) and then leaves nothing running.
class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    int httpPort() const;
    std::optional<int> httpsPort() const;

    // Stops accepting, ends delayed and throttled answers early and waits for the connection
    // threads. Called again, or by the destructor, it does nothing more.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vev::tools
