#include "update/files/sha256.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

constexpr std::size_t hashChunkSize = 1024 * 1024;

struct MdFree {
    void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::vector<unsigned char> checkedDigest(const unsigned char* digest, std::size_t length) {
    if (length != 32) {
        throw std::runtime_error("unexpected SHA-256 digest size " + std::to_string(length));
    }
    return std::vector<unsigned char>(digest, digest + length);
}

std::vector<unsigned char> oneShotSha256(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_digest(nullptr, "SHA256", nullptr, data, size, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return checkedDigest(digest, length);
}

} // namespace

std::vector<unsigned char> sha256Digest(std::string_view bytes) {
    return oneShotSha256(bytes.data(), bytes.size());
}

std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes) {
    return oneShotSha256(bytes.data(), bytes.size());
}

std::string toLowerHex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string sha256FileHex(const std::filesystem::path& path) {
    // Release archives run to several GiB: the file passes through one fixed buffer, so the memory
    // needed does not depend on its size, and every byte is read once.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("could not open '" + pathToUtf8(path) + "'");
    }
    const std::unique_ptr<EVP_MD, MdFree> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!sha256 || !context || EVP_DigestInit_ex(context.get(), sha256.get(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    std::vector<char> chunk(hashChunkSize);
    for (;;) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize count = file.gcount();
        if (count > 0 &&
            EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count)) != 1) {
            throw std::runtime_error("SHA-256 digest failed");
        }
        if (!file) {
            break;
        }
    }
    // Only the end of the file may stop the loop; anything else would hash a prefix as if it were
    // the whole file.
    if (file.bad() || !file.eof()) {
        throw std::runtime_error("could not read '" + pathToUtf8(path) + "'");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return toLowerHex(checkedDigest(digest, length));
}

} // namespace vev::launcher
