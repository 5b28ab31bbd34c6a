// The records an installation keeps of the installed release: written from the release's index
// and the files as they lie in the app folder, read back only when they are whole, name the
// installed release and stay inside the client's own part of the app folder.

#include "update/content/installed_content_record.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "update/content/content_index.h"
#include "update/content/extracted_content_index.h"
#include "update/files/file_moves.h"
#include "update/files/file_state.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::loggedMessages;
using testing::readText;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::writeText;

Sha256Digest digestOf(std::string_view bytes) {
    const std::vector<unsigned char> digest = sha256Digest(bytes);
    Sha256Digest out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

ContentEntry fileEntry(std::string path, std::string_view content) {
    ContentEntry entry;
    entry.kind = ContentEntryKind::file;
    entry.path = std::move(path);
    entry.sizeBytes = content.size();
    entry.sha256 = digestOf(content);
    return entry;
}

ContentEntry folderEntry(std::string path) {
    ContentEntry entry;
    entry.kind = ContentEntryKind::folder;
    entry.path = std::move(path);
    return entry;
}

// 2020-01-01T00:00:00Z on the record's clock: 100 ns ticks since 1601-01-01.
constexpr std::int64_t newYear2020Ticks = 132223104000000000;

void setNewYear2020(const fs::path& file) {
    const std::chrono::sys_seconds newYear{std::chrono::seconds(1577836800)};
    fs::last_write_time(file, std::chrono::file_clock::from_sys(newYear));
}

class InstalledContentRecordTest : public ::testing::Test {
protected:
    InstalledContentRecordTest() { ensureLauncherDirectories(paths_); }

    // A small installed client and its index: a file with a chunk list (from a content update),
    // one without (from an archive), an empty file and folders; the files dated 2020-01-01.
    void installClient() {
        for (const auto& [path, content] : clientFiles_) {
            writeText(paths_.runtimeDir / fs::path(path), content);
            setNewYear2020(paths_.runtimeDir / fs::path(path));
        }
        fs::create_directories(paths_.runtimeDir / "empty");
    }

    ContentIndexHeader header(std::string releaseId = "client-1") const {
        ContentIndexHeader h;
        h.channel = "beta";
        h.releaseId = std::move(releaseId);
        h.archiveSizeBytes = 1234;
        h.archiveSha256 = digestOf("archive");
        h.chunking = defaultChunkingParameters();
        h.packs = {ContentPack{"client-1.pack", 100, digestOf("pack")}};
        return h;
    }

    std::vector<ContentEntry> clientEntries() const {
        std::vector<ContentEntry> entries;
        entries.push_back(folderEntry("bin"));
        ContentEntry client = fileEntry("bin/Client.exe", clientFiles_[0].second);
        ContentChunk chunk;
        chunk.sha256 = client.sha256;
        chunk.lengthBytes = static_cast<std::uint32_t>(client.sizeBytes);
        chunk.pack = 0;
        chunk.packOffset = 7;
        chunk.storedLengthBytes = chunk.lengthBytes;
        client.chunks.push_back(chunk);
        entries.push_back(client);
        entries.push_back(fileEntry("bin/empty.dat", ""));
        entries.push_back(folderEntry("empty"));
        entries.push_back(folderEntry("packaged_assets"));
        entries.push_back(fileEntry("packaged_assets/world.pak", clientFiles_[2].second));
        return entries;
    }

    fs::path writeIndex(const std::vector<ContentEntry>& entries, ContentIndexHeader h) const {
        h.entryCount = entries.size();
        const fs::path file = paths_.downloadsDir / (h.releaseId + ".cidx");
        std::ofstream out(file, std::ios::binary);
        ContentIndexWriter writer(out, h);
        for (const ContentEntry& entry : entries) {
            writer.add(entry);
        }
        writer.finish();
        return file;
    }

    // A good pair for client-1, written as an installation writes it.
    void writeGoodRecord() {
        installClient();
        const std::size_t mark = loggedMessages(log_, "WARN").size();
        writeInstalledContentRecord(paths_, writeIndex(clientEntries(), header()), log_);
        ASSERT_TRUE(warningsSince(mark).empty()) << warningsSince(mark)[0];
    }

    std::string filesRecord() const { return readText(installedFilesRecordPath(paths_)); }

    // The WARN lines logged since `mark`.
    std::vector<std::string> warningsSince(std::size_t mark) const {
        const std::vector<std::string> all = loggedMessages(log_, "WARN");
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    ScratchDirectory scratch_{"installed-content-record"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    const std::vector<std::pair<std::string, std::string>> clientFiles_ = {
        {"bin/Client.exe", "MZ client"}, {"bin/empty.dat", ""}, {"packaged_assets/world.pak", "world data"}};
};

TEST_F(InstalledContentRecordTest, ARecordReadsBackAsTheIndexWithEachEntryAsItLayOnDisk) {
    writeGoodRecord();
    EXPECT_EQ(filesRecord(), "vev-installed-files\t1\tclient-1\n"
                             "d\t0\t0\tbin\n"
                             "f\t9\t132223104000000000\tbin/Client.exe\n"
                             "f\t0\t132223104000000000\tbin/empty.dat\n"
                             "d\t0\t0\tempty\n"
                             "d\t0\t0\tpackaged_assets\n"
                             "f\t10\t132223104000000000\tpackaged_assets/world.pak\n"
                             "end\t6\n");

    const std::optional<InstalledContentRecord> record = readInstalledContentRecord(paths_, "client-1", log_);
    ASSERT_TRUE(record.has_value());
    ContentIndexHeader expectedHeader = header();
    expectedHeader.entryCount = 6;
    EXPECT_EQ(record->header, expectedHeader);
    EXPECT_EQ(record->fileCount, 3u);
    EXPECT_EQ(record->folderCount, 3u);

    InstalledContentReader reader(paths_);
    EXPECT_EQ(reader.header(), expectedHeader);
    std::vector<ContentEntry> entries;
    ContentEntry entry;
    InstalledFileState state;
    while (reader.next(entry, state)) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(state.path, entry.path);
        EXPECT_EQ(state.kind, entry.kind);
        if (entry.kind == ContentEntryKind::file) {
            EXPECT_EQ(state.sizeBytes, fs::file_size(paths_.runtimeDir / fs::path(entry.path)));
            EXPECT_EQ(state.lastWriteTicks, newYear2020Ticks);
        }
        entries.push_back(entry);
    }
    EXPECT_EQ(entries, clientEntries()) << "chunk lists and all";
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());
}

TEST_F(InstalledContentRecordTest, TheRecordedTimeIsTheFileSystemsOwnAndFollowsAChange) {
    installClient();
    const fs::path pak = paths_.runtimeDir / "packaged_assets" / "world.pak";
    std::error_code error;
    EXPECT_EQ(fileStateOf(pak, error), (FileState{EntryKind::file, 10, newYear2020Ticks}));
    EXPECT_FALSE(error);
    const std::chrono::sys_seconds later{std::chrono::seconds(1577836800 + 90)};
    fs::last_write_time(pak, std::chrono::file_clock::from_sys(later));
    EXPECT_EQ(fileStateOf(pak, error).lastWriteTicks, newYear2020Ticks + 90 * 10'000'000LL);
    EXPECT_EQ(fileStateOf(paths_.runtimeDir / "bin", error).kind, EntryKind::directory);
    EXPECT_EQ(fileStateOf(paths_.runtimeDir / "missing", error).kind, EntryKind::absent);
    EXPECT_FALSE(error) << "nothing there is no error";
}

TEST_F(InstalledContentRecordTest, EntriesInTheLauncherOwnPathsAreLeftOutOfTheRecord) {
    installClient();
    std::vector<ContentEntry> entries = clientEntries();
    // What a release may ship and the swap skips: the launcher's files and folders keep theirs.
    entries.push_back(fileEntry("installed-files.tsv", "the release's own"));
    entries.push_back(fileEntry("logs/notes.txt", "notes"));
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

    writeInstalledContentRecord(paths_, writeIndex(entries, header()), log_);

    const std::optional<InstalledContentRecord> record = readInstalledContentRecord(paths_, "client-1", log_);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->header.entryCount, 6u);
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());
}

