// The transfers against the development update server: natively in this process, under Wine
// started by the ctest fixture beside the test program (update_test_server.h).

#include "update/transfer/http_transfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "development_manifest.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "name_servers.h"
#include "recording_progress.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/sha256.h"
#include "update/transfer/partial_download.h"
#include "update_test_server.h"

#ifdef _WIN32
#include "update/transfer/http_root_store_win32.h"
#endif

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readText;
using testing::RecordingProgress;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::sha256Hex;
using testing::ShownStage;
using testing::UpdateTestServer;
using testing::writeText;

// The English texts: the tests' Wine sessions and the native tree both run in English.
std::string text(UiTextId id) {
    return std::string(uiTextFor(static_cast<std::int32_t>(id), "en"));
}

// Bytes that differ from position to position, so a shifted or cut copy shows.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x12345678u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string upperCase(std::string textValue) {
    std::transform(textValue.begin(), textValue.end(), textValue.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return textValue;
}

class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.clearFaults();
        logMark_ = server_.loggedRequestCount();
        folder_ =
            std::string("http-transfer/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(server_.root() / fs::path(folder_), ignored);
        server_.clearFaults();
    }

    // The served path of a file of this test.
    std::string servedPath(std::string_view name) const { return "/" + folder_ + "/" + std::string(name); }
    // Serves `content` as `name` and returns its URL.
    std::string serve(std::string_view name, std::string_view content) const {
        server_.writeFile(folder_ + "/" + std::string(name), content);
        return server_.httpUrl(servedPath(name));
    }

    ReleaseManifest manifestFor(const std::string& url, std::string_view content) const {
        ReleaseManifest manifest;
        manifest.channel = std::string(BuildConfig::channel);
        manifest.releaseId = "client-2026-03-04";
        manifest.version = "2.1.0";
        manifest.publishedAt = "2026-03-04T05:06:07Z";
        manifest.zipUrl = url;
        manifest.zipSha256Hex = sha256Hex(content);
        manifest.zipSizeBytes = content.size();
        manifest.entryExecutable = "bin/client.exe";
        manifest.entryExecutableSha256Hex = std::string(64, 'b');
        manifest.launcherBootstrapUrl = server_.httpUrl("/launcher-bootstrap.zip");
        manifest.launcherBootstrapSha256Hex = std::string(64, 'c');
        manifest.launcherBootstrapSizeBytes = 4567;
        manifest.launcherExecutableSha256Hex = std::string(64, 'd');
        return manifest;
    }

    // The requests for this test's files (and for "/"), once there are `count`. Filtered by path:
    // the answer an earlier test abandoned may be logged only now.
    std::vector<json> requests(std::size_t count) const {
        const std::string prefix = "/" + folder_ + "/";
        std::vector<json> own = server_.loggedRequestsAfter(
            logMark_, count, [&](std::string_view path) { return path.starts_with(prefix) || path == "/"; });
        EXPECT_EQ(own.size(), count) << json(own).dump();
        return own;
    }

    // The requests of this test before a final probe request: the probe's log line comes after
    // the lines of every request that was over before it, so nothing sent is missed.
    std::vector<json> requestsBeforeProbe(std::size_t count) const {
        const std::string url = serve("probe", "p");
        RecordingProgress quiet;
        downloadArtifactWithVerification(paths_, url, scratch_.path() / "probe", 1, sha256Hex("p"), quiet);
        std::vector<json> sent = requests(count + 1);
        if (sent.empty() || sent.back()["path"] != servedPath("probe")) {
            ADD_FAILURE() << "the probe is not the last request: " << json(sent).dump();
            return sent;
        }
        sent.pop_back();
        return sent;
    }

    void trustBundle(std::string_view pem) const { writeText(paths_.launcherCaBundle, pem); }

    // Retries without the player's pauses, so a test of a broken connection stays quick.
    static DownloadRetryPolicy fastRetry(std::size_t tries = 3) {
        return {std::vector<std::chrono::milliseconds>(tries, std::chrono::milliseconds(10))};
    }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    ScratchDirectory scratch_{"http-transfer"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
    const fs::path target_ = paths_.downloadsDir / "client.zip";
    std::string folder_;
    std::size_t logMark_ = 0;
};

// --- URLs --------------------------------------------------------------------------------------

TEST(SplitHttpUrlTest, SplitsAtTheFirstSlashOrQuestionMarkAfterTheScheme) {
    struct Case {
        std::string url;
        std::string base;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"http://updates.example/x/y.zip", "http://updates.example", "/x/y.zip"},
        {"https://127.0.0.1:8443/a/b?c=d/e", "https://127.0.0.1:8443", "/a/b?c=d/e"},
        {"http://updates.example", "http://updates.example", "/"},
        {"http://updates.example:80/", "http://updates.example:80", "/"},
        {"http://updates.example?a=1", "http://updates.example", "/?a=1"},
        {"http://updates.example?a=1/b", "http://updates.example", "/?a=1/b"},
        {"ftp://files.example/x", "ftp://files.example", "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpUrlParts parts = splitHttpUrl(c.url);
        EXPECT_EQ(parts.base, c.base);
        EXPECT_EQ(parts.pathWithQuery, c.path);
    }
}

