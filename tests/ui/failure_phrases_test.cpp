// Every failure phrase as the code that throws it builds its message, through the classifier: a
// message reworded at its throw site, or a phrase changed on one side only, no longer reaches the
// rule it was written for, and fails here instead of falling silently to the default report.

#include "ui/failure_phrases.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "development_manifest.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "recording_progress.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "ui/failure_classification.h"
#include "ui/text_utils.h"
#include "update/content/pack_fetch.h"
#include "update/files/file_copy.h"
#include "update/install/disk_room.h"
#include "update/install/release_content_validation.h"
#include "update/manifest/accepted_manifest_record.h"
#include "update/manifest/release_manifest.h"
#include "update/transfer/http_transfer.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
namespace phrase = failure_phrases;
using testing::UpdateTestServer;

// What a rule decides about a failure, as far as it tells the rules apart.
struct Outcome {
    std::string_view reasonCode;
    std::string_view stage;
    std::string_view technicalSummary;
};

constexpr Outcome manifestUnreachable{"platform_unavailable", "manifest_fetch",
                                      "could not reach the update manifest"};
constexpr Outcome manifestUntrusted{"asset_validation_failed", "manifest_fetch",
                                    "the update manifest failed validation and was blocked"};
constexpr Outcome diskFull{"client_runtime_issue", "apply_update",
                           "there is not enough free disk space for the update"};
constexpr Outcome downloadFailed{"asset_download_failed", "artifact_download",
                                 "could not download the update package"};
constexpr Outcome integrityFailed{"asset_validation_failed", "integrity_validation",
                                  "the downloaded update failed integrity validation and was blocked"};
constexpr Outcome securityReview{"security_review_required", "integrity_validation",
                                 "the downloaded update failed integrity validation and was blocked"};
constexpr Outcome clientStartupFailed{"client_runtime_issue", "client_startup",
                                      "the client closed during startup after the update"};
constexpr Outcome launcherStillFinishing{"client_runtime_issue", "single_instance",
                                         "another launcher instance is still finishing"};
constexpr Outcome launcherAlreadyOpen{"client_runtime_issue", "single_instance",
                                      "another launcher instance is already running"};
constexpr Outcome clientStartDenied{"client_runtime_issue", "launcher_runtime",
                                    "Windows denied access while starting the client"};
constexpr Outcome clientStartNeedsElevation{"client_runtime_issue", "launcher_runtime",
                                            "Windows requires elevated permission to start the client"};
constexpr Outcome clientExecutableRejected{"client_runtime_issue", "launcher_runtime",
                                           "Windows rejected the client executable format"};
constexpr Outcome clientProcessFailed{"client_runtime_issue", "launcher_runtime",
                                      "could not start the client process"};
constexpr Outcome updateFileLocked{"client_runtime_issue", "apply_update",
                                   "a launcher or client file is still open or locked"};
constexpr Outcome updateAccessDenied{"client_runtime_issue", "apply_update",
                                     "Windows denied access while applying the update"};
constexpr Outcome updateWriteFailed{"client_runtime_issue", "apply_update",
                                    "could not write the updated launcher or client files"};

std::tuple<std::string, std::string, std::string> outcomeOf(std::string_view message) {
    const FailureReport report = classifyFailure(message);
    return {report.reasonCode, report.stage, report.technicalSummary};
}

// The message without any occurrence of the phrase, in any letter case.
std::string withoutPhrase(std::string message, std::string_view phrase) {
    for (;;) {
        const std::string lowered = asciiLowerCase(message);
        const std::size_t at = lowered.find(asciiLowerCase(phrase));
        if (at == std::string::npos) {
            return message;
        }
        message.erase(at, phrase.size());
    }
}

// The message of the standard exception `operation` fails with; a test failure when it succeeds.
std::string failureMessageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
}

struct PhraseCase {
    std::string name;
    std::string_view phrase;
    // The message, built by the code that throws it where a test can call that code, otherwise
    // as that code builds it (the Windows-only client start and lock wait, the offline run), or
    // in the system's own words for the phrases that come from Windows or the C runtime.
    std::function<std::string()> message;
    Outcome expected;
};

class FailurePhrasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.clearFaults();
        ensureLauncherDirectories(paths_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(server_.root() / "failure-phrases", ignored);
    }

    // Serves `content` under the test's folder of the server and returns its URL.
    std::string serve(std::string_view name, std::string_view content) const {
        server_.writeFile("failure-phrases/" + std::string(name), content);
        return server_.httpUrl("/failure-phrases/" + std::string(name));
    }
    std::string missingUrl() const { return server_.httpUrl("/failure-phrases/missing"); }
    static std::string unreachableUrl(std::string_view path) {
        return "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + std::string(path);
    }

    ReleaseManifest manifest() const {
        ReleaseManifest result;
        result.channel = "beta";
        result.releaseId = "r2";
        result.version = "2.0.0";
        result.publishedAt = "2026-03-04T05:06:07Z";
        result.zipUrl = unreachableUrl("/releases/r2.zip");
        result.zipSha256Hex = std::string(64, 'a');
        result.zipSizeBytes = 3;
        result.entryExecutable = "bin/client.exe";
        result.entryExecutableSha256Hex = std::string(64, 'b');
        result.launcherBootstrapUrl = unreachableUrl("/launcher-bootstrap.zip");
        result.launcherBootstrapSha256Hex = std::string(64, 'c');
        result.launcherBootstrapSizeBytes = 4567;
        result.launcherExecutableSha256Hex = std::string(64, 'd');
        return result;
    }

    // A release folder that passes every content rule but what `damage` does to it.
    fs::path release(const std::function<void(const fs::path&)>& damage) const {
        const fs::path root = scratch_.path() / "release";
        fs::remove_all(root);
        testing::writeText(root / "bin" / "client.exe", "MZ client");
        testing::writeText(root / "packaged_assets" / "world.pak", "pak");
        testing::writeText(root / "packaged_assets" / "strings.res", "res");
        damage(root);
        return root;
    }

    void downloadArtifact(const std::string& url, const fs::path& target, std::uint64_t size,
                          std::string_view sha256Hex) {
        downloadArtifactWithVerification(paths_, url, target, size, sha256Hex, progress_,
                                         DownloadRetryPolicy{});
    }

    const UpdateTestServer& server_ = UpdateTestServer::instance();
    testing::ScratchDirectory scratch_{"failure-phrases"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    testing::RecordingProgress progress_;
};