TEST_F(InstalledContentRecordTest, NoRecordAtAllIsNoneWithoutAWord) {
    EXPECT_FALSE(readInstalledContentRecord(paths_, "client-1", log_).has_value());
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());
    EXPECT_EQ(runtimeErrorOf([&] { checkInstalledContentRecord(paths_, "client-1"); }),
              "installed content record error: installed-content.cidx is missing");
}

// Every way a pair can be stale, damaged or hostile: none, with the reason in the WARN line.
TEST_F(InstalledContentRecordTest, AStaleDamagedOrHostileRecordIsNoRecordAndTheWarningSaysWhy) {
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::string reason;
        std::string releaseId = "client-1";
    };
    const fs::path files = installedFilesRecordPath(paths_);
    const auto replaceLine = [&](const std::string& from, const std::string& to) {
        return [this, files, from, to] {
            std::string text = filesRecord();
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
            writeText(files, text);
        };
    };
    const auto hostileIndex = [this](const std::string& hostile) {
        return [this, hostile] {
            std::vector<ContentEntry> entries = clientEntries();
            entries.push_back(fileEntry(hostile, "x"));
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.path < b.path; });
            ContentIndexHeader h = header();
            h.entryCount = entries.size();
            std::ofstream out(installedContentIndexPath(paths_), std::ios::binary | std::ios::trunc);
            ContentIndexWriter writer(out, h);
            for (const ContentEntry& entry : entries) {
                writer.add(entry);
            }
            writer.finish();
        };
    };
    std::vector<Case> cases = {
        {"another release", [] {}, "it names release 'client-1', not 'client-2'", "client-2"},
        {"files record gone", [&] { fs::remove(files); }, "installed-files.tsv is missing"},
        {"index gone", [&] { fs::remove(installedContentIndexPath(paths_)); },
         "installed-content.cidx is missing"},
        {"files record of another release", replaceLine("\tclient-1\n", "\tclient-0\n"),
         "installed-files.tsv names release 'client-0', not 'client-1'"},
        {"not a files record", replaceLine("vev-installed-files", "something-else"),
         "installed files record error: line 1: it is not an installed files record"},
        {"a later version", replaceLine("files\t1\t", "files\t2\t"),
         "installed files record error: line 1: version '2' is not supported"},
        {"cut before the end line", replaceLine("end\t6\n", ""),
         "installed files record error: the end line is missing"},
        {"cut inside a line", replaceLine("world.pak\nend\t6\n", "world.p"),
         "installed files record error: line 7: it is cut short"},
        {"a wrong count", replaceLine("end\t6", "end\t5"),
         "installed files record error: line 8: the end line does not count the 6 entries"},
        {"something after the end", replaceLine("end\t6\n", "end\t6\nf\t1\t1\tx\n"),
         "installed files record error: line 9: something follows the end line"},
        {"a size that is no number", replaceLine("f\t9\t", "f\t-9\t"),
         "installed files record error: line 3: its size or time is not a number"},
        {"a number with a leading zero", replaceLine("f\t9\t", "f\t09\t"),
         "installed files record error: line 3: its size or time is not a number"},
        {"a time past the clock's range",
         replaceLine("\t132223104000000000\tbin/Client.exe", "\t9223372036854775808\tbin/Client.exe"),
         "installed files record error: line 3: its size or time is not a number"},
        {"an unknown kind", replaceLine("d\t0\t0\tempty", "l\t0\t0\tempty"),
         "installed files record error: line 5: it is not an entry"},
        {"a folder with a size", replaceLine("d\t0\t0\tempty", "d\t1\t0\tempty"),
         "installed files record error: line 5: a folder has a size or time"},
        {"a path twice", replaceLine("d\t0\t0\tempty\n", "f\t0\t132223104000000000\tbin/empty.dat\n"),
         "installed files record error: line 5: path 'bin/empty.dat' is out of order"},
        {"a path that climbs", replaceLine("\tempty\n", "\t../empty\n"),
         "installed files record error: line 5: path '../empty': it has an empty, '.' or '..' segment"},
        {"an absolute path", replaceLine("\tempty\n", "\t/empty\n"),
         "installed files record error: line 5: path '/empty': it begins with '/'"},
        {"a drive", replaceLine("\tempty\n", "\tC:/empty\n"),
         "installed files record error: line 5: path 'C:/empty': it holds a backslash or a ':'"},
        {"a backslash", replaceLine("\tempty\n", "\tbin\\empty\n"),
         "installed files record error: line 5: path 'bin\\empty': it holds a backslash or a ':'"},
        {"a reserved folder", replaceLine("\tempty\n", "\tlogs/x.elog\n"),
         "installed files record error: line 5: path 'logs/x.elog': it is one of the launcher's own paths"},
        {"a reserved file", replaceLine("\tempty\n", "\tcurrent.json\n"),
         "installed files record error: line 5: path 'current.json': it is one of the launcher's own paths"},
        {"a size the index does not have", replaceLine("f\t9\t", "f\t8\t"),
         "the two records disagree at 'bin/Client.exe'"},
        {"an entry missing from the files record", replaceLine("d\t0\t0\tempty\n", ""),
         "the two records disagree at 'empty'"},
        {"an index that names a reserved path", hostileIndex("logs/notes.txt"),
         "the index names 'logs/notes.txt': it is one of the launcher's own paths"},
        {"a damaged index",
         [&] {
             std::string bytes = readText(installedContentIndexPath(paths_));
             writeText(installedContentIndexPath(paths_), bytes.substr(0, bytes.size() - 10));
         },
         "content index error: "},
    };
