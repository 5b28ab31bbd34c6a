#pragma once

// The update-and-start road as a player meets it: the real launcher at its canonical location
// below a fresh LOCALAPPDATA, the development update server on the port the development launcher
// is built for, a release of the demo client published with the vendor's release tool. The
// scenarios of the update, report and diagnostics tests share this fixture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/types.h>

#include "dev_server.h"
#include "wine_harness.h"

namespace vev::e2e {

using nlohmann::json;

class UpdateTest : public ::testing::Test {
protected:
    Scenario scenario;
    fs::path localAppData = scenario.directory() / "LocalAppData";
    fs::path appRoot = localAppData / "ridadeduz-udozizi" / "app";
    fs::path canonicalLauncher = appRoot / "launcher" / "RARIzovezur.exe";
    fs::path serverState = scenario.directory() / "server";
    fs::path serverRoot = serverState / "root";
    std::unique_ptr<tools::DevServer> server;

    void SetUp() override {
        fs::create_directories(canonicalLauncher.parent_path());
        fs::copy_file(launcherExecutable(), canonicalLauncher);
        fs::create_directories(serverRoot);
        clearDesktop();
    }

    // The prefix's own Desktop folder (not linked to a home folder, see wine-session.sh).
    static fs::path desktop() {
        for (const fs::directory_entry& user :
             fs::directory_iterator(fs::path(VEV_WINE_STATE_DIR) / "prefix" / "drive_c" / "users")) {
            if (user.path().filename() != "Public" && fs::is_directory(user.path() / "Desktop")) {
                return user.path() / "Desktop";
            }
        }
        ADD_FAILURE() << "no Desktop folder in the Wine prefix";
        return {};
    }

