#include "tinyproxy_fixture.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vev::launcher::testing {

namespace {

void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

bool accepts(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return connected;
}

} // namespace

int TinyProxy::unusedPort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        throw std::runtime_error("cannot make a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(sock);
        throw std::runtime_error("cannot bind a loopback port");
    }
    ::close(sock);
    return ntohs(address.sin_port);
}

TinyProxy::TinyProxy(const std::filesystem::path& folder, const Options& options) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    port_ = unusedPort();
    std::string hosts = "127.0.0.1 localhost\n";
    for (const auto& [name, address] : options.hosts) {
        hosts += address + " " + name + "\n";
    }
    writeFile(folder_ / "hosts", hosts);
    std::string config = "Port " + std::to_string(port_) +
                         "\n"
                         "Listen 127.0.0.1\n"
                         "Timeout 60\n"
                         "MaxClients 50\n"
                         "Allow 127.0.0.1\n"
                         "LogLevel Connect\n"
                         "LogFile \"" +
                         (folder_ / "tinyproxy.log").string() + "\"\n";
    if (!options.basicAuth.empty()) {
        config += "BasicAuth " + options.basicAuth + "\n";
    }
    writeFile(folder_ / "tinyproxy.conf", config);
    writeFile(folder_ / "tinyproxy.log", "");

    const std::string script = "mount --bind '" + (folder_ / "hosts").string() +
                               "' /etc/hosts && exec tinyproxy -d -c '" +
                               (folder_ / "tinyproxy.conf").string() + "'";
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork for tinyproxy");
    }
    if (pid_ == 0) {
        // Its output goes to its log; the test's own output stays readable.
        const std::string out = (folder_ / "tinyproxy.out").string();
        std::FILE* redirected = std::freopen(out.c_str(), "w", stdout);
        static_cast<void>(redirected);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tinyproxy ended at once; see " + (folder_ / "tinyproxy.out").string());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("tinyproxy did not listen within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TinyProxy::~TinyProxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string TinyProxy::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string TinyProxy::log() const {
    std::ifstream in(folder_ / "tinyproxy.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vev::launcher::testing
