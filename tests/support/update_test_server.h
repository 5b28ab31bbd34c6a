#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vev::launcher::testing {

// One report as the report endpoint received it.
struct ReceivedReport {
    std::uint64_t number = 0;
    std::string body;        // the bytes as sent
    nlohmann::json document; // body parsed (the server refuses a body that is not JSON)
    nlohmann::json meta;     // time, scheme, contentType, size, headers
};

// One part of a multipart log upload as received.
struct ReceivedUploadPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

struct ReceivedUpload {
    std::uint64_t number = 0;
    std::vector<ReceivedUploadPart> parts; // in the order sent
    nlohmann::json meta;
    // The content of the first part named `name`; throws when there is none.
    const ReceivedUploadPart& part(std::string_view name) const;
};

// The development update server as the transfer tests meet it. Natively it runs in the test
// program, on free ports over a scratch folder. The Windows test program cannot start a Linux
// program, so there the ctest fixture starts it beside the program and names it through the
// environment: VEV_TEST_SERVER_URL, VEV_TEST_SERVER_HTTPS_URL (scheme, host and port),
// VEV_TEST_SERVER_ROOT (the served folder), VEV_TEST_SERVER_CA (its test CA) and
// VEV_TEST_SERVER_LOG (its request log). Tests write files into the root, set faults through
// the control endpoint and read back what the server logged, the same in both trees.
class UpdateTestServer {
public:
    // The one server of this test program, started on first use; throws when it cannot be had.
    static UpdateTestServer& instance();

    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    // path begins with "/".
    std::string httpUrl(std::string_view path) const;
    std::string httpsUrl(std::string_view path) const;
    const std::filesystem::path& root() const;
    // The CA that issued the HTTPS certificate (PEM).
    const std::filesystem::path& caFile() const;

    // Writes a file below the root (a relative path with "/"), with its folders.
    void writeFile(std::string_view relativePath, std::string_view content) const;
    void removeFile(std::string_view relativePath) const;

    // Replaces the server's faults by `faults`, an array of fault objects ({"path": ..., ...});
    // throws when the server refuses them.
    void setFaults(const nlohmann::json& faults) const;
    void clearFaults() const;

    // How many requests the log holds now: a test notes this first and reads what follows it.
    std::size_t loggedRequestCount() const;
    // The log entries after the first `skip` whose path is `wanted`, once there are at least
    // `count` of them. A line is written once its answer is over, which can be a moment after the
    // client is done (or later still for an answer the client abandoned), so this waits (at most
    // some seconds) and then returns what there is.
    std::vector<nlohmann::json>
    loggedRequestsAfter(std::size_t skip, std::size_t count,
                        const std::function<bool(std::string_view path)>& wanted) const;
    // Every entry but the control requests. The abandoned answer of an earlier test may be logged
    // late and then shows up here too: tests that can, filter by their own paths.
    std::vector<nlohmann::json> loggedRequestsAfter(std::size_t skip, std::size_t count) const;

    // What the report and log endpoints stored (the server's inbox, see the development server's
    // --inbox). Numbers count from 1; a test notes the count first and reads what follows it.
    const std::filesystem::path& inboxDirectory() const;
    std::uint64_t receivedReportCount() const;
    std::uint64_t receivedUploadCount() const;
    std::vector<ReceivedReport> reportsAfter(std::uint64_t skip) const;
    std::vector<ReceivedUpload> uploadsAfter(std::uint64_t skip) const;

private:
    struct State;
    explicit UpdateTestServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A loopback port nothing listens on (bound to port 0 a moment ago, then released).
int unusedLoopbackPort();

// A self-signed CA certificate (PEM) that has nothing to do with the test server's CA.
std::string unrelatedCaCertificatePem();

} // namespace vev::launcher::testing
