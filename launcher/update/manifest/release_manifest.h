#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

class Logger;

struct ReleaseManifestSource {
    std::string type;
    std::string commit;
    std::string treeState;

    bool operator==(const ReleaseManifestSource&) const = default;
};

// The signed description of the current client release of one channel (and, from schema 2 on,
// of the launcher's bootstrap package). Only a manifest that acceptReleaseManifest returned is
// trusted.
struct ReleaseManifest {
    std::int32_t schemaVersion = 3;
    std::string channel;
    std::string releaseId;
    std::string version;
    std::string publishedAt;
    std::string zipUrl;
    std::string zipSha256Hex;
    std::uint64_t zipSizeBytes = 0;
    std::string entryExecutable;
    std::string entryExecutableSha256Hex;
    std::string launcherBootstrapUrl;
    std::string launcherBootstrapSha256Hex;
    std::uint64_t launcherBootstrapSizeBytes = 0;
    std::string launcherExecutableSha256Hex;
    ReleaseManifestSource source;
    std::string signature;
    // The content members: a release that can be updated chunk by chunk names its content index
    // (its URL, SHA-256 and size) and signs the payload with them in a second signature, so the
    // first one, and with it every launcher that knows no content, stays as it was. Parsing takes
    // them as they come, one or all missing included; hasContentMembers() says whether all four
    // are there.
    std::string contentIndexUrl;
    std::string contentIndexSha256Hex;
    std::uint64_t contentIndexSizeBytes = 0;
    std::string contentSignature;
    // Why parsing set the content members aside: one of them was there with a value of the wrong
    // type ("contentIndexSizeBytes must be an unsigned integer"), which is no error of the manifest
    // (a launcher that knows no content never reads them) but leaves all four empty, so the release
    // installs from its archive. Empty otherwise; never part of the document.
    std::string contentMembersProblem;

    bool hasContentMembers() const {
        return !contentIndexUrl.empty() && !contentIndexSha256Hex.empty() && contentIndexSizeBytes > 0 &&
               !contentSignature.empty();
    }
    bool hasSource() const {
        return !source.type.empty() || !source.commit.empty() || !source.treeState.empty();
    }

    bool operator==(const ReleaseManifest&) const = default;
};

// Reads and validates a manifest document; every failure throws "launcher manifest error: " + the
// cause. A number is taken only when it is a whole number that fits its member, never cast.
ReleaseManifest parseReleaseManifest(std::string_view text);
// Throws for the first rule that fails; the signature is not looked at.
void validateReleaseManifest(const ReleaseManifest& manifest);
// The exact bytes that are signed: the compact dump of the payload members in their fixed order
// (never the source or the signature). Validates first.
std::string manifestSigningPayload(const ReleaseManifest& manifest);
// The bytes the content signature covers: the payload object of manifestSigningPayload with
// "contentIndexUrl", "contentIndexSha256Hex" and "contentIndexSizeBytes" (an unsigned integer)
// inserted after its last member, in that order, dumped the same compact way. Throws "launcher
// manifest error: ..." when a content member is missing or malformed (validateContentMembers).
std::string contentSigningPayload(const ReleaseManifest& manifest);
// The rules of the three signed content members: an http(s) URL like zipUrl's, 64 hex digits, a
// size above zero. Throws "launcher manifest error: " + the cause.
void validateContentMembers(const ReleaseManifest& manifest);
// Whether the content signature verifies under one of the trusted keys (tried in order). Never
// throws: false with the reason in *error.
bool verifyContentSignature(const ReleaseManifest& manifest, const std::vector<std::string>& trustedKeys,
                            std::string* error = nullptr);

// The URL of a pack beside the content index: contentIndexUrl with its last path segment, and any
// query or fragment after it, replaced by the pack's plain file name.
std::string contentPackUrl(std::string_view contentIndexUrl, std::string_view packName);

// Never throws for a failure of its own: false, with the reason in *error when given.
bool verifyManifestSignature(const ReleaseManifest& manifest, std::string_view publicKeyBase64Url,
                             std::string* error = nullptr);

// The built-in trusted keys in trial order (the position, from 1, is the key's number in the log).
// Lists split at ';', ',', space, tab, CR and LF; a secondary key that repeats one already listed,
// in any letter case, is left out.
std::vector<std::string> trustedManifestKeys();
std::vector<std::string> trustedManifestKeys(std::string_view primaryKeys, std::string_view secondaryKeys);

// Parse, channel check, then the signature tried with each trusted key. When no key verifies it
// throws "manifest signature verification failed", followed by ": " and the last key's reason when
// there is one.
ReleaseManifest acceptReleaseManifest(std::string_view body, Logger& log);
ReleaseManifest acceptReleaseManifest(std::string_view body, Logger& log,
                                      const std::vector<std::string>& trustedKeys,
                                      std::string_view launcherChannel);

// Unpadded base64url; '=' only as padding that ends the text. A failure names the field.
std::vector<unsigned char> decodeBase64UrlField(std::string_view fieldName, std::string_view text);
// Pure Ed25519: false for a signature that does not verify or is not 64 bytes; throws for a key
// that is not 32 bytes.
bool verifyEd25519(const std::vector<unsigned char>& publicKey, std::string_view message,
                   const std::vector<unsigned char>& signature);

// The manifest document as the server publishes it (for the vendor tools and tests): the payload
// members in order, then each of the three signed content members that is set, "source" when
// present, "signature" and "contentSignature" when not empty, indented by 2, ending in LF. Reading
// it back gives the same record, as long as the record holds no member of a later schema than its
// own (those are neither written nor read) and no contentMembersProblem.
std::string serializeReleaseManifest(const ReleaseManifest& manifest);

} // namespace vev::launcher
