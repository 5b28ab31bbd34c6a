// The launcher's self-update: deciding whether the running launcher is current, staging and
// checking a new one from its bootstrap package, and the staging folders around it. The packages
// come from the development update server: natively in this process, under Wine started by the
// ctest fixture beside the test program (update_test_server.h).

#include "update/self_update/self_update.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include "../client/demo_client_fixture.h"
#include "update/self_update/self_update_win32.h"
#include "win32_handles.h"
#endif

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "source_binding.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "update/files/sha256.h"
#include "update_test_server.h"
#include "zip_fixture.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::loggedMessages;
using testing::readText;
using testing::RecordingProgress;
using testing::ScratchDirectory;
using testing::sha256Hex;
using testing::ShownStage;
using testing::treeOf;
using testing::UpdateTestServer;
using testing::utf8;
using testing::writeText;
using testing::ZipFixtureEntry;

constexpr char releaseId[] = "2026.02.01-beta-3";
constexpr char stagingName[] = "launcher-self-update-2026.02.01-beta-3";

// The launcher's folders without the log, which the Logger writes on whatever a test does.
std::map<std::string, std::string> launcherTreeOf(const LauncherPaths& paths) {
    std::map<std::string, std::string> tree = treeOf(paths.root);
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with("logs/"); });
    return tree;
}

std::string upperCase(std::string text) {
    for (char& symbol : text) {
        if (symbol >= 'a' && symbol <= 'z') {
            symbol = static_cast<char>(symbol - 'a' + 'A');
        }
    }
    return text;
}

// A launcher executable as far as the self-update looks at it: code bytes and the partner slot,
// bound to `partnerSlug` or blank. Launchers of the same code hash alike once the slot is blanked.
std::string launcherImage(std::string_view code, std::string_view partnerSlug = {}) {
    std::string payload = partnerSlug.empty() ? std::string() : sourceBindingDocument(partnerSlug);
    payload.resize(sourceBindingPayloadSize, ' ');
    return std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(code) + sourceBindingBeginMarker() + payload +
           sourceBindingEndMarker() + std::string(1, '\0') + "tail of the image";
}

const std::string newLauncherCode = "new launcher code";
// The vendor's release tool packs the launcher with its slot blanked.
const std::string packagedLauncher = launcherImage(newLauncherCode);
// What the manifest names: the new launcher's hash with its slot blanked.
const std::string newLauncherHash = sha256Hex(launcherImage(newLauncherCode));
const std::string caBundle = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// One start the self-update asked for, with what the staged launcher held at that moment.
struct StartRequest {
    fs::path executable;
    std::vector<std::wstring> arguments;
    fs::path workingDirectory;
    std::string executableContent;
};

class SelfUpdateTest : public ::testing::Test {
protected:
    SelfUpdateTest() {
        ensureLauncherDirectories(paths_);
        writeText(runningLauncher_, launcherImage("old launcher code", "brenmor"));
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(server_.root() / fs::path(serverFolder_), ignored);
    }

    // Serves a bootstrap package of `entries` for this test and returns the manifest naming it.
    ReleaseManifest servePackage(const std::vector<ZipFixtureEntry>& entries,
                                 const std::string& name = "package") {
        const std::string bytes = testing::zipArchiveBytes(entries);
        const std::string served = serverFolder_ + "/" + name + "/launcher-bootstrap.zip";
        server_.writeFile(served, bytes);
        ReleaseManifest manifest;
        manifest.schemaVersion = 3;
        manifest.channel = "beta";
        manifest.releaseId = releaseId;
        manifest.version = "2.1.0";
        manifest.publishedAt = "2026-02-01T10:00:00Z";
        manifest.zipUrl = server_.httpUrl("/" + serverFolder_ + "/client.zip");
        manifest.zipSha256Hex = sha256Hex("client");
        manifest.zipSizeBytes = 6;
        manifest.entryExecutable = "bin/Client.exe";
        manifest.entryExecutableSha256Hex = sha256Hex("client exe");
        manifest.launcherBootstrapUrl = server_.httpUrl("/" + served);
        manifest.launcherBootstrapSha256Hex = sha256Hex(bytes);
        manifest.launcherBootstrapSizeBytes = bytes.size();
        manifest.launcherExecutableSha256Hex = newLauncherHash;
        return manifest;
    }

