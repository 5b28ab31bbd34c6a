// Client crash descriptions: what the launcher reads of them, the report it builds, and what it
// sends to the development server's report and log endpoints at its next start.

#include "reports/pending_crash_reports.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "launcher_paths.h"
#include "report_test_support.h"
#include "reports/pending_launcher_failures.h"
#include "reports/report_submission.h"
#include "sha256_hex.h"
#include "source_binding.h"
#include "test_files.h"
#include "update/files/path_comparison.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::faultOn;
using testing::readText;
using testing::ReceivedReport;
using testing::ReceivedUpload;
using testing::utf8;
using testing::writeText;

// --- Reading the description --------------------------------------------------------------------

TEST(CrashDescriptionTest, TextOrNumberMembersGiveTextForStringsAndIntegersOnly) {
    // One member for each JSON type, since the type alone decides the result. In nlohmann::json a
    // nested brace list turns into an object only if its elements are all pairs that begin with a
    // string, so {{"a", 1}} is an object and {1, 2} an array.
    const json description = {
        {"text", "77"},
        {"positive", 4312},
        {"negative", -7},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"fraction", 1.5},
        {"flag", true},
        {"nothing", nullptr},
        {"object", {{"a", 1}}},
        {"list", {1, 2}},
    };
    // The two int64 limits check that integers never pass through a double, which would round
    // 9223372036854775807 up to 9223372036854775808. Fractions, booleans, null, containers and
    // absent members all give the same empty text, so a caller cannot tell a wrong type from a
    // missing member.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"text", "77"},
        {"positive", "4312"},
        {"negative", "-7"},
        {"largest", "9223372036854775807"},
        {"smallest", "-9223372036854775808"},
        {"fraction", ""},
        {"flag", ""},
        {"nothing", ""},
        {"object", ""},
        {"list", ""},
        {"missing", ""},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reportTextOrNumberMember(description, name), expected);
    }
    // The description itself may be something other than an object. The lookup has to answer with
    // empty text then too, not throw.
    EXPECT_EQ(reportTextOrNumberMember(json::array({4312}), "processId"), "");
}

