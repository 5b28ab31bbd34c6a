#pragma once

// What the report tests share: a launcher tree of their own with its Logger, the development
// server's report and log endpoints (update_test_server.h) as a test meets them, and the log
// lines a test reads back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "reports/report_submission.h"
#include "scratch_directory.h"
#include "update_test_server.h"

namespace vev::launcher::testing {

// The manifest the tests name on the development server: reports go to its origin.
inline constexpr std::string_view manifestPath = "/duv-ozurevo/beta/manifest.json";

// The server's faults as setFaults takes them: the one fault, on `path`.
inline nlohmann::json faultOn(std::string_view path, nlohmann::json fault) {
    fault["path"] = path;
    return nlohmann::json::array({fault});
}

// The entries of a folder, by name.
inline std::vector<std::filesystem::path> sortedEntriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A source as this build describes itself, with `launcherExe` as the running launcher's file.
inline ReportSource buildConfigReportSource(std::string manifestUrl, std::filesystem::path launcherExe) {
    ReportSource result;
    result.manifestUrl = std::move(manifestUrl);
    result.channel = std::string(BuildConfig::channel);
    result.build = std::string(BuildConfig::build);
    result.releaseId = std::string(BuildConfig::releaseId);
    result.launcherExecutable = [exe = std::move(launcherExe)] { return exe; };
    return result;
}

// A launcher tree below a fresh scratch folder, the Logger of its log file, and the server's
// report and log inboxes as they stood when the test began. The server is shared by every test
// of the program, so a test reads only what came in after its own marks.
class ReportServerTest : public ::testing::Test {
protected:
    explicit ReportServerTest(const std::string& scratchName) : scratch_(scratchName) {}

    void SetUp() override {
        server_.clearFaults();
        reportMark_ = server_.receivedReportCount();
        uploadMark_ = server_.receivedUploadCount();
    }
    // A fault left behind would meet the next test's requests.
    void TearDown() override { server_.clearFaults(); }

    // What the report and log endpoints received since SetUp.
    std::vector<ReceivedReport> reports() const { return server_.reportsAfter(reportMark_); }
    std::vector<ReceivedUpload> uploads() const { return server_.uploadsAfter(uploadMark_); }

    std::vector<std::string> warned() const { return loggedMessages(log_, "WARN"); }

    // The log's lines as "LEVEL message", without their time stamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        const std::string excerpt = log_.sessionExcerpt();
        const std::regex line(R"(\S+Z \[(INFO|WARN|ERROR)\] (.*))");
        std::size_t begin = 0;
        while (begin < excerpt.size()) {
            std::size_t end = excerpt.find('\n', begin);
            if (end == std::string::npos) {
                end = excerpt.size();
            }
            std::smatch match;
            const std::string text = excerpt.substr(begin, end - begin);
            if (std::regex_match(text, match, line)) {
                result.push_back(match[1].str() + " " + match[2].str());
            }
            begin = end + 1;
        }
        return result;
    }
    bool logged(std::string_view expected) const { return loggedAfter(0, expected); }
    // The same among the lines after the first `skip` (what lines().size() was before a step).
    bool loggedAfter(std::size_t skip, std::string_view expected) const {
        const std::vector<std::string> all = lines();
        return std::find(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end(),
                         expected) != all.end();
    }
    // All of them, for a failure message.
    std::string allLines() const { return nlohmann::json(lines()).dump(1); }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    ScratchDirectory scratch_;
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};

private:
    std::uint64_t reportMark_ = 0;
    std::uint64_t uploadMark_ = 0;
};

} // namespace vev::launcher::testing
