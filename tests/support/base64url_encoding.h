#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vev::launcher::testing {

// Unpadded base64url, as keys and signatures travel in a manifest. Written out here rather than
// taken from the launcher, which only decodes: a test that encodes with the code under test would
// check that code against itself.
inline std::string base64UrlEncode(const std::vector<unsigned char>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned block = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            text += alphabet[(block >> shift) & 63];
        }
    }
    if (bytes.size() - i == 1) {
        text += alphabet[bytes[i] >> 2];
        text += alphabet[(bytes[i] & 3) << 4];
    } else if (bytes.size() - i == 2) {
        text += alphabet[bytes[i] >> 2];
        text += alphabet[((bytes[i] & 3) << 4) | (bytes[i + 1] >> 4)];
        text += alphabet[(bytes[i + 1] & 15) << 2];
    }
    return text;
}

} // namespace vev::launcher::testing
