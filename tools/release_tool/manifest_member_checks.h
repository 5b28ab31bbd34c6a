#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "check_results.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools {

// The clock a publication time is held against: a manifest published "later" than the moment it
// is signed or checked is a typing mistake far more often than a plan.
struct PublicationClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    bool allowFuturePublishedAt = false;
};

// The members a launcher acts on after it accepted the signature, each checked with the rule the
// launcher applies later, or that a later step needs, so that a release no launcher can install is
// refused while the vendor can still fix it. Each result is named after the member it checks.

// The launcher's own rule for the folder names it makes of the id (requirePlainReleaseId).
CheckResult checkReleaseId(std::string_view releaseId);
// An RFC 3339 time as the launcher's rollback record reads it (parseRfc3339Time), and not later
// than the clock unless that is allowed.
CheckResult checkPublishedAt(std::string_view publishedAt, const PublicationClock& clock);
// An absolute http or https URL that the launcher's HTTP client connects to: the launcher splits
// it (splitHttpUrl), and its client takes only a lower-case http or https scheme, a host name or
// an address, and a port from 1 to 65535.
CheckResult checkHttpUrl(std::string_view member, std::string_view url);
// 64 hex digits in either case. Stricter than the launcher, which takes any text here and only
// compares it with the digest it computes later: no other text can ever match.
CheckResult checkSha256Hex(std::string_view member, std::string_view hex);

// The members the vendor types (releaseId, publishedAt, the URLs of the manifest's schema and
// contentIndexUrl when set), which can be checked before anything is packed or hashed.
std::vector<CheckResult> checkTypedMembers(const launcher::ReleaseManifest& manifest,
                                           const PublicationClock& clock);
// Those, then the hex members of the manifest's schema (and contentIndexSha256Hex when set).
std::vector<CheckResult> checkManifestMembers(const launcher::ReleaseManifest& manifest,
                                              const PublicationClock& clock);

} // namespace vev::tools
