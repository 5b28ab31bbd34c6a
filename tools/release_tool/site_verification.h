#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace vev::tools {

struct SiteVerificationOptions {
    std::string manifestUrl;
    std::string publicKey; // base64url, as the launcher's build takes it
    // The trust of an https server, as the launcher's CA bundle; the system's when not given.
    std::optional<std::filesystem::path> caBundle;
    // Download the release zip too and check its size and SHA-256 (it can be large).
    bool checkArchive = false;
};

// Fetches what a launcher fetches for the release a published manifest names, from where it
// fetches it, with the launcher's HTTP client: the manifest (both signatures under the key), the
// release zip when asked (size and SHA-256), the content index (size and SHA-256 from the
// manifest, a header naming the manifest's channel, release and archive, every record), and every
// chunk's bytes in the packs as single-range requests, adjacent chunks merged, over one kept-alive
// connection, each chunk inflated where it is stored deflated and checked against its SHA-256. A
// pack whose whole length is fetched is checked against its size and SHA-256 too. Prints one line
// per object and a last line OK; at the first object that fails, a last line "REFUSED: " naming
// it and why. Returns the tool's exit status (0 or 1).
int verifySite(const SiteVerificationOptions& options, std::ostream& out);

} // namespace vev::tools