    static std::vector<std::string> shortcutsOnDesktop() {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(desktop())) {
            if (entry.path().extension() == ".lnk") {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static void clearDesktop() {
        for (const std::string& name : shortcutsOnDesktop()) {
            fs::remove(desktop() / name);
        }
    }

    ProcessResult releaseTool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {VEV_RELEASE_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProcess(argv);
    }

    void TearDown() override {
        if (server) {
            server->stop();
        }
        clearDesktop();
        // A client still up would hold files of the next scenario's cleanup; let it end.
        waitForClientExits(clientStarts().size());
    }

    // Publishes the demo client as releaseId with the vendor's release tool and the development key.
    void publish(const std::string& releaseId, int paddingMib = 0,
                 const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"bash",
                                         VEV_BUILD_DEMO_RELEASE,
                                         serverRoot.string(),
                                         "--release-id",
                                         releaseId,
                                         "--base-url",
                                         "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT),
                                         "--padding-mib",
                                         std::to_string(paddingMib)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const ProcessResult result = runProcess(
            argv, {{"VEV_WIN64_BUILD_DIR", VEV_WIN64_BUILD_DIR}, {"VEV_RELEASE_TOOL", VEV_RELEASE_TOOL}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    fs::path archivePath(const std::string& releaseId) const {
        return serverRoot / "duv-ozurevo" / "beta" / "releases" / (releaseId + ".zip");
    }

    void startServer() {
        tools::DevServerOptions options;
        options.root = serverRoot;
        options.port = VEV_DEV_SERVER_PORT;
        options.inbox = serverState / "inbox";
        options.log = serverState / "requests.log";
        options.faults = serverState / "faults.json";
        server = std::make_unique<tools::DevServer>(options);
    }

    void stopServer() {
        server->stop();
        server.reset();
    }

    void setFaults(const json& faults) {
        std::ofstream(serverState / "faults.json", std::ios::binary) << json{{"faults", faults}}.dump();
    }

    ProcessResult launch(const std::vector<std::string>& arguments = {"--demo-stay-ms=3000"}) {
        return scenario.runLauncher(localAppData, arguments, canonicalLauncher);
    }

    std::vector<json> jsonLines(const fs::path& file) const {
        std::vector<json> lines;
        for (const std::string& line : readLines(file)) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    std::vector<json> requests() const { return jsonLines(serverState / "requests.log"); }

    std::size_t archiveRequests(const std::string& releaseId) const {
        std::size_t count = 0;
        for (const json& request : requests()) {
            count += request.value("path", "") == "/duv-ozurevo/beta/releases/" + releaseId + ".zip";
        }
        return count;
    }

    std::vector<json> clientStarts() const { return jsonLines(appRoot / "logs" / "client-starts.jsonl"); }

    // The demo client leaves a line when it ends; its files are free once it has.
    void waitForClientExits(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (jsonLines(appRoot / "logs" / "client-exits.jsonl").size() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the demo client did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The line is written just before the process returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::vector<std::string> launcherLines() const {
        return allLines(readLauncherLog(appRoot / "logs" / "rar-izovezur.elog"));
    }

    // What the report endpoint received, in order (the server's inbox, see the development
    // server's --inbox).
    std::vector<json> receivedReports() const {
        std::vector<json> reports;
        for (int n = 1; fs::exists(serverState / "inbox" / ("report-" + std::to_string(n) + ".json")); ++n) {
            reports.push_back(
                json::parse(readFile(serverState / "inbox" / ("report-" + std::to_string(n) + ".json"))));
        }
        return reports;
    }

    // One log upload as received: its parts in the order sent, each with its stored content.
    struct ReceivedUpload {
        json parts;
        fs::path folder;
        const json& part(const std::string& name) const {
            for (const json& candidate : parts) {
                if (candidate.at("name") == name) {
                    return candidate;
                }
            }
            throw std::runtime_error("the upload has no part " + name + ": " + parts.dump());
        }
        std::string content(const std::string& name) const {
            return readFile(folder / part(name).at("file").get<std::string>());
        }
        std::vector<std::string> names() const {
            std::vector<std::string> result;
            for (const json& candidate : parts) {
                result.push_back(candidate.at("name"));
            }
            return result;
        }
    };

    std::vector<ReceivedUpload> receivedUploads() const {
        std::vector<ReceivedUpload> uploads;
        for (int n = 1;; ++n) {
            const fs::path folder = serverState / "inbox" / ("upload-" + std::to_string(n));
            if (!fs::exists(folder / "meta.json")) {
                return uploads;
            }
            uploads.push_back({json::parse(readFile(folder / "meta.json")).at("parts"), folder});
        }
    }

    // The pending launcher failure files waiting for a later start, by name.
    std::vector<fs::path> pendingFailures() const {
        std::vector<fs::path> files;
        const fs::path directory = appRoot / "logs" / "pending-launcher-failures";
        if (fs::is_directory(directory)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string installationId() const {
        std::string id = readFile(appRoot / "launcher-installation-id");
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) {
            id.pop_back();
        }
        return id;
    }

    // The client as installed: every file of the application folder outside the launcher's own
    // entries, by path, with its content; the same for a published client folder.
    static std::map<std::string, std::string> clientFiles(const fs::path& folder) {
        static const std::set<std::string> launcherOwn = {"launcher",
                                                          "launcher-updates",
                                                          "downloads",
                                                          "releases",
                                                          "tmp",
                                                          "logs",
                                                          "current.json",
                                                          "launcher-installation-id",
                                                          "accepted-manifest.json",
                                                          "installed-content.cidx",
                                                          "installed-files.tsv"};
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            const fs::path relative = entry.path().lexically_relative(folder);
            if (!launcherOwn.count(relative.begin()->string()) && entry.is_regular_file()) {
                files[relative.generic_string()] = readFile(entry.path());
            }
        }
        return files;
    }
    std::map<std::string, std::string> publishedClient(const std::string& releaseId) const {
        return clientFiles(serverState / ("client-" + releaseId));
    }

    static std::string nulSeparated(std::string text) {
        std::replace(text.begin(), text.end(), '\0', '\n');
        return text;
    }

    // Runs the installed launcher with a kill point of development builds set, waits until a
    // launcher of the run stops there, and kills that process (SIGKILL, as a crash or a power cut
    // would end it) by the PID of its Linux process. Returns once the run has ended.
    void launchAndKillAt(const std::string& point) {
        const fs::path marker = scenario.directory() / ("paused-at-" + point);
        fs::remove(marker);
        launchAndKillWhen([&marker] { return fs::exists(marker); },
                          {{"VEV_TEST_PAUSE_AT", point}, {"VEV_TEST_PAUSE_MARKER", windowsPath(marker)}},
                          "VEV_TEST_PAUSE_MARKER", point);
    }

    // The same for a launcher that runs on while `ready` is watched: killed the moment it holds.
    // `tag` names the entry of `runEnvironment` by which the run's processes are told from others.
    void launchAndKillWhen(const std::function<bool()>& ready,
                           const std::map<std::string, std::string>& runEnvironment, const std::string& tag,
                           const std::string& point) {
        const std::string markerEntry = tag + "=" + runEnvironment.at(tag);
        std::atomic<bool> ended{false};
        std::thread run([&] {
            scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, canonicalLauncher, runEnvironment);
            ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool reached = false;
        while (!(reached = ready()) && !ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<pid_t> paused;
        if (reached) {
            // Only the launcher this run started: a Windows process's Linux environment carries
            // the variables it was started with, this scenario's marker among them. (Failing that,
            // the launcher process of this Wine prefix: the scenarios take turns.)
            const std::string prefixEntry =
                "WINEPREFIX=" + (fs::path(VEV_WINE_STATE_DIR) / "prefix").string();
            std::vector<pid_t> ofPrefix;
            for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) {
                    continue;
                }
                const std::string environment =
                    "\n" + nulSeparated(readFile(entry.path() / "environ")) + "\n";
                // The launcher itself, not the helper that started it with its path as an argument.
                const std::string commandLine = readFile(entry.path() / "cmdline");
                if (commandLine.substr(0, commandLine.find('\0')).find("RARIzovezur.exe") ==
                    std::string::npos) {
                    continue;
                }
                const auto pid = static_cast<pid_t>(std::stol(name));
                if (environment.find("\n" + markerEntry + "\n") != std::string::npos) {
                    paused.push_back(pid);
                } else if (environment.find("\n" + prefixEntry + "\n") != std::string::npos) {
                    ofPrefix.push_back(pid);
                }
            }
            if (paused.empty()) {
                paused = ofPrefix;
            }
        }
        std::string killed;
        for (const pid_t pid : paused) {
            killed += std::to_string(pid) + ": " +
                      nulSeparated(readFile(fs::path("/proc") / std::to_string(pid) / "cmdline")) + "\n";
            ::kill(pid, SIGKILL);
        }
        run.join();
        ASSERT_TRUE(reached) << "no launcher reached " << point;
        ASSERT_FALSE(paused.empty()) << "no process of the paused launcher was found";
        std::cout << "killed at " << point << ":\n" << killed;
    }

    std::string currentReleaseId() const {
        return json::parse(readFile(appRoot / "current.json")).at("releaseId").get<std::string>();
    }
};

inline bool hasLineContaining(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

} // namespace vev::e2e
