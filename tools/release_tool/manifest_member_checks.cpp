#include "manifest_member_checks.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "update/manifest/release_id.h"
#include "update/manifest/rfc3339_time.h"
#include "update/transfer/http_transfer.h"

namespace vev::tools {
namespace {

using launcher::ReleaseManifest;

std::string quoted(std::string_view member, std::string_view value) {
    return std::string(member) + " '" + std::string(value) + "'";
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host the client can connect to: a name or IPv4 address, or an IPv6 address in brackets.
bool isHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](char c) { return isHexDigit(c) || c == ':' || c == '.'; });
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '_';
    });
}

bool isPort(std::string_view port) {
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
        return false;
    }
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

// Why the launcher could not fetch url, or nothing.
std::optional<std::string> urlFault(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        })) {
        return "it holds a space or a control character";
    }
    launcher::HttpUrlParts parts;
    try {
        parts = launcher::splitHttpUrl(url);
    } catch (const std::runtime_error& error) {
        return "it names no scheme and host (the launcher says: " + std::string(error.what()) + ")";
    }
    const std::string_view base = parts.base;
    const std::size_t schemeEnd = base.find("://");
    const std::string_view scheme = base.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") {
        return "the scheme must be http or https, in lower case, not '" + std::string(scheme) + "'";
    }
    const std::string_view authority = base.substr(schemeEnd + 3);
    // A colon after the last bracket starts the port; one inside brackets belongs to an IPv6 address.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) {
        return "it names no host";
    }
    if (!isHost(host)) {
        return "the host '" + std::string(host) + "' is not a host name or an IP address";
    }
    if (colon != std::string_view::npos && !isPort(authority.substr(colon + 1))) {
        return "the port '" + std::string(authority.substr(colon + 1)) + "' is not a number from 1 to 65535";
    }
    return std::nullopt;
}

} // namespace

CheckResult checkReleaseId(std::string_view releaseId) {
    try {
        launcher::requirePlainReleaseId(releaseId);
    } catch (const std::runtime_error& error) {
        return CheckResult::refused(
            "releaseId",
            quoted("releaseId", releaseId) + ": " + error.what() +
                "; a launcher installs only a release id that is a plain folder name: no / \\ : * ? "
                "\" < > | or control characters, not . or .., no trailing dot or space, and no "
                "Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9) with any "
                "extension, in any letter case");
    }
    return CheckResult::passed("releaseId");
}

CheckResult checkPublishedAt(std::string_view publishedAt, const PublicationClock& clock) {
    const std::optional<launcher::Rfc3339Time> time = launcher::parseRfc3339Time(publishedAt);
    if (!time) {
        return CheckResult::refused(
            "publishedAt", quoted("publishedAt", publishedAt) +
                               ": not an RFC 3339 time such as 2026-03-04T05:06:07Z (the date, T, the time, "
                               "then Z or an offset such as +02:00); a launcher cannot compare it with the "
                               "manifest it accepted before, so it cannot refuse an older manifest replayed "
                               "in its place");
    }
    if (!clock.allowFuturePublishedAt && *time > launcher::rfc3339TimeOf(clock.now)) {
        return CheckResult::refused(
            "publishedAt", quoted("publishedAt", publishedAt) + ": later than this machine's clock (" +
                               rfc3339(clock.now) +
                               "); a launcher that accepts it refuses every manifest published before that "
                               "time, so no later release installs until then (--allow-future-published-at "
                               "takes it anyway)");
    }
    return CheckResult::passed("publishedAt");
}

CheckResult checkHttpUrl(std::string_view member, std::string_view url) {
    if (const std::optional<std::string> fault = urlFault(url)) {
        return CheckResult::refused(std::string(member), quoted(member, url) +
                                                             ": not an absolute http or https URL such as "
                                                             "https://updates.example.com/path: " +
                                                             *fault);
    }
    return CheckResult::passed(std::string(member));
}

CheckResult checkSha256Hex(std::string_view member, std::string_view hex) {
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), isHexDigit)) {
        return CheckResult::refused(std::string(member),
                                    quoted(member, hex) +
                                        ": not a SHA-256 of 64 hex digits, so it can never match the file a "
                                        "launcher checks it against");
    }
    return CheckResult::passed(std::string(member));
}

std::vector<CheckResult> checkTypedMembers(const ReleaseManifest& manifest, const PublicationClock& clock) {
    std::vector<CheckResult> results = {checkReleaseId(manifest.releaseId),
                                        checkPublishedAt(manifest.publishedAt, clock),
                                        checkHttpUrl("zipUrl", manifest.zipUrl)};
    if (manifest.schemaVersion >= 2) {
        results.push_back(checkHttpUrl("launcherBootstrapUrl", manifest.launcherBootstrapUrl));
    }
    if (!manifest.contentIndexUrl.empty()) {
        results.push_back(checkHttpUrl("contentIndexUrl", manifest.contentIndexUrl));
    }
    return results;
}

std::vector<CheckResult> checkManifestMembers(const ReleaseManifest& manifest,
                                              const PublicationClock& clock) {
    std::vector<CheckResult> results = checkTypedMembers(manifest, clock);
    results.push_back(checkSha256Hex("zipSha256Hex", manifest.zipSha256Hex));
    if (manifest.schemaVersion >= 3) {
        results.push_back(checkSha256Hex("entryExecutableSha256Hex", manifest.entryExecutableSha256Hex));
    }
    if (manifest.schemaVersion >= 2) {
        results.push_back(checkSha256Hex("launcherBootstrapSha256Hex", manifest.launcherBootstrapSha256Hex));
        results.push_back(
            checkSha256Hex("launcherExecutableSha256Hex", manifest.launcherExecutableSha256Hex));
    }
    if (!manifest.contentIndexSha256Hex.empty()) {
        results.push_back(checkSha256Hex("contentIndexSha256Hex", manifest.contentIndexSha256Hex));
    }
    return results;
}

} // namespace vev::tools
