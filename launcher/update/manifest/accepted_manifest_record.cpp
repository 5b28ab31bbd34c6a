#include "update/manifest/accepted_manifest_record.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/manifest/rfc3339_time.h"

namespace vev::launcher {

namespace {

using nlohmann::json;

std::string describe(const AcceptedManifestRecord& record) {
    return "release '" + record.releaseId + "' published at " + record.publishedAt;
}

} // namespace

std::filesystem::path acceptedManifestRecordPath(const LauncherPaths& paths) {
    return paths.root / utf8Path(acceptedManifestFileName);
}

std::optional<AcceptedManifestRecord> readAcceptedManifestRecord(const LauncherPaths& paths, Logger& log) {
    const std::filesystem::path file = acceptedManifestRecordPath(paths);
    try {
        if (!entryExists(file)) {
            return std::nullopt;
        }
        const json document = json::parse(readTextFile(file));
        AcceptedManifestRecord record{document.at("publishedAt").get<std::string>(),
                                      document.at("releaseId").get<std::string>()};
        if (!parseRfc3339Time(record.publishedAt)) {
            throw std::runtime_error("publishedAt '" + record.publishedAt + "' is not an RFC 3339 time");
        }
        return record;
    } catch (const std::exception& error) {
        log.warn(std::string("accepted manifest record is unusable; starting over: ") + error.what());
        return std::nullopt;
    }
}

void writeAcceptedManifestRecord(const LauncherPaths& paths, const AcceptedManifestRecord& record) {
    const json document = {{"publishedAt", record.publishedAt}, {"releaseId", record.releaseId}};
    writeFileAtomically(acceptedManifestRecordPath(paths), document.dump(2) + "\n");
}

void refuseManifestRollback(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log) {
    refuseManifestRollback(paths, manifest, log, std::chrono::system_clock::now());
}

void refuseManifestRollback(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                            std::chrono::system_clock::time_point now) {
    const AcceptedManifestRecord offered{manifest.publishedAt, manifest.releaseId};
    const std::optional<Rfc3339Time> offeredTime = parseRfc3339Time(offered.publishedAt);
    const std::optional<AcceptedManifestRecord> accepted = readAcceptedManifestRecord(paths, log);
    if (!offeredTime) {
        if (accepted) {
            // Letting it through would make every manifest ever signed with such a time a
            // downgrade that the record can never stop.
            throw std::runtime_error(std::string(failure_phrases::manifestRollback) + " refused: release '" +
                                     offered.releaseId + "' has publishedAt '" + offered.publishedAt +
                                     "', which is not an RFC 3339 time and cannot be compared with " +
                                     describe(*accepted) + ", which this launcher has already accepted");
        }
        log.warn("manifest publishedAt '" + offered.publishedAt +
                 "' is not an RFC 3339 time; it was not checked against the manifest accepted before");
        return;
    }
    if (accepted) {
        // A record is only ever read back with a time that parses.
        const Rfc3339Time acceptedTime = *parseRfc3339Time(accepted->publishedAt);
        if (*offeredTime < acceptedTime) {
            throw std::runtime_error(std::string(failure_phrases::manifestRollback) +
                                     " refused: " + describe(offered) + " is older than " +
                                     describe(*accepted) + ", which this launcher has already accepted");
        }
        if (*offeredTime == acceptedTime && offered == *accepted) {
            return;
        }
    }
    Rfc3339Time latestRecordable = rfc3339TimeOf(now);
    latestRecordable.seconds += recordableAheadOfClock.count();
    if (*offeredTime > latestRecordable) {
        // Most likely a typo of the year on the vendor's side: remembered, it would refuse every
        // correct manifest after it. Used all the same, since it is signed and no rollback.
        log.warn("manifest publishedAt is ahead of this computer's clock; not recorded");
        return;
    }
    try {
        writeAcceptedManifestRecord(paths, offered);
    } catch (const std::exception& error) {
        // The manifest itself is trusted; only the protection against a later replay is weaker.
        log.warn(std::string("could not record the accepted manifest: ") + error.what());
    }
}

} // namespace vev::launcher