TEST(SplitHttpUrlTest, RefusesShortTextAndUrlsWithoutSchemeSeparator) {
    for (const std::string url :
         {"", "h", "ab", "updates.example/x.zip", "http:/updates.example/x", "http//x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(runtimeErrorOf([&] { splitHttpUrl(url); }), "invalid URL: " + url);
    }
}

TEST_F(HttpTransferTest, RefusesABadUrlOrSchemeBeforeMakingAnyFolderOrFile) {
    const fs::path target = scratch_.path() / "never" / "made" / "client.zip";
    const std::string content = "zip";

    ReleaseManifest manifest = manifestFor("127.0.0.1/client.zip", content);
    EXPECT_EQ(runtimeErrorOf([&] { downloadArchive(paths_, manifest, target, log_, progress_); }),
              "invalid URL: 127.0.0.1/client.zip");

    manifest.zipUrl = "ftp://127.0.0.1/client.zip";
    try {
        downloadArchive(paths_, manifest, target, log_, progress_);
        ADD_FAILURE() << "an ftp URL was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "'ftp' scheme is not supported.");
    }
    EXPECT_EQ(runtimeErrorOf([&] {
                  downloadArtifactWithVerification(paths_, "127.0.0.1/x", target, 1, sha256Hex("x"),
                                                   progress_);
              }),
              "invalid URL: 127.0.0.1/x");

    EXPECT_FALSE(fs::exists(scratch_.path() / "never"));
    EXPECT_TRUE(progress_.stages.empty());
    EXPECT_TRUE(requestsBeforeProbe(0).empty());
}

// --- the manifest ------------------------------------------------------------------------------

class HttpManifestFetchTest : public HttpTransferTest {
protected:
    void SetUp() override {
        HttpTransferTest::SetUp();
        if (!testing::developmentKeyIsTrusted()) {
            GTEST_SKIP() << "this build does not trust the development manifest key";
        }
    }

    ReleaseManifest fetch(const std::string& url) {
        return fetchReleaseManifest(paths_, log_, progress_, url, trustedManifestKeys());
    }
};

TEST_F(HttpManifestFetchTest, AcceptsTheSignedManifestAndShowsItsTwoStages) {
    const ReleaseManifest published = manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes");
    const std::string url = serve("manifest.json", testing::signWithDevelopmentKey(published));

    const ReleaseManifest fetched = fetch(url);

    EXPECT_EQ(fetched.releaseId, published.releaseId);
    EXPECT_EQ(fetched.zipUrl, published.zipUrl);
    EXPECT_EQ(fetched.zipSha256Hex, published.zipSha256Hex);
    EXPECT_EQ(fetched.zipSizeBytes, published.zipSizeBytes);
    EXPECT_FALSE(fetched.signature.empty());
    EXPECT_EQ(progress_.stages,
              (std::vector<ShownStage>{
                  {text(UiTextId::connectingToServer), text(UiTextId::checkingForUpdates), 5, 16},
                  {text(UiTextId::updateFound), text(UiTextId::preparingUpdate), 18, std::nullopt}}));
    EXPECT_NE(log_.sessionExcerpt().find("fetched manifest for release client-2026-03-04"), std::string::npos)
        << log_.sessionExcerpt();
    const std::vector<json> sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], servedPath("manifest.json"));
}

TEST_F(HttpManifestFetchTest, FailuresNameTheRequestAndTheCause) {
    const std::string signedDocument = testing::signWithDevelopmentKey(
        manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes"));
    const std::string url = serve("manifest.json", signedDocument);
    const std::string down =
        "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/manifest.json";

    server_.setFaults(
        json::array({{{"path", servedPath("manifest.json")}, {"status", 503}, {"once", true}}}));
    EXPECT_EQ(runtimeErrorOf([&] { fetch(url); }), "manifest request returned HTTP 503");
    EXPECT_EQ(runtimeErrorOf([&] { fetch(down); }),
              "manifest request failed: Could not establish connection");

    // A manifest the release manifest rules refuse: another channel, still correctly signed.
    ReleaseManifest otherChannel = manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes");
    otherChannel.channel = "stable";
    const std::string otherUrl = serve("other-channel.json", testing::signWithDevelopmentKey(otherChannel));
    EXPECT_EQ(runtimeErrorOf([&] { fetch(otherUrl); }),
              "manifest channel 'stable' does not match launcher channel 'beta'");

    EXPECT_EQ(
        runtimeErrorOf([&] { fetchReleaseManifest(paths_, log_, progress_, "", trustedManifestKeys()); }),
        "launcher manifest URL is not configured");
    EXPECT_EQ(runtimeErrorOf([&] { fetchReleaseManifest(paths_, log_, progress_, url, {}); }),
              "launcher manifest public key is not configured");
    EXPECT_EQ(log_.sessionExcerpt().find("fetched manifest"), std::string::npos);
}

TEST_F(HttpManifestFetchTest, ReadsAManifestOfUpToOneMebibyteAndStopsPastIt) {
    // At the limit the body is read whole and then judged as a manifest; one byte more is not read.
    const std::string atLimit = serve("at-limit.json", std::string(maxReleaseManifestBytes, ' '));
    const std::string pastLimit = serve("past-limit.json", std::string(maxReleaseManifestBytes + 1, ' '));

    EXPECT_EQ(runtimeErrorOf([&] { fetch(atLimit); }).rfind("launcher manifest error: ", 0), 0u);
    const std::string message = runtimeErrorOf([&] { fetch(pastLimit); });
    EXPECT_EQ(message, "manifest request failed: the manifest is larger than the limit of 1 MiB");
}

TEST_F(HttpManifestFetchTest, CancelBeforeTheRequestSendsNothing) {
    progress_.cancelled = true;
    EXPECT_THROW(fetch(serve("manifest.json", "{}")), LauncherCancelled);
    EXPECT_EQ(progress_.stages.size(), 1u);
    EXPECT_TRUE(requestsBeforeProbe(0).empty());
}

// --- the archive -------------------------------------------------------------------------------

TEST_F(HttpTransferTest, DownloadsTheArchiveWithProgressOnEveryNewPercent) {
    // Large enough that a percent takes several pieces of the body, whatever their size.
    const std::string content = patternBytes(32 * 1024 * 1024 + 12345);
    ReleaseManifest manifest = manifestFor(serve("client.zip", content), content);
    // The manifest's digest may be written in upper case.
    manifest.zipSha256Hex = upperCase(manifest.zipSha256Hex);

    downloadArchive(paths_, manifest, target_, log_, progress_);

    EXPECT_TRUE(readText(target_) == content) << "the downloaded file differs from the served one";
    ASSERT_GE(progress_.stages.size(), 3u);
    const std::string total = formatByteSize(content.size());
    EXPECT_EQ(progress_.stages.front(),
              (ShownStage{text(UiTextId::downloadingUpdate), "0 B / " + total, 20, std::nullopt}));
    EXPECT_EQ(progress_.stages.back(), (ShownStage{text(UiTextId::downloadComplete),
                                                   text(UiTextId::filesVerified), 69, std::nullopt}));
    // Between them, one stage per new whole percent up to 68, the last with every byte. (Where
    // the first one stands depends on how much the first piece of the body brought.)
    const std::vector<ShownStage> transfer(progress_.stages.begin() + 1, progress_.stages.end() - 1);
    ASSERT_FALSE(transfer.empty());
    std::vector<int> percents;
    for (const ShownStage& stage : transfer) {
        EXPECT_EQ(stage.title, text(UiTextId::downloadingUpdate));
        EXPECT_TRUE(stage.detail.ends_with(" / " + total)) << stage.detail;
        percents.push_back(stage.percent);
    }
    EXPECT_GE(percents.front(), 20);
    EXPECT_EQ(percents.back(), 68);
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) ==
                percents.end())
        << "a percent was shown twice or went back";
    EXPECT_EQ(transfer.back().detail, total + " / " + total);
    EXPECT_NE(log_.sessionExcerpt().find("downloaded archive for release client-2026-03-04"),
              std::string::npos);
}

