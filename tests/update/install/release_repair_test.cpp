// The repair of damaged files of the installed release: every kind of damage put back as
// released from the chunks of what is left and from the packs, nothing else touched; the archive
// when the content path is not there or does not fit; a cancel and a refusal that change nothing.

#include "content_installation_fixture.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "update/content/content_chunking.h"
#include "update/content/installed_files_check.h"
#include "update/files/file_state.h"
#include "update/install/release_repair.h"

namespace vev::launcher::install_test {

namespace {

const std::string pakPath = "packaged_assets/maps/world.pak";
constexpr std::size_t pakBytes = 4 * 1024 * 1024;
constexpr std::size_t damagedRegionBytes = 64 * 1024;
constexpr std::uint64_t toTheEnd = std::numeric_limits<std::uint64_t>::max();

// What the client wrote into the app folder after its installation: never the repair's business.
const std::map<std::string, std::string> clientWritten = {
    {"user.cfg", "volume=3"},
    {"packaged_assets/shader-cache.bin", "compiled shaders"},
};

InstalledFileFinding fileFinding(std::string path, InstalledFileProblem problem) {
    return {std::move(path), ContentEntryKind::file, problem};
}

InstalledFileFinding folderFinding(std::string path, InstalledFileProblem problem) {
    return {std::move(path), ContentEntryKind::folder, problem};
}

// Overwrites bytes of a file in place and gives it back its last-write time, as a disk error
// under an unchanged directory entry would.
void overwriteKeepingTime(const fs::path& file, std::size_t offset, const std::string& bytes) {
    const fs::file_time_type time = fs::last_write_time(file);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    fs::last_write_time(file, time);
}

class ReleaseRepairTest : public ContentInstallTest {
public:
    // What the rows of the tables reach.
    using ContentInstallTest::archive_;
    using ContentInstallTest::contentPath;
    using ContentInstallTest::paths_;
    using ContentInstallTest::serveIndex;
    using ContentInstallTest::server_;
    using ContentInstallTest::store_;

    fs::path installed(const std::string& path) const { return paths_.runtimeDir / fs::path(path); }
    fs::path archiveOf(const std::string& releaseId) const {
        return ContentInstallTest::archiveOf(releaseId);
    }

    std::string pak_ = pseudoRandomBytes(pakBytes, 11);
    // A folder the archive names itself, which its index and the record then name too.
    std::vector<ZipFixtureEntry> released_ = [this] {
        std::vector<ZipFixtureEntry> entries = contentEntries(pak_);
        entries.push_back({"bin/", ""});
        return entries;
    }();

protected:
    // Installs the release afresh and lets the client write its own files beside it.
    void installAfresh(const ReleaseManifest& manifest) {
        resetApplicationDirectory();
        install(manifest);
        for (const auto& [path, content] : clientWritten) {
            writeText(installed(path), content);
        }
        refused_.clear();
    }

    ReleaseRepairResult repair(const ReleaseManifest& manifest,
                               const std::vector<InstalledFileFinding>& damaged) {
        return repairInstalledFiles(paths_, manifest, damaged, options_, log_, progress_);
    }

    // The released client with what the client wrote.
    std::map<std::string, std::string> wholeClient() const {
        std::map<std::string, std::string> tree = treeOfEntries(released_);
        for (const auto& [path, content] : clientWritten) {
            tree[path] = content;
        }
        return tree;
    }

    // The state on disk of every file of the record but `except`, and of what the client wrote: a
    // file rewritten or replaced gets another last-write time.
    std::map<std::string, FileState> statesBut(const std::vector<std::string>& except) const {
        std::map<std::string, FileState> states;
        InstalledContentReader reader(paths_);
        ContentEntry entry;
        InstalledFileState recorded;
        std::vector<std::string> paths;
        while (reader.next(entry, recorded)) {
            // A folder's own time changes with what is put into it.
            if (entry.kind == ContentEntryKind::file) {
                paths.push_back(entry.path);
            }
        }
        for (const auto& [path, content] : clientWritten) {
            paths.push_back(path);
        }
        for (const std::string& path : paths) {
            if (std::find(except.begin(), except.end(), path) == except.end()) {
                std::error_code error;
                states[path] = fileStateOf(installed(path), error);
                EXPECT_FALSE(error) << path;
            }
        }
        return states;
    }

