#pragma once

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
