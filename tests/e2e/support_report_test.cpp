// What support receives from a player's launcher: the report of a failure that ends a run, the
// pending report of one that could not be sent and its launcher log at the next start, the
// client's crash descriptions with their logs, and the report kept after an early failure. The
// development server's inbox holds each report and upload exactly as it arrived.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

class SupportReportTest : public UpdateTest {
protected:
    // A pending launcher failure left by an earlier start, `minutes` old.
    fs::path writePendingFailure(const std::string& name, const std::string& message, int minutes) const {
        const fs::path directory = logsDir() / "pending-launcher-failures";
        fs::create_directories(directory);
        const fs::path file = directory / name;
        std::ofstream(file, std::ios::binary)
            << json{{"event", "launcher_update_failed"}, {"message", message}}.dump(2);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
        return file;
    }

    // The path below the server's root is also the path in the manifest's address, which the first
    // test checks in the report's manifestUrl.
    fs::path manifestFile() const { return serverRoot / "duv-ozurevo" / "beta" / "manifest.json"; }

    // A correctly signed manifest of another channel: not this launcher's, and a sign of a
    // misconfigured or hostile server.
    void publishManifestOfAnotherChannel() const {
        // Needs a published manifest: a missing file reads as empty, and parsing that throws.
        json manifest = json::parse(readFile(manifestFile()));
        manifest["channel"] = "stable";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a launcher can fetch it.
        std::ofstream(manifestFile(), std::ios::binary | std::ios::trunc) << manifest.dump(2);
    }

    std::string bindingHash(const fs::path& executable) const {
        std::string hash = releaseTool({"binding", "hash", executable.string()}).output;
        // The tool ends its output with a line break, which would make the comparison with a bare
        // hash in a report fail.
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
            hash.pop_back();
        }
        return hash;
    }

    fs::path logsDir() const { return appRoot / "logs"; }
};

// The last component of a Windows path as the client wrote it.
std::string windowsFileName(const std::string& path) {
    // Accepts both separators, as "Z:\logs\a.log" and "Z:/logs/a.log" both give "a.log". Without a
    // separator, find_last_of gives npos, which wraps to 0 when 1 is added, and the whole text is
    // returned.
    return path.substr(path.find_last_of("\\/") + 1);
}

// A set lets a test compare all member names at once, whatever their order: a missing member fails
// the comparison as much as an unexpected one.
std::set<std::string> memberNames(const json& object) {
    std::set<std::string> names;
    for (const auto& member : object.items()) {
        names.insert(member.key());
    }
    return names;
}

