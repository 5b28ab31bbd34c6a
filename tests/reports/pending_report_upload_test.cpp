// What both queues of pending reports (the launcher failures and the client's crash descriptions)
// throw away, and with which line: a file that can never be sent goes at once, so that it does
// not hold one of the three places of each start for two weeks while newer reports wait behind it.
// And what they keep: a file whose report may still arrive at a later start, under the same
// identifier.

#include "reports/pending_report_upload.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_paths.h"
#include "report_test_support.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_launcher_failures.h"
#include "reports/report_submission.h"
#include "sha256_hex.h"
#include "source_binding.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>

#include "win32_handles.h"
#endif

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::faultOn;
using testing::utf8;
using testing::writeText;

using UploadOne = bool (*)(const LauncherPaths&, const std::optional<SourceBinding>&, const fs::path&,
                           Logger&, const ReportSource&);

// One queue as a test meets it: its words in log lines are written out here, not taken from the
// code, so that a changed line shows.
struct PendingQueue {
    std::string name;    // "pending " + name + " report" in the lines about a file
    std::string subject; // subject + " upload ..." in the lines about a request
    std::string event;
    std::string otherEvent; // the other queue's
    fs::path LauncherPaths::*directory;
    UploadOne upload;
    json valid; // a document the queue sends
};

struct DiscardCase {
    std::string name;
    // The file's content in a queue; nullopt: a folder stands where the file should be.
    std::function<std::optional<std::string>(const PendingQueue&)> content;
    int status = 0;          // what the report endpoint answers; 0: the test server's own answer
    std::string_view reason; // "discarding " + reason + " pending ..."
};

class PendingReportUploadTest : public testing::ReportServerTest {
protected:
    PendingReportUploadTest() : ReportServerTest("pending-report-upload") {}

    void SetUp() override {
        ReportServerTest::SetUp();
        ensureLauncherDirectories(paths_);
    }

    ReportSource source() const {
        return testing::buildConfigReportSource(server_.httpUrl(testing::manifestPath), paths_.launcherExe);
    }

    std::vector<PendingQueue> queues() const {
        return {
            {"launcher failure", "pending launcher failure", "launcher_update_failed", "client_crash",
             &LauncherPaths::pendingLauncherFailuresDir,
             [](const LauncherPaths& paths, const std::optional<SourceBinding>& binding, const fs::path& file,
                Logger& log, const ReportSource& source) {
                 return uploadPendingLauncherFailure(paths, binding, file, log, source);
             },
             pendingLauncherFailureDocument(paths_, std::nullopt, "manifest request failed: HTTP 500", {},
                                            source(), "2026-03-04T05:06:07Z")},
            {"crash", "pending crash report", "client_crash", "launcher_update_failed",
             &LauncherPaths::pendingCrashReportsDir,
             [](const LauncherPaths& paths, const std::optional<SourceBinding>& binding, const fs::path& file,
                Logger& log, const ReportSource& source) {
                 return uploadPendingCrashReport(paths, binding, file, log, source);
             },
             json{{"event", "client_crash"}, {"exceptionName", "EXCEPTION_ACCESS_VIOLATION"}}},
        };
    }

    const SourceBinding binding_{"single_partner", "lumi-games"};
};

std::function<std::optional<std::string>(const PendingQueue&)> text(std::string content) {
    return [content = std::move(content)](const PendingQueue&) { return content; };
}

// The queue's event where the text says <event>, the other queue's where it says <other>.
std::function<std::optional<std::string>(const PendingQueue&)> withEvent(std::string content) {
    return [content = std::move(content)](const PendingQueue& queue) {
        std::string result = content;
        for (const auto& [mark, event] : {std::pair<std::string, std::string>{"<event>", queue.event},
                                          std::pair<std::string, std::string>{"<other>", queue.otherEvent}}) {
            for (std::size_t at = result.find(mark); at != std::string::npos; at = result.find(mark)) {
                result.replace(at, mark.size(), event);
            }
        }
        return result;
    };
}

std::optional<std::string> validDocument(const PendingQueue& queue) {
    return queue.valid.dump(2) + "\n";
}

