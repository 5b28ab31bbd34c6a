#include "update/transfer/proxy_settings.h"

#include <cstddef>
#include <vector>

namespace vev::launcher {

namespace {

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The entries of a list separated by any of `separators`, trimmed, empty ones left out.
std::vector<std::string_view> listEntries(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(separators, start);
        const std::string_view entry =
            trimmed(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!entry.empty()) {
            entries.push_back(entry);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return entries;
}

std::optional<int> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

struct HostAndPort {
    std::string host;
    std::optional<int> port; // none written
    bool valid = false;
};

// "host", "host:port", "[v6]", "[v6]:port".
HostAndPort splitHostAndPort(std::string_view authority) {
    HostAndPort result;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return result;
        }
        result.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return result;
            }
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        result.host = std::string(authority);
    }
    if (result.host.empty()) {
        return result;
    }
    if (hasPort) {
        result.port = parsePort(portText);
        if (!result.port) {
            return result;
        }
    }
    result.valid = true;
    return result;
}

// The authority of "scheme://user:password@host:port/path": "host:port".
std::string_view authorityOf(std::string_view text) {
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        text = text.substr(scheme + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        text = text.substr(at + 1);
    }
    return text;
}

// Glob match with "*" for any run of characters; both sides already lower case.
bool globMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") {
        return true;
    }
    // 127.0.0.0/8 written as a dotted address.
    if (host.substr(0, 4) != "127.") {
        return false;
    }
    std::size_t dots = 0;
    for (const char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

std::string defaultPortText(const ServerAddress& server) {
    return std::to_string(server.port);
}

// "user:password@" out of a URL shown in the log.
std::string withoutUserInfo(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string_view authority =
        url.substr(authorityStart, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                                          : authorityEnd - authorityStart);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, authorityStart)) + std::string(url.substr(authorityStart + at + 1));
}

// The proxy list with every entry's user name and password left out.
std::string proxyListForLog(std::string_view list) {
    std::string shown;
    for (const std::string_view entry : listEntries(list, "; \t\r\n")) {
        if (!shown.empty()) {
            shown += ";";
        }
        const std::size_t equals = entry.find('=');
        const bool named = equals != std::string_view::npos && entry.find("://") > equals;
        if (named) {
            shown += std::string(entry.substr(0, equals + 1)) + withoutUserInfo(entry.substr(equals + 1));
        } else {
            shown += withoutUserInfo(entry);
        }
    }
    return shown;
}

} // namespace

std::string ProxyServer::text() const {
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

std::optional<ServerAddress> parseServerAddress(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    ServerAddress server;
    server.scheme = lowerAscii(url.substr(0, schemeEnd));
    if (server.scheme != "http" && server.scheme != "https") {
        return std::nullopt;
    }
    const HostAndPort parts = splitHostAndPort(authorityOf(url));
    if (!parts.valid) {
        return std::nullopt;
    }
    server.host = lowerAscii(parts.host);
    server.port = parts.port.value_or(server.scheme == "https" ? 443 : 80);
    return server;
}

std::optional<ProxyServer> parseProxyServer(std::string_view text) {
    const HostAndPort parts = splitHostAndPort(authorityOf(trimmed(text)));
    if (!parts.valid) {
        return std::nullopt;
    }
    return ProxyServer{parts.host, parts.port.value_or(80)};
}

std::optional<ProxyServer> proxyFromList(std::string_view list, std::string_view scheme) {
    const std::string wanted = lowerAscii(scheme);
    std::optional<ProxyServer> forEveryScheme;
    for (const std::string_view entry : listEntries(list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        // "http=host:port" names its scheme; "http://host:port" is a proxy for every scheme.
        if (equals != std::string_view::npos && entry.find("://") > equals) {
            if (lowerAscii(trimmed(entry.substr(0, equals))) == wanted) {
                if (std::optional<ProxyServer> proxy = parseProxyServer(entry.substr(equals + 1))) {
                    return proxy;
                }
            }
            continue;
        }
        if (!forEveryScheme) {
            forEveryScheme = parseProxyServer(entry);
        }
    }
    return forEveryScheme;
}

bool isProxyBypassed(std::string_view bypassList, const ServerAddress& server) {
    const std::string hostAndPort = server.host + ":" + defaultPortText(server);
    bool loopbackThroughProxy = false;
    for (const std::string_view entry : listEntries(bypassList, "; \t\r\n,")) {
        std::string pattern = lowerAscii(entry);
        if (pattern == "<local>") {
            if (server.host.find('.') == std::string::npos && server.host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (pattern == "<-loopback>") {
            loopbackThroughProxy = true;
            continue;
        }
        if (const std::size_t scheme = pattern.find("://"); scheme != std::string::npos) {
            if (pattern.substr(0, scheme) != server.scheme) {
                continue;
            }
            pattern.erase(0, scheme + 3);
        }
        if (pattern.size() > 2 && pattern.front() == '[') {
            // "[::1]" and "[::1]:8080" as the host is kept, without brackets.
            const std::size_t close = pattern.find(']');
            if (close != std::string::npos) {
                pattern = pattern.substr(1, close - 1) + pattern.substr(close + 1);
            }
        }
        if (globMatches(pattern, server.host) || globMatches(pattern, hostAndPort)) {
            return true;
        }
    }
    return !loopbackThroughProxy && isLoopbackHost(server.host);
}

bool isLoopbackServerDirect(std::string_view bypassList, const ServerAddress& server) {
    if (!isLoopbackHost(server.host)) {
        return false;
    }
    for (const std::string_view entry : listEntries(bypassList, "; \t\r\n,")) {
        if (lowerAscii(entry) == "<-loopback>") {
            return false;
        }
    }
    return true;
}

std::optional<ProxyServer> manualProxyFor(const ProxySettings& settings, const ServerAddress& server) {
    if (trimmed(settings.proxy).empty() || isProxyBypassed(settings.bypass, server)) {
        return std::nullopt;
    }
    return proxyFromList(settings.proxy, server.scheme);
}

bool needsProxyLookup(const ProxySettings& settings) {
    return settings.autoDetect || !trimmed(settings.autoConfigUrl).empty();
}

std::string describeProxySettings(const ProxySettings& settings) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (!text.empty()) {
            text += "; ";
        }
        text += part;
    };
    if (settings.autoDetect) {
        add("automatic detection on");
    }
    if (!trimmed(settings.autoConfigUrl).empty()) {
        add("configuration script '" + withoutUserInfo(trimmed(settings.autoConfigUrl)) + "'");
    }
    if (!trimmed(settings.proxy).empty()) {
        add("proxy '" + proxyListForLog(settings.proxy) + "'");
    }
    if (!trimmed(settings.bypass).empty()) {
        add("bypass '" + std::string(trimmed(settings.bypass)) + "'");
    }
    return text.empty() ? "none (direct connections)" : text;
}

} // namespace vev::launcher
