// The release manifest as the update server (or anyone between it and the player) sends it:
// parsed, validated, reduced to its signed payload and checked against a fixed key, the way the
// launcher accepts it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base64url_encoding.h"
#include "build_config.h"
#include "fuzz_support.h"
#include "update/manifest/release_manifest.h"

namespace {

using namespace vev::launcher;

// The public half of a key made once for the seed manifests, which carry its signatures; the
// private half was not kept.
constexpr const char* fuzzManifestKey = "1gvNjeMn8MqzIQngFtmjI3_OmV_ZTe6Ru32KaN-glcc";

void checkAccepted(const ReleaseManifest& manifest) {
    const std::string payload = manifestSigningPayload(manifest);
    vev::fuzz::requireUtf8(payload, "the signed payload");
    std::string error;
    const bool verified = verifyManifestSignature(manifest, fuzzManifestKey, &error);
    if (!verified && error.empty()) {
        vev::fuzz::fail("a refused signature gave no reason");
    }
    // What the vendor tools publish for a record must read back as the same record: a parsed
    // manifest holds no member of a later schema than its own, so every member comes back, the
    // unsigned source and the signature as well as the signed payload.
    const ReleaseManifest again = parseReleaseManifest(serializeReleaseManifest(manifest));
    if (again != manifest) {
        vev::fuzz::fail("the published form of a manifest does not read back as the same manifest");
    }
    if (manifestSigningPayload(again) != payload) {
        vev::fuzz::fail("the same manifest gives another signed payload");
    }
    if (verifyManifestSignature(again, fuzzManifestKey) != verified) {
        vev::fuzz::fail("the published form of a manifest verifies differently");
    }
}

void checkBase64Url(std::string_view text) {
    std::vector<unsigned char> bytes;
    try {
        bytes = decodeBase64UrlField("signature", text);
    } catch (const std::exception&) {
        return;
    }
    if (decodeBase64UrlField("signature", vev::launcher::testing::base64UrlEncode(bytes)) != bytes) {
        vev::fuzz::fail("base64url text of decoded bytes decodes to other bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = vev::fuzz::inputText(data, size);
    try {
        checkAccepted(parseReleaseManifest(text));
    } catch (const std::exception&) {
        // Refusing a document is the reader's job; only a crash or a broken property is a fault.
    }
    try {
        acceptReleaseManifest(text, vev::fuzz::memoryLogger(), {fuzzManifestKey}, BuildConfig::channel);
    } catch (const std::exception&) {
    }
    if (size <= 200) {
        checkBase64Url(text);
    }
    return 0;
}
