// Report submission against the development update server: natively in this process, under Wine
// started by the ctest fixture beside the test program (update_test_server.h). Assertions read
// what the server's report endpoint received.

#include "reports/report_submission.h"

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "recording_progress.h"
#include "report_test_support.h"
#include "source_binding.h"
#include "test_files.h"
#include "update/files/sha256.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::manifestPath;
using testing::readText;
using testing::ReceivedReport;
using testing::writeText;

// The two openings of a report's message, chosen by the last argument of reportMessageText. They
// are 35 and 42 bytes long and come on top of the 600-byte limit of the text behind them, which is
// where the totals in ReportTextTest come from.
constexpr std::string_view currentPrefix = "RARIzovezur failed while updating: ";
constexpr std::string_view previousPrefix = "RARIzovezur failed in a previous session: ";

// Stricter than isValidInstallationId: the whole string must be a 36-character lower-case GUID, so
// a trailing newline, braces or a capital letter fails. The tests use it to tell a freshly
// generated id from one that was read from a file, such as "Stored_Installation-0042".
bool looksGenerated(const std::string& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

// Builds a classified failure directly, without running the classifier on a message, so a test can
// pair a reason code with whatever stage it needs. The remaining texts are fixed fillers that
// tests overwrite when they matter.
FailureReport reportWith(std::string reasonCode, std::string stage) {
    FailureReport report;
    report.reasonCode = std::move(reasonCode);
    report.stage = std::move(stage);
    report.category = "client_update";
    report.technicalSummary = "summary";
    report.diagnosticsSummary = "diagnostics";
    return report;
}

// Default binding of send() and of the document tests. The mode ends up as
// context.distributionMode; the slug appears twice, as the top-level partnerId and as
// context.lockedPartnerSlug.
const SourceBinding partnerBinding{"single_partner", "partner-one"};

// --- Installation id, origin and texts ---------------------------------------------------------

TEST(InstallationIdTest, AcceptsOnly16To80LettersDigitsHyphensAndUnderscores) {
    struct Case {
        std::string id;
        bool valid;
    };
    // The first four rows sit on both sides of the limits: 15 and 81 characters fail, 16 and 80
    // pass. The refused GUID-like rows are 36 to 38 bytes long, well within the range, so their
    // characters alone decide. In the row with the zero byte, the explicit length 36 keeps the
    // text behind that byte; without it the string would end after 18 characters.
    const std::vector<Case> cases = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(80, 'Z'), true},
        {std::string(81, '9'), false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"Install_ID-2026_abcdef", true},
        {"0f8fad5b.d9cb-469f-a165-70867728950e", false},
        {"0f8fad5b d9cb-469f-a165-70867728950e", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5b-d9cb-469f-a165-7086772895\xC3\xA9", false},
        {std::string("0f8fad5b-d9cb-469f\0a165-70867728950e", 36), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(isValidInstallationId(c.id), c.valid);
    }
}

TEST(InstallationIdTest, GeneratesFreshLowerCaseGuidsWithoutBraces) {
    // Collects the ids so that the final size check proves them distinct: a repeated id would
    // leave fewer than eight entries.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string id = generateInstallationId();
        SCOPED_TRACE(id);
        // Must be an ASSERT: the form guarantees 36 characters, and the indexing below relies on
        // that.
        ASSERT_TRUE(looksGenerated(id));
        EXPECT_TRUE(isValidInstallationId(id));
        // A random GUID: version 4, RFC 4122 variant.
        EXPECT_EQ(id[14], '4');
        // Index 19 is the first digit of the fourth group (8+1+4+1+4+1), which carries the variant
        // bits 10xx and therefore reads 8, 9, a or b. Index 14, checked above, is the first digit
        // of the third group and holds the version.
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ReportOriginTest, IsTheManifestUrlsSchemeHostAndPortAsWritten) {
    struct Case {
        std::string url;
        std::string origin;
    };
    // The origin ends at the first slash or question mark behind the host, or at the end of the
    // URL. Nothing is normalized: the capitals of "Updates.Example" survive, and a port is present
    // just when the URL has one. An empty URL gives an empty origin instead of an exception, which
    // sendLauncherFailureReport relies on to tell "not configured" from "malformed".
    const std::vector<Case> cases = {
        {"", ""},
        {"http://127.0.0.1:47613/duv-ozurevo/beta/manifest.json", "http://127.0.0.1:47613"},
        {"https://Updates.Example/duv-ozurevo/beta/manifest.json", "https://Updates.Example"},
        {"https://updates.example:8443?channel=beta", "https://updates.example:8443"},
        {"https://updates.example:8443", "https://updates.example:8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(resolveManifestOrigin(c.url), c.origin);
    }
    // Caught by hand instead of with EXPECT_THROW because the text matters too: it becomes the
    // errorText of a submission whose URL is malformed.
    try {
        resolveManifestOrigin("updates.example/manifest.json");
        ADD_FAILURE() << "a URL without a scheme gave an origin";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "invalid URL: updates.example/manifest.json");
    }
}

TEST(ReportTextTest, MessageAndSummaryPreferTheClassificationAndStayWithinTheirLimits) {
    FailureReport report = reportWith("client_runtime_issue", "launcher_runtime");
    // Covers both clean-up steps at once. White space at the ends is dropped, and a control
    // character inside becomes one space; "\r\n" is two of them, hence the double space expected
    // between "closed" and "during".
    report.technicalSummary = "  the client\tclosed\r\nduring startup ";
    report.diagnosticsSummary = "Client startup failed.\nTechnical: boom";
    EXPECT_EQ(reportMessageText(report, "thrown text", false),
              std::string(currentPrefix) + "the client closed  during startup");
    EXPECT_EQ(reportMessageText(report, "thrown text", true),
              std::string(previousPrefix) + "the client closed  during startup");
    EXPECT_EQ(reportDiagnosticsSummary(report, "thrown text"), "Client startup failed. Technical: boom");

    // Empty summaries fall back to the message, cut in bytes with "..." at the end.
    const std::string longMessage = "m\xC3\xA9" + std::string(697, 'x');
    // One byte for "m", two for the accented letter and 697 for the x's give 700 bytes but 699
    // characters, so a limit counted in characters would cut at another place.
    ASSERT_EQ(longMessage.size(), 700u);
    report.technicalSummary.clear();
    report.diagnosticsSummary.clear();
    const std::string message = reportMessageText(report, longMessage, true);
    // 42 bytes of prefix plus 600 of text, the latter being 597 bytes of the message and three
    // dots. The prefix does not use up any of the text's allowance.
    EXPECT_EQ(message.size(), 642u);
    EXPECT_EQ(message, std::string(previousPrefix) + longMessage.substr(0, 597) + "...");
    EXPECT_EQ(reportMessageText(report, longMessage, false).size(), currentPrefix.size() + 600);
    // The diagnostics summary has a smaller limit of 320 bytes, dots included (317 + 3), and
    // carries no prefix.
    const std::string summary = reportDiagnosticsSummary(report, longMessage);
    EXPECT_EQ(summary, longMessage.substr(0, 317) + "...");
}

// --- The report document -----------------------------------------------------------------------

// The whole document, byte for byte: members sorted at every level, compact, UTF-8 unescaped.
TEST(LauncherFailureReportDocumentTest, SerializesSortedCompactUtf8) {
    FailureReport report = reportWith("asset_validation_failed", "manifest_fetch");
    report.technicalSummary = "the update manifest failed validation and was blocked";
    report.diagnosticsSummary = "Manifest validation failed. Technical: assinatura inv\xC3\xA1lida";
    const ReportSource source{"https://updates.example:8443/duv-ozurevo/beta/manifest.json",
                              "beta",
                              "1.0.0",
                              "development-20260304-main-abc1234",
                              {},
                              {}};
    const json document =
        launcherFailureReportDocument(report, "manifest signature: assinatura\tinv\xC3\xA1lida\n",
                                      partnerBinding, source, "0f8fad5b-d9cb-469f-a165-70867728950e",
                                      "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b",
                                      "line one\nline \"two\"", "7c9e6679-7425-40de-944b-e07fc1f90ae7");

    const std::string expected =
        R"({"build":"1.0.0","category":"client_update","channel":"beta",)"
        R"("clientReportId":"7c9e6679-7425-40de-944b-e07fc1f90ae7","context":{)"
        R"("diagnosticsSummary":"Manifest validation failed. Technical: assinatura inválida",)"
        R"("distributionMode":"single_partner","event":"launcher_update_failed",)"
        R"("launcherHash":"6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b",)"
        R"("lockedPartnerSlug":"partner-one",)"
        R"("manifestOrigin":"https://updates.example:8443",)"
        R"("manifestUrl":"https://updates.example:8443/duv-ozurevo/beta/manifest.json",)"
        R"("releaseId":"development-20260304-main-abc1234","securityConfidence":"high",)"
        R"("securitySignal":"launcher_manifest_fetch","securitySource":"launcher","stage":"manifest_fetch",)"
        R"("supportLogAutoAttach":"launcher_session_excerpt","supportLogFormat":"plain_session_excerpt",)"
        R"("technicalMessage":"manifest signature: assinatura inválida"},)"
        R"("installationId":"0f8fad5b-d9cb-469f-a165-70867728950e","logExcerpt":"line one\nline \"two\"",)"
        R"("message":"RARIzovezur failed while updating: the update manifest failed validation and was blocked",)"
        R"("partnerId":"partner-one","reasonCode":"asset_validation_failed","severity":"error",)"
        R"("source":"launcher","target":"client_support"})";
    EXPECT_EQ(document.dump(), expected);
}

