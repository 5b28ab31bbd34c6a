#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_update.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

class Logger;

// Installs the manifest's release into the fixed application directory (runtimeDir), records it
// in current.json and returns that directory. Archives and staging folders of other releases go
// first; the archive is downloaded into downloadsDir unless a file there already has the
// manifest's size and SHA-256; it is unpacked into a staging folder below releasesDir and checked;
// then the previous client is swapped for it by renames (ReleaseSwap: the launcher's own files and
// folders stay), the result is checked and current.json written. Whatever ends the installation
// before current.json is written leaves the previous client exactly as it was, and the staging
// folder goes; the archive stays for the next attempt (a held client file defers the update, and
// the next start installs it without downloading again), except after a full disk, when the
// attempt's files all go to give the space back.
// Throws LauncherCancelled, RuntimeInstallBusy (a client file is locked or access was denied),
// std::runtime_error and std::filesystem::filesystem_error. A release id that is not a plain
// folder name (empty, ".", "..", separators, characters Windows refuses in a name) is refused
// before anything on disk is touched.
std::filesystem::path installRelease(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                                     ProgressReporter& progress);

// How an installation may take the release's content (content_update.h) instead of its archive.
struct ReleaseInstallOptions {
    // The content update's keys (those the manifest was accepted with), links, retries, limits.
    ContentUpdateSettings content;
    // Told why the content was not used before the archive is installed instead: a signature or
    // hash that did not match may be an attack, which the caller reports.
    std::function<void(std::string_view reason)> contentRefused;
};

// The same; when the manifest names its content and signs it under one of the trusted keys, the
// release is assembled from the installed files and the chunks it does not have yet (so a first
// installation, too, never has the archive on the disk beside the release). Anything on that way
// that does not fit logs WARN "content update of release <id> not used: <why>; installing from the
// archive", tells `contentRefused`, and the archive is installed as above. A cancel ends the
// installation either way, keeping what was fetched.
std::filesystem::path installRelease(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                                     ProgressReporter& progress, const ReleaseInstallOptions& options);

// Whether the file at archive is the manifest's archive: its exact size and SHA-256.
bool isVerifiedReleaseArchive(const std::filesystem::path& archive, const ReleaseManifest& manifest);

// Removes every folder directly in releasesDir except `keep`. Files there are left alone. A folder
// that cannot be removed is logged and skipped; only a failure to read releasesDir itself throws.
void cleanStaleReleaseStaging(const LauncherPaths& paths, Logger& log,
                              const std::optional<std::filesystem::path>& keep = std::nullopt);

// Removes every entry directly in downloadsDir except `keep`, logging and skipping one that cannot
// be removed; only a failure to read downloadsDir itself throws.
void cleanDownloadCache(const LauncherPaths& paths, Logger& log,
                        const std::optional<std::filesystem::path>& keep = std::nullopt);

} // namespace vev::launcher