    // The files record's lines by path.
    std::map<std::string, InstalledFileState> recordedStates() const {
        std::map<std::string, InstalledFileState> states;
        InstalledFilesReader reader(paths_, installedFilesRecordPath(paths_));
        InstalledFileState state;
        while (reader.next(state)) {
            states[state.path] = state;
        }
        return states;
    }

    void expectNoWorkingFoldersLeft() const {
        EXPECT_FALSE(fs::exists(paths_.downloadsDir / "r1.repair"));
        EXPECT_FALSE(fs::exists(paths_.releasesDir / "r1.repair"));
        EXPECT_FALSE(fs::exists(contentUpdateFolder(paths_, "r1"))) << "no update's resume record either";
        if (fs::exists(paths_.tmpDir)) {
            for (const fs::path& entry : topLevelEntries(paths_.tmpDir)) {
                EXPECT_FALSE(utf8(entry.filename()).starts_with("repair-aside")) << utf8(entry);
            }
        }
    }

    // The released chunks of a file, each with where it begins in the file.
    std::vector<std::pair<std::uint64_t, ContentChunk>> releasedChunksOf(const std::string& path) const {
        ContentIndexReader index(std::make_unique<std::istringstream>(store_.indexBytes));
        std::vector<std::pair<std::uint64_t, ContentChunk>> chunks;
        ContentEntry entry;
        while (index.next(entry)) {
            std::uint64_t offset = 0;
            for (const ContentChunk& chunk : entry.chunks) {
                if (entry.path == path) {
                    chunks.emplace_back(offset, chunk);
                }
                offset += chunk.lengthBytes;
            }
        }
        return chunks;
    }

    // The bytes the pack stores of the released chunks that overlap the stretches, each chunk once.
    template <typename Stretches> std::uint64_t storedBytesOver(const Stretches& stretches) const {
        std::set<Sha256Digest> counted;
        std::uint64_t total = 0;
        for (const auto& stretch : stretches) {
            const std::uint64_t end = stretch.length == toTheEnd ? toTheEnd : stretch.offset + stretch.length;
            for (const auto& [offset, chunk] : releasedChunksOf(stretch.path)) {
                if (offset < end && stretch.offset < offset + chunk.lengthBytes &&
                    counted.insert(chunk.sha256).second) {
                    total += chunk.storedLengthBytes;
                }
            }
        }
        return total;
    }

