#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher_paths.h"
#include "ui/text_utils.h"

namespace vev::launcher {

class Logger;
struct ReleaseManifest;

// What current.json records about the installed client release: which release, where it lives
// and what starts it. The next start reads it to decide whether the client can be started
// without downloading again.
struct InstalledReleaseState {
    std::int32_t schemaVersion = 1;
    std::string channel;
    std::string releaseId;
    // Absolute, UTF-8, with "/" as the separator.
    std::string installDir;
    // Relative to installDir, as the manifest names it.
    std::string entryExecutable;
    // "YYYY-MM-DDTHH:MM:SSZ", UTC.
    std::string installedAt;
};

// Strict JSON with the six members in any order (others ignored); every failure throws
// "launcher manifest error: " + the cause.
InstalledReleaseState parseInstalledReleaseState(std::string_view text);
// Throws "launcher manifest error: " + the first rule that fails.
void validateInstalledReleaseState(const InstalledReleaseState& state);
// Validates, then the file text: the six members in order, indented by two, no final newline.
std::string serializeInstalledReleaseState(const InstalledReleaseState& state);

// The record of currentState, or nothing when there is none that can be used: a missing,
// damaged or foreign-channel file is logged at WARN and treated as no installation (and left in
// place for the next installation to overwrite). Only a failure to tell whether the file exists
// throws.
std::optional<InstalledReleaseState> readInstalledReleaseState(const LauncherPaths& paths, Logger& log);

// The record of an installation of manifest into installDir, installed at the given time.
InstalledReleaseState installedReleaseStateFor(const ReleaseManifest& manifest,
                                               const std::filesystem::path& installDir,
                                               const UtcTime& installedAt);
// Records manifest as installed in installDir now, atomically replacing currentState.
void writeInstalledReleaseState(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                const std::filesystem::path& installDir);

// Whether the recorded installation can be started as it is: its folder and entry executable
// exist, and the folder is the fixed application folder or lies inside root/versions.
bool isInstalledReleaseUsable(const LauncherPaths& paths, const InstalledReleaseState& state);

// The current UTC time from the system clock, to the second.
UtcTime systemUtcTime();

} // namespace vev::launcher
