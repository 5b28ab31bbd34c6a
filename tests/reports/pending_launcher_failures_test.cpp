// Pending launcher failure reports: what is written, what a later start lists and sends to the
// development server's report endpoint, and what is kept, discarded or removed on the way.

#include "reports/pending_launcher_failures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "recording_progress.h"
#include "report_test_support.h"
#include "reports/report_submission.h"
#include "reports/support_log_upload.h"
#include "scratch_directory.h"
#include "source_binding.h"
#include "test_files.h"
#include "ui/failure_classification.h"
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
using testing::ScratchDirectory;
using testing::utf8;
using testing::writeText;

// The three texts stand for three outcomes of classifyFailure. The first is an integrity failure
// with severity error, the second asks for a security review with severity critical, and the third
// is a platform outage. The first two also count as high-confidence security signals, the third
// does not, so changing a text can move a test to another branch.
constexpr std::string_view integrityMessage = "client.zip hash mismatch: expected 0a1b, got 9f8e";
constexpr std::string_view securityMessage = "WinVerifyTrust rejected 'bin/client.exe': TRUST_E_NOSIGNATURE";
constexpr std::string_view plainMessage = "manifest request failed: HTTP 500";

// Gives a path in the form the pending document stores, with forward slashes. On a system whose
// paths hold no backslash the text comes back unchanged, so the expectations built with it hold on
// Windows and elsewhere.
std::string slashed(const fs::path& path) {
    std::string text = utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// --- Member reading -----------------------------------------------------------------------------

TEST(PendingReportTextTest, FirstNonEmptyTrimmedFallsBackOnlyForBlankText) {
    struct Case {
        std::string first;
        std::string second;
        std::string expected;
    };
    // Blank covers all six whitespace characters, vertical tab and form feed included. Both ends
    // of the chosen text are trimmed, but the space inside "a b" stays. When both texts are blank
    // the result is empty, so a caller that needs a value has to pass a fallback that is not
    // blank.
    const std::vector<Case> cases = {
        {"  platform ", "client_update", "platform"},
        {" \t\r\n\v\f", " client_update\n", "client_update"},
        {"", "\tfallback", "fallback"},
        {"", " ", ""},
        {"a b", "c", "a b"},
    };
    for (const Case& c : cases) {
        // The JSON dump shows tabs and line ends as escapes, so a failing whitespace case can be
        // read in the trace.
        SCOPED_TRACE(json(c.first).dump() + " / " + json(c.second).dump());
        EXPECT_EQ(firstNonEmptyTrimmed(c.first, c.second), c.expected);
    }
}

// The reader has to answer with an empty string where the JSON library's own typed access would
// throw. A pending file is read back from disk and can hold a value of another type under a known
// name.
TEST(PendingReportTextTest, ReportTextMemberReadsStringMembersOfObjectsOnly) {
    // A one-element brace list becomes a JSON array, so "list" holds an array with one string in
    // it, which must not be taken for the string itself.
    const json document = {{"text", "value"}, {"empty", ""},       {"number", 5},
                           {"flag", true},    {"list", {"value"}}, {"nothing", nullptr}};
    EXPECT_EQ(reportTextMember(document, "text"), "value");
    for (const char* name : {"empty", "number", "flag", "list", "nothing", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reportTextMember(document, name), "");
    }
    // Here the document itself is no object: first an array whose elements look like a name and
    // its value, then a bare string equal to the name asked for. Neither has members, so both read
    // as empty.
    EXPECT_EQ(reportTextMember(json::array({"text", "value"}), "text"), "");
    EXPECT_EQ(reportTextMember(json("text"), "text"), "");
}

// A pending document that no other of the test is the same as: a file written before reports were
// named is known by its SHA-256, and two files of the same bytes are one report.
json distinct(json pending, const std::string& tag) {
    pending["technicalMessage"] = pending.value("technicalMessage", "") + " (" + tag + ")";
    return pending;
}

// --- Fixture ------------------------------------------------------------------------------------

class PendingLauncherFailuresTest : public testing::ReportServerTest {
protected:
    PendingLauncherFailuresTest() : ReportServerTest("pending-launcher-failures") {}

    // The base goes first, then the launcher's folders are made, so each test starts with an empty
    // pending folder that it can list, fill, remove or replace by a file.
    void SetUp() override {
        ReportServerTest::SetUp();
        ensureLauncherDirectories(paths_);
    }

    // The manifest URL decides where reports go, as the report endpoint is reached at the origin
    // of the manifest. Tests pass an empty string for a launcher without a configured origin, and
    // a URL on another port for a server that is not there.
    ReportSource source(std::string manifestUrl) const {
        return testing::buildConfigReportSource(std::move(manifestUrl), launcherExe_);
    }
    ReportSource source() const { return source(server_.httpUrl(testing::manifestPath)); }

    // Only builds the path. The file need not exist, so the result also serves as an expected
    // value after a file has been removed.
    fs::path pendingFile(std::string_view name) const { return paths_.pendingLauncherFailuresDir / name; }
    fs::path writePending(std::string_view name, std::string_view content) const {
        const fs::path file = pendingFile(name);
        writeText(file, content);
        return file;
    }
    // Writes the same form that a save writes, two-space indentation and one final line feed, so a
    // test can later compare the file byte for byte with its dump.
    fs::path writePendingDocument(std::string_view name, const json& document) const {
        return writePending(name, document.dump(2) + "\n");
    }
    // The pending document a failure of the previous session left.
    json savedDocument(std::string_view message, const std::optional<SourceBinding>& binding,
                       const ReportSubmissionResult& result) const {
        // The fixed time keeps the document the same from run to run. Nothing is written here; a
        // test that needs the file passes the result to writePendingDocument.
        return pendingLauncherFailureDocument(paths_, binding, message, result, source(),
                                              "2026-03-04T05:06:07Z");
    }

    // The files of the pending folder, by name.
    std::vector<fs::path> pendingFiles() const {
        // Lists every entry, not just the pending reports: other extensions and folders count too.
        // Tests rely on this when they check that a file the launcher should ignore is still
        // there.
        return testing::sortedEntriesOf(paths_.pendingLauncherFailuresDir);
    }

    // Base classes are constructed before members, so scratch_ is ready when this initializer
    // runs. The fixture only needs the path for the report's launcherExecutablePath and creates no
    // file there.
    const fs::path launcherExe_ = scratch_.path() / "Downloads" / "RARIzovezur.exe";
    const SourceBinding binding_{"single_partner", "lumi-games"};
};

// --- The pending document -----------------------------------------------------------------------

TEST_F(PendingLauncherFailuresTest, PendingDocumentCarriesTheFailureTheAttemptAndTheLauncher) {
    ReportSubmissionResult result;
    result.attempted = true;
    result.errorText = "report request returned HTTP 503";
    const json document = savedDocument(integrityMessage, binding_, result);

    const FailureReport report = classifyFailure(integrityMessage);
    // The JSON object keeps its members sorted by name, so the collected list has a fixed order.
    // Comparing the whole list fails on an extra member as well as on a missing one, and a new
    // member has to be added to it at its alphabetical place.
    std::vector<std::string> names;
    for (const auto& [name, value] : document.items()) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "build", "category", "channel", "createdAtUtc", "diagnosticsSummary",
                         "distributionMode", "event", "launcherExecutablePath", "launcherLogPath",
                         "lockedPartnerSlug", "manifestUrl", "message", "previousReportError", "reasonCode",
                         "releaseId", "schemaVersion", "severity", "stage", "technicalMessage"}));
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["event"], "launcher_update_failed");
    EXPECT_EQ(document["createdAtUtc"], "2026-03-04T05:06:07Z");
    EXPECT_EQ(document["stage"], "integrity_validation");
    EXPECT_EQ(document["reasonCode"], "asset_validation_failed");
    EXPECT_EQ(document["category"], report.category);
    EXPECT_EQ(document["severity"], "error");
    // Message, category and diagnostics summary come from the classification of the raw failure
    // text, while technicalMessage keeps that text itself. Comparing with classifyFailure leaves
    // the wording of the classification free to change without breaking this test.
    EXPECT_EQ(document["message"], "RARIzovezur failed in a previous session: " + report.technicalSummary);
    EXPECT_EQ(document["diagnosticsSummary"], report.diagnosticsSummary);
    EXPECT_EQ(document["technicalMessage"], integrityMessage);
    EXPECT_EQ(document["manifestUrl"], source().manifestUrl);
    EXPECT_EQ(document["channel"], BuildConfig::channel);
    EXPECT_EQ(document["build"], BuildConfig::build);
    EXPECT_EQ(document["releaseId"], BuildConfig::releaseId);
    EXPECT_EQ(document["launcherLogPath"], slashed(paths_.logFile));
    EXPECT_EQ(document["launcherExecutablePath"], slashed(launcherExe_));
    EXPECT_EQ(document["distributionMode"], "single_partner");
    EXPECT_EQ(document["lockedPartnerSlug"], "lumi-games");
    EXPECT_EQ(document["previousReportError"], "report request returned HTTP 503");
    // The slashed form still names the launcher's log on this system.
    EXPECT_TRUE(isSamePath(utf8Path(document["launcherLogPath"].get<std::string>()), paths_.logFile));
}