#ifdef _WIN32
    // Windows finds the launcher's folders whatever the letter case.
    cases.push_back(
        {"a reserved folder in another case", replaceLine("\tempty\n", "\tLauncher\n"),
         "installed files record error: line 5: path 'Launcher': it is one of the launcher's own paths"});
#endif
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeGoodRecord();
        item.spoil();
        const std::size_t mark = loggedMessages(log_, "WARN").size();

        EXPECT_FALSE(readInstalledContentRecord(paths_, item.releaseId, log_).has_value());

        const std::vector<std::string> warnings = warningsSince(mark);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("installed content record not used: " + item.reason))
            << warnings[0];
        EXPECT_EQ(runtimeErrorOf([&] { checkInstalledContentRecord(paths_, item.releaseId); }),
                  "installed content record error: " + warnings[0].substr(warnings[0].find(": ") + 2));
    }
}

TEST_F(InstalledContentRecordTest, TheFilesRecordAloneRefusesAHostilePathWhatEverCameBefore) {
    writeGoodRecord();
    std::string text = filesRecord();
    text.replace(text.find("\tempty\n"), 7, "\t../../../Windows/x\n");
    writeText(installedFilesRecordPath(paths_), text);
    InstalledFilesReader reader(paths_, installedFilesRecordPath(paths_));
    EXPECT_EQ(reader.releaseId(), "client-1");
    InstalledFileState state;
    int read = 0;
    const std::string error = runtimeErrorOf([&] {
        while (reader.next(state)) {
            ++read;
        }
    });
    EXPECT_EQ(read, 3) << "the entries before it";
    EXPECT_TRUE(error.starts_with("installed files record error: line 5: path '../../../Windows/x'"))
        << error;
}