TEST(LauncherFailureReportDocumentTest, LeavesOutBindingHashAndSecurityMembersWhenTheyDoNotApply) {
    const ReportSource source{"", "beta", "1.0.0", "r1", {}, {}};
    const std::string longMessage(700, 'q');
    const json document = launcherFailureReportDocument(reportWith("platform_unavailable", "manifest_fetch"),
                                                        longMessage, std::nullopt, source, "", "", "");
    EXPECT_EQ(document.at("partnerId"), "");
    EXPECT_EQ(document.at("installationId"), "");
    EXPECT_FALSE(document.contains("clientReportId"));
    const json& context = document.at("context");
    for (const char* absent : {"distributionMode", "lockedPartnerSlug", "launcherHash", "securityConfidence",
                               "securitySignal", "securitySource"}) {
        EXPECT_FALSE(context.contains(absent)) << absent;
    }
    EXPECT_EQ(context.at("manifestOrigin"), "");
    const std::string technical = context.at("technicalMessage").get<std::string>();
    EXPECT_EQ(technical, std::string(597, 'q') + "...");
    EXPECT_EQ(context.size(), 9u) << context.dump();
    EXPECT_EQ(document.size(), 12u) << document.dump();
}

TEST(LauncherFailureReportDocumentTest, SecurityMembersAndSeverityFollowTheClassification) {
    struct Case {
        std::string reasonCode;
        std::string stage;
        bool signal;
        std::string severity;
    };
    const std::vector<Case> cases = {
        {"security_review_required", "integrity_validation", true, "critical"},
        {"security_review_required", "launcher_runtime", true, "critical"},
        {"asset_validation_failed", "integrity_validation", true, "error"},
        {"client_runtime_issue", "integrity_validation", true, "error"},
        {"asset_validation_failed", "manifest_fetch", true, "error"},
        {"platform_unavailable", "manifest_fetch", false, "error"},
        {"asset_validation_failed", "artifact_download", false, "error"},
        {"Security_Review_Required", "Integrity_Validation", false, "error"},
    };
    const ReportSource source{"http://updates.example/m.json", "beta", "1.0.0", "r1", {}, {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reasonCode + " / " + c.stage);
        const FailureReport report = reportWith(c.reasonCode, c.stage);
        EXPECT_EQ(isHighConfidenceSecuritySignal(report), c.signal);
        EXPECT_EQ(reportSeverity(c.reasonCode), c.severity);
        const json document =
            launcherFailureReportDocument(report, "failure", partnerBinding, source, "", "", "");
        EXPECT_EQ(document.at("severity"), c.severity);
        const json& context = document.at("context");
        if (c.signal) {
            EXPECT_EQ(context.at("securityConfidence"), "high");
            EXPECT_EQ(context.at("securitySignal"), "launcher_" + c.stage);
            EXPECT_EQ(context.at("securitySource"), "launcher");
        } else {
            EXPECT_FALSE(context.contains("securityConfidence"));
            EXPECT_FALSE(context.contains("securitySignal"));
            EXPECT_FALSE(context.contains("securitySource"));
        }
    }
}