// Reason and stage are chosen separately: each takes the attempt's value when there is one and the
// classification's value otherwise.
TEST_F(PendingLauncherFailuresTest, PendingDocumentTakesTheAttemptsStageAndReasonBeforeTheClassification) {
    struct Case {
        std::string message;
        std::string resultReason;
        std::string resultStage;
        std::string reasonCode;
        std::string stage;
        std::string severity;
    };
    // Severity follows the reason that was chosen, not the message. In the third case a plain HTTP
    // 500 text becomes critical because the attempt's reason is security_review_required. In the
    // fourth the signature text drops to error because the attempt says platform_unavailable,
    // while its stage, left empty by the attempt, still comes from the classification.
    const std::vector<Case> cases = {
        {std::string(plainMessage), "", "", "platform_unavailable", "manifest_fetch", "error"},
        {std::string(securityMessage), "", "", "security_review_required", "integrity_validation",
         "critical"},
        {std::string(plainMessage), "security_review_required", "manifest_validation",
         "security_review_required", "manifest_validation", "critical"},
        {std::string(securityMessage), "platform_unavailable", "", "platform_unavailable",
         "integrity_validation", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " / " + c.resultReason + " / " + c.resultStage);
        ReportSubmissionResult result;
        result.reasonCode = c.resultReason;
        result.stage = c.resultStage;
        const json document = savedDocument(c.message, std::nullopt, result);
        EXPECT_EQ(document["reasonCode"], c.reasonCode);
        EXPECT_EQ(document["stage"], c.stage);
        EXPECT_EQ(document["severity"], c.severity);
        // The category has no counterpart taken from the attempt here, so it stays with the
        // message's classification even when reason and stage were replaced.
        EXPECT_EQ(document["category"], classifyFailure(c.message).category);
        // Without a binding or an error text the members are left out altogether, not written as
        // empty strings. A reader of the document can therefore tell "no partner" by the missing
        // name.
        EXPECT_FALSE(document.contains("distributionMode"));
        EXPECT_FALSE(document.contains("lockedPartnerSlug"));
        EXPECT_FALSE(document.contains("previousReportError"));
    }
}

TEST_F(PendingLauncherFailuresTest, PendingDocumentCutsLongTextsToTheirLimits) {
    ReportSubmissionResult result;
    // The prefix with its line feed is 23 characters, so the text has 723 and must shrink to 600.
    // The line feed also has to become a space, which the expected start of the result shows.
    result.errorText = "report request failed:\n" + std::string(700, 'e');
    const json document = savedDocument("copy failed\t" + std::string(2000, 'x'), std::nullopt, result);
    const std::string technical = document["technicalMessage"];
    EXPECT_EQ(technical.size(), 1200u);
    // The marker counts toward the limit: 12 characters of "copy failed " plus 1185 of x plus 3
    // dots make 1200. The tab of the input has become a space by then.
    EXPECT_EQ(technical, "copy failed " + std::string(1200 - 12 - 3, 'x') + "...");
    const std::string previous = document["previousReportError"];
    EXPECT_EQ(previous.size(), 600u);
    EXPECT_TRUE(previous.starts_with("report request failed: eee")) << previous;
    // The fixed opening "RARIzovezur failed in a previous session: " is 42 characters long and
    // comes on top of the summary's own limit of 600, so the whole message may reach 642.
    EXPECT_LE(document["message"].get<std::string>().size(), 42u + 600u);
    EXPECT_LE(document["diagnosticsSummary"].get<std::string>().size(), 320u);
}

// --- Saving -------------------------------------------------------------------------------------

TEST_F(PendingLauncherFailuresTest, SavedFileIsNamedByTimeAndProcessAndHoldsTheIndentedDocument) {
    ReportSubmissionResult result;
    result.errorText = "manifest origin is not configured";
    savePendingLauncherFailure(paths_, binding_, log_, integrityMessage, result, source());

    const std::vector<fs::path> files = pendingFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = utf8(files[0].filename());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"((\d{8})-(\d{6})-(\d+)-launcher-failure\.json)")))
        << name;
    EXPECT_EQ(parts[3].str(), std::to_string(currentProcessId()));

    const std::string content = readText(files[0]);
    const json document = json::parse(content);
    // Two-space indentation, sorted members, one final LF: the file is exactly its own dump.
    EXPECT_EQ(content, document.dump(2) + "\n");
    EXPECT_NE(content.find("\n  \"build\": "), std::string::npos) << content;
    // The document and the name tell the same second.
    std::string created = document["createdAtUtc"];
    ASSERT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << created;
    created.erase(std::remove_if(created.begin(), created.end(), [](char c) { return c < '0' || c > '9'; }),
                  created.end());
    EXPECT_EQ(created, parts[1].str() + parts[2].str());
    // A new identifier of its own names the report on every retry.
    const std::string identifier = document.value("clientReportId", "");
    EXPECT_TRUE(std::regex_match(identifier,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << identifier;
    EXPECT_EQ(document,
              pendingLauncherFailureDocument(paths_, binding_, integrityMessage, result, source(),
                                             document["createdAtUtc"].get<std::string>(), identifier));
    EXPECT_TRUE(logged("INFO saved pending launcher failure report '" + utf8(files[0]) + "'")) << allLines();
}

TEST_F(PendingLauncherFailuresTest, ASecondFailureInTheSameSecondGetsANameOfItsOwn) {
    // Saves a moment apart share their second unless a second boundary falls between them; a
    // few tries make that practically certain without depending on timing.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Files of an attempt that crossed a second must go first, or the numbering and the count
        // below would include them. The list is a copy, so removing files while walking it is
        // fine.
        for (const fs::path& file : pendingFiles()) {
            fs::remove(file);
        }
        const fs::path first =
            savePendingLauncherFailure(paths_, std::nullopt, log_, "first failure", {}, source());
        const fs::path second =
            savePendingLauncherFailure(paths_, std::nullopt, log_, "second failure", {}, source());
        const fs::path third =
            savePendingLauncherFailure(paths_, std::nullopt, log_, "third failure", {}, source());
        // The sample name only supplies the length, 15 characters of date and time, so the stem is
        // the part of the name that tells the second.
        const std::string stem = utf8(first.filename()).substr(0, std::string("20260304-050607").size());
        // Comparing the first name with the third is enough: if those two share their second, the
        // save between them does as well.
        if (utf8(third.filename()).substr(0, stem.size()) != stem) {
            continue;
        }
        const std::string process = stem + "-" + std::to_string(currentProcessId());
        // The first file of a second carries no number; the later ones get -2 and -3 between the
        // process id and the fixed ending. Without that, a later failure would replace the earlier
        // one, which the contents read below would show.
        EXPECT_EQ(utf8(first.filename()), process + "-launcher-failure.json");
        EXPECT_EQ(utf8(second.filename()), process + "-2-launcher-failure.json");
        EXPECT_EQ(utf8(third.filename()), process + "-3-launcher-failure.json");
        ASSERT_EQ(pendingFiles().size(), 3u);
        EXPECT_EQ(json::parse(readText(first))["technicalMessage"], "first failure");
        EXPECT_EQ(json::parse(readText(second))["technicalMessage"], "second failure");
        EXPECT_EQ(json::parse(readText(third))["technicalMessage"], "third failure");
        return;
    }
    FAIL() << "every set of saves fell on two seconds";
}

