#include "dev_server_test_support.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace vev::tools::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto logWaitLimit = std::chrono::seconds(5);
// Applies to each single send or recv, not to a whole exchange: a server that trickles bytes can
// keep rawExchange reading for longer.
constexpr int socketTimeoutSeconds = 10;

class Socket {
public:
    // A failed socket() leaves -1 here; the bind or connect that follows then fails and reports
    // it. SOCK_CLOEXEC keeps the descriptor out of the programs that ChildProcess starts.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copying is ruled out because two owners would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order. Port 0 is a valid input: bind then lets the
    // kernel choose, which freeLoopbackPort relies on.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char matters: std::tolower is undefined for the negative values a
        // plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

RawResponse parseRawResponse(const std::string& received) {
    RawResponse response;
    // Without the blank line that ends the headers, the default response goes back with complete
    // still false and status 0, even if some bytes arrived.
    const std::size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string::npos || !received.starts_with("HTTP/1.")) {
        return response;
    }
    response.complete = true;
    std::istringstream head(received.substr(0, headersEnd));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 503 Service Unavailable" the version and the space fill positions 0 to 8, so
    // the three characters from 9 are "503".
    response.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return. The last header has
        // none, since the cut at headersEnd already took it off, hence the check.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // A value of nothing but spaces gives npos here, and erasing that many characters
            // leaves it empty.
            value.erase(0, value.find_first_not_of(' '));
            // A header sent twice keeps only its last value.
            response.headers[lowerCase(line.substr(0, colon))] = value;
        }
    }
    response.body = received.substr(headersEnd + 4);
    return response;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        // The pointers lead into the strings themselves, so the vector passed in must outlive them
        // and must not be changed meanwhile. That is why it is taken by reference and not by
        // value.
        pointers.push_back(text.data());
    }
    // posix_spawn finds the end of both the argument and the environment list by this null
    // pointer.
    pointers.push_back(nullptr);
    return pointers;
}

int exitCodeOf(int status) {
    // Follows the shell's convention: a child ended by SIGKILL (9) gives 137. Expects a status
    // from a child that has ended, as waitpid reports without WUNTRACED.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string readFileText(const std::filesystem::path& path) {
    // A file that does not exist yields an empty string, not an error, so callers can poll for
    // output or a log that has yet to be created.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFileText(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void replaceFileText(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temporary = path.string() + ".new";
    writeFileText(temporary, content);
    // A rename within one folder is atomic, so a reader polling the file finds the old content or
    // the new, never a half-written one.
    std::filesystem::rename(temporary, path);
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x9e3779b9U;
    for (char& byte : bytes) {
        // The unsigned arithmetic wraps modulo 2^32. With a fixed start the sequence is the same
        // on each call, so a test can build the expected bytes again, and a shorter result is a
        // prefix of a longer one.
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

int freeLoopbackPort() {
    const Socket socket;
    sockaddr_in address = loopback(0);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("cannot bind a free port: ") + std::strerror(errno));
    }
    // The bind asked for port 0, so the number the kernel chose has to be read back from the
    // socket.
    socklen_t size = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

std::vector<nlohmann::json> readRequestLog(const std::filesystem::path& log) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(readFileText(log));
    std::string line;
    while (std::getline(text, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::vector<nlohmann::json> waitForRequestLog(const std::filesystem::path& log, std::size_t count) {
    const Clock::time_point limit = Clock::now() + logWaitLimit;
    std::vector<nlohmann::json> lines = readRequestLog(log);
    // Running out of time is no failure here: the caller gets the lines there are and must check
    // them.
    while (lines.size() < count && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = readRequestLog(log);
    }
    return lines;
}

RawResponse rawExchange(int port, std::string_view request) {
    const Socket socket;
    const timeval timeout{socketTimeoutSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
        return {};
    }
    std::size_t sent = 0;
    // send may take only part of the data, so the loop goes on from the first byte not yet sent.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error result, where SIGPIPE would
    // end the whole test program.
    while (sent < request.size()) {
        const ssize_t result =
            ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            ADD_FAILURE() << "cannot send the request: " << std::strerror(errno);
            return {};
        }
        sent += static_cast<std::size_t>(result);
    }
    std::string received;
    char buffer[16384];
    while (true) {
        const ssize_t result = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0) {
            ADD_FAILURE() << "the server neither answered nor closed within " << socketTimeoutSeconds << " s";
            // Whatever came before the failure is still parsed, so the test can look at a partial
            // answer as well.
            break;
        }
        if (result == 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(result));
    }
    return parseRawResponse(received);
}

std::vector<RawResponse> rawExchangeOnOneConnection(int port, const std::vector<std::string>& requests) {
    std::vector<RawResponse> responses;
    const Socket socket;
    const timeval timeout{socketTimeoutSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
        return responses;
    }
    std::string received; // what arrived and belongs to no response read so far
    char buffer[16384];
    // False once the server closed the connection (or did not answer in time).
    const auto receiveMore = [&] {
        while (true) {
            const ssize_t result = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                return false;
            }
            received.append(buffer, static_cast<std::size_t>(result));
            return true;
        }
    };
    for (const std::string& request : requests) {
        if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return responses; // the server closed the connection after the last response
        }
        std::size_t headersEnd = std::string::npos;
        while ((headersEnd = received.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore()) {
                return responses;
            }
        }
        RawResponse response = parseRawResponse(received.substr(0, headersEnd + 4));
        const std::string length = response.header("content-length");
        const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
        while (received.size() < headersEnd + 4 + bodyLength) {
            if (!receiveMore()) {
                return responses;
            }
        }
        response.body = received.substr(headersEnd + 4, bodyLength);
        received.erase(0, headersEnd + 4 + bodyLength);
        responses.push_back(std::move(response));
    }
    return responses;
}

