// The launcher behind a proxy as a player in a school or an office meets it: the proxy set in the
// Windows settings of the test prefix (written into its registry as the Settings app writes them),
// a real proxy (Debian's tinyproxy) between the launcher and the development server, and a
// manifest URL whose host only the proxy can resolve, so an update that succeeds went through it.

#include <string>
#include <vector>

#include "proxy_registry_settings.h"
#include "test_tls.h"
#include "tinyproxy_fixture.h"
#include "update_scenario.h"

namespace vev::e2e {
namespace {

using launcher::testing::RegistryProxySettings;
using launcher::testing::TinyProxy;

const std::string hiddenHost(tools::proxyOnlyTestHost);

class ProxyTest : public UpdateTest {
protected:
    void TearDown() override {
        // The prefix is shared with every other scenario: it goes back to "never set".
        importRegistry(removalFile());
        UpdateTest::TearDown();
    }

    void importRegistry(const std::string& content) const {
        const fs::path file = scenario.directory() / "proxy-settings.reg";
        std::ofstream(file, std::ios::binary) << content;
        const ProcessResult result = runProcess(
            {"bash", VEV_WINE_RUN, "--state", VEV_WINE_STATE_DIR, "reg", "import", windowsPath(file)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    void setProxySettings(const RegistryProxySettings& settings) const {
        importRegistry(launcher::testing::proxyRegistryFile(settings));
    }

    static std::string removalFile() {
        const std::string key = launcher::testing::internetSettingsKey;
        return "Windows Registry Editor Version 5.00\r\n\r\n[" + key +
               "]\r\n\"ProxyEnable\"=-\r\n\"ProxyServer\"=-\r\n\"ProxyOverride\"=-\r\n\"AutoConfigURL\"=-"
               "\r\n\r\n[" +
               key + "\\Connections]\r\n\"DefaultConnectionSettings\"=-\r\n";
    }

    void startServerWithHttps() {
        tools::DevServerOptions options;
        options.root = serverRoot;
        options.port = VEV_DEV_SERVER_PORT;
        options.httpsPort = VEV_DEV_SERVER_PORT + 1;
        options.tlsDir = serverState / "tls";
        options.inbox = serverState / "inbox";
        options.log = serverState / "requests.log";
        options.faults = serverState / "faults.json";
        server = std::make_unique<tools::DevServer>(options);
    }

    static std::string hiddenBase(bool https) {
        return std::string(https ? "https" : "http") + "://" + hiddenHost + ":" +
               std::to_string(VEV_DEV_SERVER_PORT + (https ? 1 : 0));
    }
    static std::string manifestUrl(const std::string& base) {
        return base + "/duv-ozurevo/beta/manifest.json";
    }

    void publishAt(const std::string& releaseId, const std::string& base) {
        const ProcessResult result = runProcess(
            {"bash", VEV_BUILD_DEMO_RELEASE, serverRoot.string(), "--release-id", releaseId, "--base-url",
             base, "--padding-mib", "0"},
            {{"VEV_WIN64_BUILD_DIR", VEV_WIN64_BUILD_DIR}, {"VEV_RELEASE_TOOL", VEV_RELEASE_TOOL}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    ProcessResult launchFrom(const std::string& url) {
        return scenario.runLauncher(localAppData, {"--demo-stay-ms=500"}, canonicalLauncher,
                                    {{"VEV_TEST_MANIFEST_URL", url}});
    }

    void trust(const fs::path& caFile) const {
        fs::copy_file(caFile, canonicalLauncher.parent_path() / "cacert.pem",
                      fs::copy_options::overwrite_existing);
    }
};

TEST_F(ProxyTest, UpdatesThroughTheProxyOverHttpAndHttps) {
    const TinyProxy proxy(scenario.directory() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    setProxySettings({false, proxy.address(), "<local>", ""});
    startServerWithHttps();
    trust(serverState / "tls" / "ca.pem");

    publishAt("r1", hiddenBase(false));
    ProcessResult run = launchFrom(manifestUrl(hiddenBase(false)));
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r1"), 1u);
    EXPECT_EQ(json::parse(readFile(appRoot / "current.json")).at("releaseId"), "r1");
    waitForClientExits(1);

    publishAt("r2", hiddenBase(true));
    run = launchFrom(manifestUrl(hiddenBase(true)));
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r2"), 1u);
    EXPECT_EQ(json::parse(readFile(appRoot / "current.json")).at("releaseId"), "r2");
    waitForClientExits(2);

    // tinyproxy forwarded the plain requests and tunnelled the HTTPS ones.
    const std::string logged = proxy.log();
    EXPECT_NE(logged.find("GET " + hiddenBase(false) + "/duv-ozurevo/beta/releases/r1.zip"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("CONNECT " + hiddenHost + ":" + std::to_string(VEV_DEV_SERVER_PORT + 1)),
              std::string::npos)
        << logged;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "proxy settings: proxy '" + proxy.address() + "'; bypass '<local>'"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "requests to " + hiddenBase(true) + " go through proxy '" +
                                             proxy.address() + "' (manual settings)"))
        << joined(lines);
}

// A configuration script, as schools and offices hand it out: Windows evaluates it (Wine's WinHTTP
// does, with its JScript engine), and the launcher takes the proxy it names for the update server.
TEST_F(ProxyTest, AConfigurationScriptSendsTheUpdateThroughTheProxyItNames) {
    const TinyProxy proxy(scenario.directory() / "proxy", {{{hiddenHost, "127.0.0.1"}}, ""});
    std::ofstream(serverRoot / "proxy.pac", std::ios::binary) << "function FindProxyForURL(url, host) {\n"
                                                                 "  if (host == \"" +
                                                                     hiddenHost + "\") return \"PROXY " +
                                                                     proxy.address() +
                                                                     "; DIRECT\";\n"
                                                                     "  return \"DIRECT\";\n"
                                                                     "}\n";
    const std::string script = "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT) + "/proxy.pac";
    // Detection off: the lookup's two seconds are the script's alone, as on a machine whose
    // administrator hands out the script (with detection on as well, a busy machine spent them on
    // the detection that finds nothing here, and the update went direct).
    setProxySettings({false, "", "", script});
    startServer();
    publishAt("r1", hiddenBase(false));

    const ProcessResult run = launchFrom(manifestUrl(hiddenBase(false)));
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r1"), 1u);
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "proxy settings: configuration script '" + script + "'"))
        << joined(lines);
    EXPECT_TRUE(hasLineContaining(lines, "requests to " + hiddenBase(false) + " go through proxy '" +
                                             proxy.address() + "' (automatic lookup)"))
        << joined(lines);
    EXPECT_NE(proxy.log().find("GET " + hiddenBase(false) + "/duv-ozurevo/beta/releases/r1.zip"),
              std::string::npos)
        << proxy.log();
}

// What the player cannot fix from the launcher is named for support: the proxy and its answer.
TEST_F(ProxyTest, AProxyThatRefusesOrIsDownAndAnUntrustedServerFailTheUpdate) {
    const TinyProxy signIn(scenario.directory() / "sign-in", {{{hiddenHost, "127.0.0.1"}}, "player secret"});
    const TinyProxy open(scenario.directory() / "open", {{{hiddenHost, "127.0.0.1"}}, ""});
    const std::string down = "127.0.0.1:" + std::to_string(TinyProxy::unusedPort());
    startServerWithHttps();
    publishAt("r1", hiddenBase(true));
    // A CA of its own that never issued the server's certificate.
    const fs::path unrelatedCa = tools::ensureTestTlsFiles(scenario.directory() / "other-ca").caCert;
    struct Case {
        std::string name;
        std::string proxy;
        fs::path ca;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"407", signIn.address(), serverState / "tls" / "ca.pem",
         "manifest request failed: proxy '" + signIn.address() +
             "' answered 407 Proxy Authentication Required"},
        {"down", down, serverState / "tls" / "ca.pem",
         "manifest request failed: proxy '" + down +
             "' could not be reached (Could not establish connection)"},
        {"untrusted certificate through the tunnel", open.address(), unrelatedCa,
         "manifest request failed: SSL server verification failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setProxySettings({false, c.proxy, "", ""});
        trust(c.ca);
        const ProcessResult run = launchFrom(manifestUrl(hiddenBase(true)));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const std::vector<std::string> lines = launcherLines();
        EXPECT_TRUE(hasLineContaining(lines, "manifest fetch failed: " + c.failure)) << joined(lines);
        const std::vector<ShownMessage> shown = scenario.shownMessages();
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown.back().says("Check your internet, firewall or proxy")) << shown.back().record;
    }
    EXPECT_EQ(archiveRequests("r1"), 0u);
}

// The proxy is down, so whatever works went around it.
TEST_F(ProxyTest, ABypassedServerIsReachedDirectly) {
    const std::string down = "127.0.0.1:" + std::to_string(TinyProxy::unusedPort());
    publish("r1");
    startServer();
    setProxySettings({false, down, "<-loopback>;*.example;127.0.0.1", ""});
    const ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(archiveRequests("r1"), 1u);
    const std::vector<std::string> lines = launcherLines();
    EXPECT_FALSE(hasLineContaining(lines, "go through proxy")) << joined(lines);
}

} // namespace
} // namespace vev::e2e
