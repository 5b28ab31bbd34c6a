#include "update/install/installed_release_state.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/manifest/json_field_readers.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

namespace {

using Json = OrderedJson;

constexpr std::string_view stateErrorPrefix = "launcher manifest error: ";

[[noreturn]] void throwStateError(std::string_view message) {
    throwDocumentError(stateErrorPrefix, message);
}

void requireText(const std::string& value, std::string_view message) {
    launcher::requireText(value, stateErrorPrefix, message);
}

} // namespace

InstalledReleaseState parseInstalledReleaseState(std::string_view text) {
    try {
        const Json document = Json::parse(text);
        InstalledReleaseState state;
        state.schemaVersion = readStrictInt32(document, "schemaVersion");
        state.channel = readString(document, "channel");
        state.releaseId = readString(document, "releaseId");
        state.installDir = readString(document, "installDir");
        state.entryExecutable = readString(document, "entryExecutable");
        state.installedAt = readString(document, "installedAt");
        validateInstalledReleaseState(state);
        return state;
    } catch (const std::exception& error) {
        throwStateError(error.what());
    }
}

void validateInstalledReleaseState(const InstalledReleaseState& state) {
    if (state.schemaVersion != 1) {
        throwStateError("unsupported current.json schemaVersion");
    }
    requireText(state.channel, "current.json channel is required");
    requireText(state.releaseId, "current.json releaseId is required");
    requireText(state.installDir, "current.json installDir is required");
    requireText(state.entryExecutable, "current.json entryExecutable is required");
    requireText(state.installedAt, "current.json installedAt is required");
}

std::string serializeInstalledReleaseState(const InstalledReleaseState& state) {
    validateInstalledReleaseState(state);
    Json document = Json::object();
    document["schemaVersion"] = state.schemaVersion;
    document["channel"] = state.channel;
    document["releaseId"] = state.releaseId;
    document["installDir"] = state.installDir;
    document["entryExecutable"] = state.entryExecutable;
    document["installedAt"] = state.installedAt;
    return document.dump(2);
}

std::optional<InstalledReleaseState> readInstalledReleaseState(const LauncherPaths& paths, Logger& log) {
    if (!pathExists(paths.currentState)) {
        return std::nullopt;
    }
    try {
        InstalledReleaseState state = parseInstalledReleaseState(readTextFile(paths.currentState));
        if (state.channel == BuildConfig::channel) {
            return state;
        }
        log.warn("current.json channel does not match the embedded launcher channel, ignoring it");
    } catch (const std::exception& error) {
        log.warn(std::string("could not read current.json: ") + error.what());
    }
    return std::nullopt;
}

InstalledReleaseState installedReleaseStateFor(const ReleaseManifest& manifest,
                                               const std::filesystem::path& installDir,
                                               const UtcTime& installedAt) {
    InstalledReleaseState state;
    state.schemaVersion = 1;
    state.channel = manifest.channel;
    state.releaseId = manifest.releaseId;
    // The record must name the folder exactly: a name with no UTF-8 form is refused, never stored
    // with replacement characters.
    state.installDir = pathUtf8Text(installDir);
    std::replace(state.installDir.begin(), state.installDir.end(), '\\', '/');
    state.entryExecutable = manifest.entryExecutable;
    state.installedAt = formatUtcTimestamp(installedAt);
    return state;
}

void writeInstalledReleaseState(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                const std::filesystem::path& installDir) {
    const InstalledReleaseState state = installedReleaseStateFor(manifest, installDir, systemUtcTime());
    writeFileAtomically(paths.currentState, serializeInstalledReleaseState(state));
}

bool isInstalledReleaseUsable(const LauncherPaths& paths, const InstalledReleaseState& state) {
    const std::filesystem::path installDir = utf8Path(state.installDir);
    if (!pathExists(installDir)) {
        return false;
    }
    if (!pathExists(installDir / utf8Path(state.entryExecutable))) {
        return false;
    }
    if (isSamePath(installDir, paths.runtimeDir)) {
        return true;
    }
    return isPathInside(installDir, paths.root / "versions");
}

UtcTime systemUtcTime() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss<seconds> time{now - today};
    UtcTime result;
    result.year = static_cast<unsigned>(static_cast<int>(date.year()));
    result.month = static_cast<unsigned>(date.month());
    result.day = static_cast<unsigned>(date.day());
    result.hour = static_cast<unsigned>(time.hours().count());
    result.minute = static_cast<unsigned>(time.minutes().count());
    result.second = static_cast<unsigned>(time.seconds().count());
    return result;
}

} // namespace vev::launcher