    // The last INFO line that begins with `start`, or an empty text.
    std::string infoLine(const std::string& start) const {
        const std::vector<std::string> lines = loggedMessages(log_, "INFO");
        const auto line = std::find_if(lines.rbegin(), lines.rend(),
                                       [&](const std::string& text) { return text.starts_with(start); });
        return line == lines.rend() ? std::string() : *line;
    }
};

// A stretch of a released file that damage took: [offset, offset + length), or to the end.
struct LostStretch {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = toTheEnd;
};

struct DamageRow {
    std::string name;
    std::function<void(ReleaseRepairTest&)> damage;
    std::vector<InstalledFileFinding> findings;
    // What the repair puts back, in record order (a damaged folder brings what the record has in it).
    std::vector<std::string> repaired;
    // What it cannot read from the disk: the released chunks over these are what it fetches.
    std::vector<LostStretch> lost;
};

TEST_F(ReleaseRepairTest, EveryDamageIsPutBackAsReleasedFromWhatIsLeftAndTheFewChunksThatAreNot) {
    constexpr std::uint64_t regionAt = 1536 * 1024 + 4099;
    const std::vector<DamageRow> rows = {
        {"a byte flipped, size and time restored",
         [](ReleaseRepairTest& test) {
             std::string byte(1, static_cast<char>(test.pak_[2 * 1024 * 1024] ^ 0x01));
             overwriteKeepingTime(test.installed(pakPath), 2 * 1024 * 1024, byte);
         },
         {fileFinding(pakPath, InstalledFileProblem::contentChanged)},
         {pakPath},
         {{pakPath, 2 * 1024 * 1024, 1}}},
        {"a 64 KiB region overwritten, size and time restored",
         [](ReleaseRepairTest& test) {
             overwriteKeepingTime(test.installed(pakPath), regionAt,
                                  pseudoRandomBytes(damagedRegionBytes, 12));
         },
         {fileFinding(pakPath, InstalledFileProblem::contentChanged)},
         {pakPath},
         {{pakPath, regionAt, damagedRegionBytes}}},
        {"truncated",
         [](ReleaseRepairTest& test) { fs::resize_file(test.installed(pakPath), 1024 * 1024); },
         {fileFinding(pakPath, InstalledFileProblem::sizeChanged)},
         {pakPath},
         {{pakPath, 1024 * 1024}}},
        {"deleted",
         [](ReleaseRepairTest& test) { fs::remove(test.installed("bin/engine.dll")); },
         {fileFinding("bin/engine.dll", InstalledFileProblem::missing)},
         {"bin/engine.dll"},
         {{"bin/engine.dll"}}},
        {"a recorded folder replaced by a file, named alone",
         [](ReleaseRepairTest& test) {
             fs::remove_all(test.installed("bin"));
             writeText(test.installed("bin"), "a file where the folder was");
         },
         {folderFinding("bin", InstalledFileProblem::wrongKind)},
         {"bin", "bin/Client.exe", "bin/engine.dll"},
         {{"bin/Client.exe"}, {"bin/engine.dll"}}},
        {"a recorded folder replaced by a file, named with what it held",
         [](ReleaseRepairTest& test) {
             fs::remove_all(test.installed("bin"));
             writeText(test.installed("bin"), "a file where the folder was");
         },
         {folderFinding("bin", InstalledFileProblem::wrongKind),
          fileFinding("bin/Client.exe", InstalledFileProblem::missing),
          fileFinding("bin/engine.dll", InstalledFileProblem::missing)},
         {"bin", "bin/Client.exe", "bin/engine.dll"},
         {{"bin/Client.exe"}, {"bin/engine.dll"}}},
        {"a folder the record does not name replaced by a file",
         [](ReleaseRepairTest& test) {
             fs::remove_all(test.installed("packaged_assets/ui"));
             writeText(test.installed("packaged_assets/ui"), "not a folder");
         },
         {fileFinding("packaged_assets/ui/strings.res", InstalledFileProblem::missing)},
         {"packaged_assets/ui/strings.res"},
         {{"packaged_assets/ui/strings.res"}}},
        {"an empty folder replaced by a file",
         [](ReleaseRepairTest& test) {
             fs::remove(test.installed("empty"));
             writeText(test.installed("empty"), "");
         },
         {folderFinding("empty", InstalledFileProblem::wrongKind)},
         {"empty"},
         {}},
        {"a file replaced by a folder with a file of its own",
         [](ReleaseRepairTest& test) {
             fs::remove(test.installed("readme.txt"));
             writeText(test.installed("readme.txt") / "inside.txt", "in the way");
         },
         {fileFinding("readme.txt", InstalledFileProblem::wrongKind)},
         {"readme.txt"},
         {{"readme.txt"}}},
    };
    const ReleaseManifest manifest = serveContentRelease("r1", released_);
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        installAfresh(manifest);
        row.damage(*this);
        const std::map<std::string, FileState> untouched = statesBut(row.repaired);
        const std::map<std::string, InstalledFileState> recordBefore = recordedStates();
        const std::string recordIndex = readText(installedContentIndexPath(paths_));
        // What an update to the next release keeps for a later start while it waits.
        const fs::path waitingUpdate = contentUpdateFolder(paths_, "r2") / "assembly.json";
        writeText(waitingUpdate, "{}");
        markRequests();

        const ReleaseRepairResult result = repair(manifest, row.findings);

        EXPECT_EQ(result.repaired, row.repaired);
        EXPECT_FALSE(result.fromArchive);
        EXPECT_TRUE(refused_.empty());
        EXPECT_EQ(installedClient(), wholeClient())
            << "as released, and what the client wrote is still there";
        EXPECT_EQ(statesBut(row.repaired), untouched) << "nothing else is written or replaced";
        EXPECT_EQ(readText(waitingUpdate), "{}") << "an update's own folder is not the repair's";

        // Only what the damage took came over the wire: the released chunks over it and nothing
        // else, not the index (the installed record is that very index), not the archive.
        const std::uint64_t lostBytes = storedBytesOver(row.lost);
        const std::uint64_t packBytes = bytesServed(requestsEndingWith(".pack", lostBytes > 0 ? 1 : 0));
        const std::uint64_t indexBytes = bytesServed(requestsEndingWith(".cidx", 0));
        EXPECT_EQ(packBytes, lostBytes);
        EXPECT_EQ(indexBytes, 0U);
        EXPECT_TRUE(requestsEndingWith(".zip", 0).empty());

        // The record names the repaired entries as they are now, and every other line as before.
        EXPECT_NO_THROW(checkInstalledContentRecord(paths_, "r1"));
        EXPECT_EQ(readText(installedContentIndexPath(paths_)), recordIndex);
        std::map<std::string, InstalledFileState> recordAfter = recordedStates();
        for (const std::string& path : row.repaired) {
            std::error_code error;
            const FileState now = fileStateOf(installed(path), error);
            if (recordAfter[path].kind == ContentEntryKind::file) {
                EXPECT_EQ(now.kind, EntryKind::file) << path;
                EXPECT_EQ(recordAfter[path].sizeBytes, now.sizeBytes) << path;
                EXPECT_EQ(recordAfter[path].lastWriteTicks, now.lastWriteTicks) << path;
            } else {
                EXPECT_EQ(now.kind, EntryKind::directory) << path;
            }
            recordAfter[path] = recordBefore.at(path);
        }
        EXPECT_EQ(recordAfter, recordBefore);

        const std::string repairing = infoLine("repairing ");
        EXPECT_TRUE(repairing.starts_with("repairing " + std::to_string(row.repaired.size()) +
                                          (row.repaired.size() == 1 ? " file" : " files") +
                                          " of release r1: " + row.repaired.front()))
            << repairing;
        const std::string repaired = infoLine("repaired ");
        EXPECT_NE(repaired.find("; fetched " + std::to_string(packBytes + indexBytes) + " bytes"),
                  std::string::npos)
            << repaired;
        expectNoWorkingFoldersLeft();
    }
}

TEST_F(ReleaseRepairTest, ChunksThatACutAgainMissesAfterTheDamageAreReadWhereTheReleasePutsThem) {
    const ReleaseManifest manifest = serveContentRelease("r1", released_);
    const std::vector<std::pair<std::uint64_t, ContentChunk>> chunks = releasedChunksOf(pakPath);
    ASSERT_GT(chunks.size(), 8U);
    // 64 KiB of other bytes ending 4 KiB before a boundary of the release. A cut again that meets
    // a boundary of its own inside the damage takes no other for its minimum chunk size after it,
    // and then passes over the release's boundary and misses the chunk behind the damage as well:
    // the bytes are picked, among a few, so that this happens.
    const std::uint64_t boundary = chunks[chunks.size() / 2].first;
    const std::uint64_t regionAt = boundary - 4096 - damagedRegionBytes;
    std::string damaged;
    std::string pak;
    for (std::uint64_t seed = 100; seed < 400 && damaged.empty(); ++seed) {
        pak = pak_;
        const std::string bytes = pseudoRandomBytes(damagedRegionBytes, seed);
        pak.replace(regionAt, damagedRegionBytes, bytes);
        std::set<Sha256Digest> cut;
        ContentChunker chunker(defaultChunkingParameters(), [&](std::span<const unsigned char> chunk) {
            cut.insert(digestFromHex(
                sha256Hex(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))));
        });
        chunker.feed(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(pak.data()), pak.size()));
        chunker.finish();
        for (const auto& [offset, chunk] : chunks) {
            if (offset >= regionAt + damagedRegionBytes && !cut.contains(chunk.sha256)) {
                damaged = bytes;
            }
        }
    }
    ASSERT_FALSE(damaged.empty()) << "no damage among those tried makes a cut again miss a chunk";

    installAfresh(manifest);
    overwriteKeepingTime(installed(pakPath), regionAt, damaged);
    markRequests();

    repair(manifest, {fileFinding(pakPath, InstalledFileProblem::contentChanged)});

    EXPECT_EQ(readText(installed(pakPath)), pak_);
    EXPECT_EQ(bytesServed(requestsEndingWith(".pack", 1)),
              storedBytesOver(std::vector<LostStretch>{{pakPath, regionAt, damagedRegionBytes}}))
        << "the chunks over the damage and no other";
}

