#include "reports/report_submission.h"

#include <array>

#include <openssl/rand.h>
#include <unistd.h>

namespace vev::launcher {

std::string generateInstallationId() {
    // The native tree has no CoCreateGuid: OpenSSL's generator gives the same kind of id, a
    // random (version 4, RFC 4122 variant) GUID in the form the Windows launcher writes.
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {};
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

    constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id.push_back('-');
        }
        id.push_back(digits[bytes[i] >> 4]);
        id.push_back(digits[bytes[i] & 0x0f]);
    }
    return id;
}

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace vev::launcher
