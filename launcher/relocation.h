#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_paths.h"

namespace vev::launcher {

class Logger;
class ProgressReporter;

// How long a launcher that opened the installed one stays before it ends, so the player does not
// see one window vanish before the next has appeared.
inline constexpr std::chrono::milliseconds installedLauncherOpenPause{650};

// A launcher started from outside the canonical location hands over to the installed launcher when
// there is a usable installation and launcherExe carries no partner binding: starts launcherExe
// detached in launcherDir with forwardedArguments and returns true (the caller then ends).
// Returns false when there is nothing to hand over to. Throws std::filesystem::filesystem_error
// ("exists") when it cannot tell whether launcherExe exists, and std::runtime_error "could not
// start installed launcher: " + windowsErrorText when the start fails.
bool openExistingInstallation(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments,
                              Logger& log, ProgressReporter& progress);

// Returns false when the running executable is launcherExe. Otherwise copies it onto launcherExe,
// clears the copy's partner binding, copies a cacert.pem found beside it onto launcherCaBundle
// (without one the canonical bundle stays as it is), starts launcherExe detached in launcherDir
// with forwardedArguments and returns true; every failure throws. The caller holds the launcher
// update lock throughout, because the copy replaces the canonical launcher.
bool relocateToCanonicalLocation(const LauncherPaths& paths,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log);

// The same for a given running executable, for tests.
bool relocateToCanonicalLocation(const LauncherPaths& paths, const std::filesystem::path& runningExecutable,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log);

} // namespace vev::launcher
