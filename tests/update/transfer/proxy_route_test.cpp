#include "update/transfer/proxy_route.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "scratch_directory.h"

namespace vev::launcher {
namespace {

using testing::loggedMessages;
using testing::RecordingProgress;
using testing::ScratchDirectory;

// A lookup that answers only once released: Windows busy with a detection that never ends.
struct HangingLookup {
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        std::atomic<int> calls = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ProxyLookup lookup() const {
        return [state = state](const std::string&) {
            ++state->calls;
            std::unique_lock lock(state->mutex);
            state->released.wait(lock, [&] { return state->open; });
            return ProxyLookupAnswer{true, "late:1", {}};
        };
    }
    ~HangingLookup() {
        const std::lock_guard lock(state->mutex);
        state->open = true;
        state->released.notify_all();
    }
};

class ProxyRouteTest : public ::testing::Test {
protected:
    void TearDown() override { stopUsingProxySettings(); }

    std::string proxyText(const std::string& url, const ProgressReporter* progress = nullptr) {
        const std::optional<ProxyServer> proxy = proxyForUrl(url, progress);
        return proxy ? proxy->text() : "DIRECT";
    }

    ScratchDirectory scratch_{"proxy-route"};
    Logger log_{launcherPathsBelow(scratch_.path()).logFile};
};

TEST_F(ProxyRouteTest, WithoutSettingsEverythingGoesDirect) {
    EXPECT_EQ(proxyText("http://updates.example/m.json"), "DIRECT");
    useProxySettings({false, "", "proxy:3128", ""}, &log_, {});
    EXPECT_EQ(proxyText("http://updates.example/m.json"), "proxy:3128");
    stopUsingProxySettings();
    EXPECT_EQ(proxyText("http://updates.example/m.json"), "DIRECT");
}

TEST_F(ProxyRouteTest, WindowsAnswersOncePerServerAndItsAnswerWins) {
    struct Case {
        std::string name;
        ProxyLookupAnswer answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"script names a proxy", {true, "pac-proxy:8080", {}}, "pac-proxy:8080"},
        {"script says DIRECT although a manual proxy is set", {true, "", {}}, "DIRECT"},
        {"detection finds nothing: the manual proxy",
         {false, {}, "ERROR_WINHTTP_AUTODETECTION_FAILED"},
         "manual:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        useProxySettings({true, "", "manual:1", ""}, &log_, [&](const std::string& url) {
            asked.push_back(url);
            return c.answer;
        });
        EXPECT_EQ(proxyText("https://Updates.Example/duv/manifest.json"), c.expected);
        EXPECT_EQ(proxyText("https://updates.example:443/client.zip"), c.expected);
        EXPECT_EQ(asked, std::vector<std::string>{"https://updates.example:443/"});
        // The player's own machine is never looked up.
        EXPECT_EQ(proxyText("http://127.0.0.1:47613/m.json"), "DIRECT");
        EXPECT_EQ(asked.size(), 1u);
    }
    const std::vector<std::string> infos = loggedMessages(log_, "INFO");
    EXPECT_NE(
        std::find(infos.begin(), infos.end(),
                  "requests to https://updates.example:443 go through proxy 'pac-proxy:8080' (automatic "
                  "lookup)"),
        infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "automatic proxy lookup for https://updates.example:443 found no proxy "
                        "(ERROR_WINHTTP_AUTODETECTION_FAILED); using the manual proxy 'manual:1'"),
              infos.end());
}

// Detection can wait on the network for long and cannot be stopped: the start abandons it and
// asks no more, so a network without a detection service costs one bounded wait per start.
TEST_F(ProxyRouteTest, ALookupWithoutAnswerIsAbandonedOnceForTheWholeStart) {
    const HangingLookup hanging;
    useProxySettings({true, "", "", ""}, &log_, hanging.lookup(), std::chrono::milliseconds(200));
    EXPECT_EQ(proxyText("http://updates.example/m.json"), "DIRECT");
    EXPECT_EQ(proxyText("http://cdn.example/client.zip"), "DIRECT");
    EXPECT_EQ(proxyText("https://reports.example/"), "DIRECT");
    EXPECT_EQ(hanging.state->calls.load(), 1);
    EXPECT_EQ(loggedMessages(log_, "WARN"),
              std::vector<std::string>{"automatic proxy lookup for http://updates.example:80 gave no answer "
                                       "within 200 ms; connecting directly"});
}

// The start asks Windows about the update server while it opens its window; the manifest request
// then uses that answer instead of asking again.
TEST_F(ProxyRouteTest, ALookupStartedAheadIsTheOneTheFirstRequestUses) {
    std::atomic<int> calls = 0;
    useProxySettings({true, "", "", ""}, &log_, [&calls](const std::string& url) {
        ++calls;
        return ProxyLookupAnswer{true, url == "http://updates.example:80/" ? "early:1" : "", {}};
    });
    prepareProxyFor("http://127.0.0.1:47613/m.json"); // never looked up
    prepareProxyFor("http://updates.example/m.json");
    prepareProxyFor("http://updates.example/other.json");
    EXPECT_EQ(proxyText("http://updates.example/m.json"), "early:1");
    EXPECT_EQ(proxyText("http://updates.example/client.zip"), "early:1");
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(ProxyRouteTest, ThePlayersCancelEndsTheWait) {
    const HangingLookup hanging;
    useProxySettings({false, "http://wpad/p.pac", "", ""}, &log_, hanging.lookup(), std::chrono::minutes(5));
    RecordingProgress progress;
    progress.cancelAfterQuestions = 3;
    EXPECT_THROW(proxyForUrl("http://updates.example/m.json", &progress), LauncherCancelled);
}

} // namespace
} // namespace vev::launcher
