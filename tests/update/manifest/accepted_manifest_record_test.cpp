// Manifests that arrive but are not to be trusted, fetched from the development update server:
// how each is refused, how the refusal is classified, and the record that refuses a replayed
// older manifest.

#include "update/manifest/accepted_manifest_record.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../reports/report_test_support.h"
#include "build_config.h"
#include "development_manifest.h"
#include "launcher_errors.h"
#include "recording_progress.h"
#include "reports/pending_launcher_failures.h"
#include "reports/report_submission.h"
#include "test_files.h"
#include "ui/failure_classification.h"
#include "update/manifest/release_manifest.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readText;
using testing::RecordingProgress;
using testing::writeText;

// --- publishedAt as a time -----------------------------------------------------------------------

TEST(ManifestTimeTest, ReadsRfc3339TimesAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<ManifestTime> time;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", ManifestTime{0, 0}},
        {"2026-03-04T05:06:07Z", ManifestTime{1772600767, 0}},
        {"2026-03-04t05:06:07z", ManifestTime{1772600767, 0}},
        {"2026-03-04 05:06:07Z", ManifestTime{1772600767, 0}},
        {"2026-03-04T07:06:07+02:00", ManifestTime{1772600767, 0}},
        {"2026-03-04T00:36:07-04:30", ManifestTime{1772600767, 0}},
        {"2026-03-04T05:06:07.5Z", ManifestTime{1772600767, 500000000}},
        {"2026-03-04T05:06:07.1234567891Z", ManifestTime{1772600767, 123456789}},
        {"2024-02-29T00:00:00Z", ManifestTime{1709164800, 0}},
        {"1969-12-31T23:59:59Z", ManifestTime{-1, 0}},
        {"2016-12-31T23:59:60Z", ManifestTime{1483228800, 0}},
        {"", std::nullopt},
        {"2026-03-04", std::nullopt},
        {"2026-03-04T05:06:07", std::nullopt},
        {"2026-03-04T05:06Z", std::nullopt},
        {"2026-3-04T05:06:07Z", std::nullopt},
        {"2026-03-04T05:06:07.Z", std::nullopt},
        {"2026-03-04T05:06:07Z ", std::nullopt},
        {"2026-03-04T05:06:07+0200", std::nullopt},
        {"2026-13-04T05:06:07Z", std::nullopt},
        {"2026-02-29T05:06:07Z", std::nullopt},
        {"2026-04-31T05:06:07Z", std::nullopt},
        {"2026-03-04T24:00:00Z", std::nullopt},
        {"2026-03-04T05:60:00Z", std::nullopt},
        {"2026-03-04T05:06:07+24:00", std::nullopt},
        {"March 4, 2026", std::nullopt},
        {"１９７０-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ManifestTime> parsed = parseManifestTime(c.text);
        ASSERT_EQ(parsed.has_value(), c.time.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->seconds, c.time->seconds);
            EXPECT_EQ(parsed->nanoseconds, c.time->nanoseconds);
        }
    }
    EXPECT_LT(*parseManifestTime("2026-03-04T05:06:07Z"), *parseManifestTime("2026-03-04T05:06:07.001Z"));
    // Later on the clock, earlier in time.
    EXPECT_LT(*parseManifestTime("2026-03-04T06:00:00+02:00"), *parseManifestTime("2026-03-04T05:00:00Z"));
}

// --- against the development server --------------------------------------------------------------

// A public key that is valid and trusted here, but did not sign anything the server publishes
// (the one of the first Ed25519 test vector of RFC 8032).
constexpr std::string_view unrelatedPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

class ManifestTrustTest : public testing::ReportServerTest {
protected:
    ManifestTrustTest() : ReportServerTest("manifest-trust") {}