// A failure whose text holds a path in a Windows code page is kept, not refused by the JSON
// serializer; the bytes that are no UTF-8 read U+FFFD.
TEST_F(PendingLauncherFailuresTest, AMessageThatIsNoUtf8IsKeptWithReplacementCharacters) {
    // E9 on its own is no valid UTF-8: it announces two more bytes, and the backslash after it is
    // not one of them. Only that one byte may be replaced, so the backslash and the rest of the
    // path have to survive.
    const fs::path file = savePendingLauncherFailure(paths_, std::nullopt, log_,
                                                     "could not open 'C:\\Users\\Jos\xE9\\x'", {}, source());
    // An empty path is how a failed save shows itself to the caller, so it is checked before the
    // file is read.
    ASSERT_FALSE(file.empty()) << allLines();
    EXPECT_EQ(json::parse(readText(file))["technicalMessage"],
              "could not open 'C:\\Users\\Jos\xEF\xBF\xBD\\x'");
}

// A save is itself the handling of a failure, so it must not throw another one. Both calls have to
// return normally and leave their trace in the log alone.
TEST_F(PendingLauncherFailuresTest, AFailedSaveLeavesOneWarningAndNoFile) {
    // The running executable cannot be resolved.
    ReportSource unresolved = source();
    // The source holds a function instead of a path, so the executable is resolved while the
    // document is being built. Throwing from it makes the save fail before any file exists.
    unresolved.launcherExecutable = []() -> fs::path {
        throw std::runtime_error("could not resolve launcher executable path");
    };
    savePendingLauncherFailure(paths_, std::nullopt, log_, plainMessage, {}, unresolved);
    EXPECT_TRUE(pendingFiles().empty());

    // The pending folder is a file.
    fs::remove(paths_.pendingLauncherFailuresDir);
    writeText(paths_.pendingLauncherFailuresDir, "not a folder");
    savePendingLauncherFailure(paths_, std::nullopt, log_, plainMessage, {}, source());
    EXPECT_EQ(readText(paths_.pendingLauncherFailuresDir), "not a folder");

    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), 2u) << allLines();
    // The first text is thrown by this test and can be compared in full. The second comes from the
    // file system and differs between platforms, so only its start is checked.
    EXPECT_EQ(
        all[0],
        "WARN could not save pending launcher failure report: could not resolve launcher executable path");
    EXPECT_TRUE(all[1].starts_with("WARN could not save pending launcher failure report: ")) << all[1];
}

// --- Listing ------------------------------------------------------------------------------------

TEST_F(PendingLauncherFailuresTest, NoPendingFilesMeansNoLineAndNoRequest) {
    // An empty folder, a missing one, and a file where the folder should be.
    uploadPendingLauncherFailures(paths_, binding_, log_, source());
    fs::remove(paths_.pendingLauncherFailuresDir);
    // 336 hours are 14 days. The last argument is the word that names the kind of report in log
    // lines; the same listing serves launcher failures and crashes.
    EXPECT_TRUE(listPendingReports(paths_.pendingLauncherFailuresDir, 336, log_, "launcher failure").empty());
    uploadPendingLauncherFailures(paths_, binding_, log_, source());
    writeText(paths_.pendingLauncherFailuresDir, "{}");
    EXPECT_TRUE(listPendingReports(paths_.pendingLauncherFailuresDir, 336, log_, "launcher failure").empty());
    uploadPendingLauncherFailures(paths_, binding_, log_, source());

    // None of the three uploads may log, not even a count of zero, so an ordinary start without
    // pending reports adds nothing to the log.
    EXPECT_TRUE(lines().empty()) << allLines();
    EXPECT_TRUE(reports().empty());
}

// Only .json files in exactly this spelling count, and at most three are returned per call. Newer
// ones wait their turn, so a long backlog cannot hold up a single start.
TEST_F(PendingLauncherFailuresTest, ListingGivesTheThreeOldestJsonFilesOldestFirst) {
    const auto now = fs::file_time_type::clock::now();
    // Name order and age order differ, so the result shows which one decided.
    const std::vector<std::pair<std::string, int>> files = {
        {"a.json", 1}, {"b.json", 50}, {"c.json", 20}, {"d.json", 100}, {"e.json", 5}};
    for (const auto& [name, ageHours] : files) {
        fs::last_write_time(writePending(name, "{}"), now - std::chrono::hours(ageHours));
    }
    // Old, but not pending reports: other extensions, a write in progress, a folder.
    for (const char* name : {"f.JSON", "g.json.tmp", "h.txt"}) {
        fs::last_write_time(writePending(name, "{}"), now - std::chrono::hours(200));
    }
    fs::create_directory(pendingFile("i.json"));

    // The ages are 100, 50 and 20 hours for d, b and c, which leaves e with 5 and a with 1 behind.
    // Passing the same now that set the file times keeps the ages exact, however slowly the test
    // runs.
    EXPECT_EQ(listPendingReports(paths_.pendingLauncherFailuresDir, 336, log_, "launcher failure", now),
              (std::vector<fs::path>{pendingFile("d.json"), pendingFile("b.json"), pendingFile("c.json")}));
    // Listing removes nothing that has not expired.
    EXPECT_EQ(pendingFiles().size(), 9u);
    EXPECT_TRUE(lines().empty()) << allLines();
}

// The limit is inclusive: a file of exactly 336 hours is still listed, and one second more removes
// it. The listing itself does the removing, so calling it is not a pure read of the folder.
TEST_F(PendingLauncherFailuresTest, FilesOlderThanTheMaximumAgeAreRemovedWithAWarning) {
    const fs::path boundary = writePending("boundary.json", "{}");
    fs::last_write_time(boundary, fs::file_time_type::clock::now() - std::chrono::hours(336));
    // The time as the file system keeps it (Windows to 100 ns), so that the boundary is exact.
    const fs::file_time_type now = fs::last_write_time(boundary) + std::chrono::hours(336);
    const fs::path expired = writePending("expired.json", "{}");
    fs::last_write_time(expired, now - std::chrono::hours(336) - std::chrono::seconds(1));
    // At 1000 hours this file is far past the limit, but its extension is not a pending report's,
    // so the clean-up must leave it alone as well.
    const fs::path other = writePending("other.JSON", "{}");
    fs::last_write_time(other, now - std::chrono::hours(1000));

    // The kind "crash" is passed here to show that the warning takes its wording from the argument
    // and not from the folder.
    EXPECT_EQ(listPendingReports(paths_.pendingLauncherFailuresDir, 336, log_, "crash", now),
              std::vector<fs::path>{boundary});
    EXPECT_EQ(pendingFiles(), (std::vector<fs::path>{boundary, other}));
    EXPECT_EQ(lines(),
              std::vector<std::string>{"WARN removing expired pending crash report '" + utf8(expired) + "'"});

    // At the real time, the boundary file is a moment past its age too.
    EXPECT_TRUE(listPendingReports(paths_.pendingLauncherFailuresDir, 336, log_, "launcher failure").empty());
    EXPECT_EQ(pendingFiles(), std::vector<fs::path>{other});
    EXPECT_TRUE(logged("WARN removing expired pending launcher failure report '" + utf8(boundary) + "'"))
        << allLines();
}