    StagedLauncherStarter recordingStarter(bool started = true) {
        return [this, started](const fs::path& executable, const std::vector<std::wstring>& arguments,
                               const fs::path& workingDirectory) {
            starts_.push_back({executable, arguments, workingDirectory, readText(executable)});
            return started;
        };
    }

    bool selfUpdate(const ReleaseManifest& manifest, bool started = true) {
        return runLauncherSelfUpdate(paths_, manifest, runningLauncher_, forwarded_, log_, progress_,
                                     recordingStarter(started));
    }

    // The message of the runtime error the self-update ends with.
    std::string failureOf(const ReleaseManifest& manifest) {
        try {
            selfUpdate(manifest);
        } catch (const LauncherCancelled&) {
            ADD_FAILURE() << "cancelled instead of failing";
            return "cancelled";
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "expected a runtime error";
        return {};
    }

    fs::path staging() const { return paths_.launcherUpdatesDir / stagingName; }

    ScratchDirectory scratch_{"self-update"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / utf8Path("Local App Data \xC3\xA9"));
    const fs::path runningLauncher_ = scratch_.path() / "Downloads" / "RARIzovezur.exe";
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
    const std::vector<std::wstring> forwarded_ = {L"--partner-source-locked-partner-slug=brenmor", L"",
                                                  L"C:\\Saved Games\\VEV\\", L"a\u00E7\u00E3o"};
    std::vector<StartRequest> starts_;
    const UpdateTestServer& server_ = UpdateTestServer::instance();
    const std::string serverFolder_ =
        std::string("self-update/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

// --- deciding ----------------------------------------------------------------------------------

TEST_F(SelfUpdateTest, BootstrapIsDescribedFromSchemaTwoWithEveryMember) {
    ReleaseManifest complete;
    complete.schemaVersion = 2;
    complete.launcherBootstrapUrl = "http://127.0.0.1/launcher-bootstrap.zip";
    complete.launcherBootstrapSha256Hex = sha256Hex("package");
    complete.launcherBootstrapSizeBytes = 7;
    complete.launcherExecutableSha256Hex = newLauncherHash;
    struct Case {
        const char* name;
        std::function<void(ReleaseManifest&)> change;
        bool described;
    };
    const std::vector<Case> cases = {
        {"schema 2, complete", [](ReleaseManifest&) {}, true},
        {"schema 3, complete", [](ReleaseManifest& m) { m.schemaVersion = 3; }, true},
        {"schema 1", [](ReleaseManifest& m) { m.schemaVersion = 1; }, false},
        {"no URL", [](ReleaseManifest& m) { m.launcherBootstrapUrl.clear(); }, false},
        {"no package hash", [](ReleaseManifest& m) { m.launcherBootstrapSha256Hex.clear(); }, false},
        {"no size", [](ReleaseManifest& m) { m.launcherBootstrapSizeBytes = 0; }, false},
        {"no launcher hash", [](ReleaseManifest& m) { m.launcherExecutableSha256Hex.clear(); }, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ReleaseManifest manifest = complete;
        item.change(manifest);
        EXPECT_EQ(hasLauncherBootstrap(manifest), item.described);
    }
}

TEST_F(SelfUpdateTest, CurrentLauncherOrNoBootstrapLeavesEverythingAsItIs) {
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-older" / "RARIzovezur.exe", "older");
    const ReleaseManifest served = servePackage({{"RARIzovezur.exe", packagedLauncher}});
    const std::map<std::string, std::string> before = launcherTreeOf(paths_);

    // Bound to another partner, and named in upper-case hex: still the manifest's launcher.
    writeText(runningLauncher_, launcherImage(newLauncherCode, "acme-games"));
    ReleaseManifest current = served;
    current.launcherExecutableSha256Hex = upperCase(newLauncherHash);
    EXPECT_FALSE(selfUpdate(current));

    // A schema-1 manifest describes no launcher, whatever else it holds: the running launcher is
    // not even looked at.
    fs::remove(runningLauncher_);
    ReleaseManifest schemaOne = served;
    schemaOne.schemaVersion = 1;
    EXPECT_FALSE(selfUpdate(schemaOne));

    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(launcherTreeOf(paths_), before);
}

// --- staging a new launcher ----------------------------------------------------------------------

TEST_F(SelfUpdateTest, NewLauncherIsStagedCheckedAndStartedFromItsStagingFolder) {
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-older" / "RARIzovezur.exe", "older");
    writeText(paths_.tmpDir / "launcher-self-update-old" / "x.bin", "old");
    writeText(staging() / "leftover.txt", "from an earlier attempt of the same release");
    const std::vector<ZipFixtureEntry> entries = {
        {"RARIzovezur.exe", packagedLauncher, testing::ZipMethod::deflated},
        {"cacert.pem", caBundle},
        {"readme.txt", "read me"},
    };
    const ReleaseManifest manifest = servePackage(entries);

    ASSERT_TRUE(selfUpdate(manifest));

    // The staged copy has its slot cleared, which makes it exactly the launcher the manifest names.
    const std::string stagedLauncher = launcherImage(newLauncherCode);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].executable, staging() / "RARIzovezur.exe");
    EXPECT_EQ(starts_[0].arguments, forwarded_);
    EXPECT_EQ(starts_[0].workingDirectory, staging());
    EXPECT_EQ(starts_[0].executableContent, stagedLauncher);
    EXPECT_EQ(sha256FileHex(starts_[0].executable), manifest.launcherExecutableSha256Hex);

    const std::map<std::string, std::string> expected = {
        {"RARIzovezur.exe", stagedLauncher},
        {"cacert.pem", caBundle},
        {"launcher-bootstrap.zip", testing::zipArchiveBytes(entries)},
        {"bootstrap/", ""},
        {"bootstrap/RARIzovezur.exe", packagedLauncher},
        {"bootstrap/cacert.pem", caBundle},
        {"bootstrap/readme.txt", "read me"},
    };
    EXPECT_EQ(treeOf(staging()), expected);
    // Earlier attempts are gone; only the current staging folder is left.
    EXPECT_FALSE(fs::exists(paths_.launcherUpdatesDir / "launcher-self-update-older"));
    EXPECT_FALSE(fs::exists(paths_.tmpDir / "launcher-self-update-old"));

    EXPECT_EQ(loggedMessages(log_, "WARN"),
              std::vector<std::string>{"launcher bootstrap Authenticode check is temporarily disabled"});
    EXPECT_EQ(loggedMessages(log_, "INFO"),
              std::vector<std::string>{"launcher self-update staged and restarted from bootstrap package"});
}

TEST_F(SelfUpdateTest, LauncherInASubfolderAndNoCaBundleStillCompletes) {
    const ReleaseManifest manifest =
        servePackage({{"tools/RARIzovezur.exe", packagedLauncher}, {"tools/readme.txt", "read me"}});

    ASSERT_TRUE(selfUpdate(manifest));

    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].executable, staging() / "RARIzovezur.exe");
    EXPECT_EQ(readText(staging() / "RARIzovezur.exe"), launcherImage(newLauncherCode));
    EXPECT_FALSE(fs::exists(staging() / "cacert.pem"));
}