RawResponse rawGet(int port, std::string_view target, std::string_view extraHeaders) {
    // The extra headers are pasted in as they are, so each one must end with its own "\r\n", or it
    // would run into the Connection line. Closing is requested because rawExchange reads until the
    // server closes.
    return rawExchange(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 std::string(extraHeaders) + "Connection: close\r\n\r\n");
}

ServerFolder::ServerFolder(const std::string& name) : scratch_(name) {
    std::filesystem::create_directories(root());
}

DevServerOptions ServerFolder::options(bool https) const {
    DevServerOptions options;
    options.root = root();
    // Port 0 has the system pick a free port, so tests can run side by side; httpPort() gives the
    // real one after start.
    options.port = 0;
    if (https) {
        options.httpsPort = 0;
        options.tlsDir = tls();
    }
    options.inbox = inbox();
    options.log = log();
    options.faults = faults();
    return options;
}

void ServerFolder::start(bool https) {
    start(options(https));
}

void ServerFolder::start(DevServerOptions options) {
    server_ = std::make_unique<DevServer>(std::move(options));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputDir,
                           const std::vector<std::string>& extraEnvironment)
    : outFile_(outputDir / "stdout"), errFile_(outputDir / "stderr") {
    // The output files are opened in the child, where O_CREAT makes a file but not its folder, so
    // the folder has to exist before the spawn.
    std::filesystem::create_directories(outputDir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These copies give posix_spawn the writable strings it asks for and stay alive until it has
    // returned.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(extraEnvironment);
    const std::vector<char*> argumentPointers = pointersTo(arguments);
    const std::vector<char*> environmentPointers = pointersTo(environment);
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // itself, which is why strerror gets the result and not errno.
    const int spawned = posix_spawn(&pid_, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    // Once the child has been reaped, the system may give its pid to another process, so nothing
    // may be sent to it any more.
    if (pid_ < 0 || exitCode_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        // Even a killed child stays a zombie until it is waited for.
        waitForExit(std::chrono::seconds(10));
    }
}

std::string ChildProcess::out() const {
    return readFileText(outFile_);
}

std::string ChildProcess::err() const {
    return readFileText(errFile_);
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (out().find(text) != std::string::npos) {
            return true;
        }
        if (waitForExit(std::chrono::milliseconds(0))) {
            // The text may have been written between the read above and the exit, so the output is
            // read once more before giving up.
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!exitCode_) {
        int status = 0;
        // With WNOHANG a result of 0 means the child still runs. The status is checked before the
        // time, so a limit of 0 makes exactly one check without sleeping, as waitForOutput needs.
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            exitCode_ = exitCodeOf(status);
        } else if (result < 0 && errno != EINTR) {
            // There is no child left to wait for, so its real code cannot be known; -1 ends this
            // loop and later calls.
            exitCode_ = -1;
        } else if (Clock::now() >= end) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return exitCode_;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, number);
    }
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputDir,
                      const std::vector<std::string>& extraEnvironment) {
    ChildProcess child(argv, outputDir, extraEnvironment);
    ProgramRun run;
    const std::optional<int> exitCode = child.waitForExit(std::chrono::seconds(30));
    if (!exitCode) {
        ADD_FAILURE() << argv[0] << " did not end within 30 s";
    }
    // After a timeout the code is -1 and the output is what was written so far; the child is then
    // stopped by its destructor on return.
    run.exitCode = exitCode.value_or(-1);
    run.out = child.out();
    run.err = child.err();
    return run;
}

} // namespace vev::tools::testing
