// Installing a client release into the fixed application directory, and the cleanings around it.
// The installations fetch their archives from the development update server: natively in this
// process, under Wine started by the ctest fixture beside the test program (update_test_server.h).

#include "update/install/release_installation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include "ui/text_utils.h"
#include "win32_handles.h"
#endif

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "ui/failure_classification.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/content_index.h"
#include "update/content/installed_content_record.h"
#include "update/files/file_copy.h"
#include "update/files/file_moves.h"
#include "update/files/file_operation_spy.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/install/release_swap.h"
#include "update_test_server.h"
#include "zip_fixture.h"

#ifdef _WIN32
#include "../../client/demo_client_fixture.h"
#include "client/process_start.h"
#endif

#include "release_installation_fixture.h"

namespace vev::launcher {
namespace {

using namespace install_test;

// --- stale staging and the download cache -------------------------------------------------------

TEST_F(ReleaseInstallationTest, StaleStagingFoldersGoButFilesAndTheKeptFolderStay) {
    writeText(paths_.releasesDir / "client-0" / "bin" / "Client.exe", "old staging");
    writeText(paths_.releasesDir / "client-1" / "readme.txt", "other staging");
    fs::create_directories(paths_.releasesDir / "empty-staging");
    writeText(paths_.releasesDir / "client-2" / "readme.txt", "kept");
    writeText(paths_.releasesDir / "notes.txt", "stray file");

    cleanStaleReleaseStaging(paths_, log_, paths_.releasesDir / "client-2");
    EXPECT_EQ(treeOf(paths_.releasesDir),
              (std::map<std::string, std::string>{
                  {"client-2/", ""}, {"client-2/readme.txt", "kept"}, {"notes.txt", "stray file"}}));

    cleanStaleReleaseStaging(paths_, log_);
    EXPECT_EQ(treeOf(paths_.releasesDir), (std::map<std::string, std::string>{{"notes.txt", "stray file"}}));
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());

    fs::remove_all(paths_.releasesDir);
    EXPECT_NO_THROW(cleanStaleReleaseStaging(paths_, log_));
}

TEST_F(ReleaseInstallationTest, TheDownloadCacheIsEmptiedExceptForTheKeptEntry) {
    const auto fill = [&] {
        writeText(paths_.downloadsDir / "client-0.zip", "old archive");
        writeText(paths_.downloadsDir / "client-1.zip", "current archive");
        writeText(paths_.downloadsDir / "partial" / "part.bin", "leftover folder");
    };
    fill();
    cleanDownloadCache(paths_, log_, paths_.downloadsDir / "client-1.zip");
    EXPECT_EQ(treeOf(paths_.downloadsDir),
              (std::map<std::string, std::string>{{"client-1.zip", "current archive"}}));

    fill();
    cleanDownloadCache(paths_, log_);
    EXPECT_TRUE(fs::is_directory(paths_.downloadsDir));
    EXPECT_TRUE(treeOf(paths_.downloadsDir).empty());
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());

    fs::remove_all(paths_.downloadsDir);
    EXPECT_NO_THROW(cleanDownloadCache(paths_, log_));
}

// --- installing ---------------------------------------------------------------------------------