// The summary joins the non-empty texts among exceptionName, exceptionCode, moduleName and
// moduleRva with " / " and falls back to "client crash" if none is left. Unlike the process id in
// the context, a number is not turned into text here: exceptionCode 5 counts as absent.
TEST(CrashDescriptionTest, CrashSummaryJoinsTheNamedMembersInTheirFixedOrder) {
    struct Case {
        json description;
        std::string summary;
    };
    // The order must come from the function. json objects keep their keys sorted, so the order in
    // which a case is written is lost, and sorted order would put exceptionCode before
    // exceptionName.
    const std::vector<Case> cases = {
        {json::object(), "client crash"},
        {{{"exceptionName", ""}, {"exceptionCode", 5}, {"moduleName", nullptr}}, "client crash"},
        {{{"exceptionName", "EXCEPTION_ACCESS_VIOLATION"}, {"moduleRva", "0x1a2b"}},
         "EXCEPTION_ACCESS_VIOLATION / 0x1a2b"},
        {{{"moduleRva", "0x10"},
          {"moduleName", "game.dll"},
          {"exceptionCode", "0xC0000005"},
          {"exceptionName", "EXCEPTION_ACCESS_VIOLATION"}},
         "EXCEPTION_ACCESS_VIOLATION / 0xC0000005 / game.dll / 0x10"},
        {{{"moduleName", "game.dll"}, {"crashType", "not part of the summary"}}, "game.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.dump());
        EXPECT_EQ(crashSummaryText(c.description), c.summary);
    }
}

// The context is an allow list: a member leaves the machine only if the launcher knows its name. A
// new client member therefore needs an entry in the launcher and in this list before it shows up
// in reports.
TEST(CrashDescriptionTest, ContextCopiesTheKnownMembersAsTheClientWroteThem) {
    const std::vector<std::string> copied = {"crashType",
                                             "createdAtLocal",
                                             "sessionLogDate",
                                             "sessionInfoLogPath",
                                             "sessionWarningsLogPath",
                                             "sessionErrorsLogPath",
                                             "sessionDebugLogPath",
                                             "appName",
                                             "appVersion",
                                             "releaseId",
                                             "buildRevision",
                                             "buildCommit",
                                             "buildType",
                                             "buildArch",
                                             "buildCompiler",
                                             "buildDate",
                                             "os",
                                             "binaryPath",
                                             "partnerSlug",
                                             "partnerProfile",
                                             "partnerDistributionMode",
                                             "exceptionName",
                                             "exceptionCode",
                                             "exceptionAddress",
                                             "accessViolationOperation",
                                             "accessViolationAddress",
                                             "moduleName",
                                             "modulePath",
                                             "moduleBase",
                                             "moduleRva",
                                             "pdbGuid",
                                             "pdbPath"};
    // The members with rules of their own. Process and thread ids may be numbers and arrive as
    // text, and pdbAge 1.5 is dropped because it is a fraction. The raw crashLogPath is not
    // copied; neither are releaseChannel and build, which the report carries at its top level as
    // channel and build.
    json description = {{"event", "client_crash"},
                        {"sessionOpenId", "open-1"},
                        {"processId", 4312},
                        {"threadId", -1},
                        {"pdbAge", 1.5},
                        {"crashLogPath", "C:/logs/crash.log"},
                        {"releaseChannel", "stable"},
                        {"build", "2.3.4"},
                        {"unknownMember", "stays local"}};
    // The first four members are set by the launcher and do not depend on the description, except
    // that supportLogAutoAttach reads "unavailable" as long as no crash log path is passed.
    json expected = {{"event", "client_crash"},
                     {"source", "crash_handler"},
                     {"supportLogAutoAttach", "unavailable"},
                     {"supportLogFormat", "plain_crash_log"},
                     {"sessionOpenId", "open-1"},
                     {"processId", "4312"},
                     {"threadId", "-1"}};
    for (const std::string& name : copied) {
        description[name] = name + " value";
        expected[name] = name + " value";
    }
    expected["diagnosticsSummary"] =
        "exceptionName value / exceptionCode value / moduleName value / moduleRva value";
    // Whole objects are compared, so a member that slips in, such as unknownMember, fails the test
    // just like one that is missing.
    EXPECT_EQ(crashReportContext(description, {}), expected);

    // Numbers, empty texts and other types in text members are left out.
    description["appName"] = 3;
    description["os"] = "";
    description["buildDate"] = json::array({"2026"});
    expected.erase("appName");
    expected.erase("os");
    expected.erase("buildDate");
    expected["supportLogAutoAttach"] = "scheduled";
    expected["crashLogFile"] = "crash.log";
    // A crash log path changes two things: the attachment is announced as "scheduled" and
    // crashLogFile appears, with the file name and not the folders. No such file is created here,
    // so building the context depends on the path alone.
    EXPECT_EQ(crashReportContext(description, fs::path("logs") / "client" / "crash.log"), expected);
}

// --- Fixture ------------------------------------------------------------------------------------

class PendingCrashReportsTest : public testing::ReportServerTest {
protected:
    PendingCrashReportsTest() : ReportServerTest("pending-crash-reports") {}

    // The base class has to be set up before paths_ is used. The folders are made here because the
    // tests place files in them directly, without a launcher start that would create them.
    void SetUp() override {
        ReportServerTest::SetUp();
        ensureLauncherDirectories(paths_);
    }

    // The report endpoint is found through the origin of this manifest URL, so the URL decides
    // where a report goes. An empty one leaves no origin, and the upload is skipped.
    ReportSource source(std::string manifestUrl) const {
        return testing::buildConfigReportSource(std::move(manifestUrl), paths_.launcherExe);
    }
    // The usual target: the test server's own manifest address, so that reports and logs land
    // where reports() and uploads() can see them.
    ReportSource source() const { return source(server_.httpUrl(testing::manifestPath)); }

    fs::path descriptionFile(std::string_view name) const { return paths_.pendingCrashReportsDir / name; }
    fs::path writeDescription(std::string_view name, std::string_view content) const {
        const fs::path file = descriptionFile(name);
        writeText(file, content);
        return file;
    }
    // Indented by two spaces. The test for kept descriptions compares the file with dump(2) again,
    // so both places must use the same format.
    fs::path writeDescriptionDocument(std::string_view name, const json& document) const {
        return writeDescription(name, document.dump(2));
    }
    // A client log below the logs folder.
    fs::path writeClientLog(std::string_view name, std::string_view content) const {
        const fs::path file = paths_.logsDir / "client" / name;
        writeText(file, content);
        return file;
    }

    // Sorted, so that a test can compare the whole folder with a fixed list.
    std::vector<fs::path> descriptionFiles() const {
        return testing::sortedEntriesOf(paths_.pendingCrashReportsDir);
    }

    // Supplies the partner id when the description names no partner itself. Tests that pass
    // std::nullopt instead get an empty partner id in that situation.
    const SourceBinding binding_{"single_partner", "lumi-games"};
};

// A description can name any path, so this check decides which files the launcher may read and
// send. A path has to be absolute, lie below the logs folder once '..' is resolved, and name an
// existing regular file; otherwise the result is an empty path, not an error.
TEST_F(PendingCrashReportsTest, OnlyExistingFilesInsideTheLogsFolderAreReportPaths) {
    const fs::path crashLog = writeClientLog("crash.log", "crash");
    const fs::path outside = scratch_.path() / "elsewhere" / "crash.log";
    // The refused files do exist. If they were absent, the cases would pass because of the missing
    // file and would prove nothing about the location.
    writeText(outside, "not the client's");
    writeText(paths_.root / "beside-logs.log", "not the client's either");
    // A folder with a log's name passes the tests for location and existence, and is refused only
    // because it is not a regular file.
    fs::create_directories(paths_.logsDir / "client" / "folder.log");

    struct Case {
        std::string name;
        json value;
        fs::path expected;
    };
    // The launcher's own log is accepted like a client log, because the rule concerns the folder
    // and not who wrote the file. The '..' case begins with the text of the logs folder, so
    // comparing the start of the strings would let it through.
    const std::vector<Case> cases = {
        {"a log below the logs folder", utf8(crashLog), crashLog},
        {"the same with '/'", utf8(paths_.logsDir) + "/client/crash.log", crashLog},
        {"the launcher's own log", utf8(paths_.logFile), paths_.logFile},
        {"a file elsewhere", utf8(outside), {}},
        {"out of the logs folder by '..'", utf8(paths_.logsDir) + "/../beside-logs.log", {}},
        {"a relative path", "logs/client/crash.log", {}},
        {"a missing file", utf8(paths_.logsDir / "client" / "gone.log"), {}},
        {"a folder", utf8(paths_.logsDir / "client" / "folder.log"), {}},
        {"empty", "", {}},
        {"a number", 42, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json description = {{"event", "client_crash"}, {"crashLogPath", c.value}};
        const fs::path found = readReportPath(paths_, description, "crashLogPath");
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty()) << found;
        } else {
            // Compared as paths, not as text, because the accepted path may be spelled with other
            // separators than the expected one, as in the '/' case.
            EXPECT_TRUE(isSamePath(found, c.expected)) << found;
        }
        // The description holds only crashLogPath, so asking for another member must give an empty
        // path and not the value of the one that is there.
        EXPECT_TRUE(readReportPath(paths_, description, "sessionInfoLogPath").empty());
    }
}

