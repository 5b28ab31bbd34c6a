// The installation of a release from its content index: the first installation, an update that
// reuses, reads and fetches, refused links, a broken connection and its resume, and every
// mismatch that sends the installation to the archive.

#include "release_installation_fixture.h"

#include <cstdint>
#include <functional>

#include "content_fixture.h"
#include "development_manifest.h"
#include "reports/report_submission.h"
#include "update/content/content_update.h"
#include "update/content/installed_content_record.h"

namespace vev::launcher::install_test {

namespace {

using testing::ContentStoreFixture;
using testing::contentStoreFor;
using testing::pseudoRandomBytes;

constexpr std::uint64_t maxChunkBytes = 256 * 1024;

// A client whose pak spans many chunks; `pakSeed` and `changed` vary it between releases.
std::vector<ZipFixtureEntry> contentEntries(const std::string& pak, const std::string& readme = "read me") {
    return {
        {"bin/Client.exe", newClient},
        {"bin/engine.dll", pseudoRandomBytes(40 * 1024, 7)},
        {"packaged_assets/maps/world.pak", pak},
        {"packaged_assets/ui/strings.res", "strings", testing::ZipMethod::deflated},
        {"readme.txt", readme},
        {"empty/", ""},
    };
}

std::map<std::string, std::string> treeOfEntries(const std::vector<ZipFixtureEntry>& entries) {
    std::map<std::string, std::string> tree;
    for (const ZipFixtureEntry& entry : entries) {
        tree[entry.name] = entry.content;
        for (std::size_t slash = entry.name.find('/');
             slash != std::string::npos && slash + 1 < entry.name.size();
             slash = entry.name.find('/', slash + 1)) {
            tree[entry.name.substr(0, slash + 1)] = "";
        }
    }
    return tree;
}

class ContentInstallTest : public InstallReleaseTest {
protected:
    void SetUp() override {
        InstallReleaseTest::SetUp();
        options_.content.trustedKeys = trustedManifestKeys();
        options_.content.retry = DownloadRetryPolicy{};
        options_.contentRefused = [this](std::string_view reason) { refused_.emplace_back(reason); };
    }

    std::string contentPath(const std::string& name) const { return folder_ + "/content/" + name; }

    // Serves the release's archive, index and pack, and returns its manifest with content members
    // signed by the development key.
    ReleaseManifest serveContentRelease(const std::string& releaseId,
                                        const std::vector<ZipFixtureEntry>& entries,
                                        const std::function<void(ContentEntry&)>& adjust = {}) {
        const std::string archive = testing::zipArchiveBytes(entries);
        ReleaseManifest manifest = serveArchive(releaseId, archive);
        archive_ = archive;
        entries_ = entries;
        // Signed like a published manifest, which names the launcher's package too.
        manifest.launcherBootstrapUrl = server_.httpUrl("/" + folder_ + "/launcher.zip");
        manifest.launcherBootstrapSha256Hex = sha256Hex("launcher");
        manifest.launcherBootstrapSizeBytes = 8;
        manifest.launcherExecutableSha256Hex = sha256Hex("launcher exe");
        store_ = contentStoreFor("beta", releaseId, archive, entries, adjust);
        server_.writeFile(contentPath(releaseId + ".cidx"), store_.indexBytes);
        server_.writeFile(contentPath(store_.packName), store_.packBytes);
        manifest.contentIndexUrl = server_.httpUrl("/" + contentPath(releaseId + ".cidx"));
        manifest.contentIndexSha256Hex = sha256Hex(store_.indexBytes);
        manifest.contentIndexSizeBytes = store_.indexBytes.size();
        manifest.contentSignature = testing::contentSignatureWithDevelopmentKey(manifest);
        return manifest;
    }

    // The client as installed, without the installation's own record of it.
    std::map<std::string, std::string> installedClient() {
        std::map<std::string, std::string> tree = clientTree();
        tree.erase("installed-content.cidx");
        tree.erase("installed-files.tsv");
        return tree;
    }

    fs::path install(const ReleaseManifest& manifest) {
        return installRelease(paths_, manifest, log_, progress_, options_);
    }

    // The requests of this test since the mark whose path ends with `suffix`, once the log has
    // at least `count` of this test's own.
    std::vector<json> requestsEndingWith(std::string_view suffix, std::size_t count) const {
        const std::string own = "/" + folder_ + "/";
        std::vector<json> matching;
        for (const json& line : server_.loggedRequestsAfter(
                 requestMark_, count, [&own](std::string_view path) { return path.starts_with(own); })) {
            if (line["path"].get<std::string>().ends_with(suffix)) {
                matching.push_back(line);
            }
        }
        return matching;
    }