// --- Uploading ----------------------------------------------------------------------------------

TEST_F(PendingLauncherFailuresTest, AStartSendsTheThreeOldestAndLeavesTheRest) {
    const auto now = fs::file_time_type::clock::now();
    // The number in the text is also the age in hours, so "failure 5" is the oldest and has to
    // arrive first.
    for (int age = 1; age <= 5; ++age) {
        json document = savedDocument("failure " + std::to_string(age), std::nullopt, {});
        const fs::path file = writePendingDocument("failure-" + std::to_string(age) + ".json", document);
        fs::last_write_time(file, now - std::chrono::hours(age));
    }

    uploadPendingLauncherFailures(paths_, std::nullopt, log_, source());

    // The line counts the reports this start will try, three, and not the five that lie in the
    // folder.
    EXPECT_TRUE(logged("INFO found 3 pending launcher failure report(s)")) << allLines();
    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].document["context"]["technicalMessage"], "failure 5");
    EXPECT_EQ(sent[1].document["context"]["technicalMessage"], "failure 4");
    EXPECT_EQ(sent[2].document["context"]["technicalMessage"], "failure 3");
    EXPECT_EQ(pendingFiles(),
              (std::vector<fs::path>{pendingFile("failure-1.json"), pendingFile("failure-2.json")}));
}

TEST_F(PendingLauncherFailuresTest, ASavedFailureArrivesAsAReportOfAPreviousSessionWithTheLauncherLog) {
    log_.info("a line before the failure");
    ReportSubmissionResult result;
    result.errorText = "report request returned HTTP 503";
    savePendingLauncherFailure(paths_, binding_, log_, integrityMessage, result, source());
    ASSERT_EQ(pendingFiles().size(), 1u);
    const fs::path file = pendingFiles()[0];
    json pending = json::parse(readText(file));
    // A member the launcher does not know stays on this machine.
    pending["unexpectedMember"] = "stays local";
    writePendingDocument(utf8(file.filename()), pending);

    // No binding at this start: the partner comes from the file.
    ASSERT_TRUE(uploadPendingLauncherFailure(paths_, std::nullopt, file, log_, source()));

    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const std::string installationId = loadOrCreateInstallationId(paths_, log_);
    EXPECT_TRUE(isValidInstallationId(installationId)) << installationId;
    const json expected = {
        {"source", "launcher"},
        {"target", "client_support"},
        {"category", pending["category"]},
        {"reasonCode", "asset_validation_failed"},
        {"severity", "error"},
        {"message", pending["message"]},
        {"partnerId", "lumi-games"},
        {"channel", BuildConfig::channel},
        {"build", BuildConfig::build},
        {"installationId", installationId},
        {"clientReportId", pending["clientReportId"]},
        {"logExcerpt", ""},
        {"context",
         {{"event", "launcher_update_failed"},
          {"source", "launcher"},
          {"stage", "integrity_validation"},
          {"diagnosticsSummary", pending["diagnosticsSummary"]},
          {"technicalMessage", integrityMessage},
          {"supportLogAutoAttach", "scheduled"},
          {"supportLogFormat", "encrypted"},
          {"createdAtUtc", pending["createdAtUtc"]},
          {"manifestUrl", source().manifestUrl},
          {"releaseId", BuildConfig::releaseId},
          {"launcherExecutablePath", slashed(launcherExe_)},
          {"distributionMode", "single_partner"},
          {"lockedPartnerSlug", "lumi-games"},
          {"previousReportError", "report request returned HTTP 503"},
          {"launcherLogFile", "rar-izovezur.elog"}}},
    };
    EXPECT_EQ(sent[0].document, expected) << sent[0].document.dump(2);
    // Compact, as the endpoint expects it.
    EXPECT_EQ(sent[0].body, expected.dump());

    const std::string reportId = "dev-report-" + std::to_string(sent[0].number);
    const std::vector<ReceivedUpload> attached = uploads();
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].part("attachmentToken").content, "dev-token-" + std::to_string(sent[0].number));
    EXPECT_EQ(attached[0].part("reportId").content, reportId);
    EXPECT_EQ(attached[0].part("partnerId").content, "lumi-games");
    EXPECT_EQ(attached[0].part("log").filename, "rar-izovezur.elog");
    // The log was uploaded as it stood then; the Logger has written more since.
    const std::string logContent = attached[0].part("log").content;
    EXPECT_FALSE(logContent.empty());
    EXPECT_TRUE(readText(paths_.logFile).starts_with(logContent));

    EXPECT_TRUE(
        logged("INFO pending launcher failure report accepted id=" + reportId + " with 1 log attachment(s)"))
        << allLines();
    EXPECT_FALSE(fs::exists(file));
}