TEST_F(InstallReleaseTest, InstallationReplacesThePreviousClientAndKeepsTheLauncherPaths) {
    makePreviousInstallation();
    writeText(paths_.releasesDir / "client-0" / "bin" / "Client.exe", "stale staging");
    writeText(paths_.releasesDir / "notes.txt", "stray file");
    writeText(archiveOf("client-0"), "archive of a failed installation");
    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.push_back({"logs/release-notes.txt", "release logs"});
    entries.push_back({"logs/inner/more.txt", "more"});
    entries.push_back({"launcher-installation-id", "the release's id"});
    const ReleaseManifest manifest = serveRelease("client-1", entries);
    const auto launcherOwn = launcherOwnTree();

    const fs::path installed = installRelease(paths_, manifest, log_, progress_);

    EXPECT_EQ(installed, paths_.runtimeDir);
    EXPECT_EQ(clientTree(), newClientTree);
    std::set<std::string> topLevel;
    for (const fs::path& entry : topLevelEntries(paths_.runtimeDir)) {
        topLevel.insert(utf8(entry.filename()));
    }
    EXPECT_EQ(topLevel, (std::set<std::string>{"accepted-manifest.json", "bin", "current.json", "downloads",
                                               "empty", "installed-content.cidx", "installed-files.tsv",
                                               "launcher", "launcher-installation-id", "launcher-updates",
                                               "logs", "packaged_assets", "readme.txt", "releases", "tmp"}))
        << "the previous client's own entries are gone, the launcher's are all there";
    EXPECT_TRUE(fs::exists(paths_.logFile));
    EXPECT_EQ(json::parse(readText(paths_.currentState)).at("releaseId"), "client-1")
        << "the installation records the release it installed";
    const auto withoutState = [](std::map<std::string, std::string> tree) {
        tree.erase("current.json");
        return tree;
    };
    EXPECT_EQ(withoutState(launcherOwnTree()), withoutState(launcherOwn))
        << "launcher paths and the installation id keep their content";
    EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}))
        << "no holding folder and no journal are left";
    EXPECT_FALSE(fs::exists(paths_.logsDir / "release-notes.txt"));
    EXPECT_FALSE(fs::exists(paths_.logsDir / "inner"));
    EXPECT_TRUE(treeOf(paths_.downloadsDir).empty()) << "the cache is empty after a successful installation";
    EXPECT_EQ(treeOf(paths_.releasesDir), (std::map<std::string, std::string>{{"notes.txt", "stray file"}}));

    EXPECT_EQ(
        stagesAfterDownload(progress_),
        (std::vector<ShownStage>{{"Extracting files", "Preparing files", 70, 82},
                                 {"Checking installation", "Checking files", 83, 90},
                                 {"Applying update", "Installing files", 91, 97},
                                 {"Finishing installation", "Checking installation", 97, 99},
                                 {"Update ready", "Installation completed successfully", 99, std::nullopt}}));

    const std::vector<std::string> info = loggedMessages(log_, "INFO");
    EXPECT_EQ(info, (std::vector<std::string>{"downloaded archive for release client-1",
                                              "preparing runtime release staging at '" +
                                                  utf8(stagingOf("client-1")) + "'",
                                              "cleared previous runtime installation",
                                              "installed runtime to fixed application directory"}));
    std::vector<std::string> skipped;
    for (const std::string& warning : loggedMessages(log_, "WARN")) {
        if (warning.starts_with("skipped reserved runtime update path: ")) {
            skipped.push_back(warning);
        }
    }
    EXPECT_EQ(
        std::set<std::string>(skipped.begin(), skipped.end()),
        (std::set<std::string>{"skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "logs"),
                               "skipped reserved runtime update path: " +
                                   utf8(paths_.runtimeDir / "launcher-installation-id")}));
    EXPECT_EQ(skipped.size(), 2u);
    EXPECT_EQ(archiveRequests(1), std::vector<std::string>{"GET /" + folder_ + "/client-1.zip 200"});
}

TEST_F(InstallReleaseTest, AFirstInstallationCreatesTheApplicationDirectory) {
    // The log of this test lies elsewhere, so nothing at all exists below this one.
    const LauncherPaths fresh = launcherPathsBelow(scratch_.path() / "NoSuchLocalAppData");
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());

    EXPECT_EQ(installRelease(fresh, manifest, log_, progress_), fresh.runtimeDir);

    std::map<std::string, std::string> expected = newClientTree;
    for (const char* own : {"current.json", "downloads/", "installed-content.cidx", "installed-files.tsv",
                            "releases/", "tmp/"}) {
        expected[own] = "";
    }
    auto installed = treeOf(fresh.runtimeDir);
    EXPECT_EQ(json::parse(installed.at("current.json")).at("releaseId"), "client-1");
    for (const char* record : {"current.json", "installed-content.cidx", "installed-files.tsv"}) {
        installed[record] = "";
    }
    EXPECT_EQ(installed, expected) << "the client, its records and the launcher's emptied work folders";
}

TEST_F(InstallReleaseTest, ReleaseEntriesAtLauncherPathsAreSkippedWithoutLookingInsideThem) {
    makePreviousInstallation();
    const auto launcherOwn = launcherOwnTree();
    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.insert(entries.end(), {{"bin/sub/deep/data.bin", "deep"},
                                   {"logs/release-notes.txt", "release logs"},
                                   {"logs/inner/more.txt", "more"},
                                   {"launcher/RARIzovezur.exe", "MZ launcher from the release"},
                                   {"current.json", "release state"},
                                   {"launcher-installation-id", "release id"},
                                   {"installed-content.cidx", "the release's own"},
                                   {"installed-files.tsv", "vev-installed-files\t1\tclient-1\nend\t0\n"}});
    const ReleaseManifest manifest = serveRelease("client-1", entries);

    installRelease(paths_, manifest, log_, progress_);

    std::map<std::string, std::string> expected = newClientTree;
    expected.insert({{"bin/sub/", ""}, {"bin/sub/deep/", ""}, {"bin/sub/deep/data.bin", "deep"}});
    EXPECT_EQ(clientTree(), expected);
    auto ownAfter = launcherOwnTree();
    auto ownBefore = launcherOwn;
    EXPECT_EQ(json::parse(ownAfter.at("current.json")).at("releaseId"), "client-1")
        << "current.json is the installation's own record, never the release's file of that name";
    ownAfter.erase("current.json");
    ownBefore.erase("current.json");
    EXPECT_EQ(ownAfter, ownBefore);
    EXPECT_FALSE(fs::exists(paths_.logsDir / "release-notes.txt"));
    EXPECT_FALSE(fs::exists(paths_.logsDir / "inner"));

    std::vector<std::string> skipped;
    for (const std::string& warning : loggedMessages(log_, "WARN")) {
        if (warning.starts_with("skipped reserved runtime update path: ")) {
            skipped.push_back(warning);
        }
    }
    EXPECT_EQ(
        std::set<std::string>(skipped.begin(), skipped.end()),
        (std::set<std::string>{
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "logs"),
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "launcher"),
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "current.json"),
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "launcher-installation-id"),
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "installed-content.cidx"),
            "skipped reserved runtime update path: " + utf8(paths_.runtimeDir / "installed-files.tsv")}));
    EXPECT_EQ(skipped.size(), 6u)
        << "one line per reserved entry: nothing below a reserved folder is visited";
    // The records are the installation's own, of exactly what it installed.
    const std::optional<InstalledContentRecord> record = readInstalledContentRecord(paths_, "client-1", log_);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->fileCount, 6u) << "the client's files, none of the skipped ones";
    EXPECT_EQ(record->folderCount, 7u);
}