TEST_F(FailurePhrasesTest, EveryPhraseReachesItsRuleAsItsThrowSiteBuildsIt) {
    const std::string abcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::vector<PhraseCase> cases = {
        // The manifest.
        {"manifest server unreachable", phrase::manifestRequest,
         [&] {
             return failureMessageOf([&] {
                 fetchReleaseManifest(paths_, log_, progress_, unreachableUrl("/manifest.json"), {"key"});
             });
         },
         manifestUnreachable},
        {"manifest not found", phrase::manifestRequest,
         [&] {
             return failureMessageOf(
                 [&] { fetchReleaseManifest(paths_, log_, progress_, missingUrl(), {"key"}); });
         },
         manifestUnreachable},
        {"offline without an installed release", phrase::couldNotFetchManifest,
         [] {
             return "no valid installed release is available and the launcher " +
                    std::string(phrase::couldNotFetchManifest);
         },
         manifestUnreachable},
        {"manifest signed with an untrusted key", phrase::manifestSignature,
         [&] {
             const std::string body = testing::signWithDevelopmentKey(manifest());
             return failureMessageOf([&] { acceptReleaseManifest(body, log_, {"AAAA"}, "beta"); });
         },
         manifestUntrusted},
        {"manifest of another channel", phrase::manifestChannel,
         [&] {
             const std::string body = testing::signWithDevelopmentKey(manifest());
             return failureMessageOf(
                 [&] { acceptReleaseManifest(body, log_, trustedManifestKeys(), "live"); });
         },
         manifestUntrusted},
        {"manifest older than the one accepted before", phrase::manifestRollback,
         [&] {
             writeAcceptedManifestRecord(paths_, {"2026-05-01T00:00:00Z", "r3"});
             return failureMessageOf([&] { refuseManifestRollback(paths_, manifest(), log_); });
         },
         manifestUntrusted},
        {"manifest whose time cannot be compared with the one accepted before", phrase::manifestRollback,
         [&] {
             writeAcceptedManifestRecord(paths_, {"2026-05-01T00:00:00Z", "r3"});
             ReleaseManifest undated = manifest();
             undated.publishedAt = "yesterday";
             return failureMessageOf([&] { refuseManifestRollback(paths_, undated, log_); });
         },
         manifestUntrusted},

        // A full disk, in the words of Windows and of the C runtime.
        {"download on a full disk", phrase::errorDiskFull,
         [] {
             return std::string(phrase::archiveRequest) +
                    " failed: " + composeWindowsErrorText(112, "Espaço insuficiente no disco.");
         },
         diskFull},
        {"flush on a full disk", phrase::errorHandleDiskFull,
         [] { return "could not flush 'current.json': " + composeWindowsErrorText(39, "The disk is full."); },
         diskFull},
        {"file update on a full disk", phrase::notEnoughSpaceOnTheDisk,
         [] {
             return std::string("Could not apply the update while writing 'a.pak': There is not enough space "
                                "on the disk.");
         },
         diskFull},
        {"room check before the download", phrase::notEnoughFreeDiskSpace,
         [] { return failureMessageOf([] { requireDiskRoom(3000000, 1000000, "release r2"); }); }, diskFull},
        {"extraction on a full disk", phrase::noSpaceLeftOnDevice,
         [] {
             return "could not write destination file 'a.pak': " + std::generic_category().message(ENOSPC);
         },
         diskFull},

        // Downloads.
        {"archive server unreachable", phrase::archiveRequest,
         [&] {
             return failureMessageOf([&] {
                 downloadArchive(paths_, manifest(), paths_.downloadsDir / "r2.zip", log_, progress_,
                                 DownloadRetryPolicy{});
             });
         },
         downloadFailed},
        {"artifact not found", phrase::artifactRequest,
         [&] {
             return failureMessageOf(
                 [&] { downloadArtifact(missingUrl(), paths_.downloadsDir / "missing.bin", 3, abcSha256); });
         },
         downloadFailed},
        {"content pack server unreachable", phrase::contentPackRequest,
         [&] {
             return failureMessageOf([&] {
                 ContentIndexHeader header;
                 header.packs.push_back({"r2.pack", 10, {}});
                 ContentChunk chunk;
                 chunk.lengthBytes = 10;
                 chunk.storedLengthBytes = 10;
                 PackFetcher fetcher(
                     paths_, "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/r2.cidx",
                     header, DownloadRetryPolicy{}, downloadTransferLimits, log_, progress_);
                 fetcher.fetch(std::span<const ContentChunk>(&chunk, 1),
                               [](std::span<const unsigned char>) {});
             });
         },
         downloadFailed},
        {"download target that cannot be created", phrase::downloadTarget,
         [&] {
             const fs::path folder = paths_.downloadsDir / "a-folder";
             fs::create_directories(folder);
             return failureMessageOf([&] { downloadArtifact(unreachableUrl("/a"), folder, 3, abcSha256); });
         },
         downloadFailed},

        // Integrity.
        {"download shorter than the manifest says", phrase::sizeMismatch,
         [&] {
             const std::string url = serve("short.bin", "abc");
             return failureMessageOf(
                 [&] { downloadArtifact(url, paths_.downloadsDir / "short.bin", 4, abcSha256); });
         },
         integrityFailed},
        {"download with another hash", phrase::hashMismatch,
         [&] {
             const std::string url = serve("other.bin", "abd");
             return failureMessageOf(
                 [&] { downloadArtifact(url, paths_.downloadsDir / "other.bin", 3, abcSha256); });
         },
         integrityFailed},
        {"entry executable with another hash", phrase::doesNotMatchManifest,
         [&] {
             const fs::path root = release([](const fs::path&) {});
             return failureMessageOf([&] { verifyReleaseDirectory(manifest(), root, log_); });
         },
         integrityFailed},
        {"installed file with other bytes", phrase::installedFileHashMismatch,
         [] { return std::string(phrase::installedFileHashMismatch) + "Paks/data.pak"; }, integrityFailed},
        {"launcher package with another hash", phrase::doesNotMatchManifest,
         [] { return "launcher executable hash " + std::string(phrase::doesNotMatchManifest); },
         integrityFailed},
        {"release with a plaintext resource", phrase::forbiddenPlaintextResource,
         [&] {
             const fs::path root =
                 release([](const fs::path& folder) { fs::create_directories(folder / "data"); });
             return failureMessageOf([&] { validateReleaseContent(manifest(), root); });
         },
         integrityFailed},
        // The Authenticode check is off; its words are still recognised.
        {"Authenticode refusal", phrase::winVerifyTrustRejected,
         [] {
             return std::string(phrase::winVerifyTrustRejected) + " 'bin/client.exe': TRUST_E_NOSIGNATURE";
         },
         securityReview},
        {"integrity failure naming Authenticode", phrase::winVerifyTrust,
         [] { return "archive hash mismatch after " + std::string(phrase::winVerifyTrust) + " check"; },
         securityReview},

        // The client's start and another launcher.
        {"client that ended during its start", phrase::clientExitedDuringStartup,
         [] {
             return std::string(phrase::clientExitedDuringStartup) +
                    " observation (release=r2, pid=4312, exitCode=3, executable='C:\\app\\vuzazurav.exe')";
         },
         clientStartupFailed},
        {"lock wait that timed out", phrase::timedOutWaitingForAnotherLauncherInstance,
         [] { return std::string(phrase::timedOutWaitingForAnotherLauncherInstance) + " to finish"; },
         launcherStillFinishing},
        {"another launcher", phrase::anotherLauncherInstance,
         [] { return std::string(phrase::anotherLauncherInstance) + " holds the update lock"; },
         launcherAlreadyOpen},
        {"process creation", phrase::couldNotCreateProcess,
         [] {
             return std::string(phrase::couldNotCreateProcess) + " 'client.exe': " +
                    composeWindowsErrorText(2, "The system cannot find the file specified.");
         },
         clientProcessFailed},
        {"process creation denied", phrase::windowsDeniedAccess,
         [] {
             return std::string(phrase::couldNotCreateProcess) + ": " +
                    std::string(phrase::windowsDeniedAccess);
         },
         clientStartDenied},
        {"process creation without permission", phrase::windowsDeniedPermission,
         [] {
             return std::string(phrase::couldNotCreateProcess) + ": " +
                    std::string(phrase::windowsDeniedPermission);
         },
         clientStartDenied},
        {"process creation asking for elevation", phrase::errorElevationRequired,
         [] {
             return std::string(phrase::couldNotCreateProcess) + ": " +
                    composeWindowsErrorText(740, "The requested operation requires elevation.");
         },
         clientStartNeedsElevation},
        {"process creation asking for elevation in words", phrase::elevationRequired,
         [] {
             return std::string(phrase::couldNotCreateProcess) + ": " +
                    std::string(phrase::elevationRequired);
         },
         clientStartNeedsElevation},
        {"process creation of a broken executable", phrase::errorBadExeFormat,
         [] {
             return std::string(phrase::couldNotCreateProcess) + ": " +
                    composeWindowsErrorText(193, "%1 is not a valid Win32 application.");
         },
         clientExecutableRejected},
        {"process creation of a broken executable in words", phrase::badExeFormat,
         [] { return std::string(phrase::couldNotCreateProcess) + ": " + std::string(phrase::badExeFormat); },
         clientExecutableRejected},

        // Applying the update.
        {"failed copy", phrase::copy,
         [&] {
             return failureMessageOf(
                 [&] { fs::copy_file(scratch_.path() / "missing.pak", scratch_.path() / "target.pak"); });
         },
         updateWriteFailed},
        {"previous client file that cannot be removed", phrase::couldNotRemoveRuntimePath,
         [] {
             return std::string(phrase::couldNotRemoveRuntimePath) +
                    " 'C:\\app\\bin': " + composeWindowsErrorText(145, "The directory is not empty.");
         },
         updateWriteFailed},
        {"previous client file in use on a Portuguese Windows", phrase::errorSharingViolation,
         [] {
             return std::string(phrase::couldNotRemoveRuntimePath) + " 'C:\\app\\vuzazurav.exe': " +
                    composeWindowsErrorText(32, "O processo não pode acessar o arquivo porque ele está sendo "
                                                "usado por outro processo.");
         },
         updateFileLocked},
        {"previous client file locked on a Portuguese Windows", phrase::errorLockViolation,
         [] {
             return std::string(phrase::couldNotRemoveRuntimePath) + " 'C:\\app\\vuzazurav.exe': " +
                    composeWindowsErrorText(33, "O processo não pode acessar o arquivo porque outro processo "
                                                "bloqueou uma parte do arquivo.");
         },
         updateFileLocked},
        {"previous client file still open", phrase::stillOpenInAnotherProcess,
         [] {
             return std::string(phrase::couldNotRemoveRuntimePath) +
                    " 'C:\\app\\bin': " + std::string(phrase::stillOpenInAnotherProcess);
         },
         updateFileLocked},
        {"staged file that cannot be put in place", phrase::couldNotApplyTheUpdateWhileWriting,
         [] { return describeFileUpdateError("C:\\app\\readme.txt", 183); }, updateWriteFailed},
        {"file update while the file is in use", phrase::stillOpenOrLockedByAnotherProcess,
         [] { return describeFileUpdateError("C:\\app\\vuzazurav.exe", 32); }, updateFileLocked},
        {"file update denied", phrase::errorAccessDenied,
         [] { return describeFileUpdateError("C:\\app\\vuzazurav.exe", 5); }, updateAccessDenied},
        // The standard library's texts of a Windows error, in the user's language.
        {"removal denied on an English Windows", phrase::accessIsDenied,
         [] { return std::string("filesystem error: cannot remove all: Access is denied. [C:\\app\\bin]"); },
         updateAccessDenied},
        {"removal denied on a Portuguese Windows", phrase::acessoNegado,
         [] { return std::string("filesystem error: cannot remove all: Acesso negado. [C:\\app\\bin]"); },
         updateAccessDenied},
        {"removal of a file in use on an English Windows", phrase::beingUsedByAnotherProcess,
         [] {
             return std::string(
                 "filesystem error: cannot remove: The process cannot access the file because it "
                 "is being used by another process. [C:\\app\\vuzazurav.exe]");
         },
         updateFileLocked},
        {"rename denied by the C runtime", phrase::permissionDenied,
         [] {
             return std::string(fs::filesystem_error("cannot rename", "a.pak", "b.pak",
                                                     std::make_error_code(std::errc::permission_denied))
                                    .what());
         },
         updateAccessDenied},
    };

    for (const PhraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = c.message();
        SCOPED_TRACE(message);
        EXPECT_TRUE(containsIgnoreCase(message, c.phrase)) << "the message does not carry " << c.phrase;
        const std::tuple<std::string, std::string, std::string> expected{
            std::string(c.expected.reasonCode), std::string(c.expected.stage),
            std::string(c.expected.technicalSummary)};
        EXPECT_EQ(outcomeOf(message), expected);
        // The phrase is what decides: without it the message goes elsewhere.
        EXPECT_NE(outcomeOf(withoutPhrase(message, c.phrase)), expected) << "not decided by " << c.phrase;
    }
}

} // namespace
} // namespace vev::launcher