// A pending file may be damaged or come from a launcher that wrote fewer members. The event alone
// is enough to build a report; everything else has a default.
TEST_F(PendingLauncherFailuresTest, MissingOrBlankMembersOfThePendingFileTakeTheirDefaults) {
    struct Case {
        std::string name;
        json pending;
        std::optional<SourceBinding> binding;
        json top;     // expected top-level members
        json context; // expected context members
    };
    const json defaults = {{"category", "client_update"},
                           {"reasonCode", "client_runtime_issue"},
                           {"severity", "error"},
                           {"message", "RARIzovezur failed in a previous session"},
                           {"partnerId", ""},
                           {"channel", BuildConfig::channel},
                           {"build", BuildConfig::build}};
    // Without a diagnostics summary the cleaned technical message takes its place: "copy
    // failed:\tdisk full\n" gives "copy failed: disk full" in both. In the third case partnerId is
    // the trimmed slug from the file, not the binding's, while the context repeats the file's text
    // with its spaces.
    const std::vector<Case> cases = {
        {"only the event",
         {{"event", "launcher_update_failed"}},
         std::nullopt,
         defaults,
         {{"stage", "launcher_runtime"}, {"diagnosticsSummary", ""}, {"technicalMessage", ""}}},
        {"blank and non-string members, partner from the binding",
         {{"event", "launcher_update_failed"},
          {"category", "  "},
          {"reasonCode", 7},
          {"severity", nullptr},
          {"message", "\t\n"},
          {"channel", {"stable"}},
          {"build", false},
          {"stage", " "},
          {"lockedPartnerSlug", {{"slug", "x"}}},
          {"technicalMessage", "copy failed:\tdisk full\n"}},
         SourceBinding{"single_partner", "lumi-games"},
         [&] {
             // Copies the defaults and replaces the partner alone, which shows that a binding
             // changes no other top-level member.
             json top = defaults;
             top["partnerId"] = "lumi-games";
             return top;
         }(),
         {{"stage", "launcher_runtime"},
          {"diagnosticsSummary", "copy failed: disk full"},
          {"technicalMessage", "copy failed: disk full"}}},
        {"values are trimmed, the file's partner wins",
         {{"event", "launcher_update_failed"},
          {"category", " platform "},
          {"reasonCode", "asset_download_failed\n"},
          {"severity", " critical"},
          {"message", " RARIzovezur failed in a previous session: x "},
          {"channel", " stable "},
          {"build", "2.0.0 "},
          {"stage", "\tartifact_download"},
          {"lockedPartnerSlug", " other-partner "},
          {"diagnosticsSummary", " summary "},
          {"technicalMessage", "x"}},
         SourceBinding{"single_partner", "lumi-games"},
         {{"category", "platform"},
          {"reasonCode", "asset_download_failed"},
          {"severity", "critical"},
          {"message", "RARIzovezur failed in a previous session: x"},
          {"partnerId", "other-partner"},
          {"channel", "stable"},
          {"build", "2.0.0"}},
         {{"stage", "artifact_download"},
          {"diagnosticsSummary", "summary"},
          {"technicalMessage", "x"},
          {"lockedPartnerSlug", " other-partner "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json document =
            pendingLauncherFailureReportDocument(c.pending, c.binding, source(), "id-0123456789abcdef", {});
        EXPECT_EQ(document["source"], "launcher");
        EXPECT_EQ(document["target"], "client_support");
        EXPECT_EQ(document["installationId"], "id-0123456789abcdef");
        EXPECT_EQ(document["logExcerpt"], "");
        for (const auto& [name, value] : c.top.items()) {
            EXPECT_EQ(document[name], value) << name;
        }
        // These four context members are present in each case. Both support log members read
        // "unavailable" because the report above was built with an empty log path.
        json context = {{"event", "launcher_update_failed"},
                        {"source", "launcher"},
                        {"supportLogAutoAttach", "unavailable"},
                        {"supportLogFormat", "unavailable"}};
        // Members of the case are laid over the common ones, and the whole context is then
        // compared, so a member that slips through from a value of the wrong type fails the test.
        context.update(c.context);
        EXPECT_EQ(document["context"], context);
    }
}

// The path in a pending file is only a claim. It is checked against the launcher's own folders
// before a file is attached, so that an altered or damaged pending file cannot make the launcher
// send some other file from the machine.
TEST_F(PendingLauncherFailuresTest, OnlyTheLauncherLogOrFilesInsideTheLogsFolderAreAttachable) {
    const fs::path sessionLog = paths_.logsDir / "old" / "session.log";
    const fs::path notes = paths_.logsDir / "notes.txt";
    // This file has the same name as the launcher's log but lies elsewhere, so a check that looked
    // only at the name would let it through.
    const fs::path outside = scratch_.path() / "elsewhere" / "rar-izovezur.elog";
    // The file really exists just outside the logs folder, which makes the '..' case below fail
    // for its place and not because there is nothing to find.
    const fs::path besideLogs = paths_.root / "outside.elog";
    writeText(sessionLog, "plain log");
    writeText(notes, "notes");
    writeText(outside, "not the launcher's");
    writeText(besideLogs, "not the launcher's either");
    fs::create_directories(paths_.logsDir / "folder.elog");

    struct Case {
        std::string name;
        json value;
        fs::path expected;
    };
    // An empty expected path means that nothing may be attached. The '..' case begins with the
    // text of the logs folder, so comparing the start of the string would accept it; the path has
    // to be resolved first. Inside the folder the extension does not matter, as notes.txt shows.
    const std::vector<Case> cases = {
        {"the launcher log", slashed(paths_.logFile), paths_.logFile},
        {"the launcher log, native form", utf8(paths_.logFile), paths_.logFile},
        {"a plain log below the logs folder", slashed(sessionLog), sessionLog},
        {"an unknown extension inside the logs folder", slashed(notes), notes},
        {"a file elsewhere", slashed(outside), {}},
        {"out of the logs folder by '..'", slashed(paths_.logsDir) + "/../outside.elog", {}},
        {"a relative path", "logs/rar-izovezur.elog", {}},
        {"a missing file", slashed(paths_.logsDir / "gone.elog"), {}},
        {"a folder", slashed(paths_.logsDir / "folder.elog"), {}},
        {"empty", "", {}},
        {"a number", 12, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json pending = {{"event", "launcher_update_failed"}, {"launcherLogPath", c.value}};
        const fs::path found = attachableLauncherLog(paths_, pending);
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty()) << found;
        } else {
            // The value in the file may use forward slashes where the expected path has the native
            // form, so the two are compared as paths and not as text.
            EXPECT_TRUE(isSamePath(found, c.expected)) << found;
        }
    }

    // An attachable file of unknown format is named in the report with an empty format.
    const json document = pendingLauncherFailureReportDocument(
        {{"event", "launcher_update_failed"}}, std::nullopt, source(), "id-0123456789abcdef", notes);
    EXPECT_EQ(document["context"]["supportLogAutoAttach"], "scheduled");
    EXPECT_EQ(document["context"]["supportLogFormat"], "");
    EXPECT_EQ(document["context"]["launcherLogFile"], "notes.txt");
}

// The refused log does not hold back the report: it is sent and accepted without an attachment,
// and the context says so.
TEST_F(PendingLauncherFailuresTest, ALogOutsideTheLogsFolderIsNeitherNamedNorUploaded) {
    const fs::path outside = scratch_.path() / "elsewhere" / "secret.elog";
    writeText(outside, "private bytes");
    json pending = savedDocument(plainMessage, std::nullopt, {});
    pending["launcherLogPath"] = slashed(outside);
    const fs::path file = writePendingDocument("outside.json", pending);

    ASSERT_TRUE(uploadPendingLauncherFailure(paths_, std::nullopt, file, log_, source()));

    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const json& context = sent[0].document["context"];
    EXPECT_EQ(context["supportLogAutoAttach"], "unavailable");
    EXPECT_EQ(context["supportLogFormat"], "unavailable");
    EXPECT_FALSE(context.contains("launcherLogFile"));
    // The search covers the raw request body, so the file's content cannot have gone along in a
    // member that the checks above do not look at.
    EXPECT_EQ(sent[0].body.find("private bytes"), std::string::npos);
    EXPECT_TRUE(uploads().empty());
    // The count appears because the server's answer offered a token for an attachment. It is 0
    // because there was no log to use it for.
    EXPECT_TRUE(logged("INFO pending launcher failure report accepted id=dev-report-" +
                       std::to_string(sent[0].number) + " with 0 log attachment(s)"))
        << allLines();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PendingLauncherFailuresTest, AReportThatWasNotAcceptedStaysForTheNextStart) {
    struct Case {
        std::string name;
        json faults;
        std::string manifestUrl; // empty: the test server's
        std::string warning;     // the start of the line
    };
    const std::string reports = std::string(reportEndpointPath);
    const std::vector<Case> cases = {
        {"refused", faultOn(reports, {{"status", 503}}), "",
         "WARN pending launcher failure upload returned HTTP 503"},
        {"a server error", faultOn(reports, {{"status", 500}}), "",
         "WARN pending launcher failure upload returned HTTP 500"},
        // The 4xx answers that ask to come back later.
        {"too many requests", faultOn(reports, {{"status", 429}}), "",
         "WARN pending launcher failure upload returned HTTP 429"},
        {"a request timeout", faultOn(reports, {{"status", 408}}), "",
         "WARN pending launcher failure upload returned HTTP 408"},
        {"too early", faultOn(reports, {{"status", 425}}), "",
         "WARN pending launcher failure upload returned HTTP 425"},
        // What a captive portal, a filtering proxy or a front server says while the endpoint is
        // being deployed: nothing about the report itself.
        {"unauthorized", faultOn(reports, {{"status", 401}}), "",
         "WARN pending launcher failure upload returned HTTP 401"},
        {"forbidden", faultOn(reports, {{"status", 403}}), "",
         "WARN pending launcher failure upload returned HTTP 403"},
        {"not found", faultOn(reports, {{"status", 404}}), "",
         "WARN pending launcher failure upload returned HTTP 404"},
        {"proxy authentication", faultOn(reports, {{"status", 407}}), "",
         "WARN pending launcher failure upload returned HTTP 407"},
        {"a portal's page",
         faultOn(reports, {{"body", "<html><body>Accept the terms to go on</body></html>"}}), "",
         "WARN pending launcher failure upload returned HTTP 200 with an answer that is not a JSON object"},
        {"text, no JSON", faultOn(reports, {{"body", "accepted, no JSON"}}), "",
         "WARN pending launcher failure upload returned HTTP 200 with an answer that is not a JSON object"},
        {"a JSON array", faultOn(reports, {{"body", R"(["dev-report-1"])"}}), "",
         "WARN pending launcher failure upload returned HTTP 200 with an answer that is not a JSON object"},
        {"unreachable", json::array(),
         "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) +
             "/duv-ozurevo/beta/manifest.json",
         "WARN pending launcher failure upload failed: "},
        {"no origin", json::array(), "-",
         "WARN pending launcher failure upload skipped because manifest origin is not configured"},
        {"a malformed origin", json::array(), "updates.example/manifest.json",
         "WARN pending launcher failure upload failed for '"},
        {"a numeric reportId", faultOn(reports, {{"body", R"({"reportId": 5, "attachmentToken": "t"})"}}), "",
         "WARN pending launcher failure upload failed for '"},
        {"a numeric attachmentToken",
         faultOn(reports, {{"body", R"({"reportId": "r", "attachmentToken": 7})"}}), "",
         "WARN pending launcher failure upload failed for '"},
    };
    const json pending = savedDocument(plainMessage, std::nullopt, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setFaults(c.faults);
        const fs::path file = writePendingDocument("kept.json", pending);
        const ReportSource target =
            c.manifestUrl.empty() ? source() : source(c.manifestUrl == "-" ? "" : c.manifestUrl);
        EXPECT_FALSE(uploadPendingLauncherFailure(paths_, std::nullopt, file, log_, target));
        EXPECT_EQ(readText(file), pending.dump(2) + "\n");
        const std::string last = lines().back();
        EXPECT_TRUE(last.starts_with(c.warning)) << last;
        if (c.warning.ends_with("'")) {
            EXPECT_TRUE(last.starts_with(c.warning + utf8(file) + "': ")) << last;
        }
    }
    EXPECT_TRUE(uploads().empty());
}

TEST_F(PendingLauncherFailuresTest, TheAcceptedLineTellsTheIdAndTheAttachmentsTheAnswerAllowed) {
    struct Case {
        std::string answer;
        std::string line;
        std::size_t uploads;
    };
    const std::vector<Case> cases = {
        {R"({"reportId": "r-7"})", "INFO pending launcher failure report accepted id=r-7", 0},
        {R"({})", "INFO pending launcher failure report accepted", 0},
        {"", "INFO pending launcher failure report accepted", 0},
        {R"({"reportId": "", "attachmentToken": ""})", "INFO pending launcher failure report accepted", 0},
        // A token without an id: the upload needs both.
        {R"({"attachmentToken": "t-1"})",
         "INFO pending launcher failure report accepted with 0 log attachment(s)", 0},
        {R"({"reportId": "r-8", "attachmentToken": "t-8"})",
         "INFO pending launcher failure report accepted id=r-8 with 1 log attachment(s)", 1},
    };
    log_.info("the launcher log has content");
    const json pending = savedDocument(plainMessage, binding_, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server_.setFaults(faultOn(reportEndpointPath, {{"body", c.answer}}));
        const std::uint64_t uploadMark = server_.receivedUploadCount();
        const fs::path file = writePendingDocument("accepted.json", pending);
        EXPECT_TRUE(uploadPendingLauncherFailure(paths_, binding_, file, log_, source()));
        EXPECT_EQ(lines().back(), c.line);
        EXPECT_EQ(server_.uploadsAfter(uploadMark).size(), c.uploads);
        EXPECT_FALSE(fs::exists(file));
    }
    const std::vector<ReceivedUpload> attached = uploads();
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].part("attachmentToken").content, "t-8");
    EXPECT_EQ(attached[0].part("reportId").content, "r-8");
}