    void SetUp() override {
        ReportServerTest::SetUp();
        if (!testing::developmentKeyIsTrusted()) {
            GTEST_SKIP() << "this build does not trust the development manifest key";
        }
        folder_ =
            std::string("manifest-trust/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ensureLauncherDirectories(paths_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(server_.root() / fs::path(folder_), ignored);
        ReportServerTest::TearDown();
    }

    ReleaseManifest manifest(std::string releaseId, std::string publishedAt) const {
        ReleaseManifest m;
        m.schemaVersion = 1;
        m.channel = std::string(BuildConfig::channel);
        m.releaseId = std::move(releaseId);
        m.version = "1.0." + std::to_string(m.releaseId.size());
        m.publishedAt = std::move(publishedAt);
        m.zipUrl = server_.httpUrl("/" + folder_ + "/" + m.releaseId + ".zip");
        m.zipSha256Hex = std::string(64, 'a');
        m.zipSizeBytes = 1234;
        m.entryExecutable = "bin/client.exe";
        return m;
    }

    // Serves `document` and fetches it as the launcher does; the accepted manifest's releaseId.
    std::string fetch(const std::string& document, const std::vector<std::string>& keys) {
        const std::string name = "manifest-" + std::to_string(++served_) + ".json";
        server_.writeFile(folder_ + "/" + name, document);
        return fetchReleaseManifest(paths_, log_, progress_, server_.httpUrl("/" + folder_ + "/" + name),
                                    keys)
            .releaseId;
    }
    std::string fetch(const std::string& document) { return fetch(document, trustedManifestKeys()); }

    // The message of the failure, or a failure of the test when the fetch succeeds.
    std::string refusal(const std::function<void()>& fetching) {
        try {
            fetching();
        } catch (const LauncherCancelled&) {
            ADD_FAILURE() << "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "accepted";
        return {};
    }

    std::optional<AcceptedManifestRecord> record() { return readAcceptedManifestRecord(paths_, log_); }

    ReportSource source() const {
        return testing::buildConfigReportSource(server_.httpUrl(testing::manifestPath),
                                                scratch_.path() / "RARIzovezur.exe");
    }

    RecordingProgress progress_;
    std::string folder_;
    int served_ = 0;
};

TEST_F(ManifestTrustTest, EveryUntrustedManifestIsAValidationFailureAndASecuritySignal) {
    // A newer manifest was accepted before, so that a replayed older one can be refused too.
    ASSERT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z"))),
              "client-b");
    const ReleaseManifest older = manifest("client-a", "2026-02-01T00:00:00Z");
    const std::string olderSigned = testing::signWithDevelopmentKey(older);
    const auto edited = [&](const std::function<void(json&)>& edit) {
        json document = json::parse(olderSigned);
        edit(document);
        return document.dump();
    };
    const std::string signature = json::parse(olderSigned)["signature"].get<std::string>();
    const std::string untrusted = "manifest signature verification failed: ";

    struct Case {
        std::string name;
        std::string document;
        std::vector<std::string> keys;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no signature", edited([](json& d) { d.erase("signature"); }), trustedManifestKeys(),
         untrusted + "launcher manifest error: signature is required"},
        {"a signature symbol changed",
         edited([&](json& d) { d["signature"] = (signature[0] == 'A' ? "B" : "A") + signature.substr(1); }),
         trustedManifestKeys(), untrusted + "signature verification failed"},
        {"the archive address changed after signing",
         edited([](json& d) { d["zipUrl"] = "http://127.0.0.1:9/evil.zip"; }), trustedManifestKeys(),
         untrusted + "signature verification failed"},
        {"a signature that is no base64url",
         edited([&](json& d) { d["signature"] = "+" + signature.substr(1); }), trustedManifestKeys(),
         untrusted + "launcher manifest error: invalid base64url in 'signature': parse error: character [43 "
                     "'+'] out of bounds"},
        {"signed by a key the launcher does not trust",
         olderSigned,
         {std::string(unrelatedPublicKey)},
         untrusted + "signature verification failed"},
        {"correctly signed for another channel",
         [&] {
             ReleaseManifest other = older;
             other.channel = "stable";
             return testing::signWithDevelopmentKey(other);
         }(),
         trustedManifestKeys(), "manifest channel 'stable' does not match launcher channel 'beta'"},
        {"correctly signed and older than the one accepted", olderSigned, trustedManifestKeys(),
         "manifest rollback refused: release 'client-a' published at 2026-02-01T00:00:00Z is older than "
         "release 'client-b' published at 2026-03-01T00:00:00Z, which this launcher has already accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = refusal([&] { fetch(c.document, c.keys); });
        EXPECT_EQ(message, c.message);
        // Alone (an installed release was started instead) and inside the offline failure of a first
        // installation, the player reads the validation text and support gets a security signal.
        for (const std::string& shown :
             {message,
              "no valid installed release is available and the launcher could not fetch a manifest (" +
                  message + ")"}) {
            const FailureReport report = classifyFailure(shown);
            EXPECT_EQ(report.reasonCode, "asset_validation_failed") << shown;
            EXPECT_EQ(report.stage, "manifest_fetch");
            EXPECT_EQ(report.technicalSummary, "the update manifest failed validation and was blocked");
            EXPECT_EQ(failureUserText(shown, "en"),
                      "The update manifest did not pass validation, so the launcher blocked the update. Open "
                      "the launcher again later; if this continues, contact support.");
            EXPECT_TRUE(isHighConfidenceSecuritySignal(report));
        }
    }
    // None of them replaced what was accepted.
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));
}

