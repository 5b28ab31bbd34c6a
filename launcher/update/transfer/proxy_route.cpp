#include "update/transfer/proxy_route.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "log/logger.h"
#include "update/transfer/system_proxy.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// One lookup's answer, shared with its thread: the thread may outlive the wait for it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<ProxyLookupAnswer> answer;
};

struct Routes {
    std::mutex mutex;
    bool active = false;
    ProxySettings settings;
    Logger* log = nullptr;
    ProxyLookup lookup;
    std::chrono::milliseconds lookupLimit{0};
    std::chrono::milliseconds lookupBudget{0}; // what is left of the limit in this start
    bool lookupAbandoned = false;
    // By "scheme://host:port": the proxy for that server, or nullopt for direct.
    std::map<std::string, std::optional<ProxyServer>> answers;
    // Lookups started ahead of their first request (prepareProxyFor), by the same key.
    std::map<std::string, std::shared_ptr<PendingLookup>> started;
};

Routes& routes() {
    static Routes instance;
    return instance;
}

std::string serverKey(const ServerAddress& server) {
    const ProxyServer asText{server.host, server.port};
    return server.scheme + "://" + asText.text();
}

void logInfo(Logger* log, const std::string& line) {
    if (log != nullptr) {
        log->info(line);
    }
}

void logWarn(Logger* log, const std::string& line) {
    if (log != nullptr) {
        log->warn(line);
    }
}

// Runs the lookup on a thread of its own; the thread ends by itself, also when nobody waits for
// it any more.
std::shared_ptr<PendingLookup> startLookup(const ProxyLookup& lookup, const std::string& url) {
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, lookup, url] {
        ProxyLookupAnswer answer = lookup(url);
        const std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->answered.notify_all();
    }).detach();
    return pending;
}

// Waits for a lookup within what is left of the start's budget. nullopt when it did not answer
// in time.
std::optional<ProxyLookupAnswer> waitForLookup(const std::shared_ptr<PendingLookup>& pending,
                                               std::chrono::milliseconds budget,
                                               std::chrono::milliseconds& spent,
                                               const ProgressReporter* progress) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + (budget - spent);
    std::unique_lock lock(pending->mutex);
    for (;;) {
        if (pending->answer) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Short waits, so that the player's cancel is seen while Windows is still busy.
        pending->answered.wait_for(lock,
                                   std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
        if (!pending->answer && progress != nullptr && progress->isCancelRequested()) {
            lock.unlock();
            spent += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            throwIfCancelled(*progress);
        }
    }
    spent += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return pending->answer;
}

} // namespace

void useSystemProxySettings(Logger& log) noexcept {
    try {
        std::string problem;
        const std::optional<ProxySettings> settings = readUserProxySettings(problem);
        if (!settings) {
            log.warn("proxy settings could not be read (" + problem + "); connecting directly");
            stopUsingProxySettings();
            return;
        }
        log.info("proxy settings: " + describeProxySettings(*settings));
        useProxySettings(*settings, &log, [settings = *settings](const std::string& url) {
            return lookUpSystemProxy(url, settings);
        });
    } catch (const std::exception& error) {
        log.warn(std::string("proxy settings could not be used (") + error.what() + "); connecting directly");
        stopUsingProxySettings();
    }
}

void useProxySettings(const ProxySettings& settings, Logger* log, ProxyLookup lookup,
                      std::chrono::milliseconds lookupLimit) {
    Routes& state = routes();
    const std::lock_guard lock(state.mutex);
    state.active = true;
    state.settings = settings;
    state.log = log;
    state.lookup = std::move(lookup);
    state.lookupLimit = lookupLimit;
    state.lookupBudget = lookupLimit;
    state.lookupAbandoned = false;
    state.answers.clear();
    state.started.clear();
}

void stopUsingProxySettings() noexcept {
    Routes& state = routes();
    const std::lock_guard lock(state.mutex);
    state.active = false;
    state.log = nullptr;
    state.lookup = nullptr;
    state.answers.clear();
    state.started.clear();
}

void prepareProxyFor(std::string_view url) noexcept {
    try {
        Routes& state = routes();
        const std::lock_guard lock(state.mutex);
        if (!state.active || !state.lookup || !needsProxyLookup(state.settings)) {
            return;
        }
        const std::optional<ServerAddress> server = parseServerAddress(url);
        if (!server || isLoopbackServerDirect(state.settings.bypass, *server)) {
            return;
        }
        const std::string key = serverKey(*server);
        if (state.answers.count(key) == 0 && state.started.count(key) == 0) {
            state.started.emplace(key, startLookup(state.lookup, key + "/"));
        }
    } catch (const std::exception&) {
        // Without the head start the first request asks itself.
    }
}

std::optional<ProxyServer> proxyForUrl(std::string_view url, const ProgressReporter* progress) {
    Routes& state = routes();
    const std::lock_guard lock(state.mutex);
    if (!state.active) {
        return std::nullopt;
    }
    const std::optional<ServerAddress> server = parseServerAddress(url);
    if (!server || isLoopbackServerDirect(state.settings.bypass, *server)) {
        return std::nullopt;
    }
    const std::string key = serverKey(*server);
    if (const auto known = state.answers.find(key); known != state.answers.end()) {
        return known->second;
    }

    std::optional<ProxyServer> proxy = manualProxyFor(state.settings, *server);
    const char* source = "manual settings";
    const std::string fallback =
        proxy ? "using the manual proxy '" + proxy->text() + "'" : std::string("connecting directly");
    if (needsProxyLookup(state.settings) && state.lookup) {
        std::chrono::milliseconds spent{0};
        std::optional<ProxyLookupAnswer> answer;
        if (!state.lookupAbandoned && state.lookupBudget > spent) {
            const std::chrono::milliseconds before = state.lookupBudget;
            std::shared_ptr<PendingLookup> pending;
            if (const auto early = state.started.find(key); early != state.started.end()) {
                pending = early->second;
                state.started.erase(early);
            } else {
                pending = startLookup(state.lookup, key + "/");
            }
            answer = waitForLookup(pending, before, spent, progress);
            state.lookupBudget = before > spent ? before - spent : std::chrono::milliseconds(0);
            if (!answer) {
                state.lookupAbandoned = true;
                logWarn(state.log, "automatic proxy lookup for " + key + " gave no answer within " +
                                       transferLimitText(state.lookupLimit) + "; " + fallback);
            }
        }
        if (answer && answer->answered) {
            proxy = proxyFromList(answer->proxyList, server->scheme);
            source = "automatic lookup";
        } else if (answer) {
            logInfo(state.log, "automatic proxy lookup for " + key + " found no proxy (" + answer->problem +
                                   "); " + fallback);
        }
    }
    if (proxy) {
        logInfo(state.log,
                "requests to " + key + " go through proxy '" + proxy->text() + "' (" + source + ")");
    }
    state.answers.emplace(key, proxy);
    return proxy;
}

} // namespace vev::launcher
