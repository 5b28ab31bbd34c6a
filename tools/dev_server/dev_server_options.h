#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vev::tools {

// A command line the server cannot run with: main prints the message and the usage, exit 2.
class DevServerUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DevServerOptions {
    std::filesystem::path root;
    std::string host = "127.0.0.1";
    int port = 0; // 0: any free port (the chosen one is printed)
    std::optional<int> httpsPort;
    std::filesystem::path tlsDir; // with httpsPort
    std::filesystem::path inbox;
    std::filesystem::path log;
    std::optional<std::filesystem::path> faults;
    // The bandwidth all file answers share (LinkThrottle); none: as fast as loopback goes.
    std::optional<std::uint64_t> throttleBytesPerSecond;
};

// Parses the arguments after the program name. --root, --port, --inbox and --log are required;
// --https-port and --tls-dir come together. "--name VALUE" and "--name=VALUE" both work.
DevServerOptions parseDevServerArguments(const std::vector<std::string>& arguments);

// Whether `host` is a numeric loopback address (127.0.0.0/8 or ::1). The server stores what it
// is sent and steers its answers from unauthenticated requests, so it listens nowhere else.
bool isLoopbackAddress(std::string_view host);

std::string devServerUsage();

} // namespace vev::tools