TEST_F(HttpTransferTest, FollowsARedirectAndAsksForSlashWhenTheUrlHasNoPath) {
    const std::string content = patternBytes(70000);
    serve("client.zip", content);
    // The bare server URL is requested as "/", which the server redirects to the archive.
    server_.setFaults(json::array({{{"path", "/"}, {"redirect", servedPath("client.zip")}, {"once", true}}}));
    const ReleaseManifest manifest = manifestFor(server_.httpUrl(""), content);

    downloadArchive(paths_, manifest, target_, log_, progress_);

    EXPECT_TRUE(readText(target_) == content);
    const std::vector<json> sent = requests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/");
    EXPECT_EQ(sent[0]["status"], 302);
    EXPECT_EQ(sent[1]["path"], servedPath("client.zip"));
    EXPECT_EQ(sent[1]["status"], 200);
}

TEST_F(HttpTransferTest, StopsABodyLongerThanTheManifestSaysAndKeepsTheDiskFromFilling) {
    const std::string content = patternBytes(300000);
    const std::uint64_t extra = 64 * 1024 * 1024;
    const ReleaseManifest manifest = manifestFor(serve("client.zip", content), content);
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"extraBytes", extra}}}));

    EXPECT_EQ(runtimeErrorOf([&] { downloadArchive(paths_, manifest, target_, log_, progress_); }),
              "archive size mismatch");

    EXPECT_FALSE(fs::exists(target_));
    const std::vector<int> percents = progress_.percents();
    EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 68);
    // The server could not send all it meant to: the launcher closed the connection early.
    const std::vector<json> sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LT(sent[0]["bytes"].get<std::uint64_t>(), content.size() + extra) << sent[0].dump();
}

// A failure of either verified download: how the server is set up (returning the URL to fetch),
// what the download expects, and the message after its subject ("archive ", "artifact ").
struct DownloadFailureCase {
    std::string name;
    std::function<std::string()> arrange;
    std::string message;
};

class HttpDownloadFailureTest : public HttpTransferTest {
protected:
    const std::string content_ = patternBytes(150000);

    std::string serveWithFault(std::string_view name, std::string_view content, json rule) const {
        const std::string url = serve(name, content);
        rule["path"] = servedPath(name);
        server_.setFaults(json::array({rule}));
        return url;
    }

    std::vector<DownloadFailureCase> cases() const {
        std::string altered = content_;
        altered[77777] = static_cast<char>(altered[77777] ^ 0x20);
        const std::string down =
            "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/client.zip";
        return {
            // A refused answer is abandoned before its body and keeps its status, so that a missing
            // file reads otherwise than a broken connection.
            {"missing file: the 404 is abandoned before its body",
             [this] { return server_.httpUrl(servedPath("missing.zip")); }, "request returned HTTP 404"},
            {"503",
             [this] {
                 return serveWithFault("a.zip", content_, {{"status", 503}});
             },
             "request returned HTTP 503"},
            {"a 407 from a server that is no proxy is only a status",
             [this] {
                 return serveWithFault("g.zip", content_, {{"status", 407}});
             },
             "request returned HTTP 407"},
            {"204 has no body for the handler to pass",
             [this] {
                 return serveWithFault("b.zip", content_, {{"status", 204}});
             },
             "request returned HTTP 204"},
            {"connection dropped in the body, every time it is resumed",
             [this] {
                 return serveWithFault("c.zip", content_, {{"cutAtOffset", 50000}});
             },
             "request failed: Failed to read connection"},
            {"server not listening", [down] { return down; },
             "request failed: Could not establish connection"},
            {"shorter body", [this] { return serve("d.zip", content_.substr(0, content_.size() - 1)); },
             "size mismatch"},
            {"one byte too many",
             [this] {
                 return serveWithFault("e.zip", content_, {{"extraBytes", 1}});
             },
             "size mismatch"},
            {"altered body of the right size", [this, altered] { return serve("f.zip", altered); },
             "hash mismatch"},
        };
    }
};

TEST_F(HttpDownloadFailureTest, ArchiveAndArtifactNameEachFailure) {
    for (const DownloadFailureCase& c : cases()) {
        for (const bool archive : {true, false}) {
            SCOPED_TRACE(c.name + (archive ? " (archive)" : " (artifact)"));
            server_.clearFaults();
            const std::string url = c.arrange();
            RecordingProgress progress;
            const std::string message = runtimeErrorOf([&] {
                if (archive) {
                    downloadArchive(paths_, manifestFor(url, content_), target_, log_, progress, fastRetry());
                } else {
                    downloadArtifactWithVerification(paths_, url, target_, content_.size(),
                                                     sha256Hex(content_), progress, fastRetry());
                }
            });
            EXPECT_EQ(message, std::string(archive ? "archive " : "artifact ") + c.message);
            if (archive) {
                const std::vector<int> percents = progress.percents();
                EXPECT_TRUE(std::find(percents.begin(), percents.end(), 69) == percents.end());
            } else {
                EXPECT_TRUE(progress.stages.empty());
            }
            if (c.message.ends_with("HTTP 404") || c.message.ends_with("HTTP 503")) {
                // Abandoned before the body: the target was made and stays empty.
                EXPECT_TRUE(fs::exists(target_));
                EXPECT_EQ(fs::file_size(target_), 0u);
            }
            if (c.message.ends_with("mismatch")) {
                // A file that fails its checks is not kept to be resumed: it would fail again.
                EXPECT_FALSE(fs::exists(target_));
                EXPECT_FALSE(fs::exists(partialDownloadRecordPath(target_)));
            }
            fs::remove(target_);
            fs::remove(partialDownloadRecordPath(target_));
        }
    }
    EXPECT_EQ(log_.sessionExcerpt().find("downloaded archive"), std::string::npos);
}