// The report is what counts. If a failed attachment kept the file, the next start would send the
// same report a second time.
TEST_F(PendingLauncherFailuresTest, ARefusedAttachmentStillCountsTheReportAsDelivered) {
    server_.setFaults(faultOn(supportLogEndpointPath, {{"status", 500}}));
    log_.info("the launcher log has content");
    const fs::path file =
        writePendingDocument("refused-log.json", savedDocument(plainMessage, std::nullopt, {}));

    EXPECT_TRUE(uploadPendingLauncherFailure(paths_, std::nullopt, file, log_, source()));

    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(logged("INFO pending launcher failure report accepted id=dev-report-" +
                       std::to_string(sent[0].number) + " with 0 log attachment(s)"))
        << allLines();
    EXPECT_FALSE(fs::exists(file));
}

// A server that does not answer within the report client's timeouts is waited for once per
// start: the other pending failures and the crash reports are not tried, and go at the next start.
TEST_F(PendingLauncherFailuresTest, AStartStopsItsUploadsAtTheFirstRequestWithoutAnswer) {
    const auto now = fs::file_time_type::clock::now();
    json pending = savedDocument(plainMessage, std::nullopt, {});
    fs::last_write_time(writePendingDocument("older.json", pending), now - std::chrono::minutes(2));
    pending["createdAtUtc"] = "2026-03-04T05:06:08Z";
    fs::last_write_time(writePendingDocument("newer.json", pending), now - std::chrono::minutes(1));
    const fs::path crash = paths_.pendingCrashReportsDir / "crash.json";
    writeText(crash, json{{"event", "client_crash"}}.dump());
    // The first report request is answered only after the client has given up on it.
    server_.setFaults(faultOn(reportEndpointPath, {{"delayMs", 12000}, {"status", 503}, {"once", true}}));

    uploadPendingReports(paths_, std::nullopt, log_, source(), uncancellableProgress());

    EXPECT_TRUE(reports().empty()) << "nothing after the first request was tried";
    EXPECT_EQ(pendingFiles().size(), 2u);
    EXPECT_TRUE(fs::exists(crash));
    const std::vector<std::string> all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) {
                                return line.starts_with("WARN pending launcher failure upload failed: ");
                            }),
              1)
        << allLines();
    EXPECT_TRUE(logged(
        "INFO report server did not answer; 1 pending launcher failure report(s) wait for the next start"))
        << allLines();
    EXPECT_TRUE(
        logged("INFO report server did not answer; 1 pending crash report(s) wait for the next start"))
        << allLines();

    // The next start meets the server answering again: everything goes.
    uploadPendingReports(paths_, std::nullopt, log_, source(), uncancellableProgress());
    EXPECT_EQ(reports().size(), 3u);
    EXPECT_TRUE(pendingFiles().empty());
    EXPECT_FALSE(fs::exists(crash));
}

// An endpoint that trickles its answer a byte at a time, or takes the report and never answers,
// costs a start one report's limit (shortened here): that counts as no answer, the file stays and
// the other files wait for the next start.
TEST_F(PendingLauncherFailuresTest, ATricklingOrSilentEndpointCostsTheStartOneLimit) {
    struct Case {
        std::string name;
        json fault;
    };
    const std::vector<Case> cases = {
        {"trickling", {{"trickleMs", 400}}},
        {"silent", {{"delayMs", 60000}}},
    };
    ReportSource limited = source();
    limited.limits.documentRequest = std::chrono::milliseconds(1500);
    const json pending = savedDocument(plainMessage, std::nullopt, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(writePendingDocument("older.json", distinct(pending, c.name + " older")),
                            now - std::chrono::minutes(2));
        fs::last_write_time(writePendingDocument("newer.json", distinct(pending, c.name + " newer")),
                            now - std::chrono::minutes(1));
        server_.setFaults(faultOn(reportEndpointPath, c.fault));
        const std::size_t before = reports().size();
        const std::size_t linesBefore = lines().size();

        uploadPendingReports(paths_, std::nullopt, log_, limited, uncancellableProgress());

        EXPECT_EQ(pendingFiles().size(), 2u);
        EXPECT_EQ(reports().size(), before + 1) << "only the first file was tried";
        EXPECT_TRUE(
            loggedAfter(linesBefore, "WARN pending launcher failure upload failed: timed out after 1500 ms"))
            << allLines();
        EXPECT_TRUE(loggedAfter(linesBefore, "INFO report server did not answer; 1 pending launcher failure "
                                             "report(s) wait for the next start"))
            << allLines();
        EXPECT_TRUE(uploads().empty());
    }
}