// A 2xx answer is an acceptance only when it is empty or a JSON object: a captive portal or a
// filtering proxy answers 200 with a page of its own, which says nothing about the report.
TEST(ReportAcceptanceTest, TakesAnEmptyAnswerOrAJsonObjectAndReadsItsStringIds) {
    struct Case {
        std::string body;
        bool accepted;
        std::string reportId;
        std::string attachmentToken;
    };
    const std::vector<Case> cases = {
        {"", true, "", ""},
        {" \r\n", true, "", ""},
        {"{}", true, "", ""},
        {R"({"other":1})", true, "", ""},
        {R"({"reportId":"r-7"})", true, "r-7", ""},
        {R"({"reportId":"r-7","attachmentToken":"t-7"})", true, "r-7", "t-7"},
        {"accepted", false, "", ""},
        {"[\"reportId\"]", false, "", ""},
        {R"("r-7")", false, "", ""},
        {"<html><body>Sign in to continue</body></html>", false, "", ""},
        {R"({"reportId":"r-7")", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::optional<ReportAcceptance> acceptance = readReportAcceptance(c.body);
        ASSERT_EQ(acceptance.has_value(), c.accepted);
        if (acceptance) {
            EXPECT_EQ(acceptance->reportId, c.reportId);
            EXPECT_EQ(acceptance->attachmentToken, c.attachmentToken);
        }
    }
    for (const std::string body : {R"({"reportId":5})", R"({"reportId":"r","attachmentToken":null})"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(readReportAcceptance(body), json::type_error);
    }
}

// --- Against the server ------------------------------------------------------------------------

class ReportSubmissionTest : public testing::ReportServerTest {
protected:
    ReportSubmissionTest() : ReportServerTest("report-submission") {}

    // The order matters. The expected hash is computed from the text with the blank slot, and the
    // partner's binding is written into the file afterwards, so the file on disk no longer has
    // that hash. A report that hashed the file as it lies there would fail the launcherHash check.
    void SetUp() override {
        ReportServerTest::SetUp();
        ensureLauncherDirectories(paths_);
        // A launcher file with a partner's slot: the report's hash must be that of the blanked slot.
        const std::string blank = "MZ launcher code " + sourceBindingBeginMarker() +
                                  std::string(sourceBindingPayloadSize, ' ') + sourceBindingEndMarker() +
                                  std::string(1, '\0') + " more code";
        writeText(launcher_, blank);
        blankLauncherHash_ = toLowerHex(sha256Digest(blank));
        writeSourceBindingPayload(launcher_, sourceBindingDocument("partner-one"));
    }

    ReportSource sourceFor(std::string manifestUrl) const {
        return {std::move(manifestUrl),       "beta", "1.0.0", "development-20260304-main-abc1234",
                [this] { return launcher_; }, limits_};
    }
    ReportSource serverSource() const { return sourceFor(server_.httpUrl(manifestPath)); }

    ReportSubmissionResult send(std::string_view message, const ReportSource& source,
                                const std::optional<SourceBinding>& binding = partnerBinding) {
        return sendLauncherFailureReport(paths_, binding, log_, message, source, progress_);
    }

    // The reports since SetUp, under a name of their own: the tests call their copies `reports`.
    std::vector<ReceivedReport> received() const { return reports(); }
    fs::path idFile() const { return paths_.root / fs::path(std::string(installationIdFileName)); }

    const fs::path launcher_ = scratch_.path() / "Downloads" / "RARIzovezur.exe";
    std::string blankLauncherHash_;
    ReportLimits limits_;
    testing::RecordingProgress progress_;
};

// A missing file is the normal first run: an id is generated and stored without a warning, unlike
// a file that exists with unusable content. The 37 bytes are the 36 characters of the GUID and a
// newline.
TEST_F(ReportSubmissionTest, CreatesTheIdFileOnceAndKeepsUsingIt) {
    ASSERT_FALSE(fs::exists(idFile()));
    const std::string id = loadOrCreateInstallationId(paths_, log_);
    EXPECT_TRUE(looksGenerated(id)) << id;
    EXPECT_EQ(readText(idFile()), id + "\n");
    EXPECT_EQ(fs::file_size(idFile()), 37u);
    EXPECT_EQ(loadOrCreateInstallationId(paths_, log_), id);
    // Read afresh for every report: another launcher process may have written it meanwhile.
    writeText(idFile(), "Other_Installation-0001\n");
    EXPECT_EQ(loadOrCreateInstallationId(paths_, log_), "Other_Installation-0001");
    EXPECT_TRUE(warned().empty());
}

TEST_F(ReportSubmissionTest, UsesAStoredIdWithinWhiteSpaceAsItIs) {
    // Mixes the six ASCII white-space characters around the id, since trimming has to cover \v and
    // \f too. The file must then still hold these exact bytes: a usable id is read without
    // rewriting the file.
    const std::string stored = " \t\r\nStored_Installation-0042\r\n\v\f ";
    writeText(idFile(), stored);
    EXPECT_EQ(loadOrCreateInstallationId(paths_, log_), "Stored_Installation-0042");
    EXPECT_EQ(readText(idFile()), stored);
    EXPECT_TRUE(warned().empty());
}

TEST_F(ReportSubmissionTest, ReplacesAnInvalidStoredId) {
    // Too short, a forbidden dot, too long, white space alone and an empty file. The last two show
    // that a file without content counts as invalid and not as missing, so it is replaced with a
    // warning.
    for (const std::string& stored :
         {std::string(15, 'a') + "\n", std::string("0f8fad5b.d9cb-469f-a165-70867728950e\n"),
          std::string(81, 'b'), std::string(" \n"), std::string()}) {
        SCOPED_TRACE(stored);
        writeText(idFile(), stored);
        // The log keeps growing across the cases, so each one compares against the count before
        // its own call. Exactly one line may be added per replaced id.
        const std::size_t warningsBefore = warned().size();
        const std::string id = loadOrCreateInstallationId(paths_, log_);
        EXPECT_TRUE(looksGenerated(id)) << id;
        EXPECT_EQ(readText(idFile()), id + "\n");
        const std::vector<std::string> lines = warned();
        ASSERT_EQ(lines.size(), warningsBefore + 1);
        EXPECT_EQ(lines.back(), "launcher installation id file is invalid; regenerating");
    }
}

TEST_F(ReportSubmissionTest, GivesAnEmptyIdWhenTheFileCannotBeReadOrWritten) {
    // A folder where the file belongs can be neither read nor replaced.
    fs::create_directories(idFile());
    // Failure to store gives an empty id and a warning instead of an exception, so that a report
    // can still be sent. A generated id is not returned, because the next call could not find it
    // again and the same installation would show up under a new id.
    EXPECT_EQ(loadOrCreateInstallationId(paths_, log_), "");
    ASSERT_FALSE(warned().empty());
    EXPECT_TRUE(warned().back().starts_with("could not persist launcher installation id: "))
        << warned().back();
    // The attempt to store must leave what it found in place, here the folder and below the file
    // that blocks the root.
    EXPECT_TRUE(fs::is_directory(idFile()));

    // A root that is a file: there is no id file, and none can be written.
    const LauncherPaths blocked = launcherPathsBelow(scratch_.path() / "Blocked");
    writeText(blocked.root, "not a folder");
    EXPECT_EQ(loadOrCreateInstallationId(blocked, log_), "");
    EXPECT_TRUE(warned().back().starts_with("could not persist launcher installation id: "))
        << warned().back();
    EXPECT_EQ(readText(blocked.root), "not a folder");
}

TEST_F(ReportSubmissionTest, SendsTheReportDocumentAsJsonAndReadsTheServersId) {
    // Written first so that the excerpt in the report can be searched for it, which proves that
    // the session's log was attached.
    log_.info("marker line before the failure");
    // The classifier turns this text into platform_unavailable at manifest_fetch. The report then
    // carries both forms: the classifier's short summary in "message" and this text unchanged in
    // "technicalMessage".
    const std::string message =
        "could not fetch a manifest from the update server: Could not establish connection";
    const ReportSubmissionResult result = send(message, serverSource());

    EXPECT_TRUE(result.attempted);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.errorText, "");
    EXPECT_EQ(result.reasonCode, "platform_unavailable");
    EXPECT_EQ(result.stage, "manifest_fetch");
    EXPECT_TRUE(warned().empty()) << log_.sessionExcerpt();

    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 1u);
    const ReceivedReport& report = reports.front();
    // The server numbers its reports and answers with that number in the id, so the comparison
    // ties the returned id to this very report.
    EXPECT_EQ(result.reportId, "dev-report-" + std::to_string(report.number));
    EXPECT_EQ(report.meta.at("contentType"), "application/json");
    EXPECT_EQ(report.meta.at("scheme"), "http");
    // Sent compactly with sorted members: the bytes are the parsed document's own dump.
    EXPECT_EQ(report.body, report.document.dump());

    const json& document = report.document;
    // The file ends in a newline that must not reach the report, hence 37 bytes here and the first
    // 36 in the comparison.
    const std::string id = readText(idFile());
    ASSERT_EQ(id.size(), 37u);
    EXPECT_EQ(document.at("installationId"), id.substr(0, 36));
    EXPECT_EQ(document.at("source"), "launcher");
    EXPECT_EQ(document.at("target"), "client_support");
    EXPECT_EQ(document.at("category"), "client_update");
    EXPECT_EQ(document.at("reasonCode"), "platform_unavailable");
    EXPECT_EQ(document.at("severity"), "error");
    EXPECT_EQ(document.at("message"), std::string(currentPrefix) + "could not reach the update manifest");
    EXPECT_EQ(document.at("partnerId"), "partner-one");
    EXPECT_EQ(document.at("channel"), "beta");
    EXPECT_EQ(document.at("build"), "1.0.0");
    const std::string excerpt = document.at("logExcerpt").get<std::string>();
    EXPECT_NE(excerpt.find("[INFO] marker line before the failure"), std::string::npos) << excerpt;

    const json& context = document.at("context");
    EXPECT_EQ(context.at("event"), "launcher_update_failed");
    EXPECT_EQ(context.at("stage"), "manifest_fetch");
    EXPECT_EQ(context.at("technicalMessage"), message);
    EXPECT_TRUE(context.at("diagnosticsSummary").get<std::string>().starts_with("Manifest fetch failed."));
    EXPECT_EQ(context.at("manifestUrl"), server_.httpUrl(manifestPath));
    // With an empty path the server's URL is just scheme, host and port, the form that the origin
    // must have.
    EXPECT_EQ(context.at("manifestOrigin"), server_.httpUrl(""));
    EXPECT_EQ(context.at("releaseId"), "development-20260304-main-abc1234");
    // Although the file on disk holds partner-one's binding, the hash equals that of the launcher
    // with a blank slot, so launchers that differ just in their partner report the same hash.
    EXPECT_EQ(context.at("launcherHash"), blankLauncherHash_);
    EXPECT_EQ(context.at("distributionMode"), "single_partner");
    EXPECT_EQ(context.at("lockedPartnerSlug"), "partner-one");
    EXPECT_FALSE(context.contains("securitySignal"));

    // The next report carries the same installation.
    ASSERT_TRUE(send(message, serverSource(), std::nullopt).accepted);
    // The second report went out without a binding: its partnerId is empty while the installation
    // id stays the same, as that belongs to the launcher's folder and not to the partner.
    const std::vector<ReceivedReport> both = received();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both.back().document.at("installationId"), document.at("installationId"));
    EXPECT_EQ(both.back().document.at("partnerId"), "");
}