TEST_F(PendingCrashReportsTest, ADescriptionWithoutSummaryOrLogsSaysSo) {
    struct Case {
        std::string name;
        json description;
        std::optional<SourceBinding> binding;
        std::string partnerId;
        std::string channel;
        std::string build;
    };
    // Each value is taken from the first source that has one. For the partner that is the trimmed
    // partnerSlug, then the binding, then empty text: " other-partner " beats the binding's
    // "lumi-games". Channel and build fall back to the launcher build's own values, here "beta"
    // and "1.0.0". Text that is blank after trimming counts as absent, as do numbers and null.
    const std::vector<Case> cases = {
        {"only the event", {{"event", "client_crash"}}, std::nullopt, "", "beta", "1.0.0"},
        {"the binding's partner",
         {{"event", "client_crash"}},
         SourceBinding{"single_partner", "lumi-games"},
         "lumi-games",
         "beta",
         "1.0.0"},
        {"the client's own values, trimmed",
         {{"event", "client_crash"},
          {"partnerSlug", " other-partner "},
          {"releaseChannel", "stable\n"},
          {"build", " 2.3.4"}},
         SourceBinding{"single_partner", "lumi-games"},
         "other-partner",
         "stable",
         "2.3.4"},
        {"blank or non-string values",
         {{"event", "client_crash"}, {"partnerSlug", "  "}, {"releaseChannel", 3}, {"build", nullptr}},
         std::nullopt,
         "",
         "beta",
         "1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last three arguments are the accepted paths of the crash log, the session log and
        // the error log, in that order. An empty path means that there is no such log or that it
        // was refused.
        const json document =
            clientCrashReportDocument(c.description, c.binding, source(), "id-0123456789abcdef", {}, {}, {});
        EXPECT_EQ(document["source"], "client");
        EXPECT_EQ(document["target"], "client_support");
        EXPECT_EQ(document["category"], "platform");
        EXPECT_EQ(document["reasonCode"], "client_runtime_issue");
        EXPECT_EQ(document["severity"], "critical");
        EXPECT_EQ(document["message"], "RAZEvivov crashed: client crash");
        EXPECT_EQ(document["partnerId"], c.partnerId);
        EXPECT_EQ(document["channel"], c.channel);
        EXPECT_EQ(document["build"], c.build);
        EXPECT_EQ(document["installationId"], "id-0123456789abcdef");
        // The excerpt is present even without a crash log, as empty text, so the report keeps the
        // same top-level members in either case.
        EXPECT_EQ(document["logExcerpt"], "");
        const json& context = document["context"];
        EXPECT_EQ(context["diagnosticsSummary"], "client crash");
        EXPECT_EQ(context["supportLogAutoAttach"], "unavailable");
        // Set only if all three paths are empty. It tells the reader of a report that the logs are
        // absent because none could be accepted, and not because an upload got lost.
        EXPECT_EQ(context["crashLogAttachment"], "unavailable_or_rejected");
        // Checked with contains() because operator[] on a const json must not be used with a key
        // that is absent.
        for (const char* name : {"crashLogFile", "sessionLogFile", "sessionErrorsLogFile"}) {
            EXPECT_FALSE(context.contains(name)) << name;
        }
    }

    // One accepted path is enough for the attachment note to go.
    const fs::path sessionLog = writeClientLog("session.log", "session");
    const json document = clientCrashReportDocument({{"event", "client_crash"}}, std::nullopt, source(),
                                                    "id-0123456789abcdef", {}, sessionLog, {});
    EXPECT_FALSE(document["context"].contains("crashLogAttachment"));
    EXPECT_EQ(document["context"]["sessionLogFile"], "session.log");
    // This note follows the crash log alone. An accepted session log removes crashLogAttachment
    // but does not make the value "scheduled".
    EXPECT_EQ(document["context"]["supportLogAutoAttach"], "unavailable");
}

// The excerpt is limited to 65536 bytes, counted in bytes and not characters. A character that
// would cross the limit is dropped whole, because half of one would be invalid UTF-8 and the JSON
// could not be written.
TEST_F(PendingCrashReportsTest, TheExcerptIsTheCrashLogsBeginningInWholeCharacters) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string eAcute = "\xC3\xA9";
    struct Case {
        std::string name;
        std::string content;
        std::string excerpt;
    };
    // The cases place a character around byte 65536. With 65534 letters a two-byte character ends
    // exactly at the limit and stays; a three-byte one would end at 65537, so the excerpt stops at
    // 65534 although two of its bytes would fit. In the last case each invalid byte becomes one
    // U+FFFD: two for FF FE, one for the C3 that lacks its second byte, three for the encoded
    // surrogate ED A0 80.
    const std::vector<Case> cases = {
        {"a short log", "crash at 0x10\r\nstack:\n", "crash at 0x10\r\nstack:\n"},
        {"a long log", std::string(70000, 'a'), std::string(65536, 'a')},
        {"a character ending at the cut", std::string(65534, 'a') + eAcute + "tail",
         std::string(65534, 'a') + eAcute},
        {"a two-byte character across the cut", std::string(65535, 'a') + eAcute + "tail",
         std::string(65535, 'a')},
        {"a three-byte character across the cut", std::string(65534, 'a') + euro + "tail",
         std::string(65534, 'a')},
        {"a four-byte character across the cut", std::string(65533, 'a') + "\xF0\x9F\x92\xA5" + "tail",
         std::string(65533, 'a')},
        // A crash handler writes whatever bytes it has; a report that holds them could never be sent.
        {"bytes that are not UTF-8", "crash \xFF\xFE at \xC3(\xED\xA0\x80)",
         "crash \xEF\xBF\xBD\xEF\xBF\xBD at \xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path crashLog = writeClientLog("crash.log", c.content);
        const json document = clientCrashReportDocument({{"event", "client_crash"}}, std::nullopt, source(),
                                                        "id-0123456789abcdef", crashLog, {}, {});
        EXPECT_EQ(document["logExcerpt"].get<std::string>(), c.excerpt);
        EXPECT_EQ(document["context"]["supportLogAutoAttach"], "scheduled");
        EXPECT_EQ(document["context"]["crashLogFile"], "crash.log");
        // By default dump() throws on a string that is not valid UTF-8, so this is the step at
        // which an unrepaired excerpt would stop the report from being sent.
        EXPECT_NO_THROW(static_cast<void>(document.dump()));
    }
}

// --- Uploading ----------------------------------------------------------------------------------

TEST_F(PendingCrashReportsTest, ACrashArrivesWithItsSummaryContextAndLogs) {
    const fs::path crashLog =
        writeClientLog("crash-20260304.log", "EXCEPTION_ACCESS_VIOLATION at game.dll+0x1a2b\n");
    const fs::path sessionLog = writeClientLog("session.log", "session started\n");
    const fs::path errorLog = writeClientLog("session-errors.log", "texture missing\n");
    const json description = {
        {"event", "client_crash"},
        {"crashType", "unhandled_exception"},
        {"crashLogPath", utf8(crashLog)},
        {"sessionInfoLogPath", utf8(sessionLog)},
        {"sessionErrorsLogPath", utf8(errorLog)},
        {"build", "2.3.4"},
        {"releaseId", "client-2026-03-04"},
        {"exceptionName", "EXCEPTION_ACCESS_VIOLATION"},
        {"moduleName", "game.dll"},
        {"moduleRva", "0x1a2b"},
        {"processId", 4312},
        {"appName", 7},
        {"unknownMember", "stays local"},
    };
    const fs::path file = writeDescriptionDocument("crash-1.json", description);
    const std::string written = readText(file);

    ASSERT_TRUE(uploadPendingCrashReport(paths_, binding_, file, log_, source()));

    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const std::string installationId = loadOrCreateInstallationId(paths_, log_);
    const std::string summary = "EXCEPTION_ACCESS_VIOLATION / game.dll / 0x1a2b";
    const json expected = {
        {"source", "client"},
        {"target", "client_support"},
        {"category", "platform"},
        {"reasonCode", "client_runtime_issue"},
        {"severity", "critical"},
        {"message", "RAZEvivov crashed: " + summary},
        {"partnerId", "lumi-games"},
        {"channel", BuildConfig::channel},
        {"build", "2.3.4"},
        {"installationId", installationId},
        // The client's description names no report: its SHA-256 does, the same at every start.
        {"clientReportId", testing::sha256Hex(written)},
        {"logExcerpt", "EXCEPTION_ACCESS_VIOLATION at game.dll+0x1a2b\n"},
        {"context",
         {{"event", "client_crash"},
          {"source", "crash_handler"},
          {"diagnosticsSummary", summary},
          {"supportLogAutoAttach", "scheduled"},
          {"supportLogFormat", "plain_crash_log"},
          {"crashType", "unhandled_exception"},
          {"sessionInfoLogPath", utf8(sessionLog)},
          {"sessionErrorsLogPath", utf8(errorLog)},
          {"releaseId", "client-2026-03-04"},
          {"exceptionName", "EXCEPTION_ACCESS_VIOLATION"},
          {"moduleName", "game.dll"},
          {"moduleRva", "0x1a2b"},
          {"processId", "4312"},
          {"crashLogFile", "crash-20260304.log"},
          {"sessionLogFile", "session.log"},
          {"sessionErrorsLogFile", "session-errors.log"}}},
    };
    EXPECT_EQ(sent[0].document, expected) << sent[0].document.dump(2);
    EXPECT_EQ(sent[0].body, expected.dump());

    const std::string number = std::to_string(sent[0].number);
    const std::vector<ReceivedUpload> attached = uploads();
    ASSERT_EQ(attached.size(), 3u);
    const std::vector<std::pair<std::string, fs::path>> logs = {
        {"crash-20260304.log", crashLog}, {"session.log", sessionLog}, {"session-errors.log", errorLog}};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        SCOPED_TRACE(logs[i].first);
        EXPECT_EQ(attached[i].part("log").filename, logs[i].first);
        EXPECT_EQ(attached[i].part("log").content, readText(logs[i].second));
        EXPECT_EQ(attached[i].part("attachmentToken").content, "dev-token-" + number);
        EXPECT_EQ(attached[i].part("reportId").content, "dev-report-" + number);
        EXPECT_EQ(attached[i].part("partnerId").content, "lumi-games");
        EXPECT_EQ(attached[i].part("installationId").content, installationId);
        EXPECT_EQ(attached[i].part("processType").content, "client");
        EXPECT_EQ(attached[i].part("releaseId").content, "client-2026-03-04");
    }
    EXPECT_TRUE(
        logged("INFO pending crash report accepted id=dev-report-" + number + " with 3 log attachment(s)"))
        << allLines();
    // The description goes; the client's logs stay where it left them.
    EXPECT_FALSE(fs::exists(file));
    for (const auto& [name, path] : logs) {
        EXPECT_TRUE(fs::exists(path)) << name;
    }
}