// What was logged of the installed records: that one could not be written or was not used.
std::vector<std::string> recordWarningsOf(const Logger& log) {
    std::vector<std::string> warnings = loggedMessages(log, "WARN");
    std::erase_if(warnings, [](const std::string& warning) {
        return !warning.starts_with("could not record the installed content") &&
               !warning.starts_with("installed content record not used");
    });
    return warnings;
}

// The index on disk as an archive installation builds it: every file of the client with the
// SHA-256 of its installed bytes, and its size and last-write time as the file system shows them.
TEST_F(InstallReleaseTest, AnArchiveInstallationRecordsEveryInstalledFileWithItsDigestSizeAndTime) {
    makePreviousInstallation();
    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.push_back({"packaged_assets/maps/world.pak", "world, as the later entry has it"});
    const ReleaseManifest manifest = serveRelease("client-1", entries);

    installRelease(paths_, manifest, log_, progress_);

    const std::optional<InstalledContentRecord> record = readInstalledContentRecord(paths_, "client-1", log_);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->header.channel, "beta");
    EXPECT_EQ(record->header.archiveSizeBytes, manifest.zipSizeBytes);
    EXPECT_EQ(digestHex(record->header.archiveSha256), manifest.zipSha256Hex);
    EXPECT_EQ(record->header.chunking, defaultChunkingParameters());
    EXPECT_TRUE(record->header.packs.empty());

    std::map<std::string, std::string> recorded;
    InstalledContentReader reader(paths_);
    ContentEntry entry;
    InstalledFileState state;
    while (reader.next(entry, state)) {
        SCOPED_TRACE(entry.path);
        const fs::path onDisk = paths_.runtimeDir / fs::path(entry.path);
        if (entry.kind == ContentEntryKind::folder) {
            EXPECT_TRUE(fs::is_directory(onDisk));
            recorded[entry.path + "/"] = "";
            continue;
        }
        const std::string bytes = readText(onDisk);
        EXPECT_EQ(digestHex(entry.sha256), sha256Hex(bytes));
        EXPECT_EQ(entry.sizeBytes, bytes.size());
        EXPECT_TRUE(entry.chunks.empty()) << "nothing was cut";
        EXPECT_EQ(state.sizeBytes, fs::file_size(onDisk));
        // The library's clock on the record's scale (100 ns since 1601); under Wine it tells whole
        // seconds only.
        const auto sinceEpoch =
            std::chrono::file_clock::to_sys(fs::last_write_time(onDisk)).time_since_epoch();
        const std::int64_t ticks =
            std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100 +
            116444736000000000;
#ifdef _WIN32
        EXPECT_EQ(state.lastWriteTicks / 10'000'000, ticks / 10'000'000);
#else
        EXPECT_EQ(state.lastWriteTicks, ticks);
#endif
        recorded[entry.path] = bytes;
    }
    std::map<std::string, std::string> expected = newClientTree;
    expected["packaged_assets/maps/world.pak"] = "world, as the later entry has it";
    EXPECT_EQ(recorded, expected);
    EXPECT_TRUE(treeOf(paths_.downloadsDir).empty())
        << "the index built while extracting goes with the cache";
    EXPECT_EQ(recordWarningsOf(log_), std::vector<std::string>{});
}

