// The launcher's requests through a real proxy (Debian's tinyproxy) to the development update
// server. The server is named by a host name that only the proxy can resolve, so a request that
// succeeds went through the proxy. Native only: the test starts tinyproxy itself.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "development_manifest.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "recording_progress.h"
#include "reports/report_request.h"
#include "reports/report_submission.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "test_tls.h"
#include "tinyproxy_fixture.h"
#include "update/transfer/http_client.h"
#include "update/transfer/http_transfer.h"
#include "update/transfer/proxy_route.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingProgress;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::sha256Hex;
using testing::TinyProxy;
using testing::UpdateTestServer;

const std::string hiddenHost(tools::proxyOnlyTestHost);

// The server's URL with its host replaced by the name only the proxy knows.
std::string throughHiddenHost(const std::string& url, std::string_view visibleHost) {
    std::string changed = url;
    changed.replace(changed.find(visibleHost), visibleHost.size(), hiddenHost);
    return changed;
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 7;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

class ProxyTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.clearFaults();
        folder_ = std::string("proxy/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        testing::writeText(paths_.launcherCaBundle, testing::readText(server_.caFile()));
    }
    void TearDown() override {
        stopUsingProxySettings();
        server_.clearFaults();
        std::error_code ignored;
        fs::remove_all(server_.root() / fs::path(folder_), ignored);
    }

    // Every request through `proxy` (an address, or "" for none), with `bypass` as the bypass list.
    void useProxy(const std::string& proxy, const std::string& bypass = "") {
        useProxySettings({false, "", proxy, bypass}, &log_, {});
    }

    std::string servedPath(std::string_view name) const { return "/" + folder_ + "/" + std::string(name); }
    void serve(std::string_view name, std::string_view content) const {
        server_.writeFile(folder_ + "/" + std::string(name), content);
    }
    std::string hiddenHttpUrl(std::string_view name) const {
        return throughHiddenHost(server_.httpUrl(servedPath(name)), "127.0.0.1");
    }
    std::string hiddenHttpsUrl(std::string_view name) const {
        return throughHiddenHost(server_.httpsUrl(servedPath(name)), "localhost");
    }

    // Publishes a signed manifest and returns its URL on the hidden host.
    std::string publishManifest(bool https) const {
        ReleaseManifest manifest;
        manifest.channel = std::string(BuildConfig::channel);
        manifest.releaseId = "client-proxy-1";
        manifest.version = "1.0.0";
        manifest.publishedAt = "2026-03-04T05:06:07Z";
        manifest.zipUrl = "http://updates.example/client.zip";
        manifest.zipSha256Hex = std::string(64, 'a');
        manifest.zipSizeBytes = 10;
        manifest.entryExecutable = "bin/client.exe";
        manifest.entryExecutableSha256Hex = std::string(64, 'b');
        manifest.launcherBootstrapUrl = "http://updates.example/launcher-bootstrap.zip";
        manifest.launcherBootstrapSha256Hex = std::string(64, 'c');
        manifest.launcherBootstrapSizeBytes = 4567;
        manifest.launcherExecutableSha256Hex = std::string(64, 'd');
        serve("manifest.json", testing::signWithDevelopmentKey(manifest));
        return https ? hiddenHttpsUrl("manifest.json") : hiddenHttpUrl("manifest.json");
    }

    std::string fetchError(const std::string& url) {
        return runtimeErrorOf(
            [&] { fetchReleaseManifest(paths_, log_, progress_, url, trustedManifestKeys()); });
    }

    static DownloadRetryPolicy fastRetry() { return {{std::chrono::milliseconds(10)}}; }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    ScratchDirectory scratch_{"proxy-transfer"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
    std::string folder_;
};

TEST_F(ProxyTransferTest, ManifestAndDownloadsGoThroughTheProxyOverHttpAndHttps) {
    const TinyProxy proxy(scratch_.path() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    const std::string content = patternBytes(300000);
    serve("client.zip", content);
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const std::string manifestUrl = publishManifest(https);
        const std::string archiveUrl = https ? hiddenHttpsUrl("client.zip") : hiddenHttpUrl("client.zip");

        // Without the proxy the name cannot even be resolved: what arrives came through it.
        stopUsingProxySettings();
        EXPECT_EQ(fetchError(manifestUrl), "manifest request failed: Could not establish connection");

        useProxy(proxy.address());
        EXPECT_EQ(fetchReleaseManifest(paths_, log_, progress_, manifestUrl, trustedManifestKeys()).releaseId,
                  "client-proxy-1");
        const fs::path target = paths_.downloadsDir / (https ? "s.zip" : "p.zip");
        downloadArtifactWithVerification(paths_, archiveUrl, target, content.size(), sha256Hex(content),
                                         progress_);
        EXPECT_EQ(testing::readText(target), content);
    }
    // tinyproxy forwards plain HTTP itself and tunnels HTTPS with CONNECT.
    const std::string logged = proxy.log();
    EXPECT_NE(logged.find("GET http://" + hiddenHost), std::string::npos) << logged;
    EXPECT_NE(logged.find("CONNECT " + hiddenHost), std::string::npos) << logged;
}

TEST_F(ProxyTransferTest, TheTunnelStillChecksTheServerCertificate) {
    const TinyProxy proxy(scratch_.path() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    serve("client.zip", "zip");
    useProxy(proxy.address());
    testing::writeText(paths_.launcherCaBundle, testing::unrelatedCaCertificatePem());
    ReleaseManifest manifest;
    manifest.releaseId = "r";
    manifest.zipUrl = hiddenHttpsUrl("client.zip");
    manifest.zipSizeBytes = 3;
    manifest.zipSha256Hex = sha256Hex("zip");
    EXPECT_EQ(runtimeErrorOf([&] {
                  downloadArchive(paths_, manifest, paths_.downloadsDir / "c.zip", log_, progress_,
                                  fastRetry());
              }),
              "archive request failed: SSL server verification failed");
}

// A proxy that refuses, or is not there, is named with what it answered: a 407 is a sign-in the
// launcher cannot give, not a missing file.
TEST_F(ProxyTransferTest, ARefusingOrMissingProxyIsNamedInTheMessage) {
    const TinyProxy signIn(scratch_.path() / "sign-in", {{{hiddenHost, "127.0.0.1"}}, "player secret"});
    const TinyProxy plain(scratch_.path() / "plain", {{}, ""});
    const std::string down = "127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
    serve("client.zip", "zip");
    struct Case {
        std::string name;
        std::string proxy;
        bool https;
        std::string manifestMessage;
    };
    const std::string asks = "proxy '" + signIn.address() + "' answered 407 Proxy Authentication Required";
    const std::vector<Case> cases = {
        {"407 to a plain request", signIn.address(), false, "manifest request failed: " + asks},
        {"407 to the tunnel", signIn.address(), true, "manifest request failed: " + asks},
        {"down, plain", down, false,
         "manifest request failed: proxy '" + down +
             "' could not be reached (Could not establish connection)"},
        {"down, tunnel", down, true,
         "manifest request failed: proxy '" + down +
             "' could not be reached (Could not establish connection)"},
        // The server's name is unknown to this proxy: it refuses the tunnel with its own status.
        {"tunnel to a server the proxy cannot reach", plain.address(), true,
         "manifest request failed: proxy '" + plain.address() +
             "' refused the tunnel with 500 Unable to connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useProxy(c.proxy);
        EXPECT_EQ(fetchError(publishManifest(c.https)), c.manifestMessage);
        ReleaseManifest manifest;
        manifest.releaseId = "r";
        manifest.zipUrl = c.https ? hiddenHttpsUrl("client.zip") : hiddenHttpUrl("client.zip");
        manifest.zipSizeBytes = 3;
        manifest.zipSha256Hex = sha256Hex("zip");
        const std::string archive = runtimeErrorOf([&] {
            downloadArchive(paths_, manifest, paths_.downloadsDir / "c.zip", log_, progress_, fastRetry());
        });
        EXPECT_EQ(archive, "archive" + c.manifestMessage.substr(std::string("manifest").size()));
    }
}

TEST_F(ProxyTransferTest, BypassedAndLoopbackServersGoDirect) {
    const std::string down = "127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
    serve("manifest.json", "{}");
    const std::string loopbackUrl = server_.httpUrl(servedPath("manifest.json"));
    struct Case {
        std::string bypass;
        bool direct;
    };
    // The player's own machine is never behind the proxy, unless the list says "<-loopback>".
    const std::vector<Case> cases = {
        {"", true},
        {"<-loopback>", false},
        {"<-loopback>;127.0.0.1", true},
        {"<-loopback>;127.*", true},
        {"<-loopback>;*.example.com;<local>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bypass);
        useProxy(down, c.bypass);
        const std::string message = fetchError(loopbackUrl);
        if (c.direct) {
            // The server answered (with a document that is no manifest).
            EXPECT_EQ(message.find("proxy"), std::string::npos) << message;
            EXPECT_EQ(message.find("request failed"), std::string::npos) << message;
        } else {
            EXPECT_NE(message.find("proxy '" + down + "' could not be reached"), std::string::npos)
                << message;
        }
    }
}

TEST_F(ProxyTransferTest, BehindAProxyARedirectFailsWithItsStatus) {
    const TinyProxy proxy(scratch_.path() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    serve("client.zip", "zip");
    server_.setFaults(
        json::array({{{"path", servedPath("moved.zip")}, {"redirect", servedPath("client.zip")}}}));
    useProxy(proxy.address());
    EXPECT_EQ(runtimeErrorOf([&] {
                  downloadArtifactWithVerification(paths_, hiddenHttpUrl("moved.zip"),
                                                   paths_.downloadsDir / "m.zip", 3, sha256Hex("zip"),
                                                   progress_, fastRetry());
              }),
              "artifact request returned HTTP 302");
}

TEST_F(ProxyTransferTest, ReportsGoThroughTheProxyAndASignInIsNoAnswer) {
    const TinyProxy proxy(scratch_.path() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    const TinyProxy signIn(scratch_.path() / "sign-in", {{{hiddenHost, "127.0.0.1"}}, "player secret"});
    const std::string origin = throughHiddenHost(server_.httpUrl(""), "127.0.0.1");
    const TransferLimits limits{std::chrono::seconds(15), {}};

    useProxy(proxy.address());
    const std::uint64_t before = server_.receivedReportCount();
    HttpClient client = buildReportClient(origin, paths_);
    const ReportAnswer answer =
        postReportDocument(client, json{{"event", "proxy-test"}}, uncancellableProgress(), limits);
    EXPECT_TRUE(answer.responded) << answer.transportError;
    const std::vector<testing::ReceivedReport> received = server_.reportsAfter(before);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].document["event"], "proxy-test");

    useProxy(signIn.address());
    HttpClient refused = buildReportClient(origin, paths_);
    const ReportAnswer refusal =
        postReportDocument(refused, json{{"event", "proxy-test"}}, uncancellableProgress(), limits);
    // The proxy answers 407 and closes; whether the library reads the answer before it finds the
    // connection reset depends on timing. Either way the report did not pass, and the proxy is named.
    EXPECT_FALSE(refusal.responded);
    EXPECT_TRUE(refusal.transportError ==
                    "proxy '" + signIn.address() + "' answered 407 Proxy Authentication Required" ||
                refusal.transportError.ends_with(" (through proxy '" + signIn.address() + "')"))
        << refusal.transportError;
    EXPECT_EQ(server_.reportsAfter(before).size(), 1u);
}

} // namespace
} // namespace vev::launcher