// Refused logs do not hold the report back. It is sent without excerpt and attachments, the call
// returns true, and the description is removed as for any accepted report.
TEST_F(PendingCrashReportsTest, LogsOutsideTheLogsFolderAreNeitherReadNorUploaded) {
    const fs::path outside = scratch_.path() / "elsewhere" / "crash.log";
    writeText(outside, "private bytes");
    const json description = {{"event", "client_crash"},
                              {"crashLogPath", utf8(outside)},
                              {"sessionInfoLogPath", utf8(outside)},
                              {"sessionErrorsLogPath", utf8(paths_.logsDir / "client" / "missing.log")}};
    const fs::path file = writeDescriptionDocument("outside.json", description);

    ASSERT_TRUE(uploadPendingCrashReport(paths_, std::nullopt, file, log_, source()));

    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const json& document = sent[0].document;
    EXPECT_EQ(document["logExcerpt"], "");
    EXPECT_EQ(document["context"]["supportLogAutoAttach"], "unavailable");
    EXPECT_EQ(document["context"]["crashLogAttachment"], "unavailable_or_rejected");
    EXPECT_FALSE(document["context"].contains("crashLogFile"));
    EXPECT_FALSE(document["context"].contains("sessionLogFile"));
    // Copied as written, although it was not accepted.
    EXPECT_EQ(document["context"]["sessionInfoLogPath"], utf8(outside));
    // Searches the raw body, so the content of the refused file would be found in whatever member
    // it had ended up.
    EXPECT_EQ(sent[0].body.find("private bytes"), std::string::npos);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(logged("INFO pending crash report accepted id=dev-report-" + std::to_string(sent[0].number) +
                       " with 0 log attachment(s)"))
        << allLines();
    EXPECT_FALSE(fs::exists(file));
}