TEST_F(ReportSubmissionTest, ReportsAnIntegrityFailureAsASecuritySignalOverHttps) {
    // Has to happen before sending. The test server's certificate is issued by its own authority,
    // which the client accepts once that authority is in the launcher's bundle;
    // RefusesAServerWhoseCertificateIsNotTrusted shows the opposite case.
    writeText(paths_.launcherCaBundle, readText(server_.caFile()));
    const ReportSubmissionResult result = send("WinVerifyTrust rejected bin/client.exe: hash mismatch",
                                               sourceFor(server_.httpsUrl(manifestPath)));
    ASSERT_TRUE(result.accepted) << result.errorText;
    EXPECT_EQ(result.reasonCode, "security_review_required");
    EXPECT_EQ(result.stage, "integrity_validation");

    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().meta.at("scheme"), "https");
    const json& document = reports.front().document;
    // The single end-to-end path to "critical": the message is classified as
    // security_review_required, and that code decides the severity.
    EXPECT_EQ(document.at("severity"), "critical");
    EXPECT_EQ(document.at("context").at("securityConfidence"), "high");
    EXPECT_EQ(document.at("context").at("securitySignal"), "launcher_integrity_validation");
    EXPECT_EQ(document.at("context").at("securitySource"), "launcher");
    EXPECT_EQ(document.at("context").at("manifestOrigin"), server_.httpsUrl(""));
}

