#include "development_manifest.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base64url_encoding.h"
#include "update/files/file_io.h"

namespace vev::launcher::testing {

namespace {

using Bytes = std::vector<unsigned char>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Read once per test program; VEV_DEV_MANIFEST_KEY_FILE is set by tests/CMakeLists.txt.
const Key& developmentKey() {
    // A throw in here leaves the static unset, so the next call tries the file again.
    static const Key key = [] {
        const std::string pem = readTextFile(VEV_DEV_MANIFEST_KEY_FILE);
        // The BIO reads pem in place without copying it, so pem has to be declared first and
        // outlive it.
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        Key loaded(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                   EVP_PKEY_free);
        if (!loaded || EVP_PKEY_get_base_id(loaded.get()) != EVP_PKEY_ED25519) {
            throw std::runtime_error(std::string("no Ed25519 private key in ") + VEV_DEV_MANIFEST_KEY_FILE);
        }
        return loaded;
    }();
    return key;
}

std::string developmentPublicKeyText() {
    Bytes raw(32);
    std::size_t size = raw.size();
    // size goes in as the buffer's capacity and comes back as the key's length; 32 bytes become 43
    // characters of text.
    if (EVP_PKEY_get_raw_public_key(developmentKey().get(), raw.data(), &size) != 1 || size != 32) {
        throw std::runtime_error("development key export failed");
    }
    return base64UrlEncode(raw);
}

std::string developmentSignatureOf(const std::string& payload) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes signature(64);
    std::size_t size = signature.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, developmentKey().get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1 ||
        size != 64) {
        throw std::runtime_error("signing with the development key failed");
    }
    return base64UrlEncode(signature);
}

} // namespace

std::string signWithDevelopmentKey(ReleaseManifest manifest) {
    manifest.signature = developmentSignatureOf(manifestSigningPayload(manifest));
    return serializeReleaseManifest(manifest);
}

std::string contentSignatureWithDevelopmentKey(const ReleaseManifest& manifest) {
    return developmentSignatureOf(contentSigningPayload(manifest));
}

bool developmentKeyIsTrusted() {
    const std::vector<std::string> trusted = trustedManifestKeys();
    return std::find(trusted.begin(), trusted.end(), developmentPublicKeyText()) != trusted.end();
}

} // namespace vev::launcher::testing
