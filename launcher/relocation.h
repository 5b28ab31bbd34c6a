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
// Returns false when there is nothing to hand over to, which includes an installed launcher that
// is damaged (not a whole image with a binding slot, or one Windows refuses to run as a program):
// relocation then replaces it. Throws std::filesystem::filesystem_error ("exists") when it cannot
// tell whether launcherExe exists, and std::runtime_error "could not start installed launcher: " +
// windowsErrorText when the start fails for another reason.
bool openExistingInstallation(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments,
                              Logger& log, ProgressReporter& progress);

// Returns false when the running executable is launcherExe. Otherwise replaces launcherExe with a
// copy of it whose partner binding is cleared, and launcherCaBundle with a cacert.pem found beside
// it (without one the canonical bundle stays as it is), each atomically (replaceFileWithCopy: a
// kill or a full disk leaves the old file or the new one, and a running launcherExe is renamed
// aside), starts launcherExe detached in launcherDir with forwardedArguments and returns true;
// every failure throws. The caller holds the launcher update lock throughout, because the copy
// replaces the canonical launcher.
bool relocateToCanonicalLocation(const LauncherPaths& paths,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log);

// Removes what a relocation that was killed while it wrote the new launcher (or CA bundle) left
// beside launcherExe and launcherCaBundle, logging each file that went. Under the launcher update
// lock only: a relocation that runs writes those files. Never throws.
void removeInterruptedLauncherReplacement(const LauncherPaths& paths, Logger& log) noexcept;

// The same for a given running executable, for tests.
bool relocateToCanonicalLocation(const LauncherPaths& paths, const std::filesystem::path& runningExecutable,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log);

} // namespace vev::launcher
