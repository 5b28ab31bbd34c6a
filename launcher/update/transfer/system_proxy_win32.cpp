#include "update/transfer/system_proxy.h"

#include <windows.h>

#include <winhttp.h>

#include <exception>
#include <initializer_list>
#include <vector>

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

// Strings WinHTTP allocated for the caller, freed on every path.
class GlobalStrings {
public:
    GlobalStrings(std::initializer_list<LPWSTR> strings) : strings_(strings) {}
    GlobalStrings(const GlobalStrings&) = delete;
    GlobalStrings& operator=(const GlobalStrings&) = delete;
    ~GlobalStrings() {
        for (const LPWSTR text : strings_) {
            if (text != nullptr) {
                GlobalFree(text);
            }
        }
    }

private:
    std::vector<LPWSTR> strings_;
};

std::string utf8OrEmpty(LPCWSTR text) {
    return text == nullptr ? std::string() : toUtf8(text);
}

std::string lastErrorText(const char* operation) {
    const DWORD code = GetLastError();
    return std::string(operation) + " failed: " + windowsErrorText(code);
}

} // namespace

namespace {

// winhttp.dll from System32 for one call, unloaded again afterwards: most starts need nothing else
// of it (the player's own machine, or no detection), and under Wine its pages would otherwise stay
// resident for the whole run.
class BorrowedWinHttp {
public:
    BorrowedWinHttp() : module_(LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~BorrowedWinHttp() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    BorrowedWinHttp(const BorrowedWinHttp&) = delete;
    BorrowedWinHttp& operator=(const BorrowedWinHttp&) = delete;

    template <typename Function> Function function(const char* name) const noexcept {
        if (module_ == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_;
};

// A WinHTTP handle, closed through the DLL that opened it.
class WinHttpHandle {
public:
    WinHttpHandle(HINTERNET handle, decltype(&WinHttpCloseHandle) close) : handle_(handle), close_(close) {}
    ~WinHttpHandle() {
        if (handle_ != nullptr && close_ != nullptr) {
            close_(handle_);
        }
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
    decltype(&WinHttpCloseHandle) close_;
};

} // namespace

std::optional<ProxySettings> readUserProxySettings(std::string& problem) noexcept {
    try {
        const BorrowedWinHttp winHttp;
        const auto read = winHttp.function<decltype(&WinHttpGetIEProxyConfigForCurrentUser)>(
            "WinHttpGetIEProxyConfigForCurrentUser");
        if (read == nullptr) {
            problem = lastErrorText("loading WinHttpGetIEProxyConfigForCurrentUser from winhttp.dll");
            return std::nullopt;
        }
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (!read(&config)) {
            problem = lastErrorText("WinHttpGetIEProxyConfigForCurrentUser");
            return std::nullopt;
        }
        const GlobalStrings owned{config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass};
        ProxySettings settings;
        settings.autoDetect = config.fAutoDetect != FALSE;
        settings.autoConfigUrl = utf8OrEmpty(config.lpszAutoConfigUrl);
        settings.proxy = utf8OrEmpty(config.lpszProxy);
        settings.bypass = utf8OrEmpty(config.lpszProxyBypass);
        return settings;
    } catch (const std::exception& error) {
        problem = std::string("proxy settings could not be converted: ") + error.what();
        return std::nullopt;
    }
}

ProxyLookupAnswer lookUpSystemProxy(const std::string& url, const ProxySettings& settings) noexcept {
    try {
        // Unloaded once the answer is in and the session closed (declared first, it goes last); a
        // lookup that never ends keeps it, with the thread that waits in it.
        const BorrowedWinHttp winHttp;
        const auto open = winHttp.function<decltype(&WinHttpOpen)>("WinHttpOpen");
        const auto lookUp = winHttp.function<decltype(&WinHttpGetProxyForUrl)>("WinHttpGetProxyForUrl");
        const auto close = winHttp.function<decltype(&WinHttpCloseHandle)>("WinHttpCloseHandle");
        if (open == nullptr || lookUp == nullptr || close == nullptr) {
            return {false, {}, lastErrorText("loading WinHttpGetProxyForUrl from winhttp.dll")};
        }
        const WinHttpHandle session(open(L"RARIzovezur", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0),
                                    close);
        if (session.get() == nullptr) {
            return {false, {}, lastErrorText("WinHttpOpen")};
        }
        const std::wstring wideUrl = toUtf16(url);
        const std::wstring scriptUrl = toUtf16(settings.autoConfigUrl);
        // Detection first, then the script, each asked on its own as Windows' own programs do: a
        // WinHTTP asked for both at once may give up after the detection (Wine's does).
        std::string problems;
        for (const bool detect : {true, false}) {
            if (detect ? !settings.autoDetect : settings.autoConfigUrl.empty()) {
                continue;
            }
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (detect) {
                options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            } else {
                options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = scriptUrl.c_str();
            }
            // The launcher never signs in anywhere on the player's behalf.
            options.fAutoLogonIfChallenged = FALSE;
            WINHTTP_PROXY_INFO info{};
            if (!lookUp(session.get(), wideUrl.c_str(), &options, &info)) {
                problems += (problems.empty() ? "" : "; ") +
                            lastErrorText(detect ? "WinHttpGetProxyForUrl (detection)"
                                                 : "WinHttpGetProxyForUrl (configuration script)");
                continue;
            }
            // The bypass list that comes with the answer is already applied: the answer is for this URL.
            const GlobalStrings owned{info.lpszProxy, info.lpszProxyBypass};
            if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
                return {true, {}, {}};
            }
            return {true, utf8OrEmpty(info.lpszProxy), {}};
        }
        return {false, {}, problems};
    } catch (const std::exception& error) {
        return {false, {}, std::string("automatic proxy lookup failed: ") + error.what()};
    }
}

} // namespace vev::launcher
