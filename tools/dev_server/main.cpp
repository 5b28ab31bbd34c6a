// vev-dev-server: the development update server the demo and the end-to-end tests run the
// launcher against. See devServerUsage() (--help) for what it serves, stores and injects.

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include "dev_server.h"
#include "dev_server_options.h"

namespace {

using namespace vev::tools;

constexpr int exitStopped = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

std::string urlOf(const std::string& scheme, const std::string& host, int port) {
    const std::string address = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + address + ":" + std::to_string(port) + "/";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << devServerUsage();
            return exitStopped;
        }
    }
    DevServerOptions options;
    try {
        options = parseDevServerArguments(arguments);
    } catch (const DevServerUsageError& error) {
        std::cerr << "vev-dev-server: " << error.what() << "\n\n" << devServerUsage();
        return exitUsage;
    }

    // SIGTERM and SIGINT are taken by sigwait below, on this thread only: blocked before any
    // connection thread exists, so none of them is interrupted by a stop request.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (const int error = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); error != 0) {
        std::cerr << "vev-dev-server: cannot block the stop signals: " << std::strerror(error) << "\n";
        return exitFailed;
    }
    // A client that goes away mid-answer must end that answer, not the server.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        DevServer server(options);
        std::cout << "vev-dev-server: serving " << options.root.string() << "\n"
                  << "vev-dev-server: " << urlOf("http", options.host, server.httpPort()) << "\n";
        if (server.httpsPort()) {
            std::cout << "vev-dev-server: " << urlOf("https", options.host, *server.httpsPort()) << "\n";
        }
        std::cout << std::flush;

        int received = 0;
        while (sigwait(&stopSignals, &received) != 0) {
        }
        std::cout << "vev-dev-server: stopping on " << (received == SIGINT ? "SIGINT" : "SIGTERM")
                  << std::endl;
        server.stop();
        return exitStopped;
    } catch (const std::exception& error) {
        std::cerr << "vev-dev-server: " << error.what() << "\n";
        return exitFailed;
    }
}
