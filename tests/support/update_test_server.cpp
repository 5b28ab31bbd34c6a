#include "update_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "update/transfer/http_client.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dev_server.h"
#include "scratch_directory.h"
#endif

namespace vev::launcher::testing {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long loggedRequestsAfter polls before it settles for fewer requests than were asked for.
constexpr auto requestLogWaitLimit = std::chrono::seconds(20);

#ifdef _WIN32
// An empty variable counts as unset, so both end in the same message.
std::string requiredVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(
            std::string(name) + " is not set: run the Windows unit tests through ctest, whose fixture starts "
                                "the test server");
    }
    return value;
}

fs::path requiredPathVariable(const char* name) {
    // Called only for its check that the variable is set; the value itself is read again below.
    requiredVariable(name);
    // The wide form, so that a folder name outside the ANSI code page arrives intact.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    return fs::path(_wgetenv(wideName.c_str()));
}
#endif

// Throws when the file cannot be opened, so a missing inbox file is not mistaken for an empty one.
std::string fileContent(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("could not read " + file.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Takes the relative path as UTF-8. Going through u8string matters on Windows, where a narrow
// string would be read in the ANSI code page.
fs::path belowRoot(const fs::path& root, std::string_view relativePath) {
    return root / fs::path(std::u8string(relativePath.begin(), relativePath.end()));
}

} // namespace

struct UpdateTestServer::State {
#ifndef _WIN32
    // Declared before the server, and so destroyed after it: the folder is removed only once the
    // server that uses it is gone.
    std::unique_ptr<ScratchDirectory> scratch;
    std::unique_ptr<vev::tools::DevServer> server;
#endif
    std::string httpBase;
    std::string httpsBase;
    fs::path root;
    fs::path caFile;
    fs::path log;
    fs::path inbox;

    // A new client for each control call, so no connection is shared between calls. Connecting may
    // take 10 seconds and each read 30.
    httplib::Client control() const {
        httplib::Client client(httpBase);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(30, 0);
        return client;
    }
};

UpdateTestServer& UpdateTestServer::instance() {
    // Built at the first call and shared by all tests of the program, so files and faults left by
    // one test are still there for the next.
    static UpdateTestServer server = [] {
        auto state = std::make_unique<State>();
#ifdef _WIN32
        state->httpBase = requiredVariable("VEV_TEST_SERVER_URL");
        state->httpsBase = requiredVariable("VEV_TEST_SERVER_HTTPS_URL");
        state->root = requiredPathVariable("VEV_TEST_SERVER_ROOT");
        state->caFile = requiredPathVariable("VEV_TEST_SERVER_CA");
        state->log = requiredPathVariable("VEV_TEST_SERVER_LOG");
        state->inbox = requiredPathVariable("VEV_TEST_SERVER_INBOX");
#else
        state->scratch = std::make_unique<ScratchDirectory>("update-server");
        const fs::path base = state->scratch->path();
        vev::tools::DevServerOptions options;
        options.root = base / "root";
        // Port 0 lets the system choose free ports. The real numbers are known only once the
        // server exists, which is why the base addresses are put together after it is made.
        options.port = 0;
        options.httpsPort = 0;
        options.tlsDir = base / "tls";
        options.inbox = base / "inbox";
        options.log = base / "requests.log";
        fs::create_directories(options.root);
        state->server = std::make_unique<vev::tools::DevServer>(options);
        state->httpBase = "http://127.0.0.1:" + std::to_string(state->server->httpPort());
        // By name, as in the fixture of the Windows tree (see tests/CMakeLists.txt).
        state->httpsBase = "https://localhost:" + std::to_string(*state->server->httpsPort());
        state->root = options.root;
        state->caFile = options.tlsDir / "ca.pem";
        state->log = options.log;
        state->inbox = options.inbox;
#endif
        return UpdateTestServer(std::move(state));
    }();
    return server;
}

UpdateTestServer::UpdateTestServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs the complete State, which only this file
// has.
UpdateTestServer::~UpdateTestServer() = default;

std::string UpdateTestServer::httpUrl(std::string_view path) const {
    return state_->httpBase + std::string(path);
}

std::string UpdateTestServer::httpsUrl(std::string_view path) const {
    return state_->httpsBase + std::string(path);
}

const fs::path& UpdateTestServer::root() const {
    return state_->root;
}

const fs::path& UpdateTestServer::caFile() const {
    return state_->caFile;
}

void UpdateTestServer::writeFile(std::string_view relativePath, std::string_view content) const {
    const fs::path file = belowRoot(state_->root, relativePath);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, so that an error in flushing the last bytes is noticed too.
    out.close();
    if (!out) {
        throw std::runtime_error("could not write the served file " + std::string(relativePath));
    }
}

// A file that does not exist is fine, and other errors are ignored as well.
void UpdateTestServer::removeFile(std::string_view relativePath) const {
    std::error_code ignored;
    fs::remove(belowRoot(state_->root, relativePath), ignored);
}

// Sends the faults wrapped as {"faults": ...}. They belong to the shared server, so a test that
// sets them has to call clearFaults before others run.
void UpdateTestServer::setFaults(const json& faults) const {
    httplib::Client client = state_->control();
    const httplib::Result result =
        client.Post("/__control/faults", json{{"faults", faults}}.dump(), "application/json");
    // An empty result means no response arrived, so the message takes the transport error;
    // otherwise it takes the server's own answer.
    if (!result || result->status != 200) {
        throw std::runtime_error("the test server refused the faults " + faults.dump() + ": " +
                                 (result ? result->body : httpErrorText(result.error())));
    }
}

void UpdateTestServer::clearFaults() const {
    httplib::Client client = state_->control();
    const httplib::Result result = client.Post("/__control/reset", "", "application/json");
    if (!result || result->status != 200) {
        throw std::runtime_error("the test server did not reset its faults");
    }
}

namespace {

// Only complete lines: the server appends each line with one write, so a line without its end
// is still being written.
std::vector<json> readLogLines(const fs::path& log) {
    // A log that does not exist yet gives no text, and so no lines.
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<json> lines;
    const std::string all = text.str();
    std::size_t start = 0;
    // With two full lines and half of a third, the third search finds no line end and the loop
    // stops after two.
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        lines.push_back(json::parse(all.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

} // namespace

// Counts every complete line, control requests included, so the number can be passed as skip to
// loggedRequestsAfter, which counts the same way.
std::size_t UpdateTestServer::loggedRequestCount() const {
    return readLogLines(state_->log).size();
}

// Polls the log until at least count wanted requests stand after the first skip lines. At the time
// limit it returns what it has instead of throwing, so the caller has to check the size. It can
// also return more than count.
std::vector<json>
UpdateTestServer::loggedRequestsAfter(std::size_t skip, std::size_t count,
                                      const std::function<bool(std::string_view path)>& wanted) const {
    const Clock::time_point limit = Clock::now() + requestLogWaitLimit;
    while (true) {
        // Read afresh in each round, which is why entries can be moved out of the list below.
        std::vector<json> lines = readLogLines(state_->log);
        std::vector<json> requests;
        for (std::size_t index = skip; index < lines.size(); ++index) {
            if (wanted(lines[index]["path"].get<std::string>())) {
                requests.push_back(std::move(lines[index]));
            }
        }
        // Checked after reading, so the log is read at least once, and a count of 0 returns
        // without waiting.
        if (requests.size() >= count || Clock::now() > limit) {
            return requests;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Leaves out the control requests, so calls to setFaults or clearFaults in between do not count as
// traffic of the code under test.
std::vector<json> UpdateTestServer::loggedRequestsAfter(std::size_t skip, std::size_t count) const {
    return loggedRequestsAfter(skip, count,
                               [](std::string_view path) { return !path.starts_with("/__control/"); });
}

// Finds a port by binding to port 0 and asking which number the system gave. The socket is closed
// before returning, so the number is not reserved and nothing listens on it. On Windows, Winsock
// has to be started before this is called.
int unusedLoopbackPort() {
#ifdef _WIN32
    using Socket = SOCKET;
    const Socket invalid = INVALID_SOCKET;
    const auto closeSocket = [](Socket socket) { closesocket(socket); };
#else
    using Socket = int;
    const Socket invalid = -1;
    const auto closeSocket = [](Socket socket) { ::close(socket); };
#endif
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == invalid) {
        throw std::runtime_error("no socket for a free port");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000001u);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    sockaddr* generic = reinterpret_cast<sockaddr*>(&address);
    const bool bound =
        ::bind(socket, generic, sizeof address) == 0 && ::getsockname(socket, generic, &length) == 0;
    // Closed before the result is looked at, so the socket is also released when the function
    // throws.
    closeSocket(socket);
    if (!bound) {
        throw std::runtime_error("could not bind a loopback port");
    }
    return ntohs(address.sin_port);
}

// Makes a self-signed certificate with a fresh P-256 key that is dropped on return, so nothing
// else can be signed by it later.
std::string unrelatedCaCertificatePem() {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        throw std::runtime_error("could not make an unrelated CA");
    }
    X509* cert = certificate.get();
    // The field counts from zero: 2 stands for X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so that a small clock difference does not make it not yet valid,
    // until 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Unrelated Test CA"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key.get());
    // Signed last, because the signature covers all the fields set above. X509_sign returns the
    // signature's size, or 0 when it fails.
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("could not sign the unrelated CA");
    }
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(out.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace vev::launcher::testing

namespace vev::launcher::testing {

// Returns the first part of that name if several share it. The reference points into this upload
// and is valid only as long as its parts are.
const ReceivedUploadPart& ReceivedUpload::part(std::string_view name) const {
    for (const ReceivedUploadPart& candidate : parts) {
        if (candidate.name == name) {
            return candidate;
        }
    }
    throw std::runtime_error("upload " + std::to_string(number) + " has no part '" + std::string(name) + "'");
}

const fs::path& UpdateTestServer::inboxDirectory() const {
    return state_->inbox;
}

std::uint64_t UpdateTestServer::receivedReportCount() const {
    // The meta file is published before the body: a body file names a complete entry.
    std::uint64_t last = 0;
    // Probes the numbers from 1 upwards and stops at the first gap: with reports 1 and 2 there and
    // 3 absent the count is 2, even if a 4 exists.
    while (fs::exists(state_->inbox / ("report-" + std::to_string(last + 1) + ".json"))) {
        ++last;
    }
    return last;
}

// Counts like receivedReportCount, but an upload is a folder, and it counts only once its
// meta.json is there.
std::uint64_t UpdateTestServer::receivedUploadCount() const {
    std::uint64_t last = 0;
    while (fs::exists(state_->inbox / ("upload-" + std::to_string(last + 1)) / "meta.json")) {
        ++last;
    }
    return last;
}

std::vector<ReceivedReport> UpdateTestServer::reportsAfter(std::uint64_t skip) const {
    std::vector<ReceivedReport> reports;
    const std::uint64_t last = receivedReportCount();
    for (std::uint64_t n = skip + 1; n <= last; ++n) {
        ReceivedReport report;
        report.number = n;
        report.body = fileContent(state_->inbox / ("report-" + std::to_string(n) + ".json"));
        report.document = json::parse(report.body);
        report.meta =
            json::parse(fileContent(state_->inbox / ("report-" + std::to_string(n) + ".meta.json")));
        reports.push_back(std::move(report));
    }
    return reports;
}

// Works like reportsAfter, with meta.json as the index of each upload: it lists the parts, and
// their contents lie in separate files in the same folder.
std::vector<ReceivedUpload> UpdateTestServer::uploadsAfter(std::uint64_t skip) const {
    std::vector<ReceivedUpload> uploads;
    const std::uint64_t last = receivedUploadCount();
    for (std::uint64_t n = skip + 1; n <= last; ++n) {
        const fs::path folder = state_->inbox / ("upload-" + std::to_string(n));
        ReceivedUpload upload;
        upload.number = n;
        upload.meta = json::parse(fileContent(folder / "meta.json"));
        for (const json& part : upload.meta.at("parts")) {
            ReceivedUploadPart received;
            received.name = part.at("name").get<std::string>();
            received.filename = part.at("filename").get<std::string>();
            received.contentType = part.at("contentType").get<std::string>();
            // The content is found by the "file" entry, a name inside the upload's folder, and not
            // by "filename".
            received.content = fileContent(folder / part.at("file").get<std::string>());
            upload.parts.push_back(std::move(received));
        }
        uploads.push_back(std::move(upload));
    }
    return uploads;
}

} // namespace vev::launcher::testing