    std::uint64_t bytesServed(const std::vector<json>& requests) const {
        std::uint64_t total = 0;
        for (const json& line : requests) {
            total += line["bytes"].get<std::uint64_t>();
        }
        return total;
    }

    void markRequests() { requestMark_ = server_.loggedRequestCount(); }

    bool logged(std::string_view level, std::string_view text) const {
        for (const std::string& line : loggedMessages(log_, level)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ReleaseInstallOptions options_;
    std::vector<std::string> refused_;
    ContentStoreFixture store_;
    // What serveContentRelease served last.
    std::string archive_;
    std::vector<ZipFixtureEntry> entries_;
};

TEST_F(ContentInstallTest, AFirstInstallationIsWrittenFromTheFetchedChunksAndKeepsTheIndex) {
    const std::vector<ZipFixtureEntry> entries = contentEntries(pseudoRandomBytes(700 * 1024, 1));
    const ReleaseManifest manifest = serveContentRelease("r1", entries);

    EXPECT_EQ(install(manifest), paths_.runtimeDir);

    EXPECT_EQ(installedClient(), treeOfEntries(entries));
    EXPECT_TRUE(refused_.empty());
    EXPECT_TRUE(logged("INFO", "content update of release r1: " + std::to_string(store_.packBytes.size()) +
                                   " bytes to fetch of "));
    // Only the index and the pack came over the wire, the pack once.
    EXPECT_TRUE(requestsEndingWith(".zip", 2).empty());
    EXPECT_EQ(requestsEndingWith(".cidx", 2).size(), 1U);
    EXPECT_EQ(bytesServed(requestsEndingWith(".pack", 2)), store_.packBytes.size());
    EXPECT_EQ(readText(installedContentIndexPath(paths_)), store_.indexBytes);
    EXPECT_FALSE(fs::exists(contentUpdateFolder(paths_, "r1")));
    EXPECT_TRUE(std::any_of(progress_.stages.begin(), progress_.stages.end(), [&](const ShownStage& stage) {
        return stage.title == "Downloading update" &&
               stage.detail.ends_with(formatByteSize(store_.packBytes.size()));
    }));
}

TEST_F(ContentInstallTest, AnUpdateReusesUnchangedFilesReadsInstalledChunksAndFetchesOnlyTheChangedOnes) {
    std::string pak = pseudoRandomBytes(900 * 1024, 2);
    install(serveContentRelease("r1", contentEntries(pak)));
    const std::uint64_t firstPackSize = store_.packBytes.size();

    // A few bytes replaced in the middle of the pak: the chunks around them change, the rest not.
    pak.replace(450 * 1024, 64, pseudoRandomBytes(64, 3));
    const std::vector<ZipFixtureEntry> entries = contentEntries(pak, "read me, version 2");
    const ReleaseManifest manifest = serveContentRelease("r2", entries);
    markRequests();
    install(manifest);

    EXPECT_EQ(installedClient(), treeOfEntries(entries));
    EXPECT_TRUE(refused_.empty());
    EXPECT_TRUE(requestsEndingWith(".zip", 2).empty());
    const std::uint64_t fetched = bytesServed(requestsEndingWith(".pack", 2));
    // The changed chunks of the pak (at most a few maximal ones) and the new readme; not the pak.
    EXPECT_GT(fetched, 0U);
    EXPECT_LT(fetched, 3 * maxChunkBytes);
    EXPECT_LT(fetched, firstPackSize / 2);
    EXPECT_TRUE(
        logged("INFO", "content update of release r2: " + std::to_string(fetched) + " bytes to fetch of "));
    // Client.exe, engine.dll and strings.res are as installed; the pak's unchanged chunks are read.
    const std::string summary =
        "content update of release r2: fetched " + std::to_string(fetched) + " bytes in ";
    const std::vector<std::string> lines = loggedMessages(log_, "INFO");
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& text) { return text.starts_with(summary); });
    ASSERT_NE(line, lines.end());
    EXPECT_NE(line->find("; 3 files reused whole, "), std::string::npos) << *line;
    EXPECT_EQ(line->find(" 0 bytes read from installed files"), std::string::npos) << *line;
}

TEST_F(ContentInstallTest, AVolumeThatRefusesLinksGetsCopiesOfTheReusedFiles) {
    const std::string pak = pseudoRandomBytes(300 * 1024, 4);
    install(serveContentRelease("r1", contentEntries(pak)));
    int linkCalls = 0;
    options_.content.link = [&linkCalls](const fs::path&, const fs::path&) {
        ++linkCalls;
        return FileOperationError{1, "ERROR_INVALID_FUNCTION (1): Incorrect function."};
    };
    const std::vector<ZipFixtureEntry> entries = contentEntries(pak, "read me, version 2");
    markRequests();
    install(serveContentRelease("r2", entries));

    EXPECT_EQ(installedClient(), treeOfEntries(entries));
    EXPECT_TRUE(refused_.empty());
    EXPECT_EQ(linkCalls, 1); // refused once, then copied without asking again
    EXPECT_TRUE(logged("INFO", "the volume refuses hard links (ERROR_INVALID_FUNCTION (1)"));
    EXPECT_TRUE(requestsEndingWith(".zip", 2).empty());
}

TEST_F(ContentInstallTest, ABrokenConnectionKeepsWhatArrivedAndTheNextStartFetchesOnlyTheRest) {
    const std::vector<ZipFixtureEntry> entries = contentEntries(pseudoRandomBytes(2 * 1024 * 1024, 5));
    const ReleaseManifest manifest = serveContentRelease("r1", entries);
    const std::uint64_t packSize = store_.packBytes.size();
    const std::uint64_t cut = packSize / 2;
    server_.setFaults(json::array({{{"path", "/" + contentPath(store_.packName)}, {"cutAtOffset", cut}}}));

    const std::string failure = runtimeErrorOf([&] { install(manifest); });
    EXPECT_TRUE(failure.starts_with("content pack request failed: ")) << failure;
    EXPECT_TRUE(refused_.empty()); // no mismatch: nothing is tried from the archive either
    EXPECT_TRUE(requestsEndingWith(".zip", 1).empty());
    EXPECT_TRUE(fs::exists(contentUpdateFolder(paths_, "r1")));
    EXPECT_TRUE(installedClient().empty());

    server_.clearFaults();
    markRequests();
    install(manifest);

    EXPECT_EQ(installedClient(), treeOfEntries(entries));
    const std::uint64_t second = bytesServed(requestsEndingWith(".pack", 2));
    // The rest from the chunk the cut fell into: never the bytes before that chunk.
    EXPECT_GT(second, packSize - cut);
    EXPECT_LE(second, packSize - cut + maxChunkBytes);
    EXPECT_TRUE(requestsEndingWith(".zip", 2).empty());
}

class ContentFallbackTest : public ContentInstallTest {
public:
    using ContentInstallTest::contentPath;
    using ContentInstallTest::options_;
    using ContentInstallTest::server_;
    using ContentInstallTest::store_;
    // Serves another index for the release served last, with its entries changed by `adjust`.
    void serveIndex(ReleaseManifest& manifest, const std::function<void(ContentEntry&)>& adjust) {
        const ContentStoreFixture spoiled =
            contentStoreFor("beta", manifest.releaseId, archive_, entries_, adjust);
        server_.writeFile(contentPath(manifest.releaseId + ".cidx"), spoiled.indexBytes);
        manifest.contentIndexSha256Hex = sha256Hex(spoiled.indexBytes);
        manifest.contentIndexSizeBytes = spoiled.indexBytes.size();
        resign(manifest);
    }
    void resign(ReleaseManifest& manifest) const {
        manifest.contentSignature = testing::contentSignatureWithDevelopmentKey(manifest);
    }
};

// How each mismatch is made, given the release to install.
struct FallbackRow {
    std::string name;
    std::function<void(ContentFallbackTest&, ReleaseManifest&)> spoil;
    std::string reason; // in the WARN line
    bool securityReport = false;
};

TEST_F(ContentFallbackTest, EveryMismatchEndsTheContentPathAndTheArchiveIsInstalled) {
    const std::vector<FallbackRow> rows = {
        {"content members partial",
         [](ContentFallbackTest&, ReleaseManifest& m) { m.contentSignature.clear(); },
         "the manifest names only some of the content members"},
        {"malformed content member",
         [](ContentFallbackTest&, ReleaseManifest& m) { m.contentIndexSha256Hex = "not hex"; },
         "launcher manifest error: "},
        {"content signature under no trusted key",
         [](ContentFallbackTest& test, ReleaseManifest& m) {
             ReleaseManifest other = m;
             other.contentIndexSizeBytes += 1;
             test.resign(other);
             m.contentSignature = other.contentSignature;
         },
         "content manifest signature verification failed: ", true},
        {"index size",
         [](ContentFallbackTest& test, ReleaseManifest& m) {
             m.contentIndexSizeBytes += 1;
             test.resign(m);
         },
         "content index download: artifact size mismatch", true},
        {"index hash",
         [](ContentFallbackTest& test, ReleaseManifest& m) {
             m.contentIndexSha256Hex = sha256Hex("another index");
             test.resign(m);
         },
         "content index download: artifact hash mismatch", true},
        {"index header of another release",
         [](ContentFallbackTest& test, ReleaseManifest& m) {
             const ContentStoreFixture other =
                 contentStoreFor("beta", "r0", "archive", contentEntries("pak"));
             test.server_.writeFile(test.contentPath("r2.cidx"), other.indexBytes);
             m.contentIndexSha256Hex = sha256Hex(other.indexBytes);
             m.contentIndexSizeBytes = other.indexBytes.size();
             test.resign(m);
         },
         "the content index names release 'r0'"},
        {"pack answer without its range",
         [](ContentFallbackTest& test, ReleaseManifest&) {
             test.server_.setFaults(json::array(
                 {{{"path", "/" + test.contentPath(test.store_.packName)}, {"ignoreRange", true}}}));
         },
         "content pack answer does not fit: HTTP 200"},
        {"pack answer of another range",
         [](ContentFallbackTest& test, ReleaseManifest&) {
             test.server_.setFaults(json::array({{{"path", "/" + test.contentPath(test.store_.packName)},
                                                  {"headers", {{"Content-Range", "bytes 0-0/1"}}}}}));
         },
         "content pack answer does not fit: Content-Range 'bytes 0-0/1'"},
        {"chunk hash",
         [](ContentFallbackTest& test, ReleaseManifest&) {
             std::string pack = test.store_.packBytes;
             pack.back() = static_cast<char>(pack.back() ^ 0x20); // the new readme's chunk, stored
             test.server_.writeFile(test.contentPath(test.store_.packName), pack);
         },
         "content chunk hash mismatch: ", true},
        {"assembled file",
         [](ContentFallbackTest& test, ReleaseManifest& m) {
             test.serveIndex(m, [](ContentEntry& entry) {
                 if (entry.path == "readme.txt") {
                     entry.sha256 = digestFromHex(sha256Hex("another readme"));
                 }
             });
         },
         "content file 'readme.txt' hash mismatch", true},
        {"volume without links and without room for copies",
         [](ContentFallbackTest& test, ReleaseManifest&) {
             test.options_.content.link = [](const fs::path&, const fs::path&) {
                 return FileOperationError{1, "ERROR_INVALID_FUNCTION (1): Incorrect function."};
             };
             test.options_.content.freeBytes = [](const fs::path&) { return std::uint64_t{4096}; };
         },
         "the volume refuses hard links (ERROR_INVALID_FUNCTION (1): Incorrect function.) and has no room to "
         "copy"},
    };
    const std::string pak = pseudoRandomBytes(300 * 1024, 6);
    const std::vector<ZipFixtureEntry> previous = contentEntries(pak);
    // The readme is new and incompressible: the pack's last chunk, fetched in every row.
    const std::vector<ZipFixtureEntry> entries = contentEntries(pak, pseudoRandomBytes(20 * 1024, 9));
    for (const FallbackRow& row : rows) {
        SCOPED_TRACE(row.name);
        resetApplicationDirectory();
        options_.content.link = nullptr;
        options_.content.freeBytes = nullptr;
        refused_.clear();
        install(serveContentRelease("r1", previous));

        ReleaseManifest manifest = serveContentRelease("r2", entries);
        row.spoil(*this, manifest);
        markRequests();
        install(manifest);
        server_.clearFaults();

        EXPECT_EQ(installedClient(), treeOfEntries(entries));
        EXPECT_EQ(requestsEndingWith("/r2.zip", 1).size(), 1U);
        const std::string warning = "content update of release r2 not used: ";
        const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
        const auto line = std::find_if(warnings.rbegin(), warnings.rend(),
                                       [&](const std::string& text) { return text.starts_with(warning); });
        ASSERT_NE(line, warnings.rend());
        EXPECT_TRUE(line->starts_with(warning + row.reason)) << *line;
        EXPECT_TRUE(line->ends_with("; installing from the archive")) << *line;
        ASSERT_EQ(refused_.size(), 1U);
        EXPECT_EQ(isHighConfidenceSecuritySignal(classifyFailure(refused_.front())), row.securityReport)
            << refused_.front();
        EXPECT_FALSE(fs::exists(contentUpdateFolder(paths_, "r2")));
    }
}

} // namespace

} // namespace vev::launcher::install_test