// The same file can be named in another spelling, here with "/./" in the middle, so duplicates
// have to be recognised as paths and not as equal strings. The first mention in the order crash,
// session, error decides the place.
TEST_F(PendingCrashReportsTest, AFileNamedUnderSeveralMembersIsUploadedOnce) {
    const fs::path crashLog = writeClientLog("crash.log", "crash");
    const fs::path sessionLog = writeClientLog("session.log", "session");
    const std::string crashOtherSpelling = utf8(paths_.logsDir) + "/client/./crash.log";
    struct Case {
        std::string name;
        json paths;
        std::vector<std::string> uploaded; // file names, in order
    };
    // In the last case the error log repeats the crash log with the session log between them, so
    // comparing a log only with the one just before it would upload crash.log twice.
    const std::vector<Case> cases = {
        {"session log is the crash log",
         {{"crashLogPath", utf8(crashLog)}, {"sessionInfoLogPath", crashOtherSpelling}},
         {"crash.log"}},
        {"all three are one file",
         {{"crashLogPath", utf8(crashLog)},
          {"sessionInfoLogPath", utf8(crashLog)},
          {"sessionErrorsLogPath", crashOtherSpelling}},
         {"crash.log"}},
        {"error log is the session log, no crash log",
         {{"sessionInfoLogPath", utf8(sessionLog)}, {"sessionErrorsLogPath", utf8(sessionLog)}},
         {"session.log"}},
        {"error log is the crash log",
         {{"crashLogPath", utf8(crashLog)},
          {"sessionInfoLogPath", utf8(sessionLog)},
          {"sessionErrorsLogPath", utf8(crashLog)}},
         {"crash.log", "session.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json description = c.paths;
        description["event"] = "client_crash";
        // The server keeps its uploads across the cases. The mark limits the check to those of
        // this round.
        const std::uint64_t uploadMark = server_.receivedUploadCount();
        const fs::path file = writeDescriptionDocument("twice.json", description);
        ASSERT_TRUE(uploadPendingCrashReport(paths_, std::nullopt, file, log_, source()));
        std::vector<std::string> names;
        for (const ReceivedUpload& upload : server_.uploadsAfter(uploadMark)) {
            names.push_back(upload.part("log").filename);
        }
        EXPECT_EQ(names, c.uploaded);
        // The count in the log line is that of the files really uploaded, not of the members that
        // named a path.
        EXPECT_TRUE(
            lines().back().ends_with(" with " + std::to_string(c.uploaded.size()) + " log attachment(s)"))
            << lines().back();
    }
}

// These failures may pass by themselves, so the description must survive them: the server is busy
// or out of reach, no origin is known, or the answer has members of the wrong type. Statuses such
// as 400 are treated differently and lead to deletion.
TEST_F(PendingCrashReportsTest, AReportThatWasNotAcceptedStaysForTheNextStart) {
    struct Case {
        std::string name;
        json faults;
        // The marker "-" is needed because the empty string, which is what source() must get for
        // "no origin", already stands for the test server.
        std::string manifestUrl; // empty: the test server's; "-": none
        std::string warning;     // the start of the line
    };
    const std::string endpoint = std::string(reportEndpointPath);
    // The last two cases are successful answers that cannot be used. Even with a good reportId
    // "r", a numeric token makes the whole upload count as failed, so the report will be sent
    // again at a later start.
    const std::vector<Case> cases = {
        {"refused", faultOn(endpoint, {{"status", 503}}), "",
         "WARN pending crash report upload returned HTTP 503"},
        {"too many requests", faultOn(endpoint, {{"status", 429}}), "",
         "WARN pending crash report upload returned HTTP 429"},
        {"unreachable", json::array(),
         "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) +
             "/duv-ozurevo/beta/manifest.json",
         "WARN pending crash report upload failed: "},
        {"no origin", json::array(), "-",
         "WARN pending crash report upload skipped because manifest origin is not configured"},
        {"a numeric reportId", faultOn(endpoint, {{"body", R"({"reportId": 5})"}}), "",
         "WARN pending crash report upload failed for '"},
        {"a numeric attachmentToken",
         faultOn(endpoint, {{"body", R"({"reportId": "r", "attachmentToken": 7})"}}), "",
         "WARN pending crash report upload failed for '"},
    };
    const fs::path crashLog = writeClientLog("crash.log", "crash");
    const json description = {{"event", "client_crash"}, {"crashLogPath", utf8(crashLog)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setFaults(c.faults);
        const fs::path file = writeDescriptionDocument("kept.json", description);
        const ReportSource target =
            c.manifestUrl.empty() ? source() : source(c.manifestUrl == "-" ? "" : c.manifestUrl);
        EXPECT_FALSE(uploadPendingCrashReport(paths_, std::nullopt, file, log_, target));
        // Compares the content and not just the presence, so a description that was cut short or
        // rewritten during the attempt would be noticed.
        EXPECT_EQ(readText(file), description.dump(2));
        const std::string last = lines().back();
        EXPECT_TRUE(last.starts_with(c.warning)) << last;
        // Only the warnings for unusable answers end with a quote. There the file's path and the
        // reason follow, which are checked here because the path is not known when the table is
        // built.
        if (c.warning.ends_with("'")) {
            EXPECT_TRUE(last.starts_with(c.warning + utf8(file) + "': ")) << last;
        }
    }
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(fs::exists(crashLog));
}

// A client in a Windows code page: a user name in Windows-1252 in the paths of its crash log and
// of its description. The report goes with U+FFFD in their place; before, the description was
// thrown away as not JSON, and a crash log like this kept its report unsendable at every start.
TEST_F(PendingCrashReportsTest, ClientTextInAWindowsCodePageStillArrives) {
    const std::string fffd = "\xEF\xBF\xBD";
    const fs::path crashLog =
        writeClientLog("crash.log", "access violation in C:\\Users\\Jos\xE9\\game.exe\n");
    // Built as text in two steps because dump() would throw on the byte E9. Position size() - 1 is
    // just before the closing brace, so the added member, which brings its own comma, becomes the
    // last one of the object. The byte sits in an ordinary literal since raw strings do not
    // process escapes.
    std::string description = json{{"event", "client_crash"}, {"crashLogPath", utf8(crashLog)}}.dump();
    description.insert(description.size() - 1, R"(,"binaryPath":"C:\\Users\\Jos)"
                                               "\xE9"
                                               R"(\\game.exe")");
    const fs::path file = writeDescription("code-page.json", description);

    EXPECT_TRUE(uploadPendingCrashReport(paths_, std::nullopt, file, log_, source())) << allLines();
    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    // E9 announces a three-byte character, but a backslash follows. Only the E9 is replaced, and
    // the backslash has to remain, or the path would lose its separator.
    EXPECT_EQ(sent[0].document["logExcerpt"], "access violation in C:\\Users\\Jos" + fffd + "\\game.exe\n");
    EXPECT_EQ(sent[0].document["context"]["binaryPath"], "C:\\Users\\Jos" + fffd + "\\game.exe");
    EXPECT_FALSE(fs::exists(file));
    // The log itself travels unchanged.
    const std::vector<ReceivedUpload> attached = uploads();
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].part("log").content, readText(crashLog));
}