// A 2xx answer that is empty or a JSON object means the report arrived; anything else with a 2xx
// (a portal's page) is not taken for an acceptance, and a reportId of the wrong type is refused.
TEST_F(ReportSubmissionTest, TakesA2xxAnswerOnlyWhenItIsEmptyOrAJsonObject) {
    struct Case {
        json fault;
        bool accepted;
        std::string reportId;
        std::string errorText;
    };
    const std::string path(reportEndpointPath);
    const std::vector<Case> cases = {
        {{{"path", path}, {"body", ""}, {"once", true}}, true, "", ""},
        {{{"path", path}, {"status", 204}, {"once", true}}, true, "", ""},
        {{{"path", path}, {"body", "thanks"}, {"once", true}},
         false,
         "",
         "report request returned HTTP 200 with an answer that is not a JSON object"},
        {{{"path", path}, {"body", "<html><body>Welcome to the hotel network</body></html>"}, {"once", true}},
         false,
         "",
         "report request returned HTTP 200 with an answer that is not a JSON object"},
        {{{"path", path}, {"body", R"({"attachmentToken":"t"})"}, {"once", true}}, true, "", ""},
        {{{"path", path}, {"body", R"({"reportId":"support-81"})"}, {"once", true}}, true, "support-81", ""},
        {{{"path", path}, {"body", R"({"reportId":5})"}, {"once", true}},
         false,
         "",
         "[json.exception.type_error.302] type must be string, but is number"},
        {{{"path", path}, {"status", 503}, {"once", true}}, false, "", "report request returned HTTP 503"},
        {{{"path", path}, {"status", 404}, {"once", true}}, false, "", "report request returned HTTP 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        server_.setFaults(json::array({c.fault}));
        const std::size_t warningsBefore = warned().size();
        const ReportSubmissionResult result = send("archive request failed", serverSource());
        EXPECT_TRUE(result.attempted);
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.reportId, c.reportId);
        EXPECT_EQ(result.errorText, c.errorText);
        EXPECT_EQ(result.reasonCode, "asset_download_failed");
        EXPECT_EQ(result.stage, "artifact_download");
        const std::vector<std::string> lines = warned();
        if (c.accepted) {
            EXPECT_EQ(lines.size(), warningsBefore);
        } else {
            ASSERT_EQ(lines.size(), warningsBefore + 1);
            EXPECT_EQ(lines.back(), "launcher failure report could not be sent: " + c.errorText);
        }
    }
}

