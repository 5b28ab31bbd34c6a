#include "update/manifest/release_manifest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "build_config.h"
#include "free_with.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/manifest/json_field_readers.h"

namespace vev::launcher {

namespace {

// Insertion-ordered, so the payload members come out in the order they are added below.
using Json = OrderedJson;

constexpr std::string_view manifestErrorPrefix = "launcher manifest error: ";

[[noreturn]] void throwManifestError(std::string_view message) {
    throwDocumentError(manifestErrorPrefix, message);
}

// The members that are signed, in their fixed order. Used unvalidated by the serialiser, which
// writes whatever record it is given.
Json payloadObject(const ReleaseManifest& manifest) {
    Json payload = Json::object();
    payload["schemaVersion"] = manifest.schemaVersion;
    payload["channel"] = manifest.channel;
    payload["releaseId"] = manifest.releaseId;
    payload["version"] = manifest.version;
    payload["publishedAt"] = manifest.publishedAt;
    payload["zipUrl"] = manifest.zipUrl;
    payload["zipSha256Hex"] = manifest.zipSha256Hex;
    payload["zipSizeBytes"] = manifest.zipSizeBytes;
    payload["entryExecutable"] = manifest.entryExecutable;
    if (manifest.schemaVersion >= 3) {
        payload["entryExecutableSha256Hex"] = manifest.entryExecutableSha256Hex;
    }
    if (manifest.schemaVersion >= 2) {
        payload["launcherBootstrapUrl"] = manifest.launcherBootstrapUrl;
        payload["launcherBootstrapSha256Hex"] = manifest.launcherBootstrapSha256Hex;
        payload["launcherBootstrapSizeBytes"] = manifest.launcherBootstrapSizeBytes;
        payload["launcherExecutableSha256Hex"] = manifest.launcherExecutableSha256Hex;
    }
    return payload;
}

void requireText(const std::string& value, std::string_view message) {
    launcher::requireText(value, manifestErrorPrefix, message);
}

// --- content members ---

// The content members as the launcher reads them: a launcher that knows no content never looks at
// them, so a wrong one must not cost a launcher that does the whole manifest either. It costs the
// content path: all four are set aside, with the reason kept for the log.
void readContentMembers(const Json& document, ReleaseManifest& manifest) {
    auto readText = [&document](const char* key, std::string& value) {
        if (!document.contains(key)) {
            return;
        }
        const Json& member = document.at(key);
        if (!member.is_string()) {
            throw std::runtime_error(fmt::format("{} must be a string", key));
        }
        value = member.get<std::string>();
    };
    try {
        readText("contentIndexUrl", manifest.contentIndexUrl);
        readText("contentIndexSha256Hex", manifest.contentIndexSha256Hex);
        if (document.contains("contentIndexSizeBytes")) {
            // Signed as an unsigned integer, so only one is taken: 5.0 or true would be signed as 5
            // or 1 by a signer that read them the launcher's way, and differently by another.
            const Json& member = document.at("contentIndexSizeBytes");
            const bool unsignedInteger =
                member.is_number_unsigned() ||
                (member.is_number_integer() && member.get<Json::number_integer_t>() >= 0);
            if (!unsignedInteger) {
                throw std::runtime_error("contentIndexSizeBytes must be an unsigned integer");
            }
            manifest.contentIndexSizeBytes = member.get<std::uint64_t>();
        }
        readText("contentSignature", manifest.contentSignature);
    } catch (const std::runtime_error& error) {
        manifest.contentIndexUrl.clear();
        manifest.contentIndexSha256Hex.clear();
        manifest.contentIndexSizeBytes = 0;
        manifest.contentSignature.clear();
        manifest.contentMembersProblem = error.what();
    }
}

bool isHexDigest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Where the authority of an absolute URL ends: at the first '/', '?' or '#' after "://".
std::size_t authorityEnd(std::string_view url, std::size_t authorityBegin) {
    const std::size_t end = url.find_first_of("/?#", authorityBegin);
    return end == std::string_view::npos ? url.size() : end;
}

// An http or https URL the launcher's client connects to (it takes the scheme in lower case only),
// with a host and a last path segment that names a file: the packs are found by replacing that
// segment, so a URL ending in '/' would leave nothing to replace.
bool isContentIndexUrl(std::string_view url) {
    std::size_t authorityBegin = 0;
    if (url.starts_with("https://")) {
        authorityBegin = 8;
    } else if (url.starts_with("http://")) {
        authorityBegin = 7;
    } else {
        return false;
    }
    const std::size_t pathBegin = authorityEnd(url, authorityBegin);
    if (pathBegin == authorityBegin || pathBegin == url.size() || url[pathBegin] != '/') {
        return false;
    }
    const std::size_t pathEnd = std::min(url.find_first_of("?#", pathBegin), url.size());
    return url[pathEnd - 1] != '/';
}

// --- unpadded base64url, with the error texts of the codec the server side was written against ---

class Base64UrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int base64UrlValue(char symbol) {
    if (symbol >= 'A' && symbol <= 'Z') {
        return symbol - 'A';
    }
    if (symbol >= 'a' && symbol <= 'z') {
        return 26 + (symbol - 'a');
    }
    if (symbol >= '0' && symbol <= '9') {
        return 52 + (symbol - '0');
    }
    if (symbol == '-') {
        return 62;
    }
    if (symbol == '_') {
        return 63;
    }
    return -1;
}

[[noreturn]] void throwSymbolError(char symbol) {
    throw Base64UrlError(fmt::format("parse error: character [{} '{}'] out of bounds",
                                     static_cast<unsigned>(static_cast<unsigned char>(symbol)), symbol));
}

[[noreturn]] void throwPaddingError() {
    throw Base64UrlError("parse error: codec expects padded input string but padding was invalid");
}

std::vector<unsigned char> decodeBase64UrlUnpadded(std::string_view text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t block = 0;
    std::size_t symbolsInBlock = 0;
    std::size_t position = 0;
    for (; position < text.size() && text[position] != '='; ++position) {
        const int value = base64UrlValue(text[position]);
        if (value < 0) {
            throwSymbolError(text[position]);
        }
        block = (block << 6) | static_cast<std::uint32_t>(value);
        if (++symbolsInBlock == 4) {
            bytes.push_back(static_cast<unsigned char>(block >> 16));
            bytes.push_back(static_cast<unsigned char>((block >> 8) & 0xFF));
            bytes.push_back(static_cast<unsigned char>(block & 0xFF));
            block = 0;
            symbolsInBlock = 0;
        }
    }
    if (position < text.size()) {
        // Padding may only complete a started block, and it ends the text.
        if (symbolsInBlock == 0) {
            throwPaddingError();
        }
        std::size_t blockLength = symbolsInBlock + 1;
        for (++position; position < text.size(); ++position) {
            if (text[position] != '=') {
                if (base64UrlValue(text[position]) < 0) {
                    throwSymbolError(text[position]);
                }
                throwPaddingError();
            }
            if (++blockLength > 4) {
                throwPaddingError();
            }
        }
    }
    if (symbolsInBlock == 1) {
        throw Base64UrlError("invalid number of symbols in last base64 block: found 1, expected 2 or 3");
    }
    // Two symbols carry one byte and three carry two; the leftover low bits are not looked at.
    if (symbolsInBlock == 2) {
        bytes.push_back(static_cast<unsigned char>(block >> 4));
    } else if (symbolsInBlock == 3) {
        bytes.push_back(static_cast<unsigned char>(block >> 10));
        bytes.push_back(static_cast<unsigned char>((block >> 2) & 0xFF));
    }
    return bytes;
}

// --- trusted keys ---

bool isKeySeparator(char c) {
    return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string_view> splitKeyList(std::string_view list) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < list.size()) {
        if (isKeySeparator(list[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < list.size() && !isKeySeparator(list[end])) {
            ++end;
        }
        pieces.push_back(list.substr(start, end - start));
        start = end;
    }
    return pieces;
}

} // namespace

ReleaseManifest parseReleaseManifest(std::string_view text) {
    try {
        const Json document = Json::parse(text);
        ReleaseManifest manifest;
        manifest.schemaVersion = readWholeNumber<std::int32_t>(document, "schemaVersion");
        manifest.channel = readString(document, "channel");
        manifest.releaseId = readString(document, "releaseId");
        manifest.version = readString(document, "version");
        manifest.publishedAt = readString(document, "publishedAt");
        manifest.zipUrl = readString(document, "zipUrl");
        manifest.zipSha256Hex = readString(document, "zipSha256Hex");
        manifest.zipSizeBytes = readWholeNumber<std::uint64_t>(document, "zipSizeBytes");
        manifest.entryExecutable = readString(document, "entryExecutable");
        // A key that belongs to a later schema than the document's own is not read at all, so
        // it can neither fill the record nor enter the payload.
        if (manifest.schemaVersion > 2) {
            manifest.entryExecutableSha256Hex = readString(document, "entryExecutableSha256Hex");
        }
        if (manifest.schemaVersion > 1) {
            manifest.launcherBootstrapUrl = readString(document, "launcherBootstrapUrl");
            manifest.launcherBootstrapSha256Hex = readString(document, "launcherBootstrapSha256Hex");
            manifest.launcherBootstrapSizeBytes =
                readWholeNumber<std::uint64_t>(document, "launcherBootstrapSizeBytes");
            manifest.launcherExecutableSha256Hex = readString(document, "launcherExecutableSha256Hex");
        }
        if (document.contains("source") && !document.at("source").is_null()) {
            const Json& source = document.at("source");
            manifest.source.type = readString(source, "type");
            manifest.source.commit = readString(source, "commit");
            manifest.source.treeState = readString(source, "treeState");
        }
        if (document.contains("signature") && !document.at("signature").is_null()) {
            manifest.signature = readString(document, "signature");
        }
        readContentMembers(document, manifest);
        validateReleaseManifest(manifest);
        return manifest;
    } catch (const std::exception& error) {
        throwManifestError(error.what());
    }
}

void validateReleaseManifest(const ReleaseManifest& manifest) {
    if (manifest.schemaVersion < 1 || manifest.schemaVersion > 3) {
        throwManifestError("unsupported schemaVersion");
    }
    requireText(manifest.channel, "channel is required");
    requireText(manifest.releaseId, "releaseId is required");
    requireText(manifest.version, "version is required");
    requireText(manifest.publishedAt, "publishedAt is required");
    requireText(manifest.zipUrl, "zipUrl is required");
    requireText(manifest.zipSha256Hex, "zipSha256Hex is required");
    if (manifest.zipSizeBytes == 0) {
        throwManifestError("zipSizeBytes must be greater than zero");
    }
    requireText(manifest.entryExecutable, "entryExecutable is required");
    if (manifest.schemaVersion == 3) {
        requireText(manifest.entryExecutableSha256Hex, "entryExecutableSha256Hex is required");
    }
    if (manifest.schemaVersion >= 2) {
        requireText(manifest.launcherBootstrapUrl, "launcherBootstrapUrl is required");
        requireText(manifest.launcherBootstrapSha256Hex, "launcherBootstrapSha256Hex is required");
        if (manifest.launcherBootstrapSizeBytes == 0) {
            throwManifestError("launcherBootstrapSizeBytes must be greater than zero");
        }
        requireText(manifest.launcherExecutableSha256Hex, "launcherExecutableSha256Hex is required");
    }
    if (manifest.hasSource()) {
        requireText(manifest.source.type, "source.type is required when source is present");
        requireText(manifest.source.commit, "source.commit is required when source is present");
        requireText(manifest.source.treeState, "source.treeState is required when source is present");
    }
}

std::string manifestSigningPayload(const ReleaseManifest& manifest) {
    validateReleaseManifest(manifest);
    // The compact dump escapes only '"', '\\' and the bytes below 0x20 and writes UTF-8 as it is;
    // the server's signer produces the same bytes from the same values.
    return payloadObject(manifest).dump();
}

void validateContentMembers(const ReleaseManifest& manifest) {
    requireText(manifest.contentIndexUrl, "contentIndexUrl is required");
    requireText(manifest.contentIndexSha256Hex, "contentIndexSha256Hex is required");
    if (manifest.contentIndexSizeBytes == 0) {
        throwManifestError("contentIndexSizeBytes must be greater than zero");
    }
    if (!isContentIndexUrl(manifest.contentIndexUrl)) {
        throwManifestError(fmt::format("contentIndexUrl '{}' is not an http or https URL naming a file",
                                       manifest.contentIndexUrl));
    }
    // The index is checked against this digest before it is read: any other text could never match.
    if (!isHexDigest(manifest.contentIndexSha256Hex)) {
        throwManifestError(
            fmt::format("contentIndexSha256Hex '{}' is not 64 hex digits", manifest.contentIndexSha256Hex));
    }
}

std::string contentSigningPayload(const ReleaseManifest& manifest) {
    validateReleaseManifest(manifest);
    validateContentMembers(manifest);
    Json payload = payloadObject(manifest);
    payload["contentIndexUrl"] = manifest.contentIndexUrl;
    payload["contentIndexSha256Hex"] = manifest.contentIndexSha256Hex;
    payload["contentIndexSizeBytes"] = manifest.contentIndexSizeBytes;
    return payload.dump();
}

bool verifyContentSignature(const ReleaseManifest& manifest, const std::vector<std::string>& trustedKeys,
                            std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    try {
        const std::string payload = contentSigningPayload(manifest);
        if (manifest.contentSignature.empty()) {
            return fail(fmt::format("{}contentSignature is required", manifestErrorPrefix));
        }
        const std::vector<unsigned char> signature =
            decodeBase64UrlField("contentSignature", manifest.contentSignature);
        // A key that cannot be read is passed over as in the acceptance of the manifest: another
        // trusted key may still verify.
        std::string lastKeyProblem;
        for (const std::string& keyText : trustedKeys) {
            try {
                const std::vector<unsigned char> publicKey = decodeBase64UrlField("publicKey", keyText);
                if (publicKey.size() != 32) {
                    lastKeyProblem = fmt::format("{}publicKey must decode to 32 bytes", manifestErrorPrefix);
                    continue;
                }
                if (verifyEd25519(publicKey, payload, signature)) {
                    return true;
                }
                lastKeyProblem.clear();
            } catch (const std::exception& caught) {
                lastKeyProblem = caught.what();
            }
        }
        std::string message = "content signature verification failed";
        if (trustedKeys.empty()) {
            message += ": no trusted key";
        } else if (!lastKeyProblem.empty()) {
            message += ": " + lastKeyProblem;
        }
        return fail(std::move(message));
    } catch (const std::exception& caught) {
        return fail(caught.what());
    }
}

std::string contentPackUrl(std::string_view contentIndexUrl, std::string_view packName) {
    const std::size_t schemeEnd = contentIndexUrl.find("://");
    const std::size_t authorityBegin = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t pathBegin = authorityEnd(contentIndexUrl, authorityBegin);
    const std::size_t pathEnd =
        std::min(contentIndexUrl.find_first_of("?#", pathBegin), contentIndexUrl.size());
    const std::size_t lastSlash = contentIndexUrl.substr(0, pathEnd).rfind('/');
    if (lastSlash == std::string_view::npos || lastSlash < pathBegin) {
        // No path at all: the pack is at the root.
        return fmt::format("{}/{}", contentIndexUrl.substr(0, pathBegin), packName);
    }
    return fmt::format("{}{}", contentIndexUrl.substr(0, lastSlash + 1), packName);
}

bool verifyManifestSignature(const ReleaseManifest& manifest, std::string_view publicKeyBase64Url,
                             std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    try {
        validateReleaseManifest(manifest);
        if (manifest.signature.empty()) {
            return fail(fmt::format("{}signature is required", manifestErrorPrefix));
        }
        const std::vector<unsigned char> publicKey = decodeBase64UrlField("publicKey", publicKeyBase64Url);
        if (publicKey.size() != 32) {
            return fail(fmt::format("{}publicKey must decode to 32 bytes", manifestErrorPrefix));
        }
        const std::vector<unsigned char> signature = decodeBase64UrlField("signature", manifest.signature);
        const std::string payload = manifestSigningPayload(manifest);
        if (!verifyEd25519(publicKey, payload, signature)) {
            return fail("signature verification failed");
        }
        return true;
    } catch (const std::exception& caught) {
        return fail(caught.what());
    }
}

std::vector<std::string> trustedManifestKeys() {
    return trustedManifestKeys(BuildConfig::primaryTrustedManifestKeys,
                               BuildConfig::secondaryTrustedManifestKeys);
}

std::vector<std::string> trustedManifestKeys(std::string_view primaryKeys, std::string_view secondaryKeys) {
    std::vector<std::string> keys;
    for (const std::string_view key : splitKeyList(primaryKeys)) {
        keys.emplace_back(key);
    }
    for (const std::string_view key : splitKeyList(secondaryKeys)) {
        bool known = false;
        for (const std::string& existing : keys) {
            known = known || equalsIgnoringAsciiCase(existing, key);
        }
        if (!known) {
            keys.emplace_back(key);
        }
    }
    return keys;
}

ReleaseManifest acceptReleaseManifest(std::string_view body, Logger& log) {
    return acceptReleaseManifest(body, log, trustedManifestKeys(), BuildConfig::channel);
}

ReleaseManifest acceptReleaseManifest(std::string_view body, Logger& log,
                                      const std::vector<std::string>& trustedKeys,
                                      std::string_view launcherChannel) {
    ReleaseManifest manifest = parseReleaseManifest(body);
    // A correctly signed manifest of another channel is still not ours, so this comes first.
    if (manifest.channel != launcherChannel) {
        throw std::runtime_error(fmt::format("{} '{}' does not match launcher channel '{}'",
                                             failure_phrases::manifestChannel, manifest.channel,
                                             launcherChannel));
    }
    std::string lastError;
    for (std::size_t index = 0; index < trustedKeys.size(); ++index) {
        std::string keyError;
        if (verifyManifestSignature(manifest, trustedKeys[index], &keyError)) {
            log.info(fmt::format("manifest signature verified with trusted key #{}", index + 1));
            return manifest;
        }
        if (!keyError.empty()) {
            lastError = std::move(keyError);
        }
    }
    // The reason of the last key comes after a fixed phrase: "manifest signature" is what tells the
    // failure classification that the manifest was not trusted, whatever the reason's own words.
    std::string message = std::string(failure_phrases::manifestSignature) + " verification failed";
    if (!lastError.empty()) {
        message += ": " + lastError;
    }
    throw std::runtime_error(message);
}

std::vector<unsigned char> decodeBase64UrlField(std::string_view fieldName, std::string_view text) {
    try {
        return decodeBase64UrlUnpadded(text);
    } catch (const Base64UrlError& error) {
        throwManifestError(fmt::format("invalid base64url in '{}': {}", fieldName, error.what()));
    }
}

bool verifyEd25519(const std::vector<unsigned char>& publicKey, std::string_view message,
                   const std::vector<unsigned char>& signature) {
    if (publicKey.size() != 32) {
        throw std::runtime_error(
            fmt::format("Ed25519 public key requires 32 bytes, got {}", publicKey.size()));
    }
    if (signature.size() != 64) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) {
        throw std::runtime_error("Ed25519 public key import failed");
    }
    const std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    if (!context) {
        throw std::runtime_error("Ed25519 verify context creation failed");
    }
    // Pure Ed25519 hashes internally: no digest, and the whole message in one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string serializeReleaseManifest(const ReleaseManifest& manifest) {
    Json document = payloadObject(manifest);
    if (!manifest.contentIndexUrl.empty()) {
        document["contentIndexUrl"] = manifest.contentIndexUrl;
    }
    if (!manifest.contentIndexSha256Hex.empty()) {
        document["contentIndexSha256Hex"] = manifest.contentIndexSha256Hex;
    }
    if (manifest.contentIndexSizeBytes != 0) {
        document["contentIndexSizeBytes"] = manifest.contentIndexSizeBytes;
    }
    if (manifest.hasSource()) {
        Json source = Json::object();
        source["type"] = manifest.source.type;
        source["commit"] = manifest.source.commit;
        source["treeState"] = manifest.source.treeState;
        document["source"] = std::move(source);
    }
    if (!manifest.signature.empty()) {
        document["signature"] = manifest.signature;
    }
    if (!manifest.contentSignature.empty()) {
        document["contentSignature"] = manifest.contentSignature;
    }
    return document.dump(2) + "\n";
}

} // namespace vev::launcher