TEST_F(InstalledContentRecordTest, AWriteThatCannotFinishLeavesNoRecordAndTheWarningSaysWhy) {
    struct Case {
        std::string name;
        std::function<fs::path()> prepare; // the index to record
        std::string warning;
    };
    const std::string prefix = "could not record the installed content of release ";
    const std::vector<Case> cases = {
        {"a file of the index is not there",
         [&] {
             fs::remove(paths_.runtimeDir / "packaged_assets" / "world.pak");
             return writeIndex(clientEntries(), header("client-2"));
         },
         prefix + "client-2: 'packaged_assets/world.pak' is missing"},
        {"a file has another size",
         [&] {
             writeText(paths_.runtimeDir / "bin" / "Client.exe", "MZ");
             return writeIndex(clientEntries(), header("client-2"));
         },
         prefix + "client-2: 'bin/Client.exe' is 2 bytes, not 9"},
        {"a folder is a file",
         [&] {
             writeText(paths_.runtimeDir / "other", "");
             std::vector<ContentEntry> entries = clientEntries();
             entries.push_back(folderEntry("other"));
             std::sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.path < b.path; });
             return writeIndex(entries, header("client-2"));
         },
         prefix + "client-2: 'other' is not a folder"},
        {"the index is not there",
         [&] {
             fs::remove(paths_.downloadsDir / "client-2.cidx");
             return paths_.downloadsDir / "client-2.cidx";
         },
         prefix + "client-2.cidx: "},
        {"the disk is full",
         [&] {
             injectDiskFullForTesting(paths_.root);
             return writeIndex(clientEntries(), header("client-2"));
         },
         prefix + "client-2: could not write '"},
        {"a record cannot be replaced",
         [&] {
             fs::remove(installedContentIndexPath(paths_));
             writeText(installedContentIndexPath(paths_) / "in-the-way", "");
             return writeIndex(clientEntries(), header("client-2"));
         },
         prefix + "client-2: could not remove '"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(installedContentIndexPath(paths_));
        writeGoodRecord();
        const fs::path index = item.prepare();
        const std::size_t mark = loggedMessages(log_, "WARN").size();

        writeInstalledContentRecord(paths_, index, log_);
        injectDiskFullForTesting(std::nullopt);

        const std::vector<std::string> warnings = warningsSince(mark);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(item.warning)) << warnings[0];
        EXPECT_FALSE(fs::exists(installedFilesRecordPath(paths_))) << "no record of the release before";
        for (const char* temporary : {"installed-content.cidx.tmp", "installed-files.tsv.tmp"}) {
            EXPECT_FALSE(fs::exists(paths_.root / temporary)) << temporary;
        }
        EXPECT_FALSE(readInstalledContentRecord(paths_, "client-2", log_).has_value());
        fs::remove_all(paths_.runtimeDir / "other");
    }
}