TEST_F(HttpTransferTest, ArtifactDownloadShowsAndLogsNothing) {
    const std::string content = patternBytes(100000);
    const fs::path target = paths_.launcherUpdatesDir / "staging" / "launcher-bootstrap.zip";

    downloadArtifactWithVerification(paths_, serve("launcher-bootstrap.zip", content), target, content.size(),
                                     upperCase(sha256Hex(content)), progress_);

    EXPECT_TRUE(readText(target) == content);
    EXPECT_TRUE(progress_.stages.empty());
    EXPECT_EQ(log_.sessionExcerpt().find("launcher-bootstrap"), std::string::npos);
}

TEST_F(HttpTransferTest, ATargetThatCannotBeOpenedIsNamed) {
    const std::string content = "zip";
    const std::string url = serve("client.zip", content);
    fs::create_directories(target_); // a folder where the file should go
    const std::string expected = "could not create download target '" +
                                 std::string(reinterpret_cast<const char*>(target_.u8string().c_str())) + "'";

    EXPECT_EQ(
        runtimeErrorOf([&] { downloadArchive(paths_, manifestFor(url, content), target_, log_, progress_); }),
        expected);
    EXPECT_EQ(runtimeErrorOf([&] {
                  downloadArtifactWithVerification(paths_, url, target_, content.size(), sha256Hex(content),
                                                   progress_);
              }),
              expected);
    EXPECT_TRUE(requestsBeforeProbe(0).empty());
}

TEST_F(HttpTransferTest, ATargetFolderThatIsAFileFailsAsTheFolderAndKeepsTheFile) {
    const std::string content = "zip";
    const std::string url = serve("client.zip", content);
    writeText(paths_.downloadsDir, "not a folder"); // a file where the downloads folder belongs
    const std::function<void()> downloads[] = {
        [&] { downloadArchive(paths_, manifestFor(url, content), target_, log_, progress_); },
        [&] {
            downloadArtifactWithVerification(paths_, url, target_, content.size(), sha256Hex(content),
                                             progress_);
        },
    };
    for (const auto& download : downloads) {
        try {
            download();
            ADD_FAILURE() << "no error for a target below a file";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos)
                << error.what();
            EXPECT_EQ(error.path1(), paths_.downloadsDir);
            EXPECT_EQ(error.code(), std::errc::not_a_directory);
        }
        EXPECT_EQ(readText(paths_.downloadsDir), "not a folder");
    }
    EXPECT_TRUE(requestsBeforeProbe(0).empty());
}

#ifndef _WIN32
TEST_F(HttpTransferTest, AFailedWriteAbandonsTheTransferAndSaysWhy) {
    // Every write to /dev/full fails with "no space left", as a full disk would; the message names
    // that reason, not the transfer the write abandoned.
    const std::string content = patternBytes(1024 * 1024);
    const std::string url = serve("client.zip", content);
    EXPECT_EQ(runtimeErrorOf([&] {
                  downloadArtifactWithVerification(paths_, url, "/dev/full", content.size(),
                                                   sha256Hex(content), progress_);
              }),
              "artifact request failed: ERROR_DISK_FULL (112): No space left on device");
}

TEST_F(HttpTransferTest, AnUnreadableCaBundlePathIsAFilesystemError) {
    LauncherPaths paths = paths_;
    paths.launcherCaBundle = scratch_.path() / std::string(300, 'n') / "cacert.pem"; // name too long
    try {
        downloadArtifactWithVerification(paths, server_.httpsUrl("/x.zip"), target_, 1, sha256Hex("x"),
                                         progress_);
        ADD_FAILURE() << "no error for the CA bundle path";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), paths.launcherCaBundle);
    }
    EXPECT_FALSE(fs::exists(target_));
}
#endif

// --- resuming ----------------------------------------------------------------------------------

class HttpResumeTest : public HttpTransferTest {
protected:
    const std::string content_ = patternBytes(300000);
    static constexpr std::uint64_t cut_ = 120000;

    std::uint64_t bytesSent(const std::vector<json>& sent) const {
        std::uint64_t total = 0;
        for (const json& line : sent) {
            total += line["bytes"].get<std::uint64_t>();
        }
        return total;
    }
};

// One download cut at 120000 bytes without a retry, then a second download of the same manifest
// after `between` changed the server or the kept part: the second one's requests (status and
// Range sent), and its outcome.
struct ResumeCase {
    std::string name;
    std::function<void(const std::string& servedPath, const fs::path& target)> between;
    std::vector<std::pair<int, std::string>> requests;
    std::string message; // empty: the file arrives whole
    bool showsKeptBytes;
};

