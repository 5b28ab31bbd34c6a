#pragma once

// Which proxy each of the launcher's requests takes. The current user's settings are read once
// per start (useSystemProxySettings, from the run sequence) and logged in one line; every client
// the launcher builds (http_client.h) then asks proxyForUrl for its server. Until the settings are
// read (the vendor tools, most tests) every request goes direct.
//
// Automatic detection and configuration scripts are evaluated by Windows for each server, on a
// thread of their own: WinHttpGetProxyForUrl blocks and cannot be cancelled, and detection is on
// by default, so a network without a detection service must not slow the start. A start gives
// these lookups two seconds in all; a lookup that has not answered by then is abandoned (its
// thread ends on its own), and that server and every later one get the manual settings (direct
// when there are none). Answers are kept per server for the rest of the start.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/progress_reporter.h"
#include "update/transfer/proxy_settings.h"

namespace vev::launcher {

class Logger;

// How long a start waits for automatic proxy lookups, all of them together.
inline constexpr std::chrono::milliseconds proxyLookupLimit{2000};

// Asks the system for the proxy of one URL (system_proxy.h); may block for long.
using ProxyLookup = std::function<ProxyLookupAnswer(const std::string& url)>;

// Reads the current user's settings (readUserProxySettings) and uses them from now on; logs
// "proxy settings: " + what was found, or a warning when they cannot be read (then every request
// goes direct). Never throws.
void useSystemProxySettings(Logger& log) noexcept;

// The same with given settings and lookup, for tests; `log` may be null. Forgets earlier answers.
void useProxySettings(const ProxySettings& settings, Logger* log, ProxyLookup lookup,
                      std::chrono::milliseconds lookupLimit = proxyLookupLimit);

// Starts the lookup for the server of `url` now, when the settings ask for one, so that it runs
// while the start does other things (the window, the lock); the first request to that server then
// waits only for what is left of it. Never throws.
void prepareProxyFor(std::string_view url) noexcept;

// Back to direct connections for every request, as before any settings were read.
void stopUsingProxySettings() noexcept;

// The proxy for requests to the server of `url` (only its scheme, host and port count), or nullopt
// to connect directly. While a lookup runs, the player's cancel request (when `progress` is given)
// ends the wait with LauncherCancelled.
std::optional<ProxyServer> proxyForUrl(std::string_view url, const ProgressReporter* progress);

} // namespace vev::launcher