TEST_F(SupportReportTest, AFailureThatEndsTheRunIsReportedAndKeptPendingWhenTheServerIsDown) {
    publish("r1");
    publishManifestOfAnotherChannel();
    startServer();

    const ProcessResult refused = launch();
    ASSERT_EQ(refused.exitCode, 1) << refused.output << scenario.messagesShown();
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u) << scenario.messagesShown();
    const json& report = reports[0];
    const std::string message =
        "no valid installed release is available and the launcher could not fetch a manifest (";
    // Every member support reads, and nothing else.
    EXPECT_EQ(memberNames(report),
              (std::set<std::string>{"build", "category", "channel", "clientReportId", "context",
                                     "installationId", "logExcerpt", "message", "partnerId", "reasonCode",
                                     "severity", "source", "target"}));
    EXPECT_EQ(report.at("source"), "launcher");
    EXPECT_EQ(report.at("target"), "client_support");
    EXPECT_EQ(report.at("reasonCode"), "asset_validation_failed");
    EXPECT_EQ(report.at("severity"), "error");
    EXPECT_EQ(report.at("channel"), "beta");
    EXPECT_EQ(report.at("message"),
              "RARIzovezur failed while updating: the update manifest failed validation and "
              "was blocked");
    EXPECT_EQ(report.at("partnerId"), "brenmor");
    EXPECT_EQ(report.at("installationId"), installationId());
    EXPECT_TRUE(std::regex_match(installationId(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << installationId();
    EXPECT_EQ(readFile(appRoot / "launcher-installation-id"), installationId() + "\n");
    const std::string excerpt = report.at("logExcerpt");
    EXPECT_NE(excerpt.find("[INFO] launcher start"), std::string::npos) << excerpt;
    EXPECT_NE(excerpt.find("[ERROR] " + message), std::string::npos) << excerpt;

    const json& context = report.at("context");
    EXPECT_EQ(memberNames(context),
              (std::set<std::string>{"diagnosticsSummary", "distributionMode", "event", "launcherHash",
                                     "lockedPartnerSlug", "manifestOrigin", "manifestUrl", "releaseId",
                                     "securityConfidence", "securitySignal", "securitySource", "stage",
                                     "supportLogAutoAttach", "supportLogFormat", "technicalMessage"}));
    EXPECT_EQ(context.at("event"), "launcher_update_failed");
    EXPECT_EQ(context.at("stage"), "manifest_fetch");
    EXPECT_EQ(context.at("securityConfidence"), "high");
    EXPECT_EQ(context.at("securitySignal"), "launcher_manifest_fetch");
    EXPECT_EQ(context.at("securitySource"), "launcher");
    EXPECT_EQ(context.at("manifestOrigin"), "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT));
    EXPECT_EQ(context.at("manifestUrl"),
              "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT) + "/duv-ozurevo/beta/manifest.json");
    EXPECT_EQ(context.at("supportLogAutoAttach"), "launcher_session_excerpt");
    EXPECT_EQ(context.at("supportLogFormat"), "plain_session_excerpt");
    EXPECT_EQ(context.at("distributionMode"), "single_partner");
    EXPECT_EQ(context.at("lockedPartnerSlug"), "brenmor");
    EXPECT_EQ(context.at("launcherHash"), bindingHash(canonicalLauncher));
    EXPECT_EQ(context.at("technicalMessage").get<std::string>().rfind(message, 0), 0u) << context.dump();
    // Compact and sorted, as support's tools read it.
    EXPECT_EQ(readFile(serverState / "inbox" / "report-1.json"), report.dump());

    std::string shown = scenario.messagesShown();
    EXPECT_NE(shown.find("Support report sent."), std::string::npos) << shown;
    EXPECT_TRUE(pendingFailures().empty());

    // The same failure with nobody to send it to: kept for the next start.
    stopServer();
    const std::string idBefore = installationId();
    fs::remove(scenario.directory() / "messages.txt");
    const ProcessResult unsent = launch();
    ASSERT_EQ(unsent.exitCode, 1) << unsent.output;
    shown = scenario.messagesShown();
    EXPECT_NE(shown.find("An automatic support report could not be sent."), std::string::npos) << shown;
    const std::vector<fs::path> pending = pendingFailures();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(std::regex_match(pending[0].filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-\d+-launcher-failure\.json)")))
        << pending[0];
    const std::string pendingText = readFile(pending[0]);
    EXPECT_EQ(pendingText.back(), '\n');
    const json kept = json::parse(pendingText);
    EXPECT_EQ(kept.at("event"), "launcher_update_failed");
    EXPECT_EQ(kept.at("schemaVersion"), 1);
    EXPECT_EQ(kept.at("stage"), "manifest_fetch");
    EXPECT_EQ(kept.at("reasonCode"), "platform_unavailable");
    EXPECT_EQ(kept.at("previousReportError").get<std::string>().rfind("report request failed: ", 0), 0u)
        << kept.dump();
    std::string logPath = windowsPath(logsDir() / "rar-izovezur.elog");
    std::replace(logPath.begin(), logPath.end(), '\\', '/');
    EXPECT_EQ(kept.at("launcherLogPath"), logPath);
    EXPECT_EQ(kept.at("lockedPartnerSlug"), "brenmor");

    // The next start with a server sends it as a failure of a previous session, with the log.
    publish("r1");
    startServer();
    const ProcessResult next = launch();
    ASSERT_EQ(next.exitCode, 0) << next.output << scenario.messagesShown();
    EXPECT_TRUE(pendingFailures().empty()) << "an accepted report is removed";
    const std::vector<json> after = receivedReports();
    ASSERT_EQ(after.size(), 2u);
    const json& previous = after[1];
    EXPECT_EQ(
        previous.at("message").get<std::string>().rfind("RARIzovezur failed in a previous session: ", 0), 0u)
        << previous.dump();
    EXPECT_EQ(previous.at("logExcerpt"), "");
    EXPECT_EQ(previous.at("partnerId"), "brenmor");
    EXPECT_EQ(previous.at("context").at("supportLogAutoAttach"), "scheduled");
    EXPECT_EQ(previous.at("context").at("supportLogFormat"), "encrypted");
    EXPECT_EQ(previous.at("context").at("launcherLogFile"), "rar-izovezur.elog");
    EXPECT_EQ(previous.at("context").at("previousReportError"), kept.at("previousReportError"));

    const std::vector<ReceivedUpload> uploads = receivedUploads();
    ASSERT_EQ(uploads.size(), 1u);
    const ReceivedUpload& upload = uploads[0];
    EXPECT_EQ(upload.names(), (std::vector<std::string>{"attachmentToken", "reportId", "installationId",
                                                        "partnerId", "logFormat", "log"}));
    EXPECT_EQ(upload.content("attachmentToken"), "dev-token-2");
    EXPECT_EQ(upload.content("reportId"), "dev-report-2");
    EXPECT_EQ(upload.content("logFormat"), "encrypted");
    EXPECT_EQ(upload.content("partnerId"), "brenmor");
    EXPECT_EQ(upload.part("log").at("filename"), "rar-izovezur.elog");
    EXPECT_EQ(upload.part("log").at("contentType"), "application/octet-stream");
    // The uploaded bytes are the encrypted log itself: the vendor's reader opens them.
    const fs::path uploadedLog = scenario.directory() / "uploaded.elog";
    fs::copy_file(upload.folder / upload.part("log").at("file").get<std::string>(), uploadedLog);
    const std::vector<std::string> uploadedLines = allLines(readLauncherLog(uploadedLog));
    EXPECT_TRUE(hasLineContaining(uploadedLines, "[ERROR] " + message)) << joined(uploadedLines);

    // One installation, one id: through reports, a failure kept pending and a client installation.
    EXPECT_EQ(installationId(), idBefore);
    EXPECT_EQ(upload.content("installationId"), idBefore);
    EXPECT_EQ(previous.at("installationId"), idBefore);
    EXPECT_EQ(currentReleaseId(), "r1");
}

// Five failures wait, aged one to five hours, and one start may send three. Their ages lie in the
// file times alone, apart from the message texts the test uses to tell them apart.
TEST_F(SupportReportTest, AtMostThreePendingReportsAreSentPerStartOldestFirst) {
    publish("r1");
    const fs::path directory = logsDir() / "pending-launcher-failures";
    fs::create_directories(directory);
    // Taken once, so that the ages differ by exact hours however long the loop takes.
    const auto now = fs::file_time_type::clock::now();
    // The names run against the ages: sorted by name, pending-1, the youngest, would come first.
    // The expected order 5, 4, 3 therefore cannot come from sorting names.
    for (int age = 5; age >= 1; --age) {
        const fs::path file = directory / ("pending-" + std::to_string(age) + ".json");
        std::ofstream(file, std::ios::binary) << json{
            {"event", "launcher_update_failed"},
            {"message", "failure " + std::to_string(age) +
                            " hours ago"}}.dump(2);
        // Set after the stream above has closed, because writing the content would put the current
        // time back.
        fs::last_write_time(file, now - std::chrono::hours(age));
    }
    startServer();
    ASSERT_EQ(launch().exitCode, 0);

    std::vector<std::string> messages;
    for (const json& report : receivedReports()) {
        messages.push_back(report.at("message"));
    }
    // The comparison is exact, so it also shows that this start added no report of its own.
    EXPECT_EQ(messages, (std::vector<std::string>{"failure 5 hours ago", "failure 4 hours ago",
                                                  "failure 3 hours ago"}));
    std::vector<std::string> left;
    for (const fs::path& file : pendingFailures()) {
        left.push_back(file.filename().string());
    }
    // The two youngest stay for a later start: 5 waiting less 3 sent leaves 2.
    EXPECT_EQ(left, (std::vector<std::string>{"pending-1.json", "pending-2.json"}));
    // The log gives the number chosen for this start, 3, and not the 5 files that were waiting.
    EXPECT_TRUE(hasLineContaining(launcherLines(), "[INFO] found 3 pending launcher failure report(s)"));
}

// The first start makes a real crash description; the test then adds a second one that points
// outside the logs folder. The next start must send both, but attach logs only to the real one.
TEST_F(SupportReportTest, TheClientsCrashIsSentWithItsLogsAndNothingOutsideTheLogsFolder) {
    publish("r1");
    startServer();
    ASSERT_EQ(launch({"--demo-crash"}).exitCode, 0);
    // The client may outlive the launcher's run, so the test waits for its end before it reads
    // what the crash left behind.
    waitForClientExits(1);

    // The crash ended the client during its observation: that is a launcher failure report.
    std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("context").at("stage"), "client_startup");
    // The text is cut after "pid=" because the process id changes from run to run.
    EXPECT_NE(reports[0]
                  .at("context")
                  .at("technicalMessage")
                  .get<std::string>()
                  .find("client exited during startup observation (release=r1, pid="),
              std::string::npos)
        << reports[0].dump();

    // The demo client left one description; a long crash log shows the excerpt's limit.
    std::vector<fs::path> descriptions;
    for (const fs::directory_entry& entry : fs::directory_iterator(logsDir() / "pending-crash-reports")) {
        descriptions.push_back(entry.path());
    }
    ASSERT_EQ(descriptions.size(), 1u);
    const json description = json::parse(readFile(descriptions[0]));
    // The description holds a Windows path. Only its last component is used, joined to the Linux
    // path of the logs folder, so the file can be opened here.
    const fs::path crashLog = logsDir() / windowsFileName(description.at("crashLogPath"));
    { std::ofstream(crashLog, std::ios::binary | std::ios::app) << std::string(100000, 'x'); }
    // Read after the 100000 added characters, which push the log well past 65536. The same content
    // then serves for the shortened excerpt and for the complete upload.
    const std::string crashLogContent = readFile(crashLog);

    // A hostile description: every log it names lies outside the logs folder.
    const fs::path secret = scenario.directory() / "secret.log";
    { std::ofstream(secret, std::ios::binary) << "not for support"; }
    std::ofstream(logsDir() / "pending-crash-reports" / "hostile.json", std::ios::binary) << json{
        {"event", "client_crash"},
        {"crashLogPath", windowsPath(secret)},
        {"sessionInfoLogPath", windowsPath(logsDir() / ".." / ".." / ".." / ".." / "secret.log")},
        {"exceptionName", "EXCEPTION_STACK_OVERFLOW"},
        {"unknownMember", "not forwarded"}}.dump();
    // One second later than the real description, so that it is sent second: crashes[0] is the
    // demo's crash and crashes[1] the added one.
    fs::last_write_time(logsDir() / "pending-crash-reports" / "hostile.json",
                        fs::last_write_time(descriptions[0]) + std::chrono::seconds(1));

    ASSERT_EQ(launch().exitCode, 0);
    reports = receivedReports();
    std::vector<json> crashes;
    std::vector<std::uint64_t> crashNumbers;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The inbox also holds the launcher's failure report from the first start; the source
        // member tells the crashes from it.
        if (reports[i].at("source") == "client") {
            crashes.push_back(reports[i]);
            // Tokens count from 1, indexes from 0: a crash at index 1 is report 2 and its uploads
            // carry "dev-token-2".
            crashNumbers.push_back(i + 1);
        }
    }
    ASSERT_EQ(crashes.size(), 2u);

    const json& crash = crashes[0];
    EXPECT_EQ(crash.at("target"), "client_support");
    EXPECT_EQ(crash.at("category"), "platform");
    EXPECT_EQ(crash.at("reasonCode"), "client_runtime_issue");
    EXPECT_EQ(crash.at("severity"), "critical");
    EXPECT_EQ(crash.at("message"),
              "RAZEvivov crashed: EXCEPTION_ACCESS_VIOLATION / 0xC0000005 / vuzazurav.exe / 0x1234");
    EXPECT_EQ(crash.at("channel"), "beta");
    EXPECT_EQ(crash.at("partnerId"), "brenmor");
    EXPECT_EQ(crash.at("installationId"), installationId());
    // The excerpt is the beginning of the crash log, cut at 65536 bytes; the padding at the end is
    // what gets lost.
    EXPECT_EQ(crash.at("logExcerpt"), crashLogContent.substr(0, 65536));
    const json& context = crash.at("context");
    EXPECT_EQ(context.at("event"), "client_crash");
    EXPECT_EQ(context.at("source"), "crash_handler");
    EXPECT_EQ(context.at("diagnosticsSummary"),
              "EXCEPTION_ACCESS_VIOLATION / 0xC0000005 / vuzazurav.exe / 0x1234");
    EXPECT_EQ(context.at("supportLogAutoAttach"), "scheduled");
    EXPECT_EQ(context.at("supportLogFormat"), "plain_crash_log");
    EXPECT_EQ(context.at("crashLogFile"), crashLog.filename().string());
    // The report names the logs by file name alone, without the player's folders.
    EXPECT_EQ(context.at("sessionLogFile"), windowsFileName(description.at("sessionInfoLogPath")));
    // A number in the description becomes text in the report.
    EXPECT_EQ(context.at("processId"), std::to_string(description.at("processId").get<std::int64_t>()));
    EXPECT_EQ(context.at("releaseId"), "r1");
    // This member appears only when a log was refused, as the second crash shows below.
    EXPECT_FALSE(context.contains("crashLogAttachment"));

    const json& hostile = crashes[1];
    // A description with just an exception name gives a message without the missing parts or their
    // separators.
    EXPECT_EQ(hostile.at("message"), "RAZEvivov crashed: EXCEPTION_STACK_OVERFLOW");
    EXPECT_EQ(hostile.at("logExcerpt"), "");
    EXPECT_EQ(hostile.at("context").at("supportLogAutoAttach"), "unavailable");
    EXPECT_EQ(hostile.at("context").at("crashLogAttachment"), "unavailable_or_rejected");
    EXPECT_FALSE(hostile.at("context").contains("crashLogFile"));
    // Members of a description are not copied blindly: one the launcher does not know must not
    // reach support.
    EXPECT_FALSE(hostile.at("context").contains("unknownMember"));

    // Uploads: the crash log and the session log of the demo's crash, as plain logs; nothing for
    // the hostile description.
    std::vector<ReceivedUpload> crashUploads;
    for (const ReceivedUpload& upload : receivedUploads()) {
        // Checked for all uploads, whatever report they belong to, so the outside file's text
        // cannot slip through under another token.
        EXPECT_EQ(upload.content("log").find("not for support"), std::string::npos);
        EXPECT_NE(upload.content("attachmentToken"), "dev-token-" + std::to_string(crashNumbers[1]));
        if (upload.content("attachmentToken") == "dev-token-" + std::to_string(crashNumbers[0])) {
            crashUploads.push_back(upload);
        }
    }
    ASSERT_EQ(crashUploads.size(), 2u);
    // A plain client log carries two parts more than the launcher's encrypted log in the first
    // test: releaseId and processType, after the log itself.
    EXPECT_EQ(crashUploads[0].names(),
              (std::vector<std::string>{"attachmentToken", "reportId", "installationId", "partnerId",
                                        "logFormat", "log", "releaseId", "processType"}));
    EXPECT_EQ(crashUploads[0].content("logFormat"), "plain");
    EXPECT_EQ(crashUploads[0].content("processType"), "client");
    EXPECT_EQ(crashUploads[0].content("releaseId"), "r1");
    EXPECT_EQ(crashUploads[0].part("log").at("contentType"), "text/plain");
    EXPECT_EQ(crashUploads[0].part("log").at("filename"), crashLog.filename().string());
    // The 65536 limit holds for the excerpt only; the upload must contain the whole log, padding
    // included.
    EXPECT_EQ(crashUploads[0].content("log"), crashLogContent);
    EXPECT_EQ(crashUploads[1].part("log").at("filename"), context.at("sessionLogFile"));

    // Both descriptions must be gone. The one whose logs were refused was still accepted as a
    // report, so it does not come back at the next start.
    EXPECT_TRUE(fs::is_empty(logsDir() / "pending-crash-reports")) << "accepted descriptions are removed";
    EXPECT_TRUE(fs::exists(crashLog)) << "the client's logs stay where it left them";
    EXPECT_TRUE(fs::exists(secret));
}

// Here the failure comes before the launcher has its folders, and no server is running, so the
// kept file is the only way support can learn of it.
TEST_F(SupportReportTest, AnEarlyFailureIsKeptAndSentAtTheNextGoodStart) {
    // A file where the download folder belongs: the launcher cannot set up its folders.
    fs::create_directories(appRoot);
    { std::ofstream(appRoot / "downloads", std::ios::binary) << "not a folder"; }
    const ProcessResult early = launch();
    ASSERT_EQ(early.exitCode, 1) << early.output;
    EXPECT_NE(scenario.messagesShown().find("The launcher failed before normal diagnostics completed."),
              std::string::npos)
        << scenario.messagesShown();
    const std::vector<fs::path> pending = pendingFailures();
    ASSERT_EQ(pending.size(), 1u);
    const json kept = json::parse(readFile(pending[0]));
    // A fixed text takes the place of a sending error and marks the failure as kept by the early
    // path; it must arrive unchanged in the report below.
    EXPECT_EQ(kept.at("previousReportError"), "early startup fallback");
    EXPECT_EQ(kept.at("technicalMessage")
                  .get<std::string>()
                  .rfind("launcher failed before normal diagnostics completed: ", 0),
              0u)
        << kept.dump();

    // The obstacle has to go first, or the next start would fail in the same way and send nothing.
    fs::remove(appRoot / "downloads");
    publish("r1");
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("context").at("previousReportError"), "early startup fallback");
    EXPECT_EQ(
        reports[0].at("message").get<std::string>().rfind("RARIzovezur failed in a previous session: ", 0),
        0u);
    EXPECT_TRUE(pendingFailures().empty());
}

// The server is away for three starts: two starts whose client ends during its observation
// (launcher failures) and one whose client crashes (its crash description, and the launcher's
// failure of that start). When the server is back, support receives every report once, each with
// its logs, and nothing is left waiting on the player's machine.
TEST_F(SupportReportTest, ReportsOfStartsWithoutAServerAllArriveOnceWhenItIsBack) {
    publish("r1");
    startServer();
    // A good start with the server installs the release, so the later starts have a client to run
    // while the server is away.
    ASSERT_EQ(launch().exitCode, 0);
    // The inbox must be empty at this point, because the count of four reports below includes
    // everything it ever received.
    ASSERT_TRUE(receivedReports().empty());
    stopServer();

    // Counts from the first start without a server: three while it is away, and then those needed
    // to clear the backlog.
    int starts = 0;
    for (const std::string client : {"--demo-exit=3", "--demo-exit=4", "--demo-crash"}) {
        SCOPED_TRACE(client);
        ASSERT_EQ(launch({client}).exitCode, 0) << scenario.messagesShown();
        ++starts;
        // The expected number grows with the clients started so far, so each client has ended
        // before the next start or the count of its files.
        waitForClientExits(clientStarts().size());
    }
    // The crash counts here too: the launcher keeps a failure for that start beside the client's
    // own description, which makes three failures and one description.
    EXPECT_EQ(pendingFailures().size(), 3u);
    std::size_t crashDescriptions = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(logsDir() / "pending-crash-reports")) {
        // The comparison adds 1 for a JSON file and 0 for anything else.
        crashDescriptions += entry.path().extension() == ".json";
    }
    EXPECT_EQ(crashDescriptions, 1u);

    // Back: starts until nothing is waiting any more (at most as many as there were reports).
    startServer();
    // The limit ends the loop if something never gets sent: from 3 starts it allows five more.
    while (starts < 8 && (!pendingFailures().empty() || !fs::is_empty(logsDir() / "pending-crash-reports"))) {
        ASSERT_EQ(launch().exitCode, 0) << scenario.messagesShown();
        ++starts;
    }
    // One start is enough, since the three failures just fit the three that a start may send and
    // the crash description goes out beside them.
    EXPECT_EQ(starts, 4) << "starts from the first without a server until nothing was left";
    EXPECT_TRUE(pendingFailures().empty());
    EXPECT_TRUE(fs::is_empty(logsDir() / "pending-crash-reports"));

    // Every report once: the three failures (each client's own exit) and the crash.
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 4u);
    std::vector<std::string> failures;
    std::size_t crashes = 0;
    // Holds the position of the crash counted from 1, like the server's tokens; 0 stands for none
    // found.
    std::size_t crashReport = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].at("source") == "client") {
            ++crashes;
            crashReport = i + 1;
            EXPECT_EQ(reports[i].at("message"),
                      "RAZEvivov crashed: EXCEPTION_ACCESS_VIOLATION / 0xC0000005 / vuzazurav.exe / 0x1234");
            continue;
        }
        EXPECT_EQ(reports[i].at("message").get<std::string>().rfind(
                      "RARIzovezur failed in a previous session: ", 0),
                  0u)
            << reports[i].dump();
        failures.push_back(reports[i].at("context").at("technicalMessage"));
    }
    EXPECT_EQ(crashes, 1u);
    ASSERT_EQ(failures.size(), 3u);
    // Equal texts become neighbours by sorting, which is what adjacent_find needs to notice a
    // failure that arrived twice.
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(std::adjacent_find(failures.begin(), failures.end()), failures.end())
        << "a failure arrived twice";
    // 3221225477 is 0xC0000005, the access violation, in decimal. The comma belongs to the search:
    // without it, "exitCode=3" would also match the crash's code.
    for (const std::string exit : {"exitCode=3,", "exitCode=4,", "exitCode=3221225477,"}) {
        EXPECT_EQ(
            std::count_if(failures.begin(), failures.end(),
                          [&](const std::string& text) { return text.find(exit) != std::string::npos; }),
            1)
            << exit << " in " << json(failures).dump(1);
    }

    // With its logs: the launcher log for each failure, the crash and session logs for the crash.
    std::map<std::string, std::vector<ReceivedUpload>> byToken;
    // Grouping by token allows the uploads to arrive in any order among the reports.
    for (const ReceivedUpload& upload : receivedUploads()) {
        byToken[upload.content("attachmentToken")].push_back(upload);
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::string token = "dev-token-" + std::to_string(i + 1);
        SCOPED_TRACE(token);
        // A token without uploads gives an empty list from the map, so a missing log fails here
        // with a count of 0. Four reports thus account for five uploads: one for each failure and
        // two for the crash.
        ASSERT_EQ(byToken[token].size(), i + 1 == crashReport ? 2u : 1u);
        if (i + 1 == crashReport) {
            EXPECT_EQ(byToken[token][0].content("log").rfind("vuzazurav demo client crash", 0), 0u);
            continue;
        }
        // The token keeps the copies apart; copy_file refuses to write over an existing file.
        const fs::path uploaded = scenario.directory() / ("uploaded-" + token + ".elog");
        fs::copy_file(byToken[token][0].folder / byToken[token][0].part("log").at("file").get<std::string>(),
                      uploaded);
        const DecryptedLog log = readLauncherLog(uploaded);
        EXPECT_TRUE(log.clean) << log.readerOutput;
        const std::string failure = reports[i].at("context").at("technicalMessage");
        // Each log must contain the very failure its report describes. It stands there as a
        // warning, not as the error of the first test, because these starts still ended with 0.
        EXPECT_TRUE(hasLineContaining(allLines(log), "[WARN] " + failure)) << failure;
    }
}