TEST_F(ReportSubmissionTest, SendsNothingWithoutAConfiguredOrigin) {
    // An empty URL is a configuration without reporting, not a failure: errorText explains it, but
    // no warning is logged. The classification is filled in all the same, so the caller can still
    // show what went wrong.
    const ReportSubmissionResult result = send("archive request failed", sourceFor(""));
    EXPECT_FALSE(result.attempted);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.errorText, "manifest origin is not configured");
    EXPECT_EQ(result.reasonCode, "asset_download_failed");
    EXPECT_EQ(result.stage, "artifact_download");
    EXPECT_TRUE(warned().empty());
    // The origin is checked before the installation id is loaded; a launcher that cannot report
    // does not leave an id file behind.
    EXPECT_FALSE(fs::exists(idFile()));

    const ReportSubmissionResult malformed =
        send("archive request failed", sourceFor("127.0.0.1/manifest.json"));
    // A malformed URL also counts as not attempted, but unlike the empty one it is logged.
    // Comparing the complete list of warnings confirms that the first call added none.
    EXPECT_FALSE(malformed.attempted);
    EXPECT_EQ(malformed.errorText, "invalid URL: 127.0.0.1/manifest.json");
    EXPECT_EQ(warned(),
              std::vector<std::string>{
                  "launcher failure report could not be sent: invalid URL: 127.0.0.1/manifest.json"});
    EXPECT_FALSE(fs::exists(idFile()));
    EXPECT_TRUE(received().empty());
}