TEST_F(ManifestTrustTest, AReplayedOlderManifestIsRefusedAndAVendorRollbackWorks) {
    const std::string first = testing::signWithDevelopmentKey(manifest("client-a", "2026-02-01T00:00:00Z"));
    const std::string second = testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z"));

    EXPECT_FALSE(fs::exists(acceptedManifestRecordPath(paths_)));
    EXPECT_EQ(fetch(first), "client-a");
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-02-01T00:00:00Z", "client-a"}));
    EXPECT_EQ(fetch(second), "client-b");
    // The same manifest again (every start that finds no update) is fine.
    EXPECT_EQ(fetch(second), "client-b");
    EXPECT_EQ(readText(acceptedManifestRecordPath(paths_)),
              "{\n  \"publishedAt\": \"2026-03-01T00:00:00Z\",\n  \"releaseId\": \"client-b\"\n}\n");

    const std::string message = refusal([&] { fetch(first); });
    EXPECT_EQ(
        message.rfind("manifest rollback refused: release 'client-a' published at 2026-02-01T00:00:00Z", 0),
        0u)
        << message;
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));
    // The offset counts: two hours after midnight in UTC+3 is still the day before in UTC.
    EXPECT_FALSE(refusal([&] {
                     fetch(
                         testing::signWithDevelopmentKey(manifest("client-c", "2026-03-01T02:00:00+03:00")));
                 }).empty());

    // The vendor takes release a back by publishing it anew.
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-a", "2026-03-02T00:00:00Z"))),
              "client-a");
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-02T00:00:00Z", "client-a"}));
    EXPECT_TRUE(warned().empty()) << allLines();
}

TEST_F(ManifestTrustTest, TheRefusalReachesSupportAsAHighConfidenceSecurityReport) {
    fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z")));
    const std::string message = refusal(
        [&] { fetch(testing::signWithDevelopmentKey(manifest("client-a", "2026-02-01T00:00:00Z"))); });

    sendHighConfidenceSecurityReport(paths_, std::nullopt, log_, message, source(), uncancellableProgress());

    const std::vector<testing::ReceivedReport> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const json& document = sent[0].document;
    EXPECT_EQ(document["reasonCode"], "asset_validation_failed");
    EXPECT_EQ(document["context"]["stage"], "manifest_fetch");
    EXPECT_EQ(document["context"]["securityConfidence"], "high");
    EXPECT_EQ(document["context"]["securitySignal"], "launcher_manifest_fetch");
    EXPECT_EQ(document["context"]["technicalMessage"], message);
}

TEST_F(ManifestTrustTest, AnUnusableRecordIsReplacedAndAnIncomparableTimeIsLetThrough) {
    writeText(acceptedManifestRecordPath(paths_), "{\"publishedAt\": 7}");
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z"))),
              "client-b");
    ASSERT_EQ(warned().size(), 1u);
    EXPECT_EQ(warned()[0].rfind("accepted manifest record is unusable; starting over: ", 0), 0u)
        << warned()[0];
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));

    // A publishedAt that is no time cannot be compared: the manifest is used, the record stays.
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-c", "last Tuesday"))), "client-c");
    EXPECT_EQ(warned().back(),
              "manifest publishedAt 'last Tuesday' is not an RFC 3339 time; it was not checked "
              "against the manifest accepted before");
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));
}

} // namespace
} // namespace vev::launcher
