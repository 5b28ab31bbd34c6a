#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace vev::tools {

// The file names the development key script uses as well, so a deployment can take either.
inline constexpr std::string_view logPrivateKeyFileName = "log-rsa.key.pem";
inline constexpr std::string_view logPublicKeyFileName = "log-rsa.pub.pem";
inline constexpr int logKeyBits = 3072;

// Refused or failed key generation; nothing is left behind when this is thrown.
class LogKeyPairError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogKeyPairFiles {
    std::filesystem::path privateKey;
    std::filesystem::path publicKey;
};

// Generates the RSA key pair of the encrypted log into outDir (created when missing): the
// private key as PKCS#8 PEM, readable by its owner only from the moment it exists, and the
// public key as SubjectPublicKeyInfo PEM for the launcher's build settings. Never overwrites.
LogKeyPairFiles generateLogKeyPair(const std::filesystem::path& outDir, int bits = logKeyBits);

} // namespace vev::tools