TEST_F(ReleaseRepairTest, ADamagedFileIsBuiltFromItsOwnRemainsAndThePacksNeverFromTheFilesThatAreWhole) {
    // A second pak with the first one's bytes: every chunk of it is on the disk, in the whole one.
    const std::string copyPath = "packaged_assets/maps/world-copy.pak";
    std::vector<ZipFixtureEntry> entries = released_;
    entries.push_back({copyPath, pak_});
    released_ = entries;
    const ReleaseManifest manifest = serveContentRelease("r1", entries);
    struct Case {
        std::string name;
        std::function<void()> damage;
        InstalledFileProblem problem;
        std::uint64_t fetched;
    };
    const std::vector<Case> cases = {
        {"deleted", [&] { fs::remove(installed(copyPath)); }, InstalledFileProblem::missing, pakBytes},
        {"truncated to its first half", [&] { fs::resize_file(installed(copyPath), pakBytes / 2); },
         InstalledFileProblem::sizeChanged, pakBytes / 2},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        installAfresh(manifest);
        item.damage();
        markRequests();

        repair(manifest, {fileFinding(copyPath, item.problem)});

        EXPECT_EQ(installedClient(), wholeClient());
        // The chunks are stored as they are: what is fetched is what was not left of the file,
        // give or take the chunk its end fell into.
        const std::uint64_t fetched = bytesServed(requestsEndingWith(".pack", 1));
        EXPECT_GE(fetched, item.fetched);
        EXPECT_LE(fetched, item.fetched + maxChunkBytes);
    }
}

