#pragma once

// The current user's proxy settings as the Windows Settings app stores them, for tests that set
// them in the Wine prefix: the binary DefaultConnectionSettings value below Internet
// Settings\Connections (which WinHTTP reads) and ProxyEnable, ProxyServer, ProxyOverride and
// AutoConfigURL beside it (which older programs read), both written as Windows writes them.

#include <cstdint>
#include <string>

namespace vev::launcher::testing {

inline constexpr const char* internetSettingsKey =
    R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

struct RegistryProxySettings {
    bool autoDetect = false;
    std::string proxyServer; // "" for none
    std::string proxyOverride;
    std::string autoConfigUrl; // "" for none
};

// The DefaultConnectionSettings bytes: version 0x46, a change counter, the flags (1 direct, 2 the
// manual proxy, 4 a configuration script, 8 automatic detection), then the proxy, the bypass list
// and the script URL, each as a 32-bit length and its characters, and the detection state.
inline std::string defaultConnectionSettings(const RegistryProxySettings& settings) {
    std::string bytes;
    const auto dword = [&bytes](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    const auto text = [&](const std::string& value) {
        dword(static_cast<std::uint32_t>(value.size()));
        bytes += value;
    };
    std::uint32_t flags = 1;
    if (!settings.proxyServer.empty()) {
        flags |= 2;
    }
    if (!settings.autoConfigUrl.empty()) {
        flags |= 4;
    }
    if (settings.autoDetect) {
        flags |= 8;
    }
    dword(0x46);
    dword(7);
    dword(flags);
    text(settings.proxyServer);
    text(settings.proxyOverride);
    text(settings.autoConfigUrl);
    bytes.append(32, '\0');
    return bytes;
}

// A .reg file (regedit's format, for `reg import`) that sets all of them.
inline std::string proxyRegistryFile(const RegistryProxySettings& settings) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : defaultConnectionSettings(settings)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!hex.empty()) {
            hex += ",";
        }
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    const auto quoted = [](const std::string& value) {
        std::string out = "\"";
        for (const char c : value) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "\"";
    };
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
    file += "[" + std::string(internetSettingsKey) + "]\r\n";
    file +=
        std::string("\"ProxyEnable\"=dword:0000000") + (settings.proxyServer.empty() ? "0" : "1") + "\r\n";
    file += "\"ProxyServer\"=" + quoted(settings.proxyServer) + "\r\n";
    file += "\"ProxyOverride\"=" + quoted(settings.proxyOverride) + "\r\n";
    // Without a script the Settings app removes the value.
    file += "\"AutoConfigURL\"=" + (settings.autoConfigUrl.empty() ? "-" : quoted(settings.autoConfigUrl)) +
            "\r\n\r\n";
    file += "[" + std::string(internetSettingsKey) + "\\Connections]\r\n";
    file += "\"DefaultConnectionSettings\"=hex:" + hex + "\r\n";
    return file;
}

} // namespace vev::launcher::testing
