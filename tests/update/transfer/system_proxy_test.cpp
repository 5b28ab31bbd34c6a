// The current user's proxy settings as WinHTTP reads them from the registry of the test prefix,
// written there as the Settings app writes them, and Windows' own evaluation of a configuration
// script served by the test server.

#include "update/transfer/system_proxy.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "proxy_registry_settings.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

using testing::RegistryProxySettings;

const wchar_t* const settingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

std::wstring wide(const std::string& text) {
    return {text.begin(), text.end()};
}

void setString(HKEY key, const wchar_t* name, const std::string& value) {
    const std::wstring text = wide(value);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Writes the settings as the Settings app does, and takes them away again afterwards so that no
// other test of this prefix meets them.
class UserProxySettings {
public:
    explicit UserProxySettings(const std::optional<RegistryProxySettings>& settings) {
        clear();
        if (!settings) {
            return;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, settingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot open Internet Settings";
            return;
        }
        const DWORD enable = settings->proxyServer.empty() ? 0 : 1;
        RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                       sizeof enable);
        setString(key, L"ProxyServer", settings->proxyServer);
        setString(key, L"ProxyOverride", settings->proxyOverride);
        if (!settings->autoConfigUrl.empty()) {
            setString(key, L"AutoConfigURL", settings->autoConfigUrl);
        }
        RegCloseKey(key);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot open Internet Settings\\Connections";
            return;
        }
        const std::string blob = testing::defaultConnectionSettings(*settings);
        EXPECT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~UserProxySettings() { clear(); }
    UserProxySettings(const UserProxySettings&) = delete;
    UserProxySettings& operator=(const UserProxySettings&) = delete;

private:
    static void clear() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, settingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL"}) {
                RegDeleteValueW(key, name);
            }
            RegCloseKey(key);
        }
        if (RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"DefaultConnectionSettings");
            RegCloseKey(key);
        }
    }
};

TEST(SystemProxyTest, ReadsWhatTheSettingsAppWrote) {
    struct Case {
        std::string name;
        std::optional<RegistryProxySettings> written;
        ProxySettings read;
    };
    const std::vector<Case> cases = {
        {"a proxy for every scheme with its exceptions",
         RegistryProxySettings{false, "proxy.school:3128", "<local>;*.school", ""},
         {false, "", "proxy.school:3128", "<local>;*.school"}},
        {"a proxy per scheme",
         RegistryProxySettings{false, "http=web:80;https=tls:443", "", ""},
         {false, "", "http=web:80;https=tls:443", ""}},
        {"a configuration script",
         RegistryProxySettings{false, "", "", "http://wpad.school/proxy.pac"},
         {false, "http://wpad.school/proxy.pac", "", ""}},
        {"automatic detection and a manual fallback",
         RegistryProxySettings{true, "proxy:8080", "<local>", ""},
         {true, "", "proxy:8080", "<local>"}},
        {"everything off", RegistryProxySettings{}, {}},
        // A prefix (or a Windows) where the settings were never written detects automatically.
        {"never written", std::nullopt, {true, "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserProxySettings written(c.written);
        std::string problem;
        const std::optional<ProxySettings> read = readUserProxySettings(problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_EQ(read->autoDetect, c.read.autoDetect);
        EXPECT_EQ(read->autoConfigUrl, c.read.autoConfigUrl);
        EXPECT_EQ(read->proxy, c.read.proxy);
        EXPECT_EQ(read->bypass, c.read.bypass);
    }
}

TEST(SystemProxyTest, WindowsEvaluatesAConfigurationScript) {
    const testing::UpdateTestServer& server = testing::UpdateTestServer::instance();
    server.writeFile("proxy/proxy.pac",
                     "function FindProxyForURL(url, host) {\n"
                     "  if (host == \"updates.example\") return \"PROXY 127.0.0.1:3128\";\n"
                     "  return \"DIRECT\";\n"
                     "}\n");
    const ProxySettings settings{false, server.httpUrl("/proxy/proxy.pac"), "", ""};
    const ProxyLookupAnswer proxied = lookUpSystemProxy("http://updates.example/", settings);
    ASSERT_TRUE(proxied.answered) << proxied.problem;
    EXPECT_EQ(proxied.proxyList, "127.0.0.1:3128");
    const ProxyLookupAnswer direct = lookUpSystemProxy("http://other.example/", settings);
    ASSERT_TRUE(direct.answered) << direct.problem;
    EXPECT_EQ(direct.proxyList, "");
}

// No detection service on the test network (no DHCP option, no wpad host): Windows answers that it
// found nothing, and the launcher goes on with the manual settings.
TEST(SystemProxyTest, DetectionWithoutADetectionServiceFindsNothing) {
    const ProxyLookupAnswer answer = lookUpSystemProxy("http://updates.example/", {true, "", "", ""});
    EXPECT_FALSE(answer.answered);
    EXPECT_NE(answer.problem.find("WinHttpGetProxyForUrl (detection) failed: "), std::string::npos)
        << answer.problem;
}

} // namespace
} // namespace vev::launcher
