#pragma once

#include <filesystem>
#include <optional>

#include "launcher_errors.h"
#include "launcher_paths.h"
#include "ui/progress_reporter.h"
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

// Removes every folder directly in releasesDir except `keep`. Files there are left alone. A folder
// that cannot be removed is logged and skipped; only a failure to read releasesDir itself throws.
void cleanStaleReleaseStaging(const LauncherPaths& paths, Logger& log,
                              const std::optional<std::filesystem::path>& keep = std::nullopt);

// Removes every entry directly in downloadsDir except `keep`, logging and skipping one that cannot
// be removed; only a failure to read downloadsDir itself throws.
void cleanDownloadCache(const LauncherPaths& paths, Logger& log,
                        const std::optional<std::filesystem::path>& keep = std::nullopt);

} // namespace vev::launcher
