#pragma once

// The fixtures of the release installation's tests (release_installation_test.cpp and
// release_swap_test.cpp): a previous client installed beside the launcher's own files, and
// releases served by the development update server: natively in the test process, under Wine
// started by the ctest fixture beside the test program (update_test_server.h).

#include <algorithm>
#include <cerrno>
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
#include "update/files/file_copy.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/install/release_swap.h"
#include "update_test_server.h"
#include "zip_fixture.h"

#include "update/install/release_installation.h"

namespace vev::launcher::install_test {

namespace fs = std::filesystem;

using nlohmann::json;
using testing::loggedMessages;
using testing::readText;
using testing::RecordingProgress;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::sha256Hex;
using testing::ShownStage;
using testing::treeOf;
using testing::UpdateTestServer;
using testing::utf8;
using testing::writeText;
using testing::ZipFixtureEntry;

#ifdef _WIN32
// Opens a file or folder the way a running client may hold it: without FILE_SHARE_DELETE, so it
// cannot be removed, and optionally without FILE_SHARE_WRITE, so it cannot be overwritten.
inline UniqueHandle holdOpen(const fs::path& path, DWORD sharing) {
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(handle) << "CreateFileW failed with " << GetLastError();
    return handle;
}
#endif

// The stages after the download's last one ("Download complete"): those of the installation.
inline std::vector<ShownStage> stagesAfterDownload(const RecordingProgress& progress) {
    const std::vector<ShownStage>& stages = progress.stages;
    for (std::size_t index = stages.size(); index > 0; --index) {
        if (stages[index - 1].title == "Download complete") {
            return std::vector<ShownStage>(stages.begin() + static_cast<std::ptrdiff_t>(index), stages.end());
        }
    }
    return {};
}

inline const std::string previousClient = "MZ previous client";
inline const std::string newClient = "MZ new client";

// What releaseEntries() installs.
inline const std::map<std::string, std::string> newClientTree = {
    {"bin/", ""},
    {"bin/Client.exe", newClient},
    {"bin/engine.dll", "engine"},
    {"empty/", ""},
    {"packaged_assets/", ""},
    {"packaged_assets/maps/", ""},
    {"packaged_assets/maps/world.pak", "world"},
    {"packaged_assets/ui/", ""},
    {"packaged_assets/ui/strings.res", "strings"},
    {"readme.txt", "read me"}};

// A packaged client release as the vendor ships it.
inline std::vector<ZipFixtureEntry> releaseEntries() {
    return {
        {"bin/Client.exe", newClient},
        {"bin/engine.dll", "engine"},
        {"packaged_assets/maps/world.pak", "world"},
        {"packaged_assets/ui/strings.res", "strings", testing::ZipMethod::deflated},
        {"readme.txt", "read me"},
        {"empty/", ""},
    };
}

// Stops a swap at the n-th time it reaches a step, as a kill of the launcher would.
struct SwapStop {
    std::string step;
    int occurrence = 1;
    int seen = 0;
};
inline SwapStop swapStop;

// What the swap's observer does in a test: told every step, it stops the swap (or its undo) where
// it returns true.
inline std::function<bool(std::string_view)> observing;

inline bool observe(std::string_view step) {
    return observing && observing(step);
}

struct SwapObserverScope {
    explicit SwapObserverScope(std::function<bool(std::string_view)> observer) {
        observing = std::move(observer);
        setReleaseSwapObserver(observe);
    }
    explicit SwapObserverScope(SwapStop stop)
        : SwapObserverScope([](std::string_view step) {
              return step == swapStop.step && ++swapStop.seen == swapStop.occurrence;
          }) {
        swapStop = std::move(stop);
    }
    ~SwapObserverScope() {
        setReleaseSwapObserver(nullptr);
        observing = nullptr;
    }
    SwapObserverScope(const SwapObserverScope&) = delete;
    SwapObserverScope& operator=(const SwapObserverScope&) = delete;
};

// Stops the n-th step of any kind from now on (the steps of an undo, all of which count).
struct NthStep {
    std::size_t index;
    std::size_t seen = 0;
};

class ReleaseInstallationTest : public ::testing::Test {
protected:
    // A client installed earlier beside the launcher's own files and folders, all with content.
    void makePreviousInstallation() {
        writeText(paths_.runtimeDir / "bin" / "Client.exe", previousClient);
        writeText(paths_.runtimeDir / "packaged_assets" / "old.pak", "old pak");
        writeText(paths_.runtimeDir / "old-notes.txt", "not in the new release");
        writeText(paths_.runtimeDir / "old-folder" / "deep" / "file.bin", "old");
        writeText(paths_.launcherExe, "MZ launcher");
        writeText(paths_.launcherUpdatesDir / "pending.zip", "pending launcher");
        writeText(paths_.tmpDir / "work.tmp", "tmp");
        writeText(paths_.logsDir / "pending-crash-reports" / "report.json", "{}");
        writeText(paths_.currentState, R"({"releaseId":"previous"})");
        writeText(installationIdFile(), "b0e1c2d3");
        writeText(paths_.runtimeDir / "accepted-manifest.json",
                  R"({"publishedAt":"x","releaseId":"previous"})");
        fs::create_directories(paths_.downloadsDir);
        fs::create_directories(paths_.releasesDir);
    }