TEST_F(ReleaseRepairTest, AReleaseInstalledFromItsArchiveIsRepairedFromItsContentWithTheIndexFetched) {
    const ReleaseManifest manifest = serveContentRelease("r1", released_);
    // Installed by a manifest without the content members: its record has no chunk lists.
    ReleaseManifest archiveOnly = manifest;
    archiveOnly.contentIndexUrl.clear();
    archiveOnly.contentIndexSha256Hex.clear();
    archiveOnly.contentIndexSizeBytes = 0;
    archiveOnly.contentSignature.clear();
    installAfresh(archiveOnly);
    overwriteKeepingTime(installed(pakPath), 3 * 1024 * 1024 + 7, pseudoRandomBytes(damagedRegionBytes, 16));
    const std::map<std::string, FileState> untouched = statesBut({pakPath});
    markRequests();

    const ReleaseRepairResult result =
        repair(manifest, {fileFinding(pakPath, InstalledFileProblem::contentChanged)});

    EXPECT_FALSE(result.fromArchive);
    EXPECT_EQ(result.repaired, std::vector<std::string>{pakPath});
    EXPECT_EQ(installedClient(), wholeClient());
    EXPECT_EQ(statesBut({pakPath}), untouched);
    const std::uint64_t packBytes = bytesServed(requestsEndingWith(".pack", 2));
    EXPECT_GT(packBytes, 0U);
    EXPECT_LE(packBytes, damagedRegionBytes + 2 * maxChunkBytes);
    EXPECT_EQ(bytesServed(requestsEndingWith(".cidx", 2)), store_.indexBytes.size());
    EXPECT_TRUE(requestsEndingWith(".zip", 0).empty());
    EXPECT_NO_THROW(checkInstalledContentRecord(paths_, "r1"));
    expectNoWorkingFoldersLeft();
}