TEST_F(InstallReleaseTest, TheNextInstallationReplacesTheRecordAndOneThatCannotBeWrittenFailsNothing) {
    makePreviousInstallation();
    installRelease(paths_, serveRelease("client-1", releaseEntries()), log_, progress_);
    ASSERT_TRUE(readInstalledContentRecord(paths_, "client-1", log_).has_value());

    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.push_back({"bin/extra.dll", "extra"});
    installRelease(paths_, serveRelease("client-2", entries), log_, progress_);
    std::optional<InstalledContentRecord> record = readInstalledContentRecord(paths_, "client-2", log_);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->fileCount, 6u);
    EXPECT_EQ(recordWarningsOf(log_), std::vector<std::string>{});

    // Something in the way of the record that no removal gets past: the installation still
    // stands, and no record of the release before is left to describe it.
    fs::remove(installedContentIndexPath(paths_));
    writeText(installedContentIndexPath(paths_) / "in-the-way.txt", "x");
    const ReleaseManifest third = serveRelease("client-3", releaseEntries());
    EXPECT_EQ(installRelease(paths_, third, log_, progress_), paths_.runtimeDir);

    EXPECT_EQ(clientTree(), newClientTree);
    EXPECT_EQ(json::parse(readText(paths_.currentState)).at("releaseId"), "client-3");
    const std::vector<std::string> warnings = recordWarningsOf(log_);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(
        warnings[0].starts_with("could not record the installed content of release client-3: could not "
                                "remove '" +
                                utf8(installedContentIndexPath(paths_)) + "'"))
        << warnings[0];
    EXPECT_FALSE(fs::exists(installedFilesRecordPath(paths_)));
    EXPECT_EQ(loggedMessages(log_, "INFO").back(), "installed runtime to fixed application directory");
}

TEST_F(InstallReleaseTest, AStagingFolderThatVanishesBeforeTheSwapFailsWithThePreviousClientInPlace) {
    makePreviousInstallation();
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const auto before = installedTree();
    // Something else removes the checked staging folder just before the swap lists it.
    progress_.cancelWhen = [&](const RecordingProgress& progress) {
        if (!progress.stages.empty() && progress.stages.back().title == "Applying update") {
            fs::remove_all(stagingOf("client-1"));
        }
        return false;
    };

    std::string error;
    try {
        installRelease(paths_, manifest, log_, progress_);
        ADD_FAILURE() << "the installation went through without its staging folder";
    } catch (const fs::filesystem_error& failure) {
        error = failure.what();
        EXPECT_EQ(failure.path1(), stagingOf("client-1"));
    }
    EXPECT_NE(error.find("directory_iterator::directory_iterator"), std::string::npos) << error;
    EXPECT_EQ(installedTree(), before);
    EXPECT_FALSE(fs::exists(releaseSwapJournalPath(paths_)));
}

TEST_F(InstallReleaseTest, AReleaseWithPathsPast260CharactersIsInstalledAndReplaced) {
    // Below the staging folder, the application folder and the holding folder alike.
    std::string deep = "packaged_assets";
    for (int level = 1; (paths_.releasesDir / "client-1" / deep).native().size() < 320; ++level) {
        deep += "/deep-asset-folder-" + std::to_string(level) + "-of-the-release";
    }
    deep += "/deep.res";
    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.push_back({deep, "deep strings"});
    makePreviousInstallation();

    installRelease(paths_, serveRelease("client-1", entries), log_, progress_);
    std::map<std::string, std::string> expected = newClientTree;
    for (std::size_t slash = deep.find('/'); slash != std::string::npos; slash = deep.find('/', slash + 1)) {
        expected[deep.substr(0, slash + 1)] = "";
    }
    expected[deep] = "deep strings";
    EXPECT_EQ(clientTree(), expected);

    // The next release moves the deep tree into the holding folder and removes it from there.
    installRelease(paths_, serveRelease("client-2", releaseEntries()), log_, progress_);
    EXPECT_EQ(clientTree(), newClientTree);
    EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
    EXPECT_TRUE(treeOf(paths_.releasesDir).empty());
}

// A power cut cannot be made here; the order that makes one harmless can be watched. What
// current.json names (the release's files, moved into place by renames) is on the disk before
// current.json is replaced, and every record the installation writes is flushed before the rename
// that makes it the record.
TEST_F(InstallReleaseTest, WhatCurrentJsonNamesReachesTheDiskBeforeCurrentJsonDoes) {
    makePreviousInstallation();
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    using Operation = std::pair<DurableFileOperation, fs::path>;
    std::vector<Operation> seen;
    struct SpyScope {
        explicit SpyScope(std::vector<Operation>& into) {
            setFileOperationSpyForTesting([&into](DurableFileOperation operation, const fs::path& path) {
                into.emplace_back(operation, path);
            });
        }
        ~SpyScope() { setFileOperationSpyForTesting({}); }
        SpyScope(const SpyScope&) = delete;
        SpyScope& operator=(const SpyScope&) = delete;
    };
    {
        const SpyScope spy(seen);
        installRelease(paths_, manifest, log_, progress_);
    }
    EXPECT_EQ(clientTree(), newClientTree);

    const auto commit =
        std::find(seen.begin(), seen.end(), Operation{DurableFileOperation::replace, paths_.currentState});
    ASSERT_NE(commit, seen.end()) << "current.json was written";
    for (const auto& [name, content] : newClientTree) {
        if (name.ends_with("/")) {
            continue;
        }
        SCOPED_TRACE(name);
        const Operation flushed{DurableFileOperation::flush, stagingOf("client-1") / fs::path(name)};
        EXPECT_NE(std::find(seen.begin(), commit, flushed), commit) << "flushed before current.json";
    }
    std::size_t journalWrites = 0;
    for (auto operation = seen.begin(); operation != seen.end(); ++operation) {
        if (operation->first != DurableFileOperation::replace) {
            continue;
        }
        SCOPED_TRACE(utf8(operation->second));
        fs::path temporary = operation->second;
        temporary += ".tmp";
        ASSERT_NE(operation, seen.begin());
        EXPECT_EQ(*(operation - 1), (Operation{DurableFileOperation::flush, temporary}))
            << "the bytes on the disk before the rename";
        journalWrites += operation->second == releaseSwapJournalPath(paths_) ? 1 : 0;
    }
    EXPECT_EQ(journalWrites, 3u)
        << "before the previous client moves, before the release moves, after the commit";
}