TEST_F(PendingReportUploadTest, FilesThatCanNeverBeSentAreDiscardedWithAWarning) {
    const std::vector<DiscardCase> cases = {
        // Not a pending report of the queue, however it came to be.
        {"not JSON", text("this is not JSON"), 0, "invalid"},
        {"not JSON either", text("crash!"), 0, "invalid"},
        {"empty", text(""), 0, "invalid"},
        // The writer (the client above all) may still be at it.
        {"half written", withEvent(R"({"event": "<event>", "message": "cut)"), 0, "invalid"},
        {"an array", withEvent(R"([{"event": "<event>"}])"), 0, "invalid"},
        {"a string", withEvent(R"("<event>")"), 0, "invalid"},
        {"the other queue's event", withEvent(R"({"event": "<other>", "crashLogPath": "x"})"), 0, "invalid"},
        {"event as a number", text(R"({"event": 1})"), 0, "invalid"},
        {"no event", text(R"({"message": "RARIzovezur failed", "exceptionName": "E"})"), 0, "invalid"},
        {"deeply nested and cut", withEvent(R"({"event": "<event>", "x": )" + std::string(60000, '[')), 0,
         "invalid"},
        // A valid document that is longer than what is read: cut, it no longer parses.
        {"longer than what is read",
         [](const PendingQueue& queue) -> std::optional<std::string> {
             json oversized = queue.valid;
             oversized["padding"] = std::string(98304, 'p');
             return oversized.dump();
         },
         0, "invalid"},
        // The server's final word on the document.
        {"refused as a bad request", validDocument, 400, "refused"},
        {"refused as too large", validDocument, 413, "refused"},
        {"refused as of a type not taken", validDocument, 415, "refused"},
        {"refused as unprocessable", validDocument, 422, "refused"},
        // Something that cannot be read as a file at all.
        {"unreadable", [](const PendingQueue&) { return std::optional<std::string>(); }, 0, "unreadable"},
    };
    for (const PendingQueue& queue : queues()) {
        for (const DiscardCase& c : cases) {
            SCOPED_TRACE(queue.name + ": " + c.name);
            server_.setFaults(c.status == 0 ? json::array()
                                            : faultOn(reportEndpointPath, {{"status", c.status}}));
            const fs::path file = paths_.*queue.directory / "discarded.json";
            if (const std::optional<std::string> content = c.content(queue)) {
                writeText(file, *content);
            } else {
                fs::create_directories(file);
            }

            EXPECT_FALSE(queue.upload(paths_, binding_, file, log_, source()));

            EXPECT_FALSE(fs::exists(file));
            const std::vector<std::string> all = lines();
            ASSERT_FALSE(all.empty());
            const std::string line = "WARN discarding " + std::string(c.reason) + " pending " + queue.name +
                                     " report '" + utf8(file);
            if (c.reason == "unreadable") {
                EXPECT_TRUE(all.back().starts_with(line + "': could not ")) << all.back();
            } else {
                EXPECT_EQ(all.back(), line + "'");
            }
            if (c.reason == "refused") {
                ASSERT_GE(all.size(), 2u);
                EXPECT_EQ(all[all.size() - 2],
                          "WARN " + queue.subject + " upload returned HTTP " + std::to_string(c.status));
            }
        }
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(uploads().empty());
}

// Only 400, 413, 415 and 422 judge the document. Every other refusal may come from whatever stands
// between the player and the server (a captive portal's or a filtering proxy's 401, 403 or 407, a
// front server's 404 while the endpoint is being deployed) or asks to come back later; a 2xx that
// is neither empty nor a JSON object is such a page too. The file stays for a later start.
TEST_F(PendingReportUploadTest, EveryOtherAnswerKeepsTheFileForALaterStart) {
    struct Case {
        json fault;
        std::string line; // after subject + " upload returned HTTP "
    };
    const std::vector<Case> cases = {
        {{{"status", 401}}, "401"},
        {{{"status", 403}}, "403"},
        {{{"status", 404}}, "404"},
        {{{"status", 407}}, "407"},
        {{{"status", 408}}, "408"},
        {{{"status", 410}}, "410"},
        {{{"status", 425}}, "425"},
        {{{"status", 429}}, "429"},
        {{{"status", 500}}, "500"},
        {{{"status", 503}}, "503"},
        {{{"body", "<html><body>Sign in to the network</body></html>"}},
         "200 with an answer that is not a JSON object"},
        {{{"body", R"(["dev-report"])"}}, "200 with an answer that is not a JSON object"},
    };
    for (const PendingQueue& queue : queues()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(queue.name + ": " + c.fault.dump());
            server_.setFaults(faultOn(reportEndpointPath, c.fault));
            const fs::path file = paths_.*queue.directory / "kept.json";
            const std::string content = *validDocument(queue);
            writeText(file, content);

            EXPECT_FALSE(queue.upload(paths_, binding_, file, log_, source()));

            EXPECT_EQ(testing::readText(file), content);
            EXPECT_EQ(lines().back(), "WARN " + queue.subject + " upload returned HTTP " + c.line);
        }
    }
    EXPECT_TRUE(uploads().empty());
}

// Each file's report carries an identifier that stays the same from one start to the next: the
// file's own "clientReportId" (what the launcher writes now), or for a file written before reports
// were named, and for the client's crash descriptions, the SHA-256 of the file. A server that took
// the report but whose answer came too late for the launcher then keeps one copy.
TEST_F(PendingReportUploadTest, AReportSentTwiceIsKeptOnceByItsIdentifier) {
    ReportSource limited = source();
    limited.limits.documentRequest = std::chrono::milliseconds(1000);
    for (const PendingQueue& queue : queues()) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(queue.name + (named ? ", named" : ", unnamed"));
            json document = queue.valid;
            // Bytes and identifiers of this run only: the server of the Windows tier keeps its
            // inbox from one run to the next.
            document["sessionOpenId"] = newClientReportId();
            if (named) {
                document["clientReportId"] = newClientReportId();
            }
            const std::string content = document.dump(2) + "\n";
            const std::string expected =
                named ? document["clientReportId"].get<std::string>() : testing::sha256Hex(content);
            const fs::path file = paths_.*queue.directory / "twice.json";
            writeText(file, content);
            const std::uint64_t reportMark = server_.receivedReportCount();

            // Stored, but answered after the launcher has given up.
            server_.setFaults(faultOn(reportEndpointPath, {{"delayMs", 2500}, {"once", true}}));
            EXPECT_FALSE(queue.upload(paths_, binding_, file, log_, limited));
            EXPECT_EQ(testing::readText(file), content);
            EXPECT_EQ(lines().back(), "WARN " + queue.subject + " upload failed: timed out after 1 s");

            // The next start: the server knows the report and keeps no second copy.
            EXPECT_TRUE(queue.upload(paths_, binding_, file, log_, limited)) << allLines();
            EXPECT_FALSE(fs::exists(file));
            const std::vector<testing::ReceivedReport> received = server_.reportsAfter(reportMark);
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].document.at("clientReportId"), expected);
        }
    }
}