TEST_F(HttpResumeTest, ASecondDownloadAppendsOnlyWhatFitsThePartKept) {
    const auto faultOnce = [this](const std::string& path, json rule) {
        rule["path"] = path;
        rule["once"] = true;
        server_.setFaults(json::array({rule}));
    };
    const std::string range = "bytes=" + std::to_string(cut_) + "-";
    const std::vector<ResumeCase> cases = {
        {"the rest after a cut", [](const std::string&, const fs::path&) {}, {{206, range}}, "", true},
        {"a server that ignores ranges",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"ignoreRange", true}});
         },
         {{200, range}},
         "",
         true},
        {"the file published anew: If-Range no longer fits",
         [&](const std::string& path, const fs::path&) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             server_.writeFile(path.substr(1), content_);
         },
         {{200, range}},
         "",
         true},
        {"a 206 for another range",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"headers", {{"Content-Range", "bytes 0-299999/300000"}}}});
         },
         {{206, range}, {200, ""}},
         "",
         true},
        {"a 206 with another ETag",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"headers", {{"ETag", "\"other\""}}}});
         },
         {{206, range}, {200, ""}},
         "",
         true},
        // A ranged request refused outright (a web application firewall, a stale If-Range): the
        // whole file is asked for at once, not the same again at every start.
        {"a firewall refuses the range",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"status", 403}});
         },
         {{403, range}, {200, ""}},
         "",
         true},
        {"If-Range refused as stale",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"status", 412}});
         },
         {{412, range}, {200, ""}},
         "",
         true},
        {"a bad request",
         [&](const std::string& path, const fs::path&) {
             faultOnce(path, {{"status", 400}});
         },
         {{400, range}, {200, ""}},
         "",
         true},
        {"a part longer than the file",
         [&](const std::string&, const fs::path& target) {
             std::ofstream(target, std::ios::binary | std::ios::app) << std::string(content_.size(), 'x');
         },
         {{200, ""}},
         "",
         false},
        {"a record for another hash",
         [&](const std::string&, const fs::path& target) {
             PartialDownloadRecord record = *readPartialDownloadRecord(target);
             record.expectedSha256Hex = std::string(64, 'e');
             writePartialDownloadRecord(target, record);
         },
         {{200, ""}},
         "",
         false},
        {"a part whose kept bytes were damaged",
         [&](const std::string&, const fs::path& target) {
             std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(1000);
             file.put('\x7f');
         },
         {{206, range}},
         "archive hash mismatch",
         true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ResumeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = "client-" + std::to_string(i) + ".zip";
        const std::string url = serve(name, content_);
        const fs::path target = paths_.downloadsDir / name;
        const ReleaseManifest manifest = manifestFor(url, content_);
        logMark_ = server_.loggedRequestCount();

        faultOnce(servedPath(name), {{"cutAtOffset", cut_}});
        RecordingProgress cutShort;
        EXPECT_EQ(runtimeErrorOf([&] { downloadArchive(paths_, manifest, target, log_, cutShort, {}); }),
                  "archive request failed: Failed to read connection");
        ASSERT_EQ(fs::file_size(target), cut_);
        const std::optional<PartialDownloadRecord> held = readPartialDownloadRecord(target);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->url, url);
        EXPECT_FALSE(held->etag.empty());
        EXPECT_FALSE(held->lastModified.empty());
        server_.clearFaults();
        // The server logs the cut answer once its handler is over, which can be after the client
        // gave up on it: wait for that line, so that the lines below come in the order sent.
        ASSERT_EQ(requests(1).size(), 1u);

        c.between(servedPath(name), target);
        RecordingProgress progress;
        if (c.message.empty()) {
            downloadArchive(paths_, manifest, target, log_, progress, fastRetry());
            EXPECT_TRUE(readText(target) == content_) << "the file differs from the served one";
        } else {
            EXPECT_EQ(runtimeErrorOf(
                          [&] { downloadArchive(paths_, manifest, target, log_, progress, fastRetry()); }),
                      c.message);
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_FALSE(fs::exists(partialDownloadRecordPath(target)));
        ASSERT_FALSE(progress.stages.empty());
        EXPECT_EQ(
            progress.stages.front(),
            (ShownStage{text(UiTextId::downloadingUpdate),
                        formatByteSize(c.showsKeptBytes ? cut_ : 0) + " / " + formatByteSize(content_.size()),
                        c.showsKeptBytes ? static_cast<int>(cut_ * 48 / content_.size() + 20) : 20,
                        std::nullopt}));

        std::vector<json> sent = requests(1 + c.requests.size());
        ASSERT_EQ(sent.size(), 1 + c.requests.size());
        // A ranged answer the client refuses is logged once the server's handler notices, which
        // can be after the fresh request that follows it; the client always asks for the rest
        // first, so put the ranged line first.
        std::stable_sort(sent.begin() + 1, sent.end(), [](const json& first, const json& second) {
            return first.contains("range") && !second.contains("range");
        });
        EXPECT_FALSE(sent[0].contains("range")) << sent[0].dump();
        for (std::size_t r = 0; r < c.requests.size(); ++r) {
            SCOPED_TRACE(sent[r + 1].dump());
            EXPECT_EQ(sent[r + 1]["status"], c.requests[r].first);
            EXPECT_EQ(sent[r + 1].value("range", ""), c.requests[r].second);
            if (!c.requests[r].second.empty()) {
                EXPECT_EQ(sent[r + 1]["ifRange"], held->etag);
            }
        }
        if (c.requests == std::vector<std::pair<int, std::string>>{{206, range}} && c.message.empty()) {
            // Nothing was sent twice.
            EXPECT_EQ(bytesSent(sent), content_.size());
        }
    }
}

TEST_F(HttpResumeTest, ARefusedResumeIsAskedOnceForTheWholeFileAndNotAgainAtTheNextStart) {
    const std::string url = serve("client.zip", content_);
    const ReleaseManifest manifest = manifestFor(url, content_);
    server_.setFaults(
        json::array({{{"path", servedPath("client.zip")}, {"cutAtOffset", cut_}, {"once", true}}}));
    EXPECT_EQ(runtimeErrorOf([&] { downloadArchive(paths_, manifest, target_, log_, progress_, {}); }),
              "archive request failed: Failed to read connection");
    ASSERT_TRUE(readPartialDownloadRecord(target_));
    ASSERT_EQ(requests(1).size(), 1u);

    // Every request refused: the ranged one, then the one for the whole file, and no more.
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"status", 403}}}));
    EXPECT_EQ(
        runtimeErrorOf([&] { downloadArchive(paths_, manifest, target_, log_, progress_, fastRetry()); }),
        "archive request failed: Connection handling canceled");
    EXPECT_FALSE(readPartialDownloadRecord(target_));
    std::vector<json> sent = requests(3);
    ASSERT_EQ(sent.size(), 3u);
    std::stable_sort(sent.begin() + 1, sent.end(), [](const json& first, const json& second) {
        return first.contains("range") && !second.contains("range");
    });
    EXPECT_EQ(sent[1]["status"], 403);
    EXPECT_EQ(sent[1].value("range", ""), "bytes=" + std::to_string(cut_) + "-");
    EXPECT_EQ(sent[2]["status"], 403);
    EXPECT_FALSE(sent[2].contains("range")) << sent[2].dump();

    // The next start asks for the whole file from the first request on.
    server_.clearFaults();
    logMark_ = server_.loggedRequestCount();
    downloadArchive(paths_, manifest, target_, log_, progress_, fastRetry());
    EXPECT_TRUE(readText(target_) == content_);
    sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["status"], 200);
    EXPECT_FALSE(sent[0].contains("range")) << sent[0].dump();
}

