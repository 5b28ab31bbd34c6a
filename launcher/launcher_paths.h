#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vev::launcher {

// The per-user layout: every directory and file the launcher owns, built once per process from
// the local application-data folder. runtimeDir is the same path as root: the client release is
// installed directly into the fixed application directory.
struct LauncherPaths {
    std::filesystem::path localAppData;
    std::filesystem::path root;
    std::filesystem::path runtimeDir;
    std::filesystem::path launcherDir;
    std::filesystem::path launcherUpdatesDir;
    std::filesystem::path launcherExe;
    std::filesystem::path launcherCaBundle;
    std::filesystem::path currentState;
    std::filesystem::path downloadsDir;
    std::filesystem::path releasesDir;
    std::filesystem::path tmpDir;
    std::filesystem::path logsDir;
    std::filesystem::path pendingCrashReportsDir;
    std::filesystem::path pendingLauncherFailuresDir;
    std::filesystem::path logFile;
};

// The file in runtimeDir that keeps this installation's id. Support groups a player's reports by
// it, so it outlives every installation although it lies where the client's files go.
inline constexpr std::string_view installationIdFileName = "launcher-installation-id";

// The file in root that remembers the newest manifest accepted (update/manifest/
// accepted_manifest_record.h reads and writes it).
inline constexpr std::string_view acceptedManifestFileName = "accepted-manifest.json";

// The files in root that keep what the installed release's installation left: its content index
// and each entry's size and time on disk (update/content/installed_content_record.h).
inline constexpr std::string_view installedContentIndexFileName = "installed-content.cidx";
inline constexpr std::string_view installedFilesRecordFileName = "installed-files.tsv";

// A path from UTF-8 text, the same on Windows and elsewhere.
std::filesystem::path utf8Path(std::string_view text);

// The other way, for text that must name the path exactly (a record on disk, a name taken apart
// and rebuilt): throws the library's conversion error for a Windows name that has no UTF-8 form.
// Messages, log lines and reports use pathToUtf8 (ui/text_utils.h), which never throws.
std::string pathUtf8Text(const std::filesystem::path& path);

// The layout below a given local application-data folder. Creates nothing.
LauncherPaths launcherPathsBelow(const std::filesystem::path& localAppData);

// Creates root, launcherDir, launcherUpdatesDir, downloadsDir, releasesDir, tmpDir, logsDir,
// pendingCrashReportsDir and pendingLauncherFailuresDir in that order, each with its missing
// parents. The first failure throws std::filesystem::filesystem_error("create_directories", path,
// error); the directories made before it stay.
void ensureLauncherDirectories(const LauncherPaths& paths);

// True for the launcher's own paths in runtimeDir: launcherDir, launcherUpdatesDir, downloadsDir,
// releasesDir, tmpDir, logsDir, currentState, the installation id file, the accepted-manifest
// record and the two installed-content records.
bool isReservedRuntimePath(const LauncherPaths& paths, const std::filesystem::path& path);
// The same, and also for anything below one of the reserved folders (the reserved files count
// only as themselves).
bool isInReservedRuntimePath(const LauncherPaths& paths, const std::filesystem::path& path);

// The reserved paths in the form the path tests compare (update/files/path_comparison.h), worked
// out once: a copy tests every staged entry against all of them, and a release's "Launcher" or
// "LOGS" must meet the launcher's own folders whatever the letter case.
class ReservedRuntimePaths {
public:
    explicit ReservedRuntimePaths(const LauncherPaths& paths);

    // Both take a path already in comparable form.
    bool isReserved(const std::filesystem::path& path) const;
    bool isInReserved(const std::filesystem::path& path) const;

private:
    bool isReservedFile(const std::filesystem::path& path) const;

    std::array<std::filesystem::path, 6> directories_;
    std::array<std::filesystem::path, 5> files_;
};

#ifdef _WIN32
// The full path of the running executable, however long. Throws std::runtime_error
// "could not resolve launcher executable path".
std::filesystem::path currentExecutablePath();

// LOCALAPPDATA when set and not empty, taken unchanged; otherwise the known folder. Throws
// std::runtime_error "could not resolve LOCALAPPDATA".
std::filesystem::path localAppDataDirectory();

LauncherPaths resolveLauncherPaths();
#endif

} // namespace vev::launcher