#ifdef _WIN32
// The client may still be writing its crash description, or a scanner holding a file, when the
// launcher lists it: a file another process holds without sharing it is kept for a later start.
TEST_F(PendingReportUploadTest, AFileAnotherProcessHoldsIsKeptForALaterStart) {
    for (const PendingQueue& queue : queues()) {
        SCOPED_TRACE(queue.name);
        const fs::path file = paths_.*queue.directory / "held.json";
        const std::string content = *validDocument(queue);
        writeText(file, content);
        const std::size_t reportsBefore = reports().size();
        {
            // Opened without any sharing, as a writer that wants the file to itself does.
            const UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held) << "CreateFileW failed with " << GetLastError();
            EXPECT_FALSE(queue.upload(paths_, binding_, file, log_, source()));
            const std::string line = lines().back();
            EXPECT_TRUE(line.starts_with("WARN " + queue.subject + " upload failed for '" + utf8(file) +
                                         "': could not open '"))
                << line;
        }
        EXPECT_EQ(testing::readText(file), content);
        EXPECT_EQ(reports().size(), reportsBefore);
        EXPECT_TRUE(queue.upload(paths_, binding_, file, log_, source())) << allLines();
        EXPECT_FALSE(fs::exists(file));
    }
}
#endif

} // namespace
} // namespace vev::launcher