TEST_F(HttpResumeTest, ABrokenConnectionIsResumedWithinTheSameDownload) {
    const std::string url = serve("client.zip", content_);
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"dropAfterBytes", 100000}}}));

    downloadArchive(paths_, manifestFor(url, content_), target_, log_, progress_, fastRetry());

    EXPECT_TRUE(readText(target_) == content_);
    EXPECT_FALSE(fs::exists(partialDownloadRecordPath(target_)));
    const std::vector<json> sent = requests(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["status"], 200);
    EXPECT_EQ(sent[1]["range"], "bytes=100000-");
    EXPECT_EQ(sent[2]["range"], "bytes=200000-");
    EXPECT_EQ(bytesSent(sent), content_.size());
    // The window stays at "Downloading update" and never goes back while the download resumes.
    const std::vector<ShownStage> transfer(progress_.stages.begin(), progress_.stages.end() - 1);
    for (const ShownStage& stage : transfer) {
        EXPECT_EQ(stage.title, text(UiTextId::downloadingUpdate));
    }
    const std::vector<int> percents = progress_.percents();
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) ==
                percents.end())
        << "a percent was shown twice or went back";
    const std::string logText = log_.sessionExcerpt();
    EXPECT_NE(logText.find("archive download interrupted (Failed to read connection) after 100000 bytes"),
              std::string::npos)
        << logText;
}

TEST_F(HttpResumeTest, OnlyTheLastFailureIsReportedAndThePartStaysForTheNextStart) {
    const std::string url = serve("client.zip", content_);
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"cutAtOffset", cut_}}}));
    for (const bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "archive" : "artifact");
        logMark_ = server_.loggedRequestCount();
        const std::string message = runtimeErrorOf([&] {
            if (archive) {
                downloadArchive(paths_, manifestFor(url, content_), target_, log_, progress_, fastRetry());
            } else {
                downloadArtifactWithVerification(paths_, url, target_, content_.size(), sha256Hex(content_),
                                                 progress_, fastRetry());
            }
        });
        EXPECT_EQ(message, std::string(archive ? "archive" : "artifact") +
                               " request failed: Failed to read connection");
        EXPECT_EQ(fs::file_size(target_), cut_);
        EXPECT_TRUE(readPartialDownloadRecord(target_));
        // The first try and three more; the artifact goes on from the archive's part, which is
        // of the same file.
        const std::vector<json> sent = requests(4);
        ASSERT_EQ(sent.size(), 4u);
        for (std::size_t r = archive ? 1 : 0; r < sent.size(); ++r) {
            EXPECT_EQ(sent[r]["status"], 206);
            EXPECT_EQ(sent[r]["bytes"], 0);
        }
    }
}

TEST_F(HttpResumeTest, CancelDuringThePauseEndsAsCancelledAndKeepsThePart) {
    const std::string url = serve("client.zip", content_);
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"cutAtOffset", cut_}}}));
    // A pause long enough that only the cancel can end it within the test's time.
    const DownloadRetryPolicy patient{{std::chrono::minutes(2)}};
    progress_.cancelWhen = [this](const RecordingProgress&) {
        return log_.sessionExcerpt().find("archive download interrupted") != std::string::npos;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(downloadArchive(paths_, manifestFor(url, content_), target_, log_, progress_, patient),
                 LauncherCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(fs::file_size(target_), cut_);
    EXPECT_TRUE(readPartialDownloadRecord(target_));
}

// --- cancel ------------------------------------------------------------------------------------

TEST_F(HttpTransferTest, CancelDuringAThrottledTransferEndsItAsCancelled) {
    // At 256 KiB/s the file takes 16 s: long enough that the cancel lands mid-transfer.
    const std::string content = patternBytes(4 * 1024 * 1024);
    const std::string url = serve("client.zip", content);
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"bytesPerSecond", 256 * 1024}}}));

    // The archive: the player cancels once the bar shows a few percent.
    progress_.cancelAfterStages = 4;
    EXPECT_THROW(downloadArchive(paths_, manifestFor(url, content), target_, log_, progress_),
                 LauncherCancelled);
    EXPECT_EQ(progress_.stages.size(), 4u);
    EXPECT_LT(fs::file_size(target_), content.size());

    // The artifact shows nothing: the player cancels while its chunks arrive.
    RecordingProgress quiet;
    quiet.cancelAfterQuestions = 20;
    EXPECT_THROW(
        downloadArtifactWithVerification(paths_, url, target_, content.size(), sha256Hex(content), quiet),
        LauncherCancelled);
    EXPECT_LT(fs::file_size(target_), content.size());
    EXPECT_EQ(log_.sessionExcerpt().find("downloaded archive"), std::string::npos);
}

TEST_F(HttpTransferTest, CancelRaisedWithTheLastStageStillEndsAsCancelled) {
    const std::string content = patternBytes(10000);
    const ReleaseManifest manifest = manifestFor(serve("client.zip", content), content);
    RecordingProgress whole;
    downloadArchive(paths_, manifest, target_, log_, whole);
    ASSERT_EQ(whole.stages.back().percent, 69);

    // Raised as "Download complete" is shown: the file is verified, yet the step ends cancelled
    // and does not report the release as downloaded.
    Logger quietLog{paths_.logsDir / "second.elog"};
    RecordingProgress cancelling;
    // By the stage, not by the count of stages: how the body is cut into chunks may differ.
    cancelling.cancelAtPercent = 69;
    EXPECT_THROW(downloadArchive(paths_, manifest, target_, quietLog, cancelling), LauncherCancelled);
    EXPECT_EQ(cancelling.stages.back(), whole.stages.back());
    EXPECT_TRUE(readText(target_) == content);
    EXPECT_EQ(quietLog.sessionExcerpt().find("downloaded archive"), std::string::npos);
}

// --- deadlines --------------------------------------------------------------------------------

// Limits short enough for a test; the launcher's own are a minute.
constexpr TransferLimits shortManifestLimits{std::chrono::seconds(1), {}};
constexpr TransferLimits shortDownloadLimits{{}, std::chrono::seconds(1)};