TEST_F(InstalledContentRecordTest, ARefreshRewritesOnlyTheNamedLinesWithWhatTheDiskShowsNow) {
    writeGoodRecord();
    const std::string index = readText(installedContentIndexPath(paths_));
    // The client put back with another time; the pak touched too, but not named.
    const std::chrono::sys_seconds later{std::chrono::seconds(1577836800 + 90)};
    writeText(paths_.runtimeDir / "bin" / "Client.exe", "MZ client");
    fs::last_write_time(paths_.runtimeDir / "bin" / "Client.exe", std::chrono::file_clock::from_sys(later));
    fs::last_write_time(paths_.runtimeDir / "packaged_assets" / "world.pak",
                        std::chrono::file_clock::from_sys(later));

    // In any order, and a name twice.
    refreshInstalledFileStates(paths_, {"empty", "bin/Client.exe", "empty"}, log_);

    EXPECT_EQ(filesRecord(), "vev-installed-files\t1\tclient-1\n"
                             "d\t0\t0\tbin\n"
                             "f\t9\t132223104900000000\tbin/Client.exe\n"
                             "f\t0\t132223104000000000\tbin/empty.dat\n"
                             "d\t0\t0\tempty\n"
                             "d\t0\t0\tpackaged_assets\n"
                             "f\t10\t132223104000000000\tpackaged_assets/world.pak\n"
                             "end\t6\n");
    EXPECT_EQ(readText(installedContentIndexPath(paths_)), index);
    EXPECT_TRUE(readInstalledContentRecord(paths_, "client-1", log_).has_value());
    EXPECT_FALSE(fs::exists(paths_.root / "installed-files.tsv.tmp"));
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());

    // Nothing named: nothing read or written, not even a record that is gone.
    discardInstalledContentRecord(paths_);
    refreshInstalledFileStates(paths_, {}, log_);
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());
}