// The seconds since the epoch of a log line's time stamp ("2026-03-04T05:06:07Z [INFO] ...").
long long lineSeconds(const std::string& line) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (std::sscanf(line.c_str(), "%d-%u-%uT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
        ADD_FAILURE() << "no time stamp: " << line;
        return 0;
    }
    // Days from the civil date (proleptic Gregorian), so that a run over midnight still counts.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

const std::string& lineContaining(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    static const std::string none;
    ADD_FAILURE() << "no line with " << text << " in\n" << joined(lines);
    return none;
}

// Reports go to the plain-HTTP origin of the manifest URL, so anyone on the path can hold them. A
// report endpoint that trickles its answer a byte a second, or takes the report and never answers,
// costs the start one report's limit: the pending reports stay, and the update goes on.
TEST_F(SupportReportTest, ATricklingOrSilentReportEndpointHoldsTheStartOnlyForItsLimit) {
    struct Case {
        std::string name;
        json fault;
        std::string warning;
    };
    const std::vector<Case> cases = {
        // Every read gets a byte within the library's timeout: only the request's own limit ends it.
        {"trickling",
         {{"trickleMs", 1000}},
         "[WARN] pending launcher failure upload failed: timed out after 15 s"},
        {"silent", {{"delayMs", 120000}}, "[WARN] pending launcher failure upload failed: "},
    };
    publish("r1");
    startServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 1; i <= 3; ++i) {
            writePendingFailure(c.name + "-" + std::to_string(i) + ".json",
                                c.name + " failure " + std::to_string(i), 10 - i);
        }
        json fault = c.fault;
        fault["path"] = "/api/client/reports";
        setFaults(json::array({fault}));
        const std::size_t linesBefore =
            fs::exists(logsDir() / "rar-izovezur.elog") ? launcherLines().size() : 0;

        const ProcessResult result = launch();

        ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
        std::vector<std::string> lines = launcherLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        EXPECT_TRUE(hasLineContaining(lines, c.warning)) << joined(lines);
        EXPECT_TRUE(hasLineContaining(lines, "[INFO] report server did not answer; 2 pending launcher "
                                             "failure report(s) wait for the next start"))
            << joined(lines);
        EXPECT_EQ(pendingFailures().size(), 3u) << "a report without an answer stays";
        // The round of pending reports has 30 s in all, however the server behaves.
        const long long waited =
            lineSeconds(lineContaining(lines, "[INFO] fetched manifest for release r1")) -
            lineSeconds(lineContaining(lines, "[INFO] found 3 pending launcher failure report(s)"));
        EXPECT_LE(waited, 31) << joined(lines);
        EXPECT_EQ(currentReleaseId(), "r1");
        for (const fs::path& file : pendingFailures()) {
            fs::remove(file);
        }
    }
}