TEST_F(InstallReleaseTest, ACachedArchiveIsInstalledOnlyWhenItIsTheManifestsArchive) {
    makePreviousInstallation();
    const std::string archive = testing::zipArchiveBytes(releaseEntries());
    const ReleaseManifest manifest = serveArchive("client-1", archive);
    const std::string request = "GET /" + folder_ + "/client-1.zip 200";

    // Left by an update that had to wait: the right size and SHA-256, so it is not fetched again.
    writeText(archiveOf("client-1"), archive);
    installRelease(paths_, manifest, log_, progress_);
    EXPECT_FALSE(downloadShown());
    const std::vector<std::string> info = loggedMessages(log_, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "using the verified archive already downloaded for release client-1"),
              info.end());
    // (A request made here would also show up beside the one of the download below.)
    EXPECT_TRUE(archiveRequests(0).empty());
    EXPECT_EQ(clientTree(), newClientTree);

    // Bytes that are not the manifest's archive (here: one byte changed) are downloaded afresh.
    std::string damaged = archive;
    damaged[damaged.size() / 2] ^= 0x01;
    writeText(archiveOf("client-1"), damaged);
    installRelease(paths_, manifest, log_, progress_);
    EXPECT_TRUE(downloadShown());
    EXPECT_EQ(archiveRequests(1), (std::vector<std::string>{request}));
    EXPECT_EQ(clientTree(), newClientTree);
    EXPECT_TRUE(treeOf(paths_.downloadsDir).empty());
}

TEST_F(InstallReleaseTest, AFailedInstallationRemovesItsStagingAndLeavesThePreviousClient) {
    std::vector<ZipFixtureEntry> withoutAssets = releaseEntries();
    std::erase_if(withoutAssets,
                  [](const ZipFixtureEntry& entry) { return entry.name.starts_with("packaged_assets"); });
    std::vector<ZipFixtureEntry> damaged = releaseEntries();
    damaged[0].crcOverride = 0x12345678u;
    // The local header's ZIP64 size is not the central directory's: another tool would unpack
    // other bytes from the same archive.
    std::vector<ZipFixtureEntry> disagreeing = releaseEntries();
    disagreeing[1].zip64 = true;
    disagreeing[1].localZip64Size = disagreeing[1].content.size() + 1;
    struct Case {
        std::string name;
        std::function<ReleaseManifest()> serve;
        std::string error; // the start of the message
    };
    const std::vector<Case> cases = {
        {"not a zip archive", [&] { return serveArchive("client-1", "these bytes are no zip archive"); },
         "zip extraction failed: "},
        {"an entry that fails its check", [&] { return serveRelease("client-1", damaged); },
         "zip extraction failed: "},
        {"a ZIP64 local header that disagrees with the central directory",
         [&] { return serveRelease("client-1", disagreeing); },
         "zip extraction failed: the local header of archive entry 'bin/engine.dll' gives other sizes"},
        {"no packaged assets", [&] { return serveRelease("client-1", withoutAssets); },
         "release is missing packaged_assets"},
        {"another entry executable",
         [&] {
             ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
             manifest.entryExecutableSha256Hex = sha256Hex("MZ some other client");
             return manifest;
         },
         "entry executable hash does not match manifest"},
        {"an archive that does not match the manifest",
         [&] {
             ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
             manifest.zipSha256Hex = sha256Hex("another archive");
             return manifest;
         },
         "archive hash mismatch"},
    };
    makePreviousInstallation();
    const auto before = installedTree();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Left by an earlier attempt: it goes as well.
        writeText(stagingOf("client-1") / "leftover.txt", "leftover");
        // Of another release: never used again, so it goes before anything is downloaded.
        writeText(archiveOf("client-0"), "archive of an older release");
        writeText(stagingOf("client-0") / "bin" / "Client.exe", "staging of an older release");
        const ReleaseManifest manifest = item.serve();

        const std::string error = runtimeErrorOf([&] { installRelease(paths_, manifest, log_, progress_); });

        EXPECT_TRUE(error.starts_with(item.error)) << error;
        EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        if (item.error.ends_with("mismatch")) {
            // A download that fails its own checks is not kept: resuming it would fail again.
            EXPECT_FALSE(fs::exists(archiveOf("client-1")));
        } else {
            EXPECT_TRUE(fs::exists(archiveOf("client-1"))) << "the archive stays until the next cleaning";
        }
        EXPECT_FALSE(fs::exists(archiveOf("client-0")));
        EXPECT_FALSE(fs::exists(stagingOf("client-0")));
        fs::remove(archiveOf("client-1"));
        EXPECT_EQ(installedTree(), before);
    }
}