// All requests of the start-up round share one budget (shortened here): an endpoint that answers
// each report within its own limit, but slowly, still holds the start no longer than that.
TEST_F(PendingLauncherFailuresTest, TheStartupRoundEndsWhenItsBudgetIsSpent) {
    const auto now = fs::file_time_type::clock::now();
    const json pending = savedDocument(plainMessage, std::nullopt, {});
    for (int age = 3; age >= 1; --age) {
        fs::last_write_time(writePendingDocument("pending-" + std::to_string(age) + ".json",
                                                 distinct(pending, std::to_string(age))),
                            now - std::chrono::minutes(age));
    }
    const fs::path crash = paths_.pendingCrashReportsDir / "crash.json";
    writeText(crash, json{{"event", "client_crash"}}.dump());
    ReportSource limited = source();
    limited.limits.documentRequest = std::chrono::seconds(3);
    limited.limits.startupRound = std::chrono::seconds(4);
    server_.setFaults(faultOn(reportEndpointPath, {{"delayMs", 1500}}));

    uploadPendingReports(paths_, std::nullopt, log_, limited, uncancellableProgress());

    const std::vector<fs::path> left = pendingFiles();
    ASSERT_EQ(left.size(), 1u) << allLines();
    EXPECT_EQ(left[0].filename(), "pending-1.json") << "the oldest go first";
    EXPECT_TRUE(fs::exists(crash));
    const std::vector<std::string> all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) {
                                return line.starts_with("INFO pending launcher failure report accepted");
                            }),
              2)
        << allLines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) {
                                return line.starts_with(
                                           "WARN pending launcher failure upload failed: timed out after ") &&
                                       line.ends_with(" ms");
                            }),
              1)
        << allLines();
    EXPECT_TRUE(
        logged("INFO report server did not answer; 1 pending crash report(s) wait for the next start"))
        << allLines();
}

// Closing the progress window ends the round at once, whether a report or a log upload is waiting
// on the server: the run ends as a cancel (LauncherCancelled), and every file not yet accepted
// stays. A report the server took whose log was still on its way stays too: it comes again at
// the next start under the same identifier.
TEST_F(PendingLauncherFailuresTest, ThePlayersCancelEndsTheRoundAtOnceAndKeepsTheFiles) {
    struct Case {
        std::string name;
        json faults;
        std::size_t reportsReceived;
    };
    const std::vector<Case> cases = {
        {"a trickling report", faultOn(reportEndpointPath, {{"trickleMs", 500}}), 1},
        {"a log upload that is never answered", faultOn(supportLogEndpointPath, {{"delayMs", 120000}}), 1},
    };
    log_.info("the launcher log has content");
    const json pending = savedDocument(plainMessage, std::nullopt, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(writePendingDocument("older.json", distinct(pending, c.name + " older")),
                            now - std::chrono::minutes(2));
        fs::last_write_time(writePendingDocument("newer.json", distinct(pending, c.name + " newer")),
                            now - std::chrono::minutes(1));
        const fs::path crash = paths_.pendingCrashReportsDir / "crash.json";
        writeText(crash, json{{"event", "client_crash"}}.dump());
        server_.setFaults(c.faults);
        const std::uint64_t reportMark = server_.receivedReportCount();
        const auto started = std::chrono::steady_clock::now();
        testing::RecordingProgress progress;
        progress.cancelWhen = [started](const testing::RecordingProgress&) {
            return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(400);
        };
        const std::size_t linesBefore = lines().size();

        EXPECT_THROW(uploadPendingReports(paths_, std::nullopt, log_, source(), progress), LauncherCancelled);

        EXPECT_EQ(pendingFiles().size(), 2u);
        EXPECT_TRUE(fs::exists(crash));
        EXPECT_EQ(server_.reportsAfter(reportMark).size(), c.reportsReceived);
        const std::vector<std::string> all = lines();
        for (std::size_t i = linesBefore; i < all.size(); ++i) {
            EXPECT_FALSE(all[i].starts_with("WARN")) << all[i];
        }
        fs::remove(crash);
    }
}

// A log upload gets 15 s plus its size at 256 kbit/s and ends once nothing moves for 10 s (both
// shortened here): an upload endpoint that trickles its answer or never gives one costs the start
// that much. The report itself was accepted, so its file goes; the round is over.
TEST_F(PendingLauncherFailuresTest, ALogUploadThatTricklesOrStallsEndsAtItsLimit) {
    struct Case {
        std::string name;
        json fault;
        std::chrono::milliseconds base;
        std::chrono::milliseconds stall;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"trickling past the whole upload's limit",
         {{"trickleMs", 200}},
         std::chrono::milliseconds(1000),
         std::chrono::minutes(1),
         "WARN pending launcher log upload failed: timed out after 1 s"},
        // A byte now and then is no progress either.
        {"trickling",
         {{"trickleMs", 200}},
         std::chrono::minutes(1),
         std::chrono::milliseconds(700),
         "WARN pending launcher log upload failed: timed out after 700 ms without progress"},
        {"silent",
         {{"delayMs", 60000}},
         std::chrono::minutes(1),
         std::chrono::milliseconds(700),
         "WARN pending launcher log upload failed: timed out after 700 ms without progress"},
    };
    log_.info("the launcher log has content");
    const json pending = savedDocument(plainMessage, std::nullopt, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSource limited = source();
        limited.limits.uploadBase = c.base;
        // The log's size adds nothing worth counting.
        limited.limits.uploadBitsPerSecond = std::uint64_t{1} << 40;
        limited.limits.uploadStall = c.stall;
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(writePendingDocument("older.json", distinct(pending, c.name + " older")),
                            now - std::chrono::minutes(2));
        fs::last_write_time(writePendingDocument("newer.json", distinct(pending, c.name + " newer")),
                            now - std::chrono::minutes(1));
        server_.setFaults(faultOn(supportLogEndpointPath, c.fault));
        const std::size_t linesBefore = lines().size();

        uploadPendingReports(paths_, std::nullopt, log_, limited, uncancellableProgress());

        EXPECT_TRUE(loggedAfter(linesBefore, c.line)) << allLines();
        EXPECT_TRUE(loggedAfter(linesBefore, "INFO report server did not answer; 1 pending launcher failure "
                                             "report(s) wait for the next start"))
            << allLines();
        const std::vector<fs::path> left = pendingFiles();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].filename(), "newer.json");
        fs::remove(left[0]);
    }
}

// --- Reporting now or later ---------------------------------------------------------------------

TEST_F(PendingLauncherFailuresTest, AFailureTheServerDidNotTakeBecomesAPendingFile) {
    struct Case {
        std::string name;
        json faults;
        bool configured;
        bool attempted;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"accepted", json::array(), true, true, true},
        {"refused", faultOn(reportEndpointPath, {{"status", 503}}), true, true, false},
        {"no origin", json::array(), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setFaults(c.faults);
        for (const fs::path& file : pendingFiles()) {
            fs::remove(file);
        }
        const ReportSubmissionResult result =
            reportLauncherFailure(paths_, binding_, log_, integrityMessage,
                                  c.configured ? source() : source(""), uncancellableProgress());
        EXPECT_EQ(result.attempted, c.attempted);
        EXPECT_EQ(result.accepted, c.accepted);
        const std::vector<fs::path> files = pendingFiles();
        if (c.accepted) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        const json pending = json::parse(readText(files[0]));
        EXPECT_FALSE(result.errorText.empty());
        EXPECT_EQ(pending["previousReportError"], sanitizeReportText(result.errorText, 600));
        EXPECT_EQ(pending["reasonCode"], result.reasonCode);
        EXPECT_EQ(pending["stage"], result.stage);
        EXPECT_EQ(pending["lockedPartnerSlug"], "lumi-games");
    }
}