// A start handles at most three descriptions, oldest first, so a client that keeps crashing cannot
// hold up the launcher with a long queue. What is left over waits for the next start.
TEST_F(PendingCrashReportsTest, AStartSendsTheThreeOldestDescriptionsAndDropsExpiredOnes) {
    // Nothing waiting: not a line.
    uploadPendingCrashReports(paths_, std::nullopt, log_, source());
    EXPECT_TRUE(lines().empty()) << allLines();

    const auto now = fs::file_time_type::clock::now();
    // The age also goes into crashType, which makes the sending order visible in the reports. Four
    // files are one more than the limit, so the youngest, age 1, has to stay.
    for (int age = 1; age <= 4; ++age) {
        const fs::path file =
            writeDescriptionDocument("crash-" + std::to_string(age) + ".json",
                                     {{"event", "client_crash"}, {"crashType", std::to_string(age)}});
        // Set after writing, because writing gives the file the current time. All times derive
        // from one reading of the clock, so the gaps between them are exactly one hour.
        fs::last_write_time(file, now - std::chrono::hours(age));
    }
    const fs::path expired = writeDescriptionDocument("crash-old.json", {{"event", "client_crash"}});
    // 400 hours lies beyond the age limit. As the oldest file it would be sent first if expired
    // descriptions were not removed before the three are chosen.
    fs::last_write_time(expired, now - std::chrono::hours(400));
    const fs::path otherName = writeDescription("crash.JSON", R"({"event": "client_crash"})");

    uploadPendingCrashReports(paths_, std::nullopt, log_, source());

    EXPECT_TRUE(logged("WARN removing expired pending crash report '" + utf8(expired) + "'")) << allLines();
    // The number is that of the descriptions chosen for this start: neither the expired file nor
    // the fourth waiting one is counted.
    EXPECT_TRUE(logged("INFO found 3 pending crash report(s)")) << allLines();
    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    // Oldest first gives 4, 3, 2: the file from four hours ago leads.
    EXPECT_EQ(sent[0].document["context"]["crashType"], "4");
    EXPECT_EQ(sent[1].document["context"]["crashType"], "3");
    EXPECT_EQ(sent[2].document["context"]["crashType"], "2");
    // The list is in sorted order, where '-' comes before '.', so crash-1.json stands ahead of
    // crash.JSON. Comparing the whole folder also proves that the three sent files and the expired
    // one are gone.
    EXPECT_EQ(descriptionFiles(), (std::vector<fs::path>{descriptionFile("crash-1.json"), otherName}));
}

} // namespace
} // namespace vev::launcher