TEST_F(ReportSubmissionTest, ReportsFailuresToSendWithoutThrowing) {
    struct Case {
        std::string name;
        std::string message;
        ReportSource source;
        std::string errorPrefix;
    };
    // A working source whose launcher path cannot be resolved. The explicit return type is needed:
    // the body just throws, so the lambda would otherwise return void and not fit a callable that
    // gives a path.
    ReportSource throwingLauncher = serverSource();
    throwingLauncher.launcherExecutable = []() -> fs::path {
        throw std::runtime_error("could not resolve launcher executable path");
    };
    const std::vector<Case> cases = {
        {"transport", "archive request failed",
         sourceFor("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/m.json"),
         "report request failed: Could not establish connection"},
        {"executable", "archive request failed", throwingLauncher,
         "could not resolve launcher executable path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t warningsBefore = warned().size();
        const ReportSubmissionResult result = send(c.message, c.source);
        // "Attempted" means that a valid origin was found, not that a request left: in the second
        // case the exception comes before anything is sent. It is also harsher than an unreadable
        // launcher file, which costs the report its hash but does not stop it.
        EXPECT_TRUE(result.attempted);
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.reportId, "");
        EXPECT_TRUE(result.errorText.starts_with(c.errorPrefix)) << result.errorText;
        EXPECT_EQ(result.reasonCode, "asset_download_failed");
        const std::vector<std::string> lines = warned();
        ASSERT_EQ(lines.size(), warningsBefore + 1);
        EXPECT_EQ(lines.back(), "launcher failure report could not be sent: " + result.errorText);
    }
    EXPECT_TRUE(received().empty());
}

// A report is sent while the player waits for the message window: the client waits 10 s for an
// answer, longer than the HTTP library's own 5 s and far shorter than a download's 60 s. The server
// stores each report before its delayed answer, so both reached it.
TEST_F(ReportSubmissionTest, WaitsTenSecondsForTheAnswerAndNoLonger) {
    // The delays lie on both sides of the ten-second limit. Seven seconds would fail under a
    // five-second timeout, and thirteen would succeed under one of sixty, so the pair pins the
    // value from both directions. The waits are real, which makes this test slow.
    struct Case {
        std::string name;
        int delayMs;
        bool accepted;
    };
    for (const Case& c :
         {Case{"answerAfterSevenSeconds", 7000, true}, Case{"answerAfterThirteenSeconds", 13000, false}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = received().size();
        server_.setFaults(testing::faultOn(reportEndpointPath, {{"delayMs", c.delayMs}}));
        const ReportSubmissionResult result = send("archive request failed", serverSource());
        EXPECT_TRUE(result.attempted);
        EXPECT_EQ(result.accepted, c.accepted) << result.errorText;
        if (!c.accepted) {
            EXPECT_TRUE(result.errorText.starts_with("report request failed: ")) << result.errorText;
        }
        // Holds for the timed-out case as well: accepted == false does not prove that the report
        // is missing on the server, so sending it again could store it twice.
        EXPECT_EQ(received().size(), before + 1);
    }
}

// Reports go to the plain-HTTP origin of the manifest URL, where anyone on the path may answer:
// an answer that trickles in a byte at a time keeps every read of the library busy, and one that
// never comes holds the read timeout. The whole request has a limit of its own (shortened here),
// which counts as no answer; the server stored each report before it began to answer.
TEST_F(ReportSubmissionTest, ATricklingOrSilentEndpointEndsTheRequestAtItsLimit) {
    limits_.documentRequest = std::chrono::milliseconds(1500);
    struct Case {
        std::string name;
        json fault;
    };
    const std::vector<Case> cases = {
        {"trickling", {{"trickleMs", 400}}},
        {"silent", {{"delayMs", 60000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = received().size();
        server_.setFaults(testing::faultOn(reportEndpointPath, c.fault));
        const ReportSubmissionResult result = send("archive request failed", serverSource());
        EXPECT_TRUE(result.attempted);
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.errorText, "report request failed: timed out after 1500 ms");
        EXPECT_EQ(warned().back(), "launcher failure report could not be sent: " + result.errorText);
        EXPECT_EQ(received().size(), before + 1);
    }
}

// Closing the progress window ends a report that waits on the network at once, as it ends a
// download: the request is broken off and the run ends as any cancel does.
TEST_F(ReportSubmissionTest, ThePlayersCancelEndsAReportThatWaitsForItsAnswer) {
    limits_.documentRequest = std::chrono::minutes(2);
    server_.setFaults(testing::faultOn(reportEndpointPath, {{"delayMs", 120000}}));
    const auto sent = std::chrono::steady_clock::now();
    progress_.cancelWhen = [sent](const testing::RecordingProgress&) {
        return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(300);
    };
    EXPECT_THROW(send("archive request failed", serverSource()), LauncherCancelled);
    EXPECT_TRUE(warned().empty()) << log_.sessionExcerpt();
    EXPECT_EQ(received().size(), 1u);
}

// The answer is read up to 64 KiB: {"reportId": ...} needs a few dozen bytes, and an answer of
// hundreds of megabytes would otherwise all be held in memory. A longer answer is a failed request.
TEST_F(ReportSubmissionTest, ReadsAnAnswerOfAtMost64KiB) {
    const auto answerOf = [](std::size_t size) {
        const std::string head = R"({"reportId":"support-64","padding":")";
        const std::string tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    struct Case {
        std::string name;
        json fault;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"exactly 64 KiB", {{"body", answerOf(65536)}}, true},
        {"one byte more", {{"body", answerOf(65537)}}, false},
        {"far more, streamed", {{"extraBytes", 4 * 1024 * 1024}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setFaults(testing::faultOn(reportEndpointPath, c.fault));
        const ReportSubmissionResult result = send("archive request failed", serverSource());
        EXPECT_EQ(result.accepted, c.accepted) << result.errorText;
        if (c.accepted) {
            EXPECT_EQ(result.reportId, "support-64");
        } else {
            EXPECT_EQ(result.errorText,
                      "report request failed: the answer is longer than the limit of 64 KiB");
        }
    }
}

// Every report names itself with an identifier of its own, which a server can keep one copy by.
TEST_F(ReportSubmissionTest, EachReportCarriesAFreshIdentifierOrTheOneItIsGiven) {
    ASSERT_TRUE(send("archive request failed", serverSource()).accepted);
    ASSERT_TRUE(send("archive request failed", serverSource()).accepted);
    // One of this run only: the server of the Windows tier keeps its inbox from one run to the next.
    const std::string given = newClientReportId();
    ASSERT_TRUE(sendLauncherFailureReport(paths_, partnerBinding, log_, "archive request failed",
                                          serverSource(), progress_, given)
                    .accepted);
    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 3u);
    const std::string first = reports[0].document.at("clientReportId");
    EXPECT_TRUE(looksGenerated(first)) << first;
    EXPECT_NE(reports[1].document.at("clientReportId"), first);
    EXPECT_EQ(reports[2].document.at("clientReportId"), given);
}

// A path in a Windows code page (a user name in Windows-1252) inside the failure and the log: the
// report still goes, the bytes that are no UTF-8 replaced, instead of failing to serialize.
TEST_F(ReportSubmissionTest, TextThatIsNoUtf8ArrivesWithReplacementCharacters) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string fffd = "\xEF\xBF\xBD";
    log_.warn("could not read 'C:\\Users\\Jos\xE9\\AppData\\x.txt'");
    const ReportSubmissionResult result =
        send("archive request failed: C:\\Users\\Jos\xE9\\Downloads \xFF\xFE", serverSource());
    ASSERT_TRUE(result.accepted) << result.errorText;
    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 1u);
    const json& document = reports[0].document;
    // One replacement per stray byte. \xE9 would open a three-byte sequence, but a backslash
    // follows, so it is replaced alone and the backslash survives; \xFF and \xFE cannot occur in
    // UTF-8 and give one each.
    EXPECT_EQ(document.at("context").at("technicalMessage"),
              "archive request failed: C:\\Users\\Jos" + fffd + "\\Downloads " + fffd + fffd);
    EXPECT_NE(document.at("logExcerpt").get<std::string>().find("'C:\\Users\\Jos" + fffd + "\\AppData"),
              std::string::npos);
    // The one warning is the line this test logged itself; replacing bytes is not reported as a
    // problem.
    EXPECT_EQ(warned().size(), 1u) << log_.sessionExcerpt();
}

TEST_F(ReportSubmissionTest, RefusesAServerWhoseCertificateIsNotTrusted) {
    // A bundle with a valid but unrelated authority: the file can be read, so it is the
    // verification of the server that fails and not the loading of the bundle.
    writeText(paths_.launcherCaBundle, testing::unrelatedCaCertificatePem());
    const ReportSubmissionResult result =
        send("archive request failed", sourceFor(server_.httpsUrl(manifestPath)));
    EXPECT_TRUE(result.attempted);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.errorText, "report request failed: SSL server verification failed");
    // The connection is refused during the TLS handshake, before the request with the report's
    // content is sent.
    EXPECT_TRUE(received().empty());
}

