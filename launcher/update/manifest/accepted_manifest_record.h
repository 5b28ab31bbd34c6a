#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher_paths.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

class Logger;

// The manifest travels over plain HTTP, and its signature says only that the vendor published
// it, not when: whoever sits between the launcher and the server could hand out an older manifest
// that is still correctly signed and so downgrade the player to an older release. The launcher
// therefore remembers the newest manifest it has accepted, in a small file of its own in the app
// folder, and refuses one published before it. A vendor who really wants an older release back
// publishes a new manifest (a later publishedAt) that names it.
struct AcceptedManifestRecord {
    std::string publishedAt;
    std::string releaseId;

    bool operator==(const AcceptedManifestRecord&) const = default;
};

// root \ "accepted-manifest.json". The installation of a client release leaves it in place.
std::filesystem::path acceptedManifestRecordPath(const LauncherPaths& paths);

// The record, or none when there is no file. A file that cannot be read or is not a record
// (damaged, or written by hand) logs WARN "accepted manifest record is unusable; starting over: "
// + the reason and counts as none: the next accepted manifest replaces it.
std::optional<AcceptedManifestRecord> readAcceptedManifestRecord(const LauncherPaths& paths, Logger& log);

// Writes {"publishedAt": ..., "releaseId": ...} under a temporary name and moves it over the
// record, so that a crash leaves the old record or the new one. Throws what the write throws.
void writeAcceptedManifestRecord(const LauncherPaths& paths, const AcceptedManifestRecord& record);

// How far ahead of the computer's clock a publishedAt may be and still become the record: the
// clocks of the player and of the vendor's machines may be off by hours, not by days.
inline constexpr std::chrono::seconds recordableAheadOfClock = std::chrono::hours(48);

// Called once a manifest has been accepted (signature and channel). Throws "manifest rollback
// refused: " + why, when the manifest was published before the one accepted last, or when there
// is a record and the manifest's publishedAt is no RFC 3339 time (it cannot be compared). Without
// a record such a manifest is used with WARN "manifest publishedAt '" + text + "' is not an RFC
// 3339 time; it was not checked against the manifest accepted before". Otherwise the manifest
// becomes the record when it is later than it (or there was none), unless its publishedAt is more
// than recordableAheadOfClock ahead of `now` (the system clock's UTC time by default): then it is
// used, the record stays, and WARN "manifest publishedAt is ahead of this computer's clock; not
// recorded" is logged. A record that cannot be written logs WARN "could not record the accepted
// manifest: " + the reason and the manifest is still used.
void refuseManifestRollback(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log);
void refuseManifestRollback(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                            std::chrono::system_clock::time_point now);

} // namespace vev::launcher