// How a row makes the content path fail or be absent, given the installed release's manifest.
struct FallbackRow {
    std::string name;
    bool contentRelease = true;
    std::function<void(ReleaseRepairTest&, ReleaseManifest&)> spoil;
    // The WARN line's reason; empty when the content path is not tried at all.
    std::string reason;
    bool archiveFetched = true;
};

TEST_F(ReleaseRepairTest, WithoutAContentPathThatFitsOnlyTheDamagedFilesAreTakenFromTheArchive) {
    const std::vector<FallbackRow> rows = {
        {"a release without content members (no chunk lists in its record)", false,
         [](ReleaseRepairTest&, ReleaseManifest&) {}, ""},
        {"a kept verified archive", false,
         [](ReleaseRepairTest& test, ReleaseManifest&) { writeText(test.archiveOf("r1"), test.archive_); },
         "", false},
        {"only some content members", true,
         [](ReleaseRepairTest&, ReleaseManifest& m) { m.contentSignature.clear(); },
         "the manifest names only some of the content members"},
        {"a damaged pack", true,
         [](ReleaseRepairTest& test, ReleaseManifest&) {
             std::string pack = test.store_.packBytes;
             for (char& byte : pack) {
                 byte = static_cast<char>(byte ^ 0x5a);
             }
             test.server_.writeFile(test.contentPath(test.store_.packName), pack);
         },
         "content chunk hash mismatch: "},
        {"an index that gives the file other content than the record", true,
         [](ReleaseRepairTest& test, ReleaseManifest& m) {
             test.serveIndex(m, [](ContentEntry& entry) {
                 if (entry.path == pakPath) {
                     entry.sha256 = digestFromHex(sha256Hex("another pak"));
                 }
             });
         },
         "the content index gives '" + pakPath + "' other content than the installed record"},
    };
    for (const FallbackRow& row : rows) {
        SCOPED_TRACE(row.name);
        ReleaseManifest manifest;
        if (row.contentRelease) {
            manifest = serveContentRelease("r1", released_);
        } else {
            archive_ = testing::zipArchiveBytes(released_);
            manifest = serveArchive("r1", archive_);
        }
        installAfresh(manifest);
        overwriteKeepingTime(installed(pakPath), 100 * 1024, pseudoRandomBytes(damagedRegionBytes, 13));
        fs::remove(installed("readme.txt"));
        const std::vector<std::string> damagedPaths = {pakPath, "readme.txt"};
        const std::map<std::string, FileState> untouched = statesBut(damagedPaths);
        row.spoil(*this, manifest);
        const std::size_t warnings = loggedMessages(log_, "WARN").size();
        markRequests();

        const ReleaseRepairResult result =
            repair(manifest, {fileFinding(pakPath, InstalledFileProblem::contentChanged),
                              fileFinding("readme.txt", InstalledFileProblem::missing)});
        server_.clearFaults();

        EXPECT_TRUE(result.fromArchive);
        EXPECT_EQ(result.repaired, damagedPaths);
        EXPECT_EQ(installedClient(), wholeClient());
        EXPECT_EQ(statesBut(damagedPaths), untouched);
        EXPECT_EQ(requestsEndingWith("/r1.zip", row.archiveFetched ? 1 : 0).size(),
                  row.archiveFetched ? 1U : 0U);
        std::vector<std::string> newWarnings = loggedMessages(log_, "WARN");
        newWarnings.erase(newWarnings.begin(), newWarnings.begin() + static_cast<std::ptrdiff_t>(warnings));
        if (row.reason.empty()) {
            EXPECT_TRUE(newWarnings.empty());
            EXPECT_TRUE(refused_.empty());
        } else {
            ASSERT_EQ(newWarnings.size(), 1U);
            EXPECT_TRUE(newWarnings[0].starts_with("content repair of release r1 not used: " + row.reason))
                << newWarnings[0];
            EXPECT_TRUE(newWarnings[0].ends_with("; repairing from the archive")) << newWarnings[0];
            ASSERT_EQ(refused_.size(), 1U);
            EXPECT_TRUE(refused_[0].starts_with(row.reason)) << refused_[0];
        }
        const std::string repaired = infoLine("repaired 2 files of release r1 from its archive; fetched ");
        EXPECT_FALSE(repaired.empty());
        EXPECT_NE(
            repaired.find("fetched " + std::to_string(row.archiveFetched ? archive_.size() : 0) + " bytes"),
            std::string::npos)
            << repaired;
        EXPECT_NO_THROW(checkInstalledContentRecord(paths_, "r1"));
        expectNoWorkingFoldersLeft();
        if (!row.archiveFetched) {
            EXPECT_TRUE(fs::exists(archiveOf("r1"))) << "a kept archive is not the repair's to remove";
        }
    }
}

