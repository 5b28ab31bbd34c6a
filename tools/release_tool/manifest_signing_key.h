#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "free_with.h"

namespace vev::launcher {
struct ReleaseManifest;
}

namespace vev::tools {

inline constexpr std::string_view defaultManifestKeyName = "manifest-signing";

struct ManifestKeyFiles {
    std::filesystem::path privateKey; // NAME.key.pem, PKCS#8 PEM, mode 0600
    std::filesystem::path publicKey;  // NAME.pub.b64url, the raw key and a line feed
    std::string publicKeyBase64Url;   // 43 characters, what the launcher's build takes
};

// The key file names for a name: a plain file name, so nothing lands outside outDir. Throws
// UsageError for anything else.
ManifestKeyFiles manifestKeyFiles(const std::filesystem::path& outDir, std::string_view name);

// Generates an Ed25519 key pair into outDir (created when missing). Refuses (RefusedInput) when
// either file already exists; nothing is left behind when it fails.
ManifestKeyFiles generateManifestSigningKey(const std::filesystem::path& outDir, std::string_view name);

// Unpadded base64url, the form of the launcher's trusted keys and of the manifest signature.
std::string encodeBase64Url(const std::vector<unsigned char>& bytes);

// An Ed25519 private key read from a PEM file.
class ManifestSigningKey {
public:
    // Throws RefusedInput when the file cannot be read or holds no Ed25519 private key.
    static ManifestSigningKey fromPemFile(const std::filesystem::path& path);

    // Pure Ed25519: 64 bytes over the whole message.
    std::vector<unsigned char> sign(std::string_view message) const;
    std::string publicKeyBase64Url() const;

private:
    explicit ManifestSigningKey(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, launcher::FreeWith<EVP_PKEY_free>> key_;
};

// Validates the manifest, signs its signing payload and stores the 86-character signature.
void signReleaseManifest(launcher::ReleaseManifest& manifest, const ManifestSigningKey& key);
// Validates the manifest and its three content members, signs the content payload and stores the
// signature as contentSignature.
void signContentMembers(launcher::ReleaseManifest& manifest, const ManifestSigningKey& key);

} // namespace vev::tools
