#pragma once

// The proxy a player has set in Windows, and which of the launcher's servers it applies to. These
// are the rules Windows programs follow for the current user's Internet settings: a proxy for
// every scheme or one per scheme, a bypass list, and the automatic detection and configuration
// script that Windows itself evaluates (system_proxy.h asks it; proxy_route.h puts it together).

#include <optional>
#include <string>
#include <string_view>

namespace vev::launcher {

// A proxy server as the settings name it.
struct ProxyServer {
    std::string host; // without brackets for an IPv6 address
    int port = 80;

    // "host:port" ("[::1]:8080" for an IPv6 address), as messages and the log name it.
    std::string text() const;
    bool operator==(const ProxyServer&) const = default;
};

// The current user's Internet settings as WinHttpGetIEProxyConfigForCurrentUser gives them.
struct ProxySettings {
    bool autoDetect = false;
    std::string autoConfigUrl; // the configuration script ("" for none)
    // The manual proxy: "host:port" for every scheme, or per scheme "http=host:port;https=host:port"
    // ("" for none).
    std::string proxy;
    // Hosts reached directly: "<local>;*.example.com;10.*" ("<local>": names without a dot).
    std::string bypass;

    bool operator==(const ProxySettings&) const = default;
};

// The parts of a server's URL that the proxy rules look at.
struct ServerAddress {
    std::string scheme; // "http" or "https", lower case
    std::string host;   // lower case, without brackets for an IPv6 address
    int port = 80;
};

// Scheme, host and port of a URL or its base ("https://host:8443", "http://[::1]/x"); nullopt for
// a URL without "://" or a host, or with a scheme other than http and https.
std::optional<ServerAddress> parseServerAddress(std::string_view url);

// One proxy from a setting's text: "host", "host:port", "http://host:port/", with "user:password@"
// left out (the launcher never signs in to a proxy). The port is 80 when none is given. nullopt
// for a text without a host or with a port that is not a number from 1 to 65535.
std::optional<ProxyServer> parseProxyServer(std::string_view text);

// The proxy a proxy list names for `scheme`: the first "scheme=host:port" entry for it, or the
// first entry without a scheme (which serves every scheme). Entries are separated by ";" or white
// space. nullopt when the list names none for the scheme (the request then goes direct); entries
// for other schemes ("ftp=", "socks=") are never used.
std::optional<ProxyServer> proxyFromList(std::string_view list, std::string_view scheme);

// Whether a host is reached without the proxy: it matches an entry of the bypass list (wildcards
// "*", matched without regard to ASCII case, against the host or "host:port"; an entry that names
// a scheme, "https://*.example.com", only for that scheme), or it is a name without a dot and the
// list holds "<local>", or it is the player's own machine (localhost, 127.x.x.x, ::1), which no
// proxy can reach for the player, unless the list holds "<-loopback>".
bool isProxyBypassed(std::string_view bypassList, const ServerAddress& server);

// Whether the server is the player's own machine and the list does not hold "<-loopback>": such a
// server is reached directly whatever the settings say, without asking Windows.
bool isLoopbackServerDirect(std::string_view bypassList, const ServerAddress& server);

// The proxy of the manual settings for a server, or nullopt to connect directly.
std::optional<ProxyServer> manualProxyFor(const ProxySettings& settings, const ServerAddress& server);

// Whether the settings leave the proxy of a URL to Windows (automatic detection or a script).
bool needsProxyLookup(const ProxySettings& settings);

// What Windows answered when asked for the proxy of one URL by detection or script.
struct ProxyLookupAnswer {
    bool answered = false;
    std::string proxyList; // when answered: the proxies to use ("" for DIRECT)
    std::string problem;   // when not answered: why, for the log
};

// One line for the log naming what was found, e.g. "automatic detection on; configuration script
// 'http://wpad/proxy.pac'; proxy 'proxy:3128'; bypass '<local>'", or "none (direct connections)".
// A user name or password written into a setting is left out.
std::string describeProxySettings(const ProxySettings& settings);

} // namespace vev::launcher