TEST_F(InstallReleaseTest, ACancelDuringExtractionTakesEffectOnceTheFilesAreOut) {
    makePreviousInstallation();
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    const auto before = installedTree();
    // The player cancels while the files are being extracted: the first checkpoint after
    // "Extracting files" comes before the extraction, the second one after it.
    int checkpointsSinceExtractionShown = 0;
    std::map<std::string, std::string> stagedAtCancel;
    progress_.cancelWhen = [&](const RecordingProgress& progress) {
        if (progress.stages.empty() || progress.stages.back().title != "Extracting files") {
            return false;
        }
        if (++checkpointsSinceExtractionShown < 2) {
            return false;
        }
        stagedAtCancel = treeOf(stagingOf("client-1"));
        return true;
    };

    EXPECT_THROW(installRelease(paths_, manifest, log_, progress_), LauncherCancelled);

    EXPECT_EQ(stagedAtCancel.count("bin/Client.exe"), 1u) << "the extraction ran to its end";
    EXPECT_EQ(stagedAtCancel.count("packaged_assets/ui/strings.res"), 1u);
    EXPECT_EQ(progress_.stages.back().title, "Extracting files");
    EXPECT_FALSE(fs::exists(stagingOf("client-1")));
    EXPECT_EQ(installedTree(), before);
}

TEST_F(InstallReleaseTest, AReleaseIdThatIsNoPlainFolderNameIsRefusedBeforeAnythingIsTouched) {
    makePreviousInstallation();
    writeText(paths_.releasesDir / "client-0" / "readme.txt", "stale staging");
    const ReleaseManifest served = serveRelease("client-1", releaseEntries());
    const auto before = treeOf(scratch_.path());
    for (const std::string releaseId : {"", ".", "..", "../..", "../app", "a/b", "a\\b", "C:x", "C:\\Windows",
                                        "/tmp", "name.", "name ", "tab\tname", "what?", "a|b"}) {
        SCOPED_TRACE(releaseId);
        ReleaseManifest manifest = served;
        manifest.releaseId = releaseId;
        EXPECT_EQ(runtimeErrorOf([&] { installRelease(paths_, manifest, log_, progress_); }),
                  "release id is not a valid folder name: '" + releaseId + "'");
    }
    EXPECT_EQ(treeOf(scratch_.path()), before);
    EXPECT_TRUE(progress_.stages.empty());
}

// --- a full disk --------------------------------------------------------------------------------

TEST_F(InstallReleaseTest, AFullDiskLeavesThePreviousClientAndGivesTheSpaceBack) {
    struct Case {
        const char* name;
        fs::path fullBelow;
        // The disk fills once the swap reaches this step (from the start without one).
        std::optional<SwapStop> fullFrom;
        std::string error; // the start of the message
    };
    const std::string journalTemporary = utf8(releaseSwapJournalPath(paths_)) + ".tmp";
    const std::vector<Case> cases = {
        {"while downloading", paths_.downloadsDir, std::nullopt,
         "archive request failed: ERROR_DISK_FULL (112): "},
        {"while extracting", paths_.releasesDir, std::nullopt,
         "zip extraction failed: could not write destination file '" + utf8(stagingOf("client-1"))},
        {"while the journal is written, before anything moves", paths_.tmpDir, std::nullopt,
         "could not flush '" + journalTemporary + "': ERROR_DISK_FULL (112): "},
        // The undo then puts everything back without rewriting the journal.
        {"while the journal is written, the previous client in the holding folder", paths_.tmpDir,
         SwapStop{"moved-out", 4}, "could not flush '" + journalTemporary + "': ERROR_DISK_FULL (112): "},
        {"while current.json is written, the release in place", paths_.root, SwapStop{"moved-in", 4},
         "could not flush '" + utf8(paths_.currentState) + ".tmp': ERROR_DISK_FULL (112): "},
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    makePreviousInstallation();
    const auto before = installedTree();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::string error;
        if (!item.fullFrom) {
            injectDiskFullForTesting(item.fullBelow, 10);
        }
        try {
            int seen = 0;
            const SwapObserverScope fill([&](std::string_view step) {
                if (item.fullFrom && step == item.fullFrom->step && ++seen == item.fullFrom->occurrence) {
                    injectDiskFullForTesting(item.fullBelow, 0);
                }
                return false;
            });
            error = runtimeErrorOf([&] { installRelease(paths_, manifest, log_, progress_); });
        } catch (...) {
            injectDiskFullForTesting(std::nullopt);
            throw;
        }
        injectDiskFullForTesting(std::nullopt);

        EXPECT_TRUE(error.starts_with(item.error)) << error;
        EXPECT_NE(error.find("ERROR_DISK_FULL (112): "), std::string::npos)
            << "the system's reason: " << error;
        EXPECT_TRUE(isDiskFullText(error));
        EXPECT_EQ(
            classifyFailure(error).userMessageEn,
            "There is not enough free disk space to download and install the update. Free some space on the "
            "drive, then open the launcher again.");
        EXPECT_TRUE(treeOf(paths_.downloadsDir).empty()) << "the attempt's archive goes";
        EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        EXPECT_EQ(installedTree(), before) << "the previous client, no journal and no temporary file";
        recoverInterruptedReleaseSwap(paths_, log_);
        EXPECT_EQ(installedTree(), before) << "nothing left for the next start";
    }
    // With room again, the update goes through.
    installRelease(paths_, manifest, log_, progress_);
    EXPECT_EQ(clientTree(), newClientTree);
}