    // The launcher's own entries as makePreviousInstallation made them (the log file aside,
    // which the Logger writes on).
    std::map<std::string, std::string> launcherOwnTree() {
        std::map<std::string, std::string> tree = treeOf(paths_.runtimeDir);
        std::erase_if(tree, [](const auto& item) {
            return !(item.first.starts_with("launcher/") || item.first.starts_with("launcher-updates/") ||
                     item.first.starts_with("tmp/") || item.first.starts_with("logs/pending-crash-reports") ||
                     item.first == "current.json" || item.first == "launcher-installation-id" ||
                     item.first == "accepted-manifest.json");
        });
        return tree;
    }

    // The application directory without what an installation may change whatever its outcome:
    // the log the Logger writes on, the download cache and the staging area.
    std::map<std::string, std::string> installedTree() {
        std::map<std::string, std::string> tree = treeOf(paths_.runtimeDir);
        std::erase_if(tree, [](const auto& item) {
            return item.first == "logs/rar-izovezur.elog" || item.first.starts_with("downloads/") ||
                   item.first.starts_with("releases/");
        });
        return tree;
    }

    // Everything in the application directory goes but the log the Logger writes on.
    void resetApplicationDirectory() {
        for (const fs::path& entry : topLevelEntries(paths_.runtimeDir)) {
            if (entry.filename() != "logs") {
                fs::remove_all(entry);
            }
        }
    }

    // The application directory without the launcher's own entries: the client alone. Those are
    // never read (the swap's lock file, held without sharing during a swap, among them).
    std::map<std::string, std::string> clientTree() {
        std::map<std::string, std::string> tree;
        for (const fs::path& entry : topLevelEntries(paths_.runtimeDir)) {
            const std::string name = utf8(entry.filename());
            if (isReservedRuntimePath(paths_, entry) || name == "launcher-installation-id" ||
                name == "accepted-manifest.json") {
                continue;
            }
            if (!fs::is_directory(entry)) {
                tree[name] = readText(entry);
                continue;
            }
            tree[name + "/"] = "";
            for (const auto& [below, content] : treeOf(entry)) {
                tree[name + "/" + below] = content;
            }
        }
        return tree;
    }

    fs::path installationIdFile() const { return paths_.runtimeDir / "launcher-installation-id"; }
    fs::path stagingOf(const std::string& releaseId) const { return paths_.releasesDir / releaseId; }
    fs::path archiveOf(const std::string& releaseId) const {
        return paths_.downloadsDir / (releaseId + ".zip");
    }

    ScratchDirectory scratch_{"release-installation"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
};

// The whole installation, with the archive served by the test server.
class InstallReleaseTest : public ReleaseInstallationTest {
protected:
    void SetUp() override {
        server_.clearFaults();
        requestMark_ = server_.loggedRequestCount();
        folder_ = std::string("release-installation/") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(server_.root() / fs::path(folder_), ignored);
    }

    // Serves the archive of `entries` for this test and returns an accepted manifest naming it.
    ReleaseManifest serveRelease(const std::string& releaseId, const std::vector<ZipFixtureEntry>& entries) {
        return serveArchive(releaseId, testing::zipArchiveBytes(entries));
    }
    ReleaseManifest serveArchive(const std::string& releaseId, const std::string& archiveBytes) {
        const std::string served = folder_ + "/" + releaseId + ".zip";
        server_.writeFile(served, archiveBytes);
        ReleaseManifest manifest;
        manifest.channel = "beta";
        manifest.releaseId = releaseId;
        manifest.version = "2.0.0";
        manifest.publishedAt = "2026-03-04T05:06:07Z";
        manifest.zipUrl = server_.httpUrl("/" + served);
        manifest.zipSha256Hex = sha256Hex(archiveBytes);
        manifest.zipSizeBytes = archiveBytes.size();
        manifest.entryExecutable = "bin/Client.exe";
        manifest.entryExecutableSha256Hex = sha256Hex(newClient);
        return manifest;
    }

    // Whether the installation went through the download stage (a kept archive does not).
    bool downloadShown() const {
        return std::any_of(progress_.stages.begin(), progress_.stages.end(),
                           [](const ShownStage& stage) { return stage.title == "Downloading update"; });
    }

    // The archive requests made by this test, once there are `count`. Only this test's folder
    // counts: an answer an earlier test abandoned can be logged late, after this test's mark.
    std::vector<std::string> archiveRequests(std::size_t count) const {
        const std::string own = "/" + folder_ + "/";
        std::vector<std::string> requests;
        for (const json& line : server_.loggedRequestsAfter(
                 requestMark_, count, [&own](std::string_view path) { return path.starts_with(own); })) {
            requests.push_back(line["method"].get<std::string>() + " " + line["path"].get<std::string>() +
                               " " + std::to_string(line["status"].get<int>()));
        }
        return requests;
    }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    std::string folder_;
    std::size_t requestMark_ = 0;
};

} // namespace vev::launcher::install_test