// A server that stores the report but answers after the launcher has given up gets the same
// report again at the next start, under the same identifier, and keeps one copy.
TEST_F(SupportReportTest, AReportStoredButAnsweredTooLateIsKeptOnceOverTwoStarts) {
    publish("r1");
    writePendingFailure("late.json", "a failure answered too late", 5);
    setFaults(json::array({{{"path", "/api/client/reports"}, {"delayMs", 120000}}}));
    startServer();

    ASSERT_EQ(launch().exitCode, 0) << scenario.messagesShown();
    ASSERT_EQ(pendingFailures().size(), 1u);
    ASSERT_EQ(launch().exitCode, 0) << scenario.messagesShown();
    ASSERT_EQ(pendingFailures().size(), 1u);
    EXPECT_EQ(receivedReports().size(), 1u) << "two sends, one copy";

    // Answering again: the report counts as delivered, and is still there once.
    setFaults(json::array());
    ASSERT_EQ(launch().exitCode, 0) << scenario.messagesShown();
    EXPECT_TRUE(pendingFailures().empty());
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("message"), "a failure answered too late");
    EXPECT_EQ(reports[0].at("clientReportId").get<std::string>().size(), 64u) << reports[0].dump();
    EXPECT_TRUE(
        hasLineContaining(launcherLines(), "[INFO] pending launcher failure report accepted id=dev-report-1"))
        << joined(launcherLines());
}

