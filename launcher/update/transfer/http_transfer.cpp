#include "update/transfer/http_transfer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/manifest/accepted_manifest_record.h"
#include "update/transfer/file_hash_follower.h"
#include "update/transfer/http_client.h"
#include "update/transfer/partial_download.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

namespace {

// The download moves the bar from 20 to 68 percent; 69 is "Download complete".
constexpr std::uint64_t downloadFirstPercent = 20;
constexpr std::uint64_t downloadPercentSpan = 48;

std::string downloadDetail(std::uint64_t received, std::uint64_t total) {
    return formatByteSize(received) + " / " + formatByteSize(total);
}

// One file to fetch and check. `subject` ("archive", "artifact") begins every message; `request`
// (the failure phrase "archive request", "artifact request") every failure of the transfer itself.
struct VerifiedDownload {
    std::string_view subject;
    std::string_view request;
    std::string_view url;
    const std::filesystem::path& target;
    std::uint64_t expectedSizeBytes;
    std::string_view expectedSha256Hex;
    bool showsProgress;
    Logger* log; // null: the download logs nothing
    const TransferLimits& limits;
};

// The transport failure of a transfer the watch broke off for a limit, after "request failed: ".
std::string limitText(TransferStop stop, const TransferLimits& limits) {
    if (stop == TransferStop::stalled) {
        return "timed out after " + transferLimitText(limits.withoutProgress) + " without progress";
    }
    return "timed out after " + transferLimitText(limits.total);
}

bool isLimit(TransferStop stop) {
    return stop == TransferStop::timedOut || stop == TransferStop::stalled;
}

[[noreturn]] void fail(const VerifiedDownload& download, std::string_view what) {
    throw std::runtime_error(std::string(download.subject) + " " + std::string(what));
}

// "<subject> request " + what: the server's answer or the transport failed.
[[noreturn]] void failRequest(const VerifiedDownload& download, std::string_view what) {
    throw std::runtime_error(std::string(download.request) + " " + std::string(what));
}

// A target that cannot be opened for writing.
[[noreturn]] void failDownloadTarget(const VerifiedDownload& download) {
    throw std::runtime_error("could not create " + std::string(failure_phrases::downloadTarget) + " '" +
                             pathToUtf8(download.target) + "'");
}

std::optional<std::uint64_t> partialFileSize(const std::filesystem::path& target) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(target, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

// The bytes there so far and what the progress window last showed, across the attempts of one
// download: a resumed attempt goes on from where the window stands.
struct TransferProgress {
    std::uint64_t received = 0;
    int lastPercent = -1;
    // Body bytes of every attempt together: what the no-progress limit counts (received goes
    // back to zero when a part is discarded).
    std::uint64_t bodyBytes = 0;

    void show(const VerifiedDownload& download, ProgressReporter& progress, bool always = false) {
        if (!download.showsProgress) {
            return;
        }
        const std::uint64_t expected = download.expectedSizeBytes;
        const std::uint64_t shown = std::min(received, expected);
        const int percent =
            static_cast<int>((expected == 0 ? downloadPercentSpan : shown * downloadPercentSpan / expected) +
                             downloadFirstPercent);
        if (always || percent != lastPercent) {
            lastPercent = percent;
            progress.setStage(uiText(UiTextId::downloadingUpdate), downloadDetail(shown, expected), percent);
        }
    }
};

enum class AttemptEnd {
    Complete,         // the body came to its end (the checks are still to come)
    Discarded,        // the part did not fit the server's answer and is gone: ask for the whole
    TransportFailure, // the connection broke; what arrived is kept for the next attempt
};

struct AttemptResult {
    AttemptEnd end = AttemptEnd::Complete;
    std::string failure; // the library's text, for a transport failure
};

// Opens the file at `offset`: truncated for a download from the start, else positioned after the
// kept bytes. False when it cannot be opened.
bool openAt(std::optional<OutputFile>& file, const std::filesystem::path& target, std::uint64_t offset) {
    file.reset();
    try {
        file.emplace(target, offset);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The record of a download that starts from zero, written before its first byte. Without it the
// part is merely not resumable, so a record that cannot be written does not fail the download.
void recordNewPartial(const VerifiedDownload& download, const httplib::Response& response) {
    try {
        writePartialDownloadRecord(download.target, {std::string(download.url), download.expectedSizeBytes,
                                                     std::string(download.expectedSha256Hex),
                                                     response.get_header_value("ETag"),
                                                     response.get_header_value("Last-Modified")});
    } catch (const std::exception&) {
        removePartialDownloadRecord(download.target);
    }
}

AttemptResult attemptDownload(HttpClient& client, const HttpUrlParts& url, const VerifiedDownload& download,
                              ProgressReporter& progress, TransferProgress& transfer, TransferWatch& watch,
                              FileHashFollower& hash, bool firstAttempt) {
    const std::uint64_t expected = download.expectedSizeBytes;
    const std::optional<PartialDownloadRecord> record = readPartialDownloadRecord(download.target);
    const ResumePoint point = resumePointFor(record, partialFileSize(download.target), download.url, expected,
                                             download.expectedSha256Hex);
    if (point.offset == 0) {
        removePartialDownloadRecord(download.target);
    } else if (firstAttempt && download.log != nullptr) {
        download.log->info(std::string(download.subject) + " download resumes after " +
                           std::to_string(point.offset) + " of " + std::to_string(expected) + " bytes");
    }

    std::optional<OutputFile> file;
    hash.rewindTo(point.offset);
    if (!openAt(file, download.target, point.offset)) {
        failDownloadTarget(download);
    }
    transfer.received = point.offset;
    transfer.show(download, progress, firstAttempt);
    if (point.offset == expected) {
        // Every byte is there already (the launcher stopped before its checks): only they are left.
        return {};
    }

    httplib::Headers headers;
    if (point.offset > 0) {
        headers.emplace("Range", "bytes=" + std::to_string(point.offset) + "-");
        headers.emplace("If-Range", point.ifRange);
    }
    bool statusOk = false;
    // The status of an answer refused before its body, and its reason phrase.
    int refusedStatus = 0;
    std::string refusedReason;
    bool discarded = false;
    bool reopenFailed = false;
    bool longerThanExpected = false;
    const httplib::Result result = client.Get(
        url.pathWithQuery, headers,
        [&](const httplib::Response& response) {
            const DownloadAnswer answer{response.status, response.get_header_value("Content-Range"),
                                        response.get_header_value("ETag"),
                                        response.get_header_value("Last-Modified")};
            switch (judgeDownloadAnswer(answer, point, expected, record.value_or(PartialDownloadRecord{}))) {
            case ResumeDecision::Append:
                statusOk = true;
                return true;
            case ResumeDecision::StartOver:
                if (transfer.received > 0) {
                    hash.rewindTo(0);
                    if (!openAt(file, download.target, 0)) {
                        reopenFailed = true;
                        return false;
                    }
                    transfer.received = 0;
                    transfer.lastPercent = -1;
                }
                recordNewPartial(download, response);
                statusOk = true;
                return true;
            case ResumeDecision::Discard:
                discarded = true;
                return false;
            case ResumeDecision::Refuse:
                // Abandoned before its body: an error page never lands in the file.
                refusedStatus = response.status;
                refusedReason = response.reason;
                return false;
            }
            return false;
        },
        [&](const char* data, std::size_t length) {
            if (progress.isCancelRequested()) {
                return false;
            }
            // The size is known in advance, so a body that runs past it is stopped right there
            // rather than written on until the disk is full; it is reported as a size mismatch.
            const std::uint64_t room = expected - transfer.received;
            const bool overflows = length > room;
            const std::size_t kept = overflows ? static_cast<std::size_t>(room) : length;
            if (!file->write(data, kept)) {
                return false;
            }
            hash.extendedTo(file->bytesInFile());
            transfer.received += kept;
            transfer.bodyBytes += kept;
            watch.noteBodyBytes(transfer.bodyBytes);
            transfer.show(download, progress);
            if (overflows) {
                longerThanExpected = true;
                return false;
            }
            return true;
        });
    if (file) {
        file->close();
    }

    throwIfCancelled(progress);
    if (reopenFailed) {
        failDownloadTarget(download);
    }
    if (discarded) {
        if (download.log != nullptr) {
            download.log->warn(std::string(download.subject) +
                               " download: the server's answer does not fit the part kept; downloading it "
                               "again from the start");
        }
        removePartialDownloadRecord(download.target);
        return {AttemptEnd::Discarded, {}};
    }
    if (longerThanExpected) {
        discardPartialDownload(download.target);
        fail(download, failure_phrases::sizeMismatch);
    }
    // A write that failed (a full disk above all) says why, in place of the library's text for
    // the transfer it abandoned.
    if (file && file->error()) {
        failRequest(download, "failed: " + file->error().text);
    }
    // A refused answer keeps its status, so that support can tell a missing file from a broken
    // connection; a 407 is the proxy asking for a sign-in, not the server.
    if (refusedStatus != 0) {
        if (const std::optional<std::string> proxy = client.proxyRefusal(refusedStatus, refusedReason)) {
            failRequest(download, "failed: " + *proxy);
        }
        failRequest(download, "returned HTTP " + std::to_string(refusedStatus));
    }
    if (!result) {
        // Broken off for a limit, whatever error the library then saw: no further try either.
        if (const TransferStop stop = watch.reason(); isLimit(stop)) {
            failRequest(download, "failed: " + limitText(stop, download.limits));
        }
        const std::string text = client.failureText(result.error());
        // A proxy that refused the tunnel would refuse it again; one that could not be reached
        // may be back in a moment, like a server.
        if (isTransportFailure(result.error()) && !client.proxyRefusedTunnel()) {
            return {AttemptEnd::TransportFailure, text};
        }
        failRequest(download, "failed: " + text);
    }
    if (!statusOk) {
        failRequest(download, "returned HTTP " + std::to_string(result->status));
    }
    return {};
}

std::string secondsText(std::chrono::milliseconds pause) {
    const auto tenths = (pause.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

void runVerifiedDownload(const LauncherPaths& paths, const VerifiedDownload& download,
                         ProgressReporter& progress, const DownloadRetryPolicy& retry) {
    throwIfCancelled(progress);
    // The client first: a URL or scheme it refuses leaves no folder or file behind.
    const HttpUrlParts url = splitHttpUrl(download.url);
    HttpClient client = makeHttpClient(url.base, paths.launcherCaBundle, &progress);
    HttpClientInterrupt interrupt(client);
    createParentDirectories(download.target);

    // The file is hashed on the watch's thread as it is written, so the network, the disk and the
    // hash keep two threads busy and the check needs no second pass over the file.
    FileHashFollower hash(download.target);
    // One watch over every attempt and pause: the no-progress limit is the download's, so a
    // server that stalls each retry as well is given up once the limit has passed.
    TransferWatch watch(
        progress, download.limits, [&interrupt] { interrupt.interrupt(); },
        [&hash] { return hash.hashSomeMore(); });
    TransferProgress transfer;
    std::size_t retries = 0;
    bool firstAttempt = true;
    for (;;) {
        const AttemptResult attempt =
            attemptDownload(client, url, download, progress, transfer, watch, hash, firstAttempt);
        firstAttempt = false;
        if (attempt.end == AttemptEnd::Complete) {
            break;
        }
        if (attempt.end == AttemptEnd::Discarded) {
            continue; // the record is gone: the next attempt asks for the whole file, once
        }
        if (retries >= retry.pauses.size()) {
            failRequest(download, "failed: " + attempt.failure);
        }
        const std::chrono::milliseconds pause = retry.pauses[retries++];
        if (download.log != nullptr) {
            download.log->warn(std::string(download.subject) + " download interrupted (" + attempt.failure +
                               ") after " + std::to_string(transfer.received) + " bytes; trying again in " +
                               secondsText(pause));
        }
        pauseBeforeRetry(pause, progress);
    }
    watch.finish();

    // A file that fails its checks goes with its record: resuming it would only fail again.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(download.target, sizeError);
    if (sizeError || size != download.expectedSizeBytes) {
        discardPartialDownload(download.target);
        fail(download, failure_phrases::sizeMismatch);
    }
    // The size on disk above says every byte written reached the file; this says they are the ones
    // the manifest names. Most of the file was hashed while it was being written.
    const std::string actual = hash.finishHex(size);
    if (!equalsIgnoringAsciiCase(actual, download.expectedSha256Hex)) {
        discardPartialDownload(download.target);
        fail(download, failure_phrases::hashMismatch);
    }
    removePartialDownloadRecord(download.target);
}

} // namespace

HttpUrlParts splitHttpUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (url.size() < 3 || schemeEnd == std::string_view::npos) {
        throw std::runtime_error("invalid URL: " + std::string(url));
    }
    const std::size_t pathStart = url.find_first_of("/?", schemeEnd + 3);
    if (pathStart == std::string_view::npos) {
        return {std::string(url), "/"};
    }
    HttpUrlParts parts{std::string(url.substr(0, pathStart)), std::string(url.substr(pathStart))};
    if (parts.pathWithQuery.front() == '?') {
        parts.pathWithQuery.insert(0, "/");
    }
    return parts;
}

ReleaseManifest fetchReleaseManifest(const LauncherPaths& paths, Logger& log, ProgressReporter& progress) {
    return fetchReleaseManifest(paths, log, progress, BuildConfig::manifestUrl, trustedManifestKeys());
}

ReleaseManifest fetchReleaseManifest(const LauncherPaths& paths, Logger& log, ProgressReporter& progress,
                                     std::string_view manifestUrl,
                                     const std::vector<std::string>& trustedKeys,
                                     const TransferLimits& limits) {
    progress.setActivity(uiText(UiTextId::connectingToServer), uiText(UiTextId::checkingForUpdates), 5, 16);
    throwIfCancelled(progress);
    if (manifestUrl.empty()) {
        throw std::runtime_error("launcher manifest URL is not configured");
    }
    if (trustedKeys.empty()) {
        throw std::runtime_error("launcher manifest public key is not configured");
    }

    const HttpUrlParts url = splitHttpUrl(manifestUrl);
    HttpClient client = makeHttpClient(url.base, paths.launcherCaBundle, &progress);
    HttpClientInterrupt interrupt(client);
    std::string body;
    bool tooLarge = false;
    TransferWatch watch(progress, limits, [&interrupt] { interrupt.interrupt(); });
    // Collected here rather than by the library, which would hold a body of any length in memory.
    const httplib::Result result = client.Get(url.pathWithQuery, [&](const char* data, std::size_t length) {
        if (length > maxReleaseManifestBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        watch.noteBodyBytes(body.size());
        return true;
    });
    const TransferStop stop = watch.finish();

    throwIfCancelled(progress);
    if (tooLarge) {
        throw std::runtime_error(std::string(failure_phrases::manifestRequest) +
                                 " failed: the manifest is larger than the limit of 1 MiB");
    }
    if (!result && isLimit(stop)) {
        throw std::runtime_error(std::string(failure_phrases::manifestRequest) +
                                 " failed: " + limitText(stop, limits));
    }
    if (!result) {
        throw std::runtime_error(std::string(failure_phrases::manifestRequest) +
                                 " failed: " + client.failureText(result.error()));
    }
    if (const std::optional<std::string> proxy = client.proxyRefusal(result->status, result->reason)) {
        throw std::runtime_error(std::string(failure_phrases::manifestRequest) + " failed: " + *proxy);
    }
    if (result->status != 200) {
        throw std::runtime_error(std::string(failure_phrases::manifestRequest) + " returned HTTP " +
                                 std::to_string(result->status));
    }
    ReleaseManifest manifest = acceptReleaseManifest(body, log, trustedKeys, BuildConfig::channel);
    refuseManifestRollback(paths, manifest, log);
    log.info("fetched manifest for release " + manifest.releaseId);
    progress.setStage(uiText(UiTextId::updateFound), uiText(UiTextId::preparingUpdate), 18);
    throwIfCancelled(progress);
    return manifest;
}

void pauseBeforeRetry(std::chrono::milliseconds pause, const ProgressReporter& progress) {
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        throwIfCancelled(progress);
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

DownloadRetryPolicy defaultDownloadRetryPolicy() {
    using std::chrono::seconds;
    return {{seconds(1), seconds(2), seconds(4)}};
}

void downloadArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                     const std::filesystem::path& target, Logger& log, ProgressReporter& progress) {
    downloadArchive(paths, manifest, target, log, progress, defaultDownloadRetryPolicy());
}

void downloadArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                     const std::filesystem::path& target, Logger& log, ProgressReporter& progress,
                     const DownloadRetryPolicy& retry, const TransferLimits& limits) {
    runVerifiedDownload(paths,
                        {"archive", failure_phrases::archiveRequest, manifest.zipUrl, target,
                         manifest.zipSizeBytes, manifest.zipSha256Hex, true, &log, limits},
                        progress, retry);
    progress.setStage(uiText(UiTextId::downloadComplete), uiText(UiTextId::filesVerified), 69);
    throwIfCancelled(progress);
    log.info("downloaded archive for release " + manifest.releaseId);
}

void downloadArtifactWithVerification(const LauncherPaths& paths, std::string_view url,
                                      const std::filesystem::path& target, std::uint64_t expectedSizeBytes,
                                      std::string_view expectedSha256Hex, ProgressReporter& progress) {
    downloadArtifactWithVerification(paths, url, target, expectedSizeBytes, expectedSha256Hex, progress,
                                     defaultDownloadRetryPolicy());
}

void downloadArtifactWithVerification(const LauncherPaths& paths, std::string_view url,
                                      const std::filesystem::path& target, std::uint64_t expectedSizeBytes,
                                      std::string_view expectedSha256Hex, ProgressReporter& progress,
                                      const DownloadRetryPolicy& retry, const TransferLimits& limits) {
    runVerifiedDownload(paths,
                        {"artifact", failure_phrases::artifactRequest, url, target, expectedSizeBytes,
                         expectedSha256Hex, false, nullptr, limits},
                        progress, retry);
}

} // namespace vev::launcher
