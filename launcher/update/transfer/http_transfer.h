#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/manifest/release_manifest.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

class Logger;

// A URL as the HTTP client takes it: the client is built from the base (scheme, "://", host and
// port exactly as written) and each request names the path, which always begins with "/".
struct HttpUrlParts {
    std::string base;
    std::string pathWithQuery;
};

// Throws std::runtime_error "invalid URL: " + url for a URL shorter than 3 characters or
// without "://".
HttpUrlParts splitHttpUrl(std::string_view url);

// The largest manifest document accepted: a real one is a few kilobytes, so anything bigger is a
// broken or hostile server and is not read into memory.
inline constexpr std::uint64_t maxReleaseManifestBytes = 1024 * 1024;

// The manifest is a few kilobytes: the whole request, from the connection to its last byte, gets
// one minute, however slowly a server sends it.
inline constexpr TransferLimits manifestRequestLimits{std::chrono::seconds(60), {}};
// A release archive may take long on a slow line, but one that stops moving for a minute is given up.
inline constexpr TransferLimits downloadTransferLimits{{}, std::chrono::seconds(60)};

// Every transfer ends with LauncherCancelled within a fraction of a second of the player's cancel
// request, also while it waits on the network. A transfer broken off for its limits fails with
// "<subject> request failed: timed out after 60 s" (with " without progress" for a download).

// Fetches the signed manifest from BuildConfig::manifestUrl and returns it once
// acceptReleaseManifest took it with the built-in trusted keys and refuseManifestRollback found it
// no older than the manifest accepted before (which it then records). Shows "Connecting to server" and
// then "Update found"; throws on any failure, LauncherCancelled when the player cancels.
ReleaseManifest fetchReleaseManifest(const LauncherPaths& paths, Logger& log, ProgressReporter& progress);
// The same against a given manifest URL and trusted keys (in trial order).
ReleaseManifest fetchReleaseManifest(const LauncherPaths& paths, Logger& log, ProgressReporter& progress,
                                     std::string_view manifestUrl,
                                     const std::vector<std::string>& trustedKeys,
                                     const TransferLimits& limits = manifestRequestLimits);

// How a verified download meets a connection that breaks: after a transport failure it waits the
// next of these pauses and asks for the rest; once they are used up, the failure stands.
struct DownloadRetryPolicy {
    std::vector<std::chrono::milliseconds> pauses;
};
// Three more tries, after 1 s, 2 s and 4 s: a dropped link that comes back within a few seconds
// costs the player nothing, and a server that is gone is given up on soon.
DownloadRetryPolicy defaultDownloadRetryPolicy();
// Waits one of those pauses before the next try, ending with LauncherCancelled as soon as the
// player cancels meanwhile.
void pauseBeforeRetry(std::chrono::milliseconds pause, const ProgressReporter& progress);

// Downloads the manifest's release archive to `target` (its folders are created) and checks its
// exact size and SHA-256, showing "Downloading update" with the bytes received. A download that
// stops early (a lost connection, a cancel, a killed launcher) keeps what it received at `target`
// with a record beside it (partial_download.h); the next download of the same file asks only for
// the rest. A file that fails the size or hash check is removed with its record. What else is
// left in the download folder is the caller's.
void downloadArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                     const std::filesystem::path& target, Logger& log, ProgressReporter& progress);
void downloadArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                     const std::filesystem::path& target, Logger& log, ProgressReporter& progress,
                     const DownloadRetryPolicy& retry, const TransferLimits& limits = downloadTransferLimits);

// Downloads `url` to `target` and checks it against the given size and SHA-256 (hex, any letter
// case), resuming as downloadArchive does. Shows nothing and logs nothing; only the player's
// cancel request is honoured.
void downloadArtifactWithVerification(const LauncherPaths& paths, std::string_view url,
                                      const std::filesystem::path& target, std::uint64_t expectedSizeBytes,
                                      std::string_view expectedSha256Hex, ProgressReporter& progress);
void downloadArtifactWithVerification(const LauncherPaths& paths, std::string_view url,
                                      const std::filesystem::path& target, std::uint64_t expectedSizeBytes,
                                      std::string_view expectedSha256Hex, ProgressReporter& progress,
                                      const DownloadRetryPolicy& retry,
                                      const TransferLimits& limits = downloadTransferLimits);

} // namespace vev::launcher
