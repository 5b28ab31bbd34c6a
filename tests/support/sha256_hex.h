#pragma once

#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace vev::launcher::testing {

// SHA-256 as lower-case hex, as manifests carry digests. Computed with OpenSSL directly rather
// than through the code under test, so a wrong digest there cannot agree with itself here.
inline std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

} // namespace vev::launcher::testing
