// The installation of a release from its content index: the first installation, an update that
// reuses, reads and fetches, refused links, a broken connection and its resume, and every
// mismatch that sends the installation to the archive.

#include "content_installation_fixture.h"

#include "reports/report_submission.h"
#include "update/files/file_operation_spy.h"

namespace vev::launcher::install_test {

namespace {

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

// A power cut cannot be made here; the order that makes one harmless can be watched: every file
// the assembly wrote is on the disk before current.json names the release.
TEST_F(ContentInstallTest, EveryAssembledFileReachesTheDiskBeforeCurrentJsonDoes) {
    const std::vector<ZipFixtureEntry> entries = contentEntries(pseudoRandomBytes(700 * 1024, 3));
    const ReleaseManifest manifest = serveContentRelease("r1", entries);
    using Operation = std::pair<DurableFileOperation, fs::path>;
    std::vector<Operation> seen;
    setFileOperationSpyForTesting([&seen](DurableFileOperation operation, const fs::path& path) {
        seen.emplace_back(operation, path);
    });
    install(manifest);
    setFileOperationSpyForTesting({});

    const auto commit =
        std::find(seen.begin(), seen.end(), Operation{DurableFileOperation::replace, paths_.currentState});
    ASSERT_NE(commit, seen.end()) << "current.json was written";
    const fs::path tree = contentUpdateFolder(paths_, "r1") / "tree";
    for (const auto& [name, content] : installedClient()) {
        if (name.ends_with("/")) {
            continue;
        }
        SCOPED_TRACE(name);
        const Operation flushed{DurableFileOperation::flush, tree / fs::path(name)};
        EXPECT_NE(std::find(seen.begin(), commit, flushed), commit) << "flushed before current.json";
    }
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
    using ContentInstallTest::resign;
    using ContentInstallTest::serveIndex;
    using ContentInstallTest::server_;
    using ContentInstallTest::store_;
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