TEST_F(ReleaseRepairTest, AnArchiveThatDoesNotHoldTheRecordedFileRepairsNothing) {
    install(serveRelease("r1", released_));
    fs::remove(installed("readme.txt"));
    // The same release id served with other bytes: what the record says is not what the archive has.
    const ReleaseManifest other = serveRelease("r1", contentEntries(pak_, "another readme"));
    const auto before = installedTree();

    const std::string failure =
        runtimeErrorOf([&] { repair(other, {fileFinding("readme.txt", InstalledFileProblem::missing)}); });

    EXPECT_EQ(failure,
              "the archive of release r1 gives 'readme.txt' other content than the installed record");
    EXPECT_EQ(installedTree(), before);
    expectNoWorkingFoldersLeft();
}

TEST_F(ReleaseRepairTest, ACancelBeforeTheFirstEntryIsPutInPlaceLeavesTheClientAsItWas) {
    struct Case {
        std::string name;
        bool contentRelease;
        std::string cancelAtTitle;
    };
    const std::vector<Case> cases = {
        {"while the chunks are fetched", true, "Downloading update"},
        {"while the archive is downloaded", false, "Downloading update"},
        {"right before the first entry is put in place", true, "Applying update"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const ReleaseManifest manifest =
            item.contentRelease ? serveContentRelease("r1", released_) : serveRelease("r1", released_);
        installAfresh(manifest);
        overwriteKeepingTime(installed(pakPath), 0, pseudoRandomBytes(damagedRegionBytes, 14));
        fs::remove(installed("bin/engine.dll"));
        const auto before = installedTree();
        progress_.cancelled = false;
        progress_.cancelWhen = [title = item.cancelAtTitle](const RecordingProgress& progress) {
            return std::any_of(progress.stages.begin(), progress.stages.end(),
                               [&](const ShownStage& stage) { return stage.title == title; });
        };

        EXPECT_THROW(repair(manifest, {fileFinding("bin/engine.dll", InstalledFileProblem::missing),
                                       fileFinding(pakPath, InstalledFileProblem::contentChanged)}),
                     LauncherCancelled);
        progress_.cancelWhen = nullptr;
        progress_.cancelled = false;

        EXPECT_EQ(installedTree(), before) << "the damage too, and the record as it was";
        expectNoWorkingFoldersLeft();
    }
}

TEST_F(ReleaseRepairTest, ARepairThatCannotKnowWhatWasInstalledTouchesNothing) {
    struct Case {
        std::string name;
        std::function<void(ReleaseRepairTest&)> spoil;
        std::vector<InstalledFileFinding> findings;
        std::string releaseId;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no record",
         [](ReleaseRepairTest& test) { discardInstalledContentRecord(test.paths_); },
         {fileFinding(pakPath, InstalledFileProblem::missing)},
         "r1",
         "installed content record error: installed-content.cidx is missing"},
        {"a record of another release",
         [](ReleaseRepairTest&) {},
         {fileFinding(pakPath, InstalledFileProblem::missing)},
         "r2",
         "installed content record error: it names release 'r1', not 'r2'"},
        {"a path the record does not name",
         [](ReleaseRepairTest&) {},
         {fileFinding(pakPath, InstalledFileProblem::missing),
          fileFinding("user.cfg", InstalledFileProblem::missing)},
         "r1",
         "the repair of release r1 names 'user.cfg', which the installed record does not"},
    };
    const ReleaseManifest manifest = serveContentRelease("r1", released_);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        installAfresh(manifest);
        fs::remove(installed(pakPath));
        item.spoil(*this);
        ReleaseManifest named = manifest;
        named.releaseId = item.releaseId;
        const auto before = installedTree();
        markRequests();

        EXPECT_EQ(runtimeErrorOf([&] { repair(named, item.findings); }), item.failure);

        EXPECT_EQ(installedTree(), before);
        EXPECT_TRUE(requestsEndingWith("", 0).empty()) << "nothing fetched";
    }
}

