#pragma once

// The current user's proxy settings as Windows keeps them, read through WinHTTP. winhttp.dll is
// not among the DLLs Windows always takes from System32, so it is never imported: it is loaded at
// run time from System32 only, and a copy planted beside a downloaded launcher is never loaded.
// Elsewhere (the native build) there are no such settings.

#include <optional>
#include <string>

#include "update/transfer/proxy_settings.h"

namespace vev::launcher {

// WinHttpGetIEProxyConfigForCurrentUser: the settings the Settings app and the Internet options
// write for the current user. nullopt, with `problem` set, when they cannot be read.
std::optional<ProxySettings> readUserProxySettings(std::string& problem) noexcept;

// WinHttpGetProxyForUrl: runs automatic detection and/or the configuration script of `settings`
// for `url`. Blocks for as long as Windows takes (detection may wait on the network for many
// seconds) and cannot be cancelled, so callers run it on a thread they can abandon.
ProxyLookupAnswer lookUpSystemProxy(const std::string& url, const ProxySettings& settings) noexcept;

} // namespace vev::launcher
