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
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

class Logger;

// Starts the staged launcher as a detached process with the given arguments in the given working
// directory and returns whether the process was created; nothing waits for it. The launcher
// passes startStagedLauncher (update/self_update_win32.h), tests a recording stand-in: the start
// is the only step of the self-update that needs Win32.
using StagedLauncherStarter =
    std::function<bool(const std::filesystem::path& executable, const std::vector<std::wstring>& arguments,
                       const std::filesystem::path& workingDirectory)>;

// Whether the manifest describes a launcher bootstrap package: schema 2 or later with its URL,
// both hashes and a size.
bool hasLauncherBootstrap(const ReleaseManifest& manifest);

// Brings the launcher up to date with the accepted manifest. False when the manifest describes no
// bootstrap package or runningExecutable (the running launcher, as currentExecutablePath gives
// it) already is the manifest's launcher. Otherwise downloads and checks the package, stages its
// launcher (and CA bundle, when it has one) in launcherUpdatesDir / (selfUpdateStagingPrefix +
// releaseId), starts it with `arguments` in that folder and returns true: the caller then ends the
// run without further work. Throws LauncherCancelled when the player cancels, std::runtime_error
// and std::filesystem::filesystem_error for every other failure; a failed attempt leaves its
// staging folder for the next cleanup. A release id that is not a plain folder name is refused
// before anything on disk is touched.
bool runLauncherSelfUpdate(const LauncherPaths& paths, const ReleaseManifest& manifest,
                           const std::filesystem::path& runningExecutable,
                           const std::vector<std::wstring>& arguments, Logger& log,
                           ProgressReporter& progress, const StagedLauncherStarter& start);

// Removes the folders directly in launcherUpdatesDir and tmpDir whose names begin with
// selfUpdateStagingPrefix (letter case as written), except `keep`. One that cannot be removed is
// logged and skipped; files with such names are left alone. A missing folder is skipped; one whose
// existence cannot be told, or that cannot be listed, throws.
void cleanStaleSelfUpdateStaging(const LauncherPaths& paths, Logger& log,
                                 const std::optional<std::filesystem::path>& keep = std::nullopt);

// The fresh, empty staging folder of a release: whatever was there is removed first (failures
// throw), except a bootstrap package that an earlier start did not finish downloading, which stays
// with its record so that the download goes on from there. Throws std::runtime_error for a release
// id that is not a plain folder name.
std::filesystem::path prepareSelfUpdateStaging(const LauncherPaths& paths, std::string_view releaseId);
// Where prepareSelfUpdateStaging puts the staging of a release (nothing is made or checked on disk
// but the release id).
std::filesystem::path selfUpdateStagingPath(const LauncherPaths& paths, std::string_view releaseId);

// The file `name` of an extracted bootstrap package: directly in `extracted` when it is there,
// otherwise the one file of that name (any letter case) anywhere below. Throws std::runtime_error
// when there is none or more than one below, and the file system's errors of the search.
std::filesystem::path findBootstrapFile(const std::filesystem::path& extracted, std::string_view name);

// Whether path lies inside launcherUpdatesDir or tmpDir with a component below that folder that
// begins with selfUpdateStagingPrefix: a launcher running from there is a staged self-update.
bool isSelfUpdateStagingPath(const LauncherPaths& paths, const std::filesystem::path& path);

} // namespace vev::launcher