#ifdef _WIN32
TEST_F(ReleaseRepairTest, AFileTheClientHoldsIsReportedBusyAndWhatCameBeforeItStaysRepaired) {
    struct Case {
        std::string name;
        DWORD sharing;
    };
    const std::vector<Case> cases = {
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"held without write sharing", FILE_SHARE_READ | FILE_SHARE_DELETE},
    };
    const ReleaseManifest manifest = serveContentRelease("r1", released_);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        installAfresh(manifest);
        fs::remove(installed("bin/engine.dll"));
        overwriteKeepingTime(installed(pakPath), 0, pseudoRandomBytes(damagedRegionBytes, 15));
        const std::string damagedPak = readText(installed(pakPath));
        std::string message;
        {
            const UniqueHandle held = holdOpen(installed(pakPath), item.sharing);
            try {
                repair(manifest, {fileFinding("bin/engine.dll", InstalledFileProblem::missing),
                                  fileFinding(pakPath, InstalledFileProblem::contentChanged)});
                ADD_FAILURE() << "expected RuntimeInstallBusy";
            } catch (const RuntimeInstallBusy& busy) {
                message = busy.what();
            }
        }
        EXPECT_EQ(message, describeFileUpdateError(installed(pakPath), ERROR_SHARING_VIOLATION));
        EXPECT_EQ(readText(installed("bin/engine.dll")), released_[1].content) << "repaired before it";
        EXPECT_EQ(readText(installed(pakPath)), damagedPak);
        std::error_code error;
        EXPECT_EQ(recordedStates()["bin/engine.dll"].lastWriteTicks,
                  fileStateOf(installed("bin/engine.dll"), error).lastWriteTicks)
            << "the record says what was repaired";
        expectNoWorkingFoldersLeft();
    }
}
#endif

} // namespace

} // namespace vev::launcher::install_test
