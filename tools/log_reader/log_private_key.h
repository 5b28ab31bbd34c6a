#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "openssl_handles.h"
#include "secret_bytes.h"

namespace vev::tools {

// A private key that cannot be used: not PEM, not a private key, not RSA, unreadable file.
class LogKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The vendor's RSA private key, which unwraps the file key of every session of a log.
class LogPrivateKey {
public:
    // PKCS#8 ("BEGIN PRIVATE KEY") or traditional ("BEGIN RSA PRIVATE KEY") PEM. Throws LogKeyError.
    static LogPrivateKey fromPem(std::string_view pem);
    static LogPrivateKey fromPemFile(const std::filesystem::path& path);

    // RSA-OAEP with SHA-256 for both the digest and MGF1 and no label, as the launcher wraps.
    // Whatever size the plaintext has; nullopt when the ciphertext does not decrypt under this key.
    std::optional<SecretBytes> unwrap(std::span<const unsigned char> wrapped) const;

    int bits() const;

private:
    explicit LogPrivateKey(EvpPkeyPtr key) : key_(std::move(key)) {}

    EvpPkeyPtr key_;
};

} // namespace vev::tools