#ifdef _WIN32
// --- files held by a running client (Windows) ---------------------------------------------------

template <typename Operation> std::string busyMessageOf(Operation operation) {
    try {
        operation();
    } catch (const RuntimeInstallBusy& busy) {
        return busy.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not reported busy: " << error.what();
        return error.what();
    }
    ADD_FAILURE() << "expected RuntimeInstallBusy";
    return {};
}

TEST_F(InstallReleaseTest, ARunningClientDefersTheInstallationAndTheNextStartInstallsTheKeptArchive) {
    struct Case {
        const char* name;
        fs::path held;
        DWORD sharing;
        // Instead of a handle: the client program itself runs from `held`.
        bool running = false;
    };
    // As the game holds its packages, and as a program holds a folder open. A running program may
    // be renamed (on Windows too), but its image refuses to be opened for writing.
    const std::vector<Case> cases = {
        {"a package held open", fs::path("packaged_assets") / "old.pak", FILE_SHARE_READ},
        {"a client file held without delete sharing", fs::path("bin") / "Client.exe",
         FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"a client file held without write sharing", fs::path("bin") / "Client.exe",
         FILE_SHARE_READ | FILE_SHARE_DELETE},
        {"a running client program", fs::path("bin") / "Client.exe", 0, true},
        {"a folder held open", fs::path("old-folder") / "deep", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"a top-level folder held open", fs::path("old-folder"), FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        resetApplicationDirectory();
        makePreviousInstallation();
        const fs::path held = paths_.runtimeDir / item.held;
        if (item.running) {
            fs::remove(held);
            testing::installDemoClient(paths_.runtimeDir, item.held);
        }
        const auto before = installedTree();
        std::string message;
        if (item.running) {
            // The client's own records go to a LOCALAPPDATA of their own, not into this one.
            const testing::DemoClientEnvironment clientEnvironment(scratch_.path() / "ClientLocalAppData");
            StartedProcess client;
            // In the application folder, as the launcher starts it: its working folder is none
            // of the entries that move.
            ASSERT_TRUE(startDetachedProcess(held, {L"--demo-stay-ms=60000"}, paths_.runtimeDir, &client));
            ASSERT_TRUE(testing::waitForDemoClientStartRecord(scratch_.path() / "ClientLocalAppData",
                                                              client.processId))
                << "the client came up";
            message = busyMessageOf([&] { installRelease(paths_, manifest, log_, progress_); });
            TerminateProcess(client.process.get(), 0);
            WaitForSingleObject(client.process.get(), 30000);
        } else {
            const UniqueHandle handle = holdOpen(held, item.sharing);
            message = busyMessageOf([&] { installRelease(paths_, manifest, log_, progress_); });
        }
        EXPECT_EQ(message, "could not remove runtime path '" + utf8(held) +
                               "': " + windowsErrorText(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(isFileLockText(message)) << "the lock text, on any display language";
        const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), "runtime update could not be applied immediately: " + message);
        EXPECT_EQ(installedTree(), before) << "found before anything was moved: the client is as it was";
        EXPECT_FALSE(fs::exists(stagingOf("client-1")));
        EXPECT_TRUE(fs::exists(archiveOf("client-1")));

        progress_.stages.clear();
        installRelease(paths_, manifest, log_, progress_);
        EXPECT_EQ(clientTree(), newClientTree);
        EXPECT_FALSE(downloadShown()) << "the kept archive is installed";
    }
}

TEST_F(ReleaseInstallationTest, HeldCacheAndStagingEntriesAreLoggedAndSkipped) {
    writeText(paths_.releasesDir / "client-0" / "bin" / "Client.exe", "held staging");
    writeText(paths_.releasesDir / "client-1" / "readme.txt", "free staging");
    writeText(paths_.downloadsDir / "client-0.zip", "held archive");
    writeText(paths_.downloadsDir / "client-1.zip", "free archive");
    const std::string sharingViolation = std::system_category().message(ERROR_SHARING_VIOLATION);
    {
        const UniqueHandle heldStaging = holdOpen(paths_.releasesDir / "client-0" / "bin" / "Client.exe",
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
        const UniqueHandle heldArchive = holdOpen(paths_.downloadsDir / "client-0.zip", FILE_SHARE_READ);
        cleanStaleReleaseStaging(paths_, log_);
        cleanDownloadCache(paths_, log_);
    }
    EXPECT_FALSE(fs::exists(paths_.releasesDir / "client-1"));
    EXPECT_FALSE(fs::exists(paths_.downloadsDir / "client-1.zip"));
    EXPECT_TRUE(fs::exists(paths_.downloadsDir / "client-0.zip"));
    EXPECT_EQ(loggedMessages(log_, "WARN"),
              (std::vector<std::string>{"could not remove stale release staging '" +
                                            utf8(paths_.releasesDir / "client-0") + "': " + sharingViolation,
                                        "could not remove downloaded archive cache entry '" +
                                            utf8(paths_.downloadsDir / "client-0.zip") +
                                            "': " + sharingViolation}));
}

// --- letter case and read-only files (Windows) ---------------------------------------------------

TEST_F(InstallReleaseTest, ReleaseEntriesNamingLauncherPathsInAnotherCaseAreSkipped) {
    makePreviousInstallation();
    const auto launcherOwn = launcherOwnTree();
    std::vector<ZipFixtureEntry> entries = releaseEntries();
    entries.insert(entries.end(), {{"Launcher/RARIzovezur.exe", "MZ launcher from the release"},
                                   {"LOGS/x.txt", "release logs"},
                                   {"Current.json", "release state"},
                                   {"Launcher-Installation-Id", "release id"}});
    const ReleaseManifest manifest = serveRelease("client-1", entries);

    installRelease(paths_, manifest, log_, progress_);

    // current.json is the installation's own record, never the release's file of that name.
    auto ownAfter = launcherOwnTree();
    auto ownBefore = launcherOwn;
    EXPECT_EQ(json::parse(ownAfter.at("current.json")).at("releaseId"), "client-1");
    ownAfter.erase("current.json");
    ownBefore.erase("current.json");
    EXPECT_EQ(ownAfter, ownBefore);
    EXPECT_FALSE(fs::exists(paths_.logsDir / "x.txt"));
    EXPECT_EQ(readText(paths_.runtimeDir / "bin" / "Client.exe"), newClient);
    EXPECT_EQ(readText(paths_.runtimeDir / "readme.txt"), "read me");
    std::vector<std::string> skipped;
    for (const std::string& warning : loggedMessages(log_, "WARN")) {
        if (warning.starts_with("skipped reserved runtime update path: ")) {
            skipped.push_back(warning);
        }
    }
    std::sort(skipped.begin(), skipped.end());
    const std::string prefix = "skipped reserved runtime update path: ";
    EXPECT_EQ(skipped,
              (std::vector<std::string>{prefix + utf8(paths_.runtimeDir / "Current.json"),
                                        prefix + utf8(paths_.runtimeDir / "LOGS"),
                                        prefix + utf8(paths_.runtimeDir / "Launcher"),
                                        prefix + utf8(paths_.runtimeDir / "Launcher-Installation-Id")}));
}

TEST_F(InstallReleaseTest, ReadOnlyFilesAndFoldersOfThePreviousClientDoNotHoldUpTheInstallation) {
    makePreviousInstallation();
    const auto launcherOwn = launcherOwnTree();
    for (const fs::path& readOnly :
         {paths_.runtimeDir / "bin" / "Client.exe", paths_.runtimeDir / "old-notes.txt",
          paths_.runtimeDir / "old-folder" / "deep" / "file.bin",
          paths_.runtimeDir / "old-folder" / "deep"}) {
        ASSERT_NE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY), FALSE) << utf8(readOnly);
    }
    const ReleaseManifest manifest = serveRelease("client-1", releaseEntries());

    installRelease(paths_, manifest, log_, progress_);

    EXPECT_EQ(clientTree(), newClientTree);
    EXPECT_FALSE(fs::exists(paths_.runtimeDir / "old-notes.txt"));
    EXPECT_FALSE(fs::exists(paths_.runtimeDir / "old-folder"));
    EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}))
        << "the holding folder went with its read-only files";
    auto ownAfter = launcherOwnTree();
    auto ownBefore = launcherOwn;
    ownAfter.erase("current.json");
    ownBefore.erase("current.json");
    EXPECT_EQ(ownAfter, ownBefore);
}
#endif

} // namespace
} // namespace vev::launcher
