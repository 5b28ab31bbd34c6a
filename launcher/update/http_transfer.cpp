#include "update/http_transfer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "build_config.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/ui_language.h"
#include "update/file_moves.h"
#include "update/file_utils.h"
#include "update/http_client.h"

namespace vev::launcher {

namespace {

// The download moves the bar from 20 to 68 percent; 69 is "Download complete".
constexpr std::uint64_t downloadFirstPercent = 20;
constexpr std::uint64_t downloadPercentSpan = 48;

void throwIfCancelled(const ProgressReporter& progress) {
    if (progress.isCancelRequested()) {
        throw LauncherCancelled();
    }
}

void createParentDirectories(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        throw std::filesystem::filesystem_error("create_directories", parent, error);
    }
}

bool equalIgnoringAsciiCase(std::string_view first, std::string_view second) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

std::string downloadDetail(std::uint64_t received, std::uint64_t total) {
    return formatByteSize(received) + " / " + formatByteSize(total);
}

// One file to fetch and check. `subject` ("archive", "artifact") begins every message.
struct VerifiedDownload {
    std::string_view subject;
    std::string_view url;
    const std::filesystem::path& target;
    std::uint64_t expectedSizeBytes;
    std::string_view expectedSha256Hex;
    bool showsProgress;
};

[[noreturn]] void fail(const VerifiedDownload& download, std::string_view what) {
    throw std::runtime_error(std::string(download.subject) + " " + std::string(what));
}

void runVerifiedDownload(const LauncherPaths& paths, const VerifiedDownload& download,
                         ProgressReporter& progress) {
    throwIfCancelled(progress);
    // The client first: a URL or scheme it refuses leaves no folder or file behind.
    const HttpUrlParts url = splitHttpUrl(download.url);
    httplib::Client client = makeHttpClient(url.base, paths.launcherCaBundle);

    createParentDirectories(download.target);
    std::optional<OutputFile> opened;
    try {
        opened.emplace(download.target);
    } catch (const std::exception&) {
        throw std::runtime_error("could not create download target '" + pathUtf8Text(download.target) + "'");
    }
    OutputFile& file = *opened;

    const std::uint64_t expected = download.expectedSizeBytes;
    std::uint64_t received = 0;
    int lastPercent = -1;
    bool statusOk = false;
    bool longerThanExpected = false;
    if (download.showsProgress) {
        progress.setStage(uiText(UiTextId::downloadingUpdate), downloadDetail(0, expected),
                          static_cast<int>(downloadFirstPercent));
    }

    const httplib::Result result = client.Get(
        url.pathWithQuery,
        [&](const httplib::Response& response) {
            // Any other status is abandoned before its body: an error page never lands in the file.
            statusOk = response.status == 200;
            return statusOk;
        },
        [&](const char* data, std::size_t length) {
            if (progress.isCancelRequested()) {
                return false;
            }
            // The size is known in advance, so a body that runs past it is stopped right there
            // rather than written on until the disk is full; it is reported as a size mismatch.
            const std::uint64_t room = expected - received;
            const bool overflows = length > room;
            const std::size_t kept = overflows ? static_cast<std::size_t>(room) : length;
            if (!file.write(data, kept)) {
                return false;
            }
            received += kept;
            if (download.showsProgress) {
                const std::uint64_t shown = std::min(received, expected);
                const int percent = static_cast<int>(
                    (expected == 0 ? downloadPercentSpan : shown * downloadPercentSpan / expected) +
                    downloadFirstPercent);
                if (percent != lastPercent) {
                    lastPercent = percent;
                    progress.setStage(uiText(UiTextId::downloadingUpdate), downloadDetail(shown, expected),
                                      percent);
                }
            }
            if (overflows) {
                longerThanExpected = true;
                return false;
            }
            return true;
        });
    file.close();

    throwIfCancelled(progress);
    if (longerThanExpected) {
        fail(download, "size mismatch");
    }
    // A write that failed (a full disk above all) says why, in place of the library's text for
    // the transfer it abandoned.
    if (file.error()) {
        fail(download, "request failed: " + file.error().text);
    }
    if (!result) {
        fail(download, "request failed: " + httpErrorText(result.error()));
    }
    if (!statusOk) {
        fail(download, "request returned HTTP " + std::to_string(result->status));
    }
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(download.target, sizeError);
    if (sizeError || size != expected) {
        fail(download, "size mismatch");
    }
    if (!equalIgnoringAsciiCase(sha256FileHex(download.target), download.expectedSha256Hex)) {
        fail(download, "hash mismatch");
    }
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
                                     const std::vector<std::string>& trustedKeys) {
    progress.setActivity(uiText(UiTextId::connectingToServer), uiText(UiTextId::checkingForUpdates), 5, 16);
    throwIfCancelled(progress);
    if (manifestUrl.empty()) {
        throw std::runtime_error("launcher manifest URL is not configured");
    }
    if (trustedKeys.empty()) {
        throw std::runtime_error("launcher manifest public key is not configured");
    }

    const HttpUrlParts url = splitHttpUrl(manifestUrl);
    httplib::Client client = makeHttpClient(url.base, paths.launcherCaBundle);
    std::string body;
    bool tooLarge = false;
    // Collected here rather than by the library, which would hold a body of any length in memory.
    const httplib::Result result = client.Get(url.pathWithQuery, [&](const char* data, std::size_t length) {
        if (length > maxReleaseManifestBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });

    throwIfCancelled(progress);
    if (tooLarge) {
        throw std::runtime_error("manifest request failed: the manifest is larger than the limit of 1 MiB");
    }
    if (!result) {
        throw std::runtime_error("manifest request failed: " + httpErrorText(result.error()));
    }
    if (result->status != 200) {
        throw std::runtime_error("manifest request returned HTTP " + std::to_string(result->status));
    }
    ReleaseManifest manifest = acceptReleaseManifest(body, log, trustedKeys, BuildConfig::channel);
    log.info("fetched manifest for release " + manifest.releaseId);
    progress.setStage(uiText(UiTextId::updateFound), uiText(UiTextId::preparingUpdate), 18);
    throwIfCancelled(progress);
    return manifest;
}

void downloadArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                     const std::filesystem::path& target, Logger& log, ProgressReporter& progress) {
    runVerifiedDownload(
        paths, {"archive", manifest.zipUrl, target, manifest.zipSizeBytes, manifest.zipSha256Hex, true},
        progress);
    progress.setStage(uiText(UiTextId::downloadComplete), uiText(UiTextId::filesVerified), 69);
    throwIfCancelled(progress);
    log.info("downloaded archive for release " + manifest.releaseId);
}

void downloadArtifactWithVerification(const LauncherPaths& paths, std::string_view url,
                                      const std::filesystem::path& target, std::uint64_t expectedSizeBytes,
                                      std::string_view expectedSha256Hex, ProgressReporter& progress) {
    runVerifiedDownload(paths, {"artifact", url, target, expectedSizeBytes, expectedSha256Hex, false},
                        progress);
}

} // namespace vev::launcher