// The report waits on disk while it is on its way: a launcher ended during the send (up to the
// report client's timeouts) still leaves it for the next start.
TEST_F(PendingLauncherFailuresTest, AFailureIsOnDiskWhileItsReportIsOnItsWay) {
    server_.setFaults(faultOn(reportEndpointPath, {{"delayMs", 1500}}));
    std::atomic<bool> done = false;
    ReportSubmissionResult result;
    std::thread reporting([&] {
        result = reportLauncherFailure(paths_, binding_, log_, integrityMessage, source(),
                                       uncancellableProgress());
        done = true;
    });
    // What a launcher ended at this moment would leave: the pending files as they are.
    std::vector<std::string> during;
    while (!done && during.empty()) {
        for (const fs::path& file : pendingFiles()) {
            if (file.extension() == ".json") {
                during.push_back(readText(file));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reporting.join();
    ASSERT_EQ(during.size(), 1u) << "no pending file while the report was being sent";
    EXPECT_EQ(json::parse(during[0])["technicalMessage"], integrityMessage);
    EXPECT_TRUE(result.accepted) << result.errorText;
    EXPECT_TRUE(pendingFiles().empty()) << "an accepted report leaves no pending file";
    const std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    // The report and the file it would have become name the same report, so a server that got it
    // although the launcher never saw the answer keeps one copy when the file comes at a later start.
    const json kept = json::parse(during[0]);
    ASSERT_TRUE(kept.contains("clientReportId")) << during[0];
    EXPECT_EQ(sent[0].document["clientReportId"], kept["clientReportId"]);
}

TEST_F(PendingLauncherFailuresTest, OnlyHighConfidenceSecuritySignalsAreReportedAfterARecovery) {
    // Not a security signal: nothing is sent, kept or logged.
    sendHighConfidenceSecurityReport(paths_, binding_, log_, plainMessage, source(), uncancellableProgress());
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(pendingFiles().empty());
    EXPECT_TRUE(lines().empty()) << allLines();

    sendHighConfidenceSecurityReport(paths_, binding_, log_, securityMessage, source(),
                                     uncancellableProgress());
    std::vector<ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].document["severity"], "critical");
    EXPECT_EQ(lines().back(), "INFO launcher high-confidence security report sent reportId=dev-report-" +
                                  std::to_string(sent[0].number));
    EXPECT_TRUE(pendingFiles().empty());

    server_.setFaults(faultOn(reportEndpointPath, {{"status", 503}}));
    sendHighConfidenceSecurityReport(paths_, binding_, log_, integrityMessage, source(),
                                     uncancellableProgress());
    EXPECT_EQ(lines().back(),
              "WARN launcher high-confidence security report failed: report request returned HTTP 503");
    std::vector<fs::path> files = pendingFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(json::parse(readText(files[0]))["technicalMessage"], integrityMessage);
    fs::remove(files[0]);

    // Not attempted: kept, without a line of its own.
    const std::size_t before = lines().size();
    sendHighConfidenceSecurityReport(paths_, binding_, log_, securityMessage, source(""),
                                     uncancellableProgress());
    files = pendingFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(json::parse(readText(files[0]))["technicalMessage"], securityMessage);
    const std::vector<std::string> after = lines();
    ASSERT_GT(after.size(), before);
    for (std::size_t i = before; i < after.size(); ++i) {
        EXPECT_EQ(after[i].find("high-confidence"), std::string::npos) << after[i];
    }
}

// --- Early startup failures ---------------------------------------------------------------------

TEST(PersistEarlyStartupFailureTest, ATreeWithABrokenFolderStillGetsItsPendingReport) {
    // Works without the fixture, whose SetUp would create the complete folder tree that has to be
    // broken here.
    ScratchDirectory scratch("early-startup-failure");
    const LauncherPaths paths = launcherPathsBelow(scratch.path() / "LocalAppData");
    // The downloads folder is a file: ensureLauncherDirectories fails on it, which may well be
    // the failure being recorded.
    writeText(paths.downloadsDir, "in the way");
    // Confirms that the obstacle works before the real check; otherwise the test could pass on a
    // tree that was in order.
    ASSERT_THROW(ensureLauncherDirectories(paths), fs::filesystem_error);

    ReportSource source;
    source.manifestUrl = "http://127.0.0.1:9/duv-ozurevo/beta/manifest.json";
    source.channel = "beta";
    source.build = "1.0.0";
    source.releaseId = "development-test";
    // The path is captured by value, so the function does not depend on the scratch object when it
    // is called later.
    source.launcherExecutable = [exe = scratch.path() / "RARIzovezur.exe"] { return exe; };
    // The launcher's own function produces the binding options, so the test follows their format.
    // The unrelated option put in front shows that they are found at any place after other
    // arguments.
    std::vector<std::wstring> arguments = sourceBindingArguments({"single_partner", "lumi-games"});
    arguments.insert(arguments.begin(), L"--unrelated");

    const std::string message = "create_directories: Not a directory [" + utf8(paths.downloadsDir) + "]";
    // No logger and no binding are passed in, because at this point of a start neither exists yet.
    // The call makes its own log from the paths and reads the binding from the arguments.
    persistEarlyStartupFailure(paths, arguments, message, source);

    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.pendingLauncherFailuresDir)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    const json pending = json::parse(readText(files[0]));
    const FailureReport report = classifyFailure(message);
    EXPECT_EQ(pending["event"], "launcher_update_failed");
    EXPECT_EQ(pending["technicalMessage"], message);
    // No report was attempted, so this fixed text stands where an attempt's error would be and
    // marks where the file came from.
    EXPECT_EQ(pending["previousReportError"], "early startup fallback");
    EXPECT_EQ(pending["reasonCode"], report.reasonCode);
    EXPECT_EQ(pending["stage"], report.stage);
    EXPECT_EQ(pending["distributionMode"], "single_partner");
    EXPECT_EQ(pending["lockedPartnerSlug"], "lumi-games");
    EXPECT_EQ(pending["releaseId"], "development-test");
    // Its own log holds the failure; the broken folder is left as it was.
    EXPECT_GT(fs::file_size(paths.logFile), 0u);
    EXPECT_EQ(readText(paths.downloadsDir), "in the way");

    // Without binding options on the command line, the report has no partner.
    persistEarlyStartupFailure(paths, {L"--unrelated"}, "second early failure", source);
    bool sawUnbound = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.pendingLauncherFailuresDir)) {
        const json document = json::parse(readText(entry.path()));
        // The folder now holds both reports, and a directory is walked in no particular order, so
        // the second one is found by its text.
        if (document["technicalMessage"] == "second early failure") {
            sawUnbound = true;
            EXPECT_FALSE(document.contains("lockedPartnerSlug"));
        }
    }
    // Without this flag the test would also pass if the second report had never been written,
    // since the check inside the loop would simply not run.
    EXPECT_TRUE(sawUnbound);

    // When not even the pending folder can be made, the caller learns of it.
    const LauncherPaths blocked = launcherPathsBelow(scratch.path() / "Blocked");
    // This time a file blocks the logs folder itself, so there is no place left to record the
    // failure.
    writeText(blocked.logsDir, "in the way");
    // Unlike savePendingLauncherFailure, which turns an error into a warning line, this call lets
    // the exception out: with no log to write to, the caller is the only one who can still tell
    // the user.
    EXPECT_THROW(persistEarlyStartupFailure(blocked, arguments, message, source), fs::filesystem_error);
}

} // namespace
} // namespace vev::launcher
