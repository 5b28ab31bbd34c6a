#include "update/transfer/proxy_settings.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vev::launcher {
namespace {

ServerAddress server(const std::string& url) {
    const std::optional<ServerAddress> parsed = parseServerAddress(url);
    EXPECT_TRUE(parsed) << url;
    return parsed.value_or(ServerAddress{});
}

TEST(ProxySettingsTest, ReadsTheServerOfAUrl) {
    struct Case {
        std::string url;
        std::optional<std::string> expected; // scheme|host|port
    };
    const std::vector<Case> cases = {
        {"http://Updates.Example/x.zip", "http|updates.example|80"},
        {"https://updates.example", "https|updates.example|443"},
        {"https://u:p@updates.example:8443/a?b", "https|updates.example|8443"},
        {"http://[::1]:47613/m.json", "http|::1|47613"},
        {"HTTP://127.0.0.1:47613", "http|127.0.0.1|47613"},
        {"ftp://updates.example/x", std::nullopt},
        {"updates.example/x", std::nullopt},
        {"http://", std::nullopt},
        {"http://host:99999/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<ServerAddress> parsed = parseServerAddress(c.url);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->scheme + "|" + parsed->host + "|" + std::to_string(parsed->port), *c.expected);
        }
    }
}

TEST(ProxySettingsTest, PicksTheProxyOfTheSchemeFromAList) {
    struct Case {
        std::string list;
        std::string scheme;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases = {
        {"proxy.school:3128", "http", "proxy.school:3128"},
        {"proxy.school:3128", "https", "proxy.school:3128"},
        {"proxy.school", "https", "proxy.school:80"},
        {"http://proxy.school:8080/", "https", "proxy.school:8080"},
        {"user:secret@proxy.school:8080", "http", "proxy.school:8080"},
        {"http=web:80;https=tls:443;ftp=files:21", "https", "tls:443"},
        {"http=web:80;https=tls:443", "http", "web:80"},
        // Only a proxy for another scheme: the request goes direct.
        {"http=web:80", "https", std::nullopt},
        {"socks=socks:1080", "http", std::nullopt},
        {"HTTPS=Tls:443", "https", "Tls:443"},
        {"first:1 second:2", "http", "first:1"},
        {"[::1]:3128", "http", "[::1]:3128"},
        {"", "http", std::nullopt},
        {"proxy:notaport", "http", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list + " for " + c.scheme);
        const std::optional<ProxyServer> proxy = proxyFromList(c.list, c.scheme);
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value());
        if (proxy) {
            EXPECT_EQ(proxy->text(), *c.proxy);
        }
    }
}

TEST(ProxySettingsTest, TheBypassListAndTheOwnMachineGoDirect) {
    struct Case {
        std::string bypass;
        std::string url;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"", "http://updates.example/", false},
        {"<local>", "http://intranet/", true},
        {"<local>", "http://updates.example/", false},
        {"*.example", "https://cdn.updates.example/", true},
        {"*.EXAMPLE", "https://cdn.updates.example/", true},
        {"*.example", "https://example/", false},
        {"10.*;192.168.*", "http://10.1.2.3:8080/", true},
        {"updates.example:8443", "https://updates.example:8443/", true},
        {"updates.example:8443", "https://updates.example/", false},
        {"https://updates.example", "https://updates.example/", true},
        {"https://updates.example", "http://updates.example/", false},
        {"  a.example ; updates.example  ", "http://updates.example/", true},
        // The player's own machine, unless "<-loopback>" sends it through the proxy.
        {"", "http://127.0.0.1:47613/", true},
        {"", "http://127.10.0.1/", true},
        {"", "http://localhost/", true},
        {"", "http://[::1]/", true},
        {"<-loopback>", "http://127.0.0.1:47613/", false},
        {"<-loopback>;127.0.0.1", "http://127.0.0.1:47613/", true},
        {"", "http://127.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.bypass + "' " + c.url);
        EXPECT_EQ(isProxyBypassed(c.bypass, server(c.url)), c.bypassed);
    }
}

TEST(ProxySettingsTest, TheManualProxyAppliesUnlessBypassed) {
    const ProxySettings settings{false, "", "http=web:80;https=tls:443", "<local>;*.corp"};
    EXPECT_EQ(manualProxyFor(settings, server("http://updates.example/"))->text(), "web:80");
    EXPECT_EQ(manualProxyFor(settings, server("https://updates.example/"))->text(), "tls:443");
    EXPECT_FALSE(manualProxyFor(settings, server("https://files.corp/")));
    EXPECT_FALSE(manualProxyFor(settings, server("http://intranet/")));
    EXPECT_FALSE(manualProxyFor(settings, server("http://127.0.0.1:47613/")));
    EXPECT_FALSE(
        manualProxyFor(ProxySettings{true, "http://wpad/x.pac", "", ""}, server("http://a.example/")));
}

TEST(ProxySettingsTest, TheLogLineNamesTheSettingsWithoutPasswords) {
    struct Case {
        ProxySettings settings;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "none (direct connections)"},
        {{true, "", "", ""}, "automatic detection on"},
        {{false, "http://wpad.school/proxy.pac", "", ""},
         "configuration script 'http://wpad.school/proxy.pac'"},
        {{true, "http://me:pw@wpad/p.pac", "user:secret@proxy:3128", "<local>"},
         "automatic detection on; configuration script 'http://wpad/p.pac'; proxy 'proxy:3128'; bypass "
         "'<local>'"},
        {{false, "", "http=u:p@web:80;https=http://u:p@tls:443", ""},
         "proxy 'http=web:80;https=http://tls:443'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describeProxySettings(c.settings), c.line);
        EXPECT_EQ(describeProxySettings(c.settings).find("secret"), std::string::npos);
    }
    EXPECT_TRUE(needsProxyLookup({true, "", "", ""}));
    EXPECT_TRUE(needsProxyLookup({false, "http://wpad/p.pac", "", ""}));
    EXPECT_FALSE(needsProxyLookup({false, "", "proxy:1", ""}));
}

} // namespace
} // namespace vev::launcher
