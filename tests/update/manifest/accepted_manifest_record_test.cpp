// Manifests that arrive but are not to be trusted, fetched from the development update server:
// how each is refused, how the refusal is classified, and the record that refuses a replayed
// older manifest.

#include "update/manifest/accepted_manifest_record.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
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
#include "update/manifest/rfc3339_time.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readText;
using testing::RecordingProgress;
using testing::writeText;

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

TEST_F(ManifestTrustTest, AnUnusableRecordIsReplacedAndAnIncomparableTimeIsRefusedOnceThereIsARecord) {
    // Without a record there is nothing to compare with: the manifest is used and not recorded.
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-a", "last Tuesday"))), "client-a");
    EXPECT_EQ(warned(), (std::vector<std::string>{"manifest publishedAt 'last Tuesday' is not an RFC 3339 "
                                                  "time; it was not checked against the manifest accepted "
                                                  "before"}));
    EXPECT_FALSE(fs::exists(acceptedManifestRecordPath(paths_)));

    writeText(acceptedManifestRecordPath(paths_), "{\"publishedAt\": 7}");
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z"))),
              "client-b");
    ASSERT_EQ(warned().size(), 2u);
    EXPECT_EQ(warned()[1].rfind("accepted manifest record is unusable; starting over: ", 0), 0u)
        << warned()[1];
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));

    // Once there is a record, a time that cannot be compared with it could be any old manifest
    // replayed: every one the vendor signed with such a time would be a downgrade for ever.
    for (const std::string publishedAt : {"last Tuesday", " ", "2026-02-30T00:00:00Z", "2026-03-04"}) {
        SCOPED_TRACE(publishedAt);
        const std::string message =
            refusal([&] { fetch(testing::signWithDevelopmentKey(manifest("client-c", publishedAt))); });
        EXPECT_EQ(message, "manifest rollback refused: release 'client-c' has publishedAt '" + publishedAt +
                               "', which is not an RFC 3339 time and cannot be compared with release "
                               "'client-b' published at 2026-03-01T00:00:00Z, which this launcher has "
                               "already accepted");
        EXPECT_TRUE(isHighConfidenceSecuritySignal(classifyFailure(message)));
    }
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));
    EXPECT_EQ(warned().size(), 2u) << allLines();
}

TEST_F(ManifestTrustTest, AManifestFromFarInTheFuturePinsNobody) {
    ASSERT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z"))),
              "client-b");
    // A typo of the year: signed, used, but not remembered.
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-typo", "2926-03-01T00:00:00Z"))),
              "client-typo");
    EXPECT_EQ(warned(), (std::vector<std::string>{
                            "manifest publishedAt is ahead of this computer's clock; not recorded"}));
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"}));
    // So the vendor's corrected manifest is taken, and still compared with what came before.
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-c", "2026-03-02T00:00:00Z"))),
              "client-c");
    EXPECT_EQ(record(), (AcceptedManifestRecord{"2026-03-02T00:00:00Z", "client-c"}));
    EXPECT_FALSE(refusal([&] {
                     fetch(testing::signWithDevelopmentKey(manifest("client-b", "2026-03-01T00:00:00Z")));
                 }).empty());

    // Without a record the same: nothing is written.
    fs::remove(acceptedManifestRecordPath(paths_));
    EXPECT_EQ(fetch(testing::signWithDevelopmentKey(manifest("client-typo", "2926-03-01T00:00:00Z"))),
              "client-typo");
    EXPECT_FALSE(fs::exists(acceptedManifestRecordPath(paths_)));
}

TEST_F(ManifestTrustTest, ATimeUpToTwoDaysAheadOfTheClockIsRecorded) {
    // The player's clock, and the clocks of the vendor's machines, may be off by hours.
    const auto now = std::chrono::system_clock::time_point{std::chrono::seconds(1773100800)};
    ASSERT_EQ(rfc3339TimeOf(now), *parseRfc3339Time("2026-03-10T00:00:00Z"));
    struct Case {
        std::string publishedAt;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"2026-03-10T00:00:00Z", true},      {"2026-03-11T23:59:59Z", true},
        {"2026-03-12T00:00:00Z", true},      {"2026-03-12T03:00:00+03:00", true},
        {"2026-03-12T00:00:00.001Z", false}, {"2026-03-11T20:00:01-04:00", false},
        {"9999-12-31T23:59:59Z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publishedAt);
        writeAcceptedManifestRecord(paths_, {"2026-03-01T00:00:00Z", "client-b"});
        const std::size_t warnings = warned().size();
        refuseManifestRollback(paths_, manifest("client-c", c.publishedAt), log_, now);
        const AcceptedManifestRecord expected =
            c.recorded ? AcceptedManifestRecord{c.publishedAt, "client-c"}
                       : AcceptedManifestRecord{"2026-03-01T00:00:00Z", "client-b"};
        EXPECT_EQ(record(), expected);
        EXPECT_EQ(warned().size(), warnings + (c.recorded ? 0 : 1)) << allLines();
    }
    // Ahead of the clock and older than the record: a rollback all the same.
    writeAcceptedManifestRecord(paths_, {"2926-03-01T00:00:00Z", "client-b"});
    EXPECT_THROW(refuseManifestRollback(paths_, manifest("client-c", "2926-02-01T00:00:00Z"), log_, now),
                 std::runtime_error);
}

} // namespace
} // namespace vev::launcher