// --- refusals ------------------------------------------------------------------------------------

TEST_F(SelfUpdateTest, PackageThatIsNotTheManifestsStartsNothing) {
    struct Case {
        const char* name;
        std::vector<ZipFixtureEntry> entries;
        std::function<void(ReleaseManifest&)> change;
        std::string message; // empty: the transfer's own message
    };
    const std::vector<Case> cases = {
        {"launcher hash differs",
         {{"RARIzovezur.exe", launcherImage("tampered code")}, {"cacert.pem", caBundle}},
         [](ReleaseManifest&) {},
         "launcher executable hash does not match manifest"},
        // The packaged file is checked by its plain hash: one that still names a partner in its
        // slot is not the file the manifest describes.
        {"launcher packed with a binding",
         {{"RARIzovezur.exe", launcherImage(newLauncherCode, "brenmor")}, {"cacert.pem", caBundle}},
         [](ReleaseManifest&) {},
         "launcher executable hash does not match manifest"},
        {"two launchers",
         {{"a/RARIzovezur.exe", packagedLauncher}, {"b/rarizovezur.EXE", packagedLauncher}},
         [](ReleaseManifest&) {},
         "multiple 'RARIzovezur.exe' files were found in launcher bootstrap archive"},
        {"no launcher",
         {{"cacert.pem", caBundle}, {"tools/RARIzovezur.txt", "not it"}},
         [](ReleaseManifest&) {},
         "launcher bootstrap archive does not contain 'RARIzovezur.exe'"},
        {"package hash differs",
         {{"RARIzovezur.exe", packagedLauncher}},
         [](ReleaseManifest& m) { m.launcherBootstrapSha256Hex = sha256Hex("another package"); },
         ""},
        {"package size differs",
         {{"RARIzovezur.exe", packagedLauncher}},
         [](ReleaseManifest& m) { m.launcherBootstrapSizeBytes += 1; },
         ""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& item = cases[index];
        SCOPED_TRACE(item.name);
        ReleaseManifest manifest = servePackage(item.entries, "case-" + std::to_string(index));
        item.change(manifest);
        const std::string message = failureOf(manifest);
        if (!item.message.empty()) {
            EXPECT_EQ(message, item.message);
        } else {
            EXPECT_FALSE(message.empty());
        }
        // Nothing was taken out of the package; the folder stays for the next cleanup.
        EXPECT_FALSE(fs::exists(staging() / "RARIzovezur.exe"));
        EXPECT_FALSE(fs::exists(staging() / "cacert.pem"));
        EXPECT_TRUE(fs::is_directory(staging() / "bootstrap"));
    }
    EXPECT_TRUE(starts_.empty());
    EXPECT_TRUE(loggedMessages(log_, "INFO").empty());
}

TEST_F(SelfUpdateTest, LauncherThatCannotBeStartedIsAnError) {
    const ReleaseManifest manifest = servePackage({{"RARIzovezur.exe", packagedLauncher}});
    EXPECT_THROW(
        {
            try {
                selfUpdate(manifest, false);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "could not launch staged self-update launcher");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_TRUE(loggedMessages(log_, "INFO").empty());
}

TEST_F(SelfUpdateTest, CancelStopsAtTheNextCheckpoint) {
    const ReleaseManifest manifest = servePackage({{"RARIzovezur.exe", packagedLauncher}});

    progress_.cancelWhen = [](const RecordingProgress&) { return true; };
    EXPECT_THROW(selfUpdate(manifest), LauncherCancelled);
    EXPECT_FALSE(fs::exists(staging()));

    // Raised while the package is unpacked: the launcher is never copied out or started.
    const fs::path unpacked = staging() / "bootstrap" / "RARIzovezur.exe";
    progress_.cancelled = false;
    progress_.cancelWhen = [&unpacked](const RecordingProgress&) { return fs::exists(unpacked); };
    EXPECT_THROW(selfUpdate(manifest), LauncherCancelled);
    EXPECT_TRUE(fs::exists(unpacked));
    EXPECT_FALSE(fs::exists(staging() / "RARIzovezur.exe"));
    EXPECT_TRUE(starts_.empty());
}

TEST_F(SelfUpdateTest, APackageCutShortIsFinishedByTheNextSelfUpdate) {
    const ReleaseManifest manifest = servePackage({{"RARIzovezur.exe", packagedLauncher}});
    const std::string served = "/" + serverFolder_ + "/package/launcher-bootstrap.zip";
    const std::uint64_t half = manifest.launcherBootstrapSizeBytes / 2;
    server_.setFaults(nlohmann::json::array({{{"path", served}, {"cutAtOffset", half}}}));
    const std::size_t mark = server_.loggedRequestCount();

    // The player closes the window while the launcher waits to try again.
    const fs::path package = staging() / "launcher-bootstrap.zip";
    progress_.cancelWhen = [&](const RecordingProgress&) {
        std::error_code ignored;
        return fs::file_size(package, ignored) == half;
    };
    EXPECT_THROW(selfUpdate(manifest), LauncherCancelled);
    server_.clearFaults();
    ASSERT_EQ(fs::file_size(package), half);

    progress_.cancelled = false;
    progress_.cancelWhen = nullptr;
    ASSERT_TRUE(selfUpdate(manifest));
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_FALSE(fs::exists(staging() / "launcher-bootstrap.zip.partial.json"));
    const std::vector<nlohmann::json> sent =
        server_.loggedRequestsAfter(mark, 2, [&](std::string_view path) { return path == served; });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["status"], 206);
    EXPECT_EQ(sent[1]["range"], "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(sent[0]["bytes"].get<std::uint64_t>() + sent[1]["bytes"].get<std::uint64_t>(),
              manifest.launcherBootstrapSizeBytes);
    server_.clearFaults();
}

TEST_F(SelfUpdateTest, ReleaseIdThatIsNotAPlainFolderNameIsRefusedBeforeAnythingIsTouched) {
    // What a removal of launcherUpdatesDir / "launcher-self-update-x/../../.." would reach.
    writeText(paths_.root / "victim" / "keep.txt", "keep");
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-older" / "RARIzovezur.exe", "older");
    const ReleaseManifest served = servePackage({{"RARIzovezur.exe", packagedLauncher}});
    const std::map<std::string, std::string> before = launcherTreeOf(paths_);
    const std::vector<std::string> hostileIds = {
        "x/../../victim", "x\\..\\..\\victim", "..",        ".",           "",   "a:b",
        "C:\\x",          "trailing.",         "trailing ", "line\nbreak", "a*b"};
    for (const std::string& hostile : hostileIds) {
        SCOPED_TRACE(hostile);
        const std::string message = "release id is not a valid folder name: '" + hostile + "'";
        ReleaseManifest manifest = served;
        manifest.releaseId = hostile;
        EXPECT_EQ(failureOf(manifest), message);
        try {
            prepareSelfUpdateStaging(paths_, hostile);
            ADD_FAILURE() << "prepared a staging folder";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(launcherTreeOf(paths_), before);
}

// --- staging folders -----------------------------------------------------------------------------

TEST_F(SelfUpdateTest, PreparedStagingIsFreshAndEmpty) {
    writeText(staging() / "RARIzovezur.exe", "older attempt");
    writeText(staging() / "bootstrap" / "deep" / "file.bin", "older attempt");
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-other" / "keep.txt", "other release");

    EXPECT_EQ(prepareSelfUpdateStaging(paths_, releaseId), staging());
    EXPECT_TRUE(fs::is_directory(staging()));
    EXPECT_TRUE(fs::is_empty(staging()));
    EXPECT_EQ(readText(paths_.launcherUpdatesDir / "launcher-self-update-other" / "keep.txt"),
              "other release");

    // Below a launcherUpdatesDir that does not exist yet, the folders are made.
    fs::remove_all(paths_.launcherUpdatesDir);
    EXPECT_EQ(prepareSelfUpdateStaging(paths_, releaseId), staging());
    EXPECT_TRUE(fs::is_directory(staging()));
}

TEST_F(SelfUpdateTest, PreparedStagingKeepsOnlyAPackageStillBeingDownloaded) {
    const fs::path package = staging() / "launcher-bootstrap.zip";
    const fs::path record = staging() / "launcher-bootstrap.zip.partial.json";
    writeText(package, "first half");
    writeText(record, "{}");
    writeText(staging() / "bootstrap" / "RARIzovezur.exe", "older attempt");

    EXPECT_EQ(prepareSelfUpdateStaging(paths_, releaseId), staging());
    EXPECT_EQ(readText(package), "first half");
    EXPECT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(staging() / "bootstrap"));

    // A package without its record was complete (or is of no known download): it goes.
    fs::remove(record);
    EXPECT_EQ(prepareSelfUpdateStaging(paths_, releaseId), staging());
    EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(SelfUpdateTest, CleanupRemovesOnlyStagingFoldersOfTheTwoPlaces) {
    const fs::path keep = paths_.launcherUpdatesDir / "launcher-self-update-current";
    writeText(keep / "RARIzovezur.exe", "current");
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-older" / "bootstrap" / "x.bin", "older");
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-" / "x.bin", "bare prefix");
    writeText(paths_.launcherUpdatesDir / "launcher-self-update-file", "a file, not a folder");
    writeText(paths_.launcherUpdatesDir / "Launcher-Self-Update-x" / "x.bin", "other letter case");
    writeText(paths_.launcherUpdatesDir / "pending" / "launcher-self-update-deep" / "x.bin", "not top level");
    writeText(paths_.tmpDir / "launcher-self-update-old" / "x.bin", "old");
    writeText(paths_.tmpDir / "work.tmp", "tmp");
    writeText(paths_.downloadsDir / "launcher-self-update-elsewhere" / "x.bin", "not one of the two places");

    cleanStaleSelfUpdateStaging(paths_, log_, keep);

    const std::map<std::string, std::string> updates = {
        {"launcher-self-update-current/", ""},
        {"launcher-self-update-current/RARIzovezur.exe", "current"},
        {"launcher-self-update-file", "a file, not a folder"},
        {"Launcher-Self-Update-x/", ""},
        {"Launcher-Self-Update-x/x.bin", "other letter case"},
        {"pending/", ""},
        {"pending/launcher-self-update-deep/", ""},
        {"pending/launcher-self-update-deep/x.bin", "not top level"},
    };
    EXPECT_EQ(treeOf(paths_.launcherUpdatesDir), updates);
    EXPECT_EQ(treeOf(paths_.tmpDir), (std::map<std::string, std::string>{{"work.tmp", "tmp"}}));
    EXPECT_TRUE(fs::exists(paths_.downloadsDir / "launcher-self-update-elsewhere" / "x.bin"));

    // Without anything to keep the current folder goes too; a place that does not exist is skipped.
    fs::remove_all(paths_.tmpDir);
    cleanStaleSelfUpdateStaging(paths_, log_);
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_TRUE(loggedMessages(log_, "WARN").empty());
}

#ifdef _WIN32
TEST_F(SelfUpdateTest, CleanupLogsAFolderItCannotRemoveAndGoesOn) {
    const fs::path busy = paths_.launcherUpdatesDir / "launcher-self-update-busy";
    writeText(busy / "RARIzovezur.exe", "running");
    writeText(paths_.tmpDir / "launcher-self-update-old" / "x.bin", "old");
    {
        // Held the way a running launcher holds its executable: it cannot be deleted.
        const UniqueHandle held(CreateFileW((busy / "RARIzovezur.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held) << GetLastError();
        cleanStaleSelfUpdateStaging(paths_, log_);
    }
    const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(
        warnings[0].starts_with("could not remove stale launcher self-update staging '" + utf8(busy) + "': "))
        << warnings[0];
    EXPECT_FALSE(fs::exists(paths_.tmpDir / "launcher-self-update-old"));
}
#endif

// --- finding files in a package ------------------------------------------------------------------

TEST_F(SelfUpdateTest, BootstrapFileIsTheOneAtTheTopOrTheOnlyOneBelow) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string found; // empty: refused with `message`
        std::string message;
    };
    const std::string multiple = "multiple 'RARIzovezur.exe' files were found in launcher bootstrap archive";
    const std::string missing = "launcher bootstrap archive does not contain 'RARIzovezur.exe'";
    const std::vector<Case> cases = {
        {"at the top", {"RARIzovezur.exe", "readme.txt"}, "RARIzovezur.exe", ""},
        {"in a subfolder", {"tools/RARIzovezur.exe"}, "tools/RARIzovezur.exe", ""},
        {"other letter case below", {"tools/deep/rarizovezur.EXE"}, "tools/deep/rarizovezur.EXE", ""},
        {"the top wins over copies below",
         {"RARIzovezur.exe", "a/RARIzovezur.exe", "b/RARIzovezur.exe"},
         "RARIzovezur.exe",
         ""},
        {"two below", {"a/RARIzovezur.exe", "b/c/RARIzovezur.exe"}, "", multiple},
        {"a folder of that name is not the file",
         {"RARIzovezur.exe/inner.bin", "tools/RARIzovezur.exe"},
         "tools/RARIzovezur.exe",
         ""},
        {"none", {"RARIzovezur.exe.bak", "tools/RARIzovezur"}, "", missing},
        {"empty package", {}, "", missing},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& item = cases[index];
        SCOPED_TRACE(item.name);
        const fs::path extracted = scratch_.path() / ("extracted-" + std::to_string(index));
        fs::create_directories(extracted);
        for (const std::string& file : item.files) {
            writeText(extracted / fs::path(file), file);
        }
        if (!item.found.empty()) {
            EXPECT_EQ(findBootstrapFile(extracted, "RARIzovezur.exe"), extracted / fs::path(item.found));
            continue;
        }
        try {
            findBootstrapFile(extracted, "RARIzovezur.exe");
            ADD_FAILURE() << "found a file";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), item.message);
        }
    }
}

// --- recognising a staged launcher ---------------------------------------------------------------

TEST_F(SelfUpdateTest, StagingPathsAreThoseBelowAStagingFolderOfTheTwoPlaces) {
    const fs::path& updates = paths_.launcherUpdatesDir;
    struct Case {
        fs::path path;
        bool staging;
    };
    const std::vector<Case> cases = {
        {updates / stagingName / "RARIzovezur.exe", true},
        {updates / stagingName, true},
        {paths_.tmpDir / "launcher-self-update-x" / "RARIzovezur.exe", true},
        {updates / "pending" / "launcher-self-update-x" / "bin" / "RARIzovezur.exe", true},
        {updates / "launcher-self-update-" / "RARIzovezur.exe", true},
        {paths_.root / "bin" / ".." / "launcher-updates" / stagingName / "RARIzovezur.exe", true},
        {updates, false},
        {updates / "RARIzovezur.exe", false},
        {updates / "pending" / "RARIzovezur.exe", false},
        {updates / "Launcher-Self-Update-x" / "RARIzovezur.exe", false},
        {updates / stagingName / ".." / "RARIzovezur.exe", false},
        {paths_.launcherExe, false},
        {paths_.launcherDir / "launcher-self-update-x" / "RARIzovezur.exe", false},
        {paths_.root / "launcher-self-update-x" / "RARIzovezur.exe", false},
        {paths_.root / "launcher-updates-old" / "launcher-self-update-x" / "RARIzovezur.exe", false},
        {paths_.downloadsDir / "launcher-self-update-x" / "RARIzovezur.exe", false},
        {scratch_.path() / "Downloads" / "launcher-self-update-x" / "RARIzovezur.exe", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(utf8(item.path));
        EXPECT_EQ(isSelfUpdateStagingPath(paths_, item.path), item.staging);
    }
}

#ifdef _WIN32
// The whole self-update with the launcher's own start: the demo client, packaged as the launcher,
// records the arguments and the working directory it really received.
TEST_F(SelfUpdateTest, StagedLauncherReallyStartsDetachedInItsStagingFolder) {
    testing::DemoClientEnvironment environment(scratch_.path() / L"Start \u00E9");
    const LauncherPaths& paths = environment.paths();
    ensureLauncherDirectories(paths);
    const std::string demoClient = readText(testing::builtDemoClient());
    ReleaseManifest manifest = servePackage({{"RARIzovezur.exe", demoClient}});
    manifest.launcherExecutableSha256Hex = sha256Hex(demoClient);
    const std::vector<std::wstring> arguments = {L"--demo-exit=0", L"with space", L"a\u00E7\u00E3o", L""};

    ASSERT_TRUE(runLauncherSelfUpdate(paths, manifest, runningLauncher_, arguments, log_, progress_,
                                      startStagedLauncher));

    const fs::path stagingFolder = paths.launcherUpdatesDir / stagingName;
    std::vector<nlohmann::json> records;
    const auto deadline = std::chrono::steady_clock::now() + testing::demoClientPatience;
    while (records.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        try {
            records = testing::demoClientStartRecords(paths.localAppData);
        } catch (const std::exception&) {
            // A line still being written: read again on the next round.
        }
    }
    ASSERT_EQ(records.size(), 1u);
    environment.endLater(records[0]["processId"].get<DWORD>(), stagingFolder / "RARIzovezur.exe");
    nlohmann::json expected = nlohmann::json::array();
    for (const std::wstring& argument : arguments) {
        expected.push_back(toUtf8(argument));
    }
    EXPECT_EQ(records[0]["arguments"], expected);
    EXPECT_TRUE(fs::equivalent(utf8Path(records[0]["workingDirectory"].get<std::string>()), stagingFolder));
    EXPECT_TRUE(fs::equivalent(utf8Path(records[0]["executablePath"].get<std::string>()),
                               stagingFolder / "RARIzovezur.exe"));
}
#endif

} // namespace
} // namespace vev::launcher