// Closing the progress window while a pending report waits on the server ends the run at once, as
// any cancel does: nothing more is asked of the server, and the reports stay for the next start.
TEST_F(SupportReportTest, ClosingTheWindowDuringABlockedUploadEndsTheRunAndKeepsTheReports) {
    publish("r1");
    writePendingFailure("first.json", "first failure", 3);
    writePendingFailure("second.json", "second failure", 2);
    setFaults(json::array({{{"path", "/api/client/reports"}, {"trickleMs", 1000}}}));
    startServer();
    scenario.closeProgressAfter(3000);

    const ProcessResult result = launch();

    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[INFO] launcher update cancelled by user")) << joined(lines);
    EXPECT_FALSE(hasLineContaining(lines, "[ERROR]")) << joined(lines);
    EXPECT_EQ(scenario.messagesShown(), "");
    EXPECT_EQ(pendingFailures().size(), 2u);
    EXPECT_TRUE(clientStarts().empty());
    for (const json& request : requests()) {
        EXPECT_NE(request.value("path", ""), "/duv-ozurevo/beta/manifest.json") << request.dump();
    }
}

// A manifest that fails its checks on a first install is met twice in one start: by the
// downloaded launcher's bootstrap step, and again by the installed copy it hands over to. Support
// gets one report of it, the installed launcher's.
TEST_F(SupportReportTest, AManifestThatFailsItsChecksOnAFirstInstallIsReportedOnce) {
    publish("r1");
    publishManifestOfAnotherChannel();
    startServer();
    fs::remove(canonicalLauncher);
    const fs::path downloaded = scenario.directory() / "Downloads" / "RARIzovezur.exe";
    fs::create_directories(downloaded.parent_path());
    fs::copy_file(launcherExecutable(), downloaded);

    scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, downloaded);

    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] remote launcher bootstrap unavailable; falling back to "
                                         "local bootstrap copy: manifest channel"))
        << joined(lines);
    const std::vector<json> reports = receivedReports();
    ASSERT_EQ(reports.size(), 1u) << joined(lines);
    const json& context = reports[0].at("context");
    EXPECT_EQ(context.at("securitySignal"), "launcher_manifest_fetch");
    EXPECT_EQ(
        context.at("technicalMessage")
            .get<std::string>()
            .rfind("no valid installed release is available and the launcher could not fetch a manifest (",
                   0),
        0u)
        << context.dump();
    EXPECT_TRUE(pendingFailures().empty());
}

} // namespace
} // namespace vev::e2e
