#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "dev_server.h"
#include "scratch_directory.h"

namespace vev::tools::testing {

std::string readFileText(const std::filesystem::path& path);
void writeFileText(const std::filesystem::path& path, std::string_view content);
// Written beside and renamed into place, as a test changing the faults file should.
void replaceFileText(const std::filesystem::path& path, std::string_view content);

// Bytes that differ at every position of a large file, so a shifted or shortened copy shows.
std::string patternBytes(std::size_t size);

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
int freeLoopbackPort();

// The request log, one parsed object per line.
std::vector<nlohmann::json> readRequestLog(const std::filesystem::path& log);
// The log once it has at least `count` lines: the line of a request is written after its last
// byte went out, so a client can be done a moment before it. Waits at most a few seconds.
std::vector<nlohmann::json> waitForRequestLog(const std::filesystem::path& log, std::size_t count);

// A response read off the socket as sent, without any client's interpretation.
struct RawResponse {
    bool complete = false; // a status line and the end of the headers arrived
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;                           // everything after the headers until the server closed

    std::string header(const std::string& lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Sends `request` (a whole HTTP request, e.g. "GET /x HTTP/1.1\r\n...\r\n\r\n") to 127.0.0.1:port
// and reads until the server closes the connection (at most a few seconds).
RawResponse rawExchange(int port, std::string_view request);
// Sends each request on one connection once the response to the one before it has arrived (read
// by its Content-Length), as a client keeping the connection alive does. Returns the responses
// that arrived before the server closed the connection: fewer than the requests when it did.
std::vector<RawResponse> rawExchangeOnOneConnection(int port, const std::vector<std::string>& requests);
// A GET of `target` exactly as written (no normalising of "..") with "Connection: close".
RawResponse rawGet(int port, std::string_view target, std::string_view extraHeaders = {});

// A DevServer in this process over a scratch folder: root/ (the served tree), inbox/,
// requests.log, tls/ and faults.json, both listeners on free ports.
class ServerFolder {
public:
    explicit ServerFolder(const std::string& name);

    const std::filesystem::path& base() const { return scratch_.path(); }
    std::filesystem::path root() const { return base() / "root"; }
    std::filesystem::path inbox() const { return base() / "inbox"; }
    std::filesystem::path log() const { return base() / "requests.log"; }
    std::filesystem::path tls() const { return base() / "tls"; }
    std::filesystem::path faults() const { return base() / "faults.json"; }

    DevServerOptions options(bool https = true) const;
    void start(bool https = true);
    void start(DevServerOptions options);
    DevServer& server() { return *server_; }
    int httpPort() const { return server_->httpPort(); }
    int httpsPort() const { return *server_->httpsPort(); }

private:
    vev::launcher::testing::ScratchDirectory scratch_;
    std::unique_ptr<DevServer> server_;
};

// A program run as a subprocess with stdin from /dev/null and stdout and stderr in files. The
// destructor ends it (by its pid) if it still runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputDir,
                 const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits (at most `limit`) until stdout contains `text`; false if it did not, or the program ended.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The exit code (128 + signal when killed), waiting at most `limit`; nullopt if it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void signal(int number);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

// Runs a program to its end (at most 30 s) and returns its exit code and output.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputDir,
                      const std::vector<std::string>& extraEnvironment = {});

} // namespace vev::tools::testing