TEST_F(ReportSubmissionTest, SendsTheReportWithoutHashWhenTheLauncherCannotBeRead) {
    ReportSource source = serverSource();
    // The path resolves but no file is there, in contrast to the throwing callable of
    // ReportsFailuresToSendWithoutThrowing. Here the hash is optional: a warning is logged, the
    // member is left out and the report is accepted.
    const fs::path missing = scratch_.path() / "gone" / "RARIzovezur.exe";
    source.launcherExecutable = [missing] { return missing; };
    const ReportSubmissionResult result = send("archive request failed", source);
    ASSERT_TRUE(result.accepted) << result.errorText;
    const std::vector<std::string> lines = warned();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.front().starts_with("could not hash launcher for failure report: ")) << lines.front();

    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports.front().document.at("context").contains("launcherHash"));
    // The excerpt is taken after the hash failed, so support sees why the hash is missing.
    EXPECT_NE(reports.front().document.at("logExcerpt").get<std::string>().find(lines.front()),
              std::string::npos);
}

TEST_F(ReportSubmissionTest, ReportsWithAnEmptyIdWhenTheIdCannotBeStored) {
    // The same obstacle as in GivesAnEmptyIdWhenTheFileCannotBeReadOrWritten, now seen through a
    // whole submission: the empty id is sent as an empty string and the server still receives the
    // report.
    fs::create_directories(idFile());
    const ReportSubmissionResult result = send("archive request failed", serverSource());
    ASSERT_TRUE(result.accepted) << result.errorText;
    const std::vector<ReceivedReport> reports = received();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().document.at("installationId"), "");
    EXPECT_TRUE(warned().back().starts_with("could not persist launcher installation id: "));
}

} // namespace
} // namespace vev::launcher