TEST_F(HttpManifestFetchTest, TheWholeRequestHasOneDeadlineHoweverTheServerStalls) {
    const std::string document = testing::signWithDevelopmentKey(
        manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes"));
    const std::string url = serve("manifest.json", document);
    struct Case {
        std::string name;
        json fault;
    };
    const std::vector<Case> cases = {
        // Every read gets a byte long before any per-read timeout, and the body never ends in time.
        {"a byte every tenth of a second", {{"trickleMs", 100}}},
        {"accepted, never answered", {{"delayMs", 6000}}},
        // The client of the redirect is another one inside the library: it is watched as well.
        {"redirected to a trickle", {{"redirect", servedPath("slow.json")}}},
    };
    serve("slow.json", document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json first = c.fault;
        first["path"] = servedPath("manifest.json");
        server_.setFaults(json::array({first, {{"path", servedPath("slow.json")}, {"trickleMs", 100}}}));
        RecordingProgress progress;
        const std::string message = runtimeErrorOf([&] {
            fetchReleaseManifest(paths_, log_, progress, url, trustedManifestKeys(), shortManifestLimits);
        });
        EXPECT_EQ(message, "manifest request failed: timed out after 1 s");
        // The player saw "Connecting to server" and nothing after it.
        EXPECT_EQ(progress.stages.size(), 1u);
    }
    EXPECT_EQ(log_.sessionExcerpt().find("fetched manifest"), std::string::npos);

    // In time, the same server is fine.
    server_.clearFaults();
    EXPECT_EQ(fetchReleaseManifest(paths_, log_, progress_, url, trustedManifestKeys(), shortManifestLimits)
                  .releaseId,
              "client-2026-03-04");
}

TEST_F(HttpTransferTest, ADownloadThatStopsMovingFailsAsItsRequest) {
    const std::string content = patternBytes(300000);
    const std::string url = serve("client.zip", content);
    struct Case {
        std::string name;
        json fault;
    };
    const std::vector<Case> cases = {
        {"accepted, never answered", {{"delayMs", 6000}}},
        {"one byte, then nothing", {{"trickleMs", 6000}}},
        // Twenty bytes a second: moving, but not what a download is.
        {"a byte every twentieth of a second", {{"trickleMs", 50}}},
    };
    for (const Case& c : cases) {
        // The artifact download is the same transfer: one case shows it names its own request.
        for (const bool archive : {true, false}) {
            if (!archive && &c != &cases.front()) {
                continue;
            }
            SCOPED_TRACE(c.name + (archive ? " (archive)" : " (artifact)"));
            json fault = c.fault;
            fault["path"] = servedPath("client.zip");
            server_.setFaults(json::array({fault}));
            // Each case from the start, not resuming what the one before kept.
            discardPartialDownload(target_);
            RecordingProgress progress;
            const std::string message = runtimeErrorOf([&] {
                // A limit ends the download however many tries the retry policy has left.
                if (archive) {
                    downloadArchive(paths_, manifestFor(url, content), target_, log_, progress,
                                    defaultDownloadRetryPolicy(), shortDownloadLimits);
                } else {
                    downloadArtifactWithVerification(paths_, url, target_, content.size(), sha256Hex(content),
                                                     progress, defaultDownloadRetryPolicy(),
                                                     shortDownloadLimits);
                }
            });
            EXPECT_EQ(message, std::string(archive ? "archive" : "artifact") +
                                   " request failed: timed out after 1 s without progress");
        }
    }

    // Slow but moving: 300000 bytes at 150000 a second take twice the limit and still arrive,
    // because every few kilobytes start the limit again.
    server_.setFaults(json::array({{{"path", servedPath("client.zip")}, {"bytesPerSecond", 150000}}}));
    discardPartialDownload(target_);
    downloadArchive(paths_, manifestFor(url, content), target_, log_, progress_, defaultDownloadRetryPolicy(),
                    shortDownloadLimits);
    EXPECT_TRUE(readText(target_) == content);
}

// --- cancel while blocked ----------------------------------------------------------------------

// Raises the player's cancel from another thread after `after`, as closing the window does while
// the update code waits on the network.
class CancelLater {
public:
    CancelLater(RecordingProgress& progress, std::chrono::milliseconds after)
        : thread_([&progress, after] {
              std::this_thread::sleep_for(after);
              progress.cancelled = true;
          }) {}
    ~CancelLater() { thread_.join(); }
    CancelLater(const CancelLater&) = delete;
    CancelLater& operator=(const CancelLater&) = delete;

private:
    std::thread thread_;
};

TEST_F(HttpManifestFetchTest, ACancelWhileTheServerHoldsTheRequestEndsItAtOnce) {
    const std::string document = testing::signWithDevelopmentKey(
        manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes"));
    const std::string url = serve("manifest.json", document);
    const std::string content = patternBytes(300000);
    const std::string archiveUrl = serve("client.zip", content);
    // The server would hold either request for 10 s, and the limits are the launcher's minute.
    server_.setFaults(json::array({{{"path", servedPath("manifest.json")}, {"delayMs", 10000}},
                                   {{"path", servedPath("client.zip")}, {"trickleMs", 10000}}}));
    const auto cancelledWithin = [](const std::function<void()>& transfer) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(transfer(), LauncherCancelled);
        return std::chrono::steady_clock::now() - started;
    };

    RecordingProgress manifestProgress;
    std::chrono::steady_clock::duration took;
    {
        const CancelLater cancel(manifestProgress, std::chrono::milliseconds(300));
        took = cancelledWithin(
            [&] { fetchReleaseManifest(paths_, log_, manifestProgress, url, trustedManifestKeys()); });
    }
    // Well short of the 10 s the server holds the answer, which is what a cancel seen only after
    // the request would take.
    EXPECT_LT(took, std::chrono::seconds(5));

    RecordingProgress downloadProgress;
    {
        const CancelLater cancel(downloadProgress, std::chrono::milliseconds(300));
        took = cancelledWithin([&] {
            downloadArchive(paths_, manifestFor(archiveUrl, content), target_, log_, downloadProgress);
        });
    }
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_LT(fs::file_size(target_), content.size());
    EXPECT_EQ(log_.sessionExcerpt().find("downloaded archive"), std::string::npos);
}

// --- the host name's lookup ----------------------------------------------------------------------

TEST_F(HttpManifestFetchTest, ACancelOrALimitEndsARequestWhoseHostNameIsNeverResolved) {
#ifndef _WIN32
    GTEST_SKIP() << "the native tree's HTTP library is Debian's compiled one, which looks names up itself";
#else
    // The test server's port under a host name that only a name server could resolve.
    const auto unresolvableUrl = [](const std::string& servedUrl) {
        const HttpUrlParts parts = splitHttpUrl(servedUrl);
        return "http://updates.never-answers.test:" + parts.base.substr(parts.base.rfind(':') + 1) +
               parts.pathWithQuery;
    };
    const std::string document = testing::signWithDevelopmentKey(
        manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes"));
    const std::string manifestUrl = unresolvableUrl(serve("manifest.json", document));
    const std::string content = patternBytes(1000);
    const ReleaseManifest manifest = manifestFor(unresolvableUrl(serve("client.zip", content)), content);
    struct Case {
        std::string name;
        bool cancel;
        std::function<void(RecordingProgress&)> transfer;
        std::string message; // empty: cancelled
    };
    const std::vector<Case> cases = {
        {"the manifest, cancelled", true,
         [&](RecordingProgress& progress) {
             fetchReleaseManifest(paths_, log_, progress, manifestUrl, trustedManifestKeys());
         },
         ""},
        {"the manifest, past its limit", false,
         [&](RecordingProgress& progress) {
             fetchReleaseManifest(paths_, log_, progress, manifestUrl, trustedManifestKeys(),
                                  shortManifestLimits);
         },
         "manifest request failed: timed out after 1 s"},
        {"the archive, cancelled", true,
         [&](RecordingProgress& progress) { downloadArchive(paths_, manifest, target_, log_, progress); },
         ""},
        {"the archive, past its limit", false,
         [&](RecordingProgress& progress) {
             downloadArchive(paths_, manifest, target_, log_, progress, defaultDownloadRetryPolicy(),
                             shortDownloadLimits);
         },
         "archive request failed: timed out after 1 s without progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::SilentNameServer silent;
        RecordingProgress progress;
        if (c.cancel) {
            // The player closes the window while the name is being looked up.
            progress.cancelWhen = [&silent](const RecordingProgress&) { return silent.waiting() > 0; };
            EXPECT_THROW(c.transfer(progress), LauncherCancelled);
        } else {
            EXPECT_EQ(runtimeErrorOf([&] { c.transfer(progress); }), c.message);
        }
        // It ended while the name server had still not answered: what held the request was the
        // watch, not the lookup (which the system would give up after 10 s or more).
        EXPECT_EQ(silent.waiting(), 1u);
        EXPECT_EQ(silent.asked(), 1u);
    }
    EXPECT_EQ(log_.sessionExcerpt().find("fetched manifest"), std::string::npos);
#endif
}

TEST_F(HttpManifestFetchTest, ANameThatResolvesLateIsFetchedAsUsual) {
    // Every address of the name is tried as the library would, "::1" (where nothing listens)
    // and 127.0.0.1 alike.
    const testing::SlowNameServer slow(std::chrono::milliseconds(300));
    const std::string document = testing::signWithDevelopmentKey(
        manifestFor(server_.httpUrl("/releases/client.zip"), "archive bytes"));
    const HttpUrlParts served = splitHttpUrl(serve("manifest.json", document));
    const std::string url =
        "http://localhost:" + served.base.substr(served.base.rfind(':') + 1) + served.pathWithQuery;
    EXPECT_EQ(fetchReleaseManifest(paths_, log_, progress_, url, trustedManifestKeys()).releaseId,
              "client-2026-03-04");
#ifdef _WIN32
    EXPECT_EQ(slow.asked(), 1u);
#endif
}

// --- HTTPS -------------------------------------------------------------------------------------

TEST_F(HttpTransferTest, HttpsVerifiesTheServerAgainstTheCaBundle) {
    const std::string content = patternBytes(80000);
    serve("client.zip", content);
    const std::string url = server_.httpsUrl(servedPath("client.zip"));
    const auto download = [&] {
        downloadArtifactWithVerification(paths_, url, target_, content.size(), sha256Hex(content), progress_);
    };

    // Without a bundle the default trust applies, which knows nothing of the test CA.
    EXPECT_EQ(runtimeErrorOf(download), "artifact request failed: SSL server verification failed");

    trustBundle(readText(server_.caFile()));
    download();
    EXPECT_TRUE(readText(target_) == content);

    trustBundle(testing::unrelatedCaCertificatePem());
    EXPECT_EQ(runtimeErrorOf(download), "artifact request failed: SSL server verification failed");

    const std::vector<json> sent = requests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["scheme"], "https");
}

TEST_F(HttpTransferTest, TheCaBundleMayLieBelowAFolderWithAnyName) {
    // The bundle lives below LOCALAPPDATA, whose path holds the player's account name.
    const std::string folderName = "Jos\xC3\xA9 \xD0\x94\xD0\xBE\xD0\xBC \xE6\x97\xA5";
    const LauncherPaths paths =
        launcherPathsBelow(scratch_.path() / fs::path(std::u8string(folderName.begin(), folderName.end())));
    writeText(paths.launcherCaBundle, readText(server_.caFile()));
    const std::string content = patternBytes(5000);
    serve("client.zip", content);

    downloadArtifactWithVerification(paths, server_.httpsUrl(servedPath("client.zip")),
                                     paths.downloadsDir / "a.zip", content.size(), sha256Hex(content),
                                     progress_);
    EXPECT_TRUE(readText(paths.downloadsDir / "a.zip") == content);
}

#ifdef _WIN32
TEST(HttpRootStoreTest, TheSystemRootsAreReadThroughCrypt32FromSystem32) {
    // What httplib trusts when the launcher has no CA bundle. A wrapper that failed to load its
    // crypt32 function would leave this store empty, and every HTTPS server would then fail.
    const HCERTSTORE store = root_store::openSystemStore(0, L"ROOT");
    ASSERT_NE(store, nullptr) << GetLastError();
    int certificates = 0;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = root_store::enumCertificates(store, certificate)) != nullptr) {
        EXPECT_GT(certificate->cbCertEncoded, 0u);
        ++certificates;
    }
    EXPECT_TRUE(root_store::freeCertificateContext(nullptr));
    EXPECT_TRUE(root_store::closeStore(store, 0));
    EXPECT_GT(certificates, 0);
}
#endif

} // namespace
} // namespace vev::launcher
