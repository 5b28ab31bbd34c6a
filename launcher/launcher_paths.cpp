#include "launcher_paths.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "build_config.h"
#include "update/files/path_comparison.h"

namespace vev::launcher {

std::filesystem::path utf8Path(std::string_view text) {
    // The char8_t string tells the path constructor that the bytes are UTF-8; plain char would be
    // read in the active code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathUtf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

LauncherPaths launcherPathsBelow(const std::filesystem::path& localAppData) {
    LauncherPaths paths;
    paths.localAppData = localAppData;
    // With a base of C:\L and a projectId of p, root is C:\L\p\app, and the paths below all hang
    // from it.
    paths.root = localAppData / utf8Path(BuildConfig::projectId) / "app";
    paths.runtimeDir = paths.root;
    paths.launcherDir = paths.root / "launcher";
    paths.launcherUpdatesDir = paths.root / "launcher-updates";
    paths.launcherExe = paths.launcherDir / utf8Path(BuildConfig::launcherExecutableName);
    paths.launcherCaBundle = paths.launcherDir / utf8Path(BuildConfig::caBundleFileName);
    paths.currentState = paths.root / "current.json";
    paths.downloadsDir = paths.root / "downloads";
    paths.releasesDir = paths.root / "releases";
    paths.tmpDir = paths.root / "tmp";
    paths.logsDir = paths.root / "logs";
    paths.pendingCrashReportsDir = paths.logsDir / "pending-crash-reports";
    paths.pendingLauncherFailuresDir = paths.logsDir / "pending-launcher-failures";
    paths.logFile = paths.logsDir / "rar-izovezur.elog";
    return paths;
}

void ensureLauncherDirectories(const LauncherPaths& paths) {
    for (const std::filesystem::path* directory :
         {&paths.root, &paths.launcherDir, &paths.launcherUpdatesDir, &paths.downloadsDir, &paths.releasesDir,
          &paths.tmpDir, &paths.logsDir, &paths.pendingCrashReportsDir, &paths.pendingLauncherFailuresDir}) {
        std::error_code error;
        std::filesystem::create_directories(*directory, error);
        // is_directory reports through the same error variable, so the last test keeps its own
        // failure, such as denied access, from being replaced by not_a_directory below.
        if (!error && !std::filesystem::is_directory(*directory, error) && !error) {
            // The library may report success when the name exists as something other than a directory.
            error = std::make_error_code(std::errc::not_a_directory);
        }
        if (error) {
            throw std::filesystem::filesystem_error("create_directories", *directory, error);
        }
    }
}

ReservedRuntimePaths::ReservedRuntimePaths(const LauncherPaths& paths)
    : directories_{comparablePath(paths.launcherDir),  comparablePath(paths.launcherUpdatesDir),
                   comparablePath(paths.downloadsDir), comparablePath(paths.releasesDir),
                   comparablePath(paths.tmpDir),       comparablePath(paths.logsDir)},
      files_{comparablePath(paths.currentState),
             comparablePath(paths.runtimeDir / utf8Path(installationIdFileName)),
             // Removing it would forget which manifest was accepted last, and with it the
             // refusal of an older one.
             comparablePath(paths.root / utf8Path(acceptedManifestFileName)),
             // They describe the installed client, not a release's content: a release that ships a
             // file of either name must not make the launcher misjudge what is installed.
             comparablePath(paths.root / utf8Path(installedContentIndexFileName)),
             comparablePath(paths.root / utf8Path(installedFilesRecordFileName))} {}

bool ReservedRuntimePaths::isReserved(const std::filesystem::path& path) const {
    return std::ranges::any_of(directories_,
                               [&](const std::filesystem::path& directory) {
                                   return isSameComparablePath(path, directory);
                               }) ||
           isReservedFile(path);
}

bool ReservedRuntimePaths::isInReserved(const std::filesystem::path& path) const {
    return std::ranges::any_of(directories_,
                               [&](const std::filesystem::path& directory) {
                                   return isComparablePathInside(path, directory);
                               }) ||
           isReservedFile(path);
}

bool ReservedRuntimePaths::isReservedFile(const std::filesystem::path& path) const {
    return std::ranges::any_of(
        files_, [&](const std::filesystem::path& file) { return isSameComparablePath(path, file); });
}

bool isReservedRuntimePath(const LauncherPaths& paths, const std::filesystem::path& path) {
    return ReservedRuntimePaths(paths).isReserved(comparablePath(path));
}

bool isInReservedRuntimePath(const LauncherPaths& paths, const std::filesystem::path& path) {
    return ReservedRuntimePaths(paths).isInReserved(comparablePath(path));
}

} // namespace vev::launcher