// Every way a refresh cannot make the record tell the truth: no record is left, and the WARN line
// says why.
TEST_F(InstalledContentRecordTest, ARefreshThatCannotTellTheTruthRemovesTheRecordAndTheWarningSaysWhy) {
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::vector<std::string> named;
        std::string reason;
    };
    const fs::path files = installedFilesRecordPath(paths_);
    const auto replaceLine = [&](const std::string& from, const std::string& to) {
        return [this, files, from, to] {
            std::string text = filesRecord();
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
            writeText(files, text);
        };
    };
    const fs::path pak = paths_.runtimeDir / "packaged_assets" / "world.pak";
    const std::vector<Case> cases = {
        {"no files record", [&] { fs::remove(files); }, {"bin/Client.exe"}, "installed-files.tsv is missing"},
        {"no index",
         [&] { fs::remove(installedContentIndexPath(paths_)); },
         {"bin/Client.exe"},
         "installed-content.cidx is missing"},
        {"a damaged files record",
         replaceLine("end\t6", "end\t5"),
         {"bin/Client.exe"},
         "installed files record error: line 8: the end line does not count the 6 entries"},
        {"records that disagree",
         replaceLine("f\t9\t", "f\t8\t"),
         {"empty"},
         "the two records disagree at 'bin/Client.exe'"},
        {"records of two releases",
         [&] {
             writeIndex(clientEntries(), header("client-2"));
             fs::rename(paths_.downloadsDir / "client-2.cidx", installedContentIndexPath(paths_));
         },
         {"bin/Client.exe"},
         "the two records name releases 'client-2' and 'client-1'"},
        {"a named file is missing",
         [&] { fs::remove(pak); },
         {"packaged_assets/world.pak"},
         "'packaged_assets/world.pak' is missing"},
        {"a named file has another size",
         [&] { writeText(paths_.runtimeDir / "bin" / "Client.exe", "MZ"); },
         {"bin/Client.exe"},
         "'bin/Client.exe' is 2 bytes, not 9"},
        {"a named file is a folder",
         [&] {
             fs::remove(pak);
             fs::create_directories(pak);
         },
         {"packaged_assets/world.pak"},
         "'packaged_assets/world.pak' is not a file"},
        {"a named folder is a file",
         [&] {
             fs::remove(paths_.runtimeDir / "empty");
             writeText(paths_.runtimeDir / "empty", "");
         },
         {"empty"},
         "'empty' is not a folder"},
        {"a path the record does not name",
         [] {},
         {"bin/Client.exe", "user.cfg"},
         "'user.cfg' is not in the record"},
        {"the disk is full",
         [&] { injectDiskFullForTesting(paths_.root); },
         {"bin/Client.exe"},
         "could not write '"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(paths_.runtimeDir / "packaged_assets" / "world.pak");
        fs::remove_all(paths_.runtimeDir / "empty");
        writeGoodRecord();
        item.spoil();
        const std::size_t mark = loggedMessages(log_, "WARN").size();

        refreshInstalledFileStates(paths_, item.named, log_);
        injectDiskFullForTesting(std::nullopt);

        const std::vector<std::string> warnings = warningsSince(mark);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("could not update the installed files record: " + item.reason))
            << warnings[0];
        EXPECT_FALSE(fs::exists(installedFilesRecordPath(paths_)));
        EXPECT_FALSE(fs::exists(installedContentIndexPath(paths_)));
        EXPECT_FALSE(fs::exists(paths_.root / "installed-files.tsv.tmp"));
    }
}

TEST_F(InstalledContentRecordTest, AnArchiveIndexIsSortedKeepsTheLastOfEachPathAndNamesEveryFolder) {
    ReleaseManifest manifest;
    manifest.channel = "beta";
    manifest.releaseId = "client-3";
    manifest.zipSizeBytes = 4321;
    manifest.zipSha256Hex = std::string(64, 'a');
    ExtractedContentIndex extracted;
    // In archive order: not sorted, a path twice, folders only implied, one named.
    extracted.addFile("packaged_assets/maps/b.pak", 2, digestOf("bb"));
    extracted.addFile("bin/Client.exe", 1, digestOf("first"));
    extracted.addFolder("empty");
    extracted.addFile("packaged_assets/a.pak", 1, digestOf("a"));
    extracted.addFile("bin/Client.exe", 6, digestOf("second"));
    extracted.addFile("a.txt", 0, digestOf(""));
    const fs::path file = scratch_.path() / "extracted.cidx";

    extracted.write(file, manifest);

    ContentIndexReader reader(file);
    EXPECT_EQ(reader.header().channel, "beta");
    EXPECT_EQ(reader.header().releaseId, "client-3");
    EXPECT_EQ(reader.header().archiveSizeBytes, 4321u);
    EXPECT_EQ(digestHex(reader.header().archiveSha256), std::string(64, 'a'));
    EXPECT_EQ(reader.header().chunking, defaultChunkingParameters());
    EXPECT_TRUE(reader.header().packs.empty());
    std::vector<ContentEntry> entries;
    ContentEntry entry;
    while (reader.next(entry)) {
        entries.push_back(entry);
    }
    EXPECT_EQ(entries, (std::vector<ContentEntry>{
                           fileEntry("a.txt", ""), folderEntry("bin"), fileEntry("bin/Client.exe", "second"),
                           folderEntry("empty"), folderEntry("packaged_assets"),
                           fileEntry("packaged_assets/a.pak", "a"), folderEntry("packaged_assets/maps"),
                           fileEntry("packaged_assets/maps/b.pak", "bb")}));
}

} // namespace
} // namespace vev::launcher
