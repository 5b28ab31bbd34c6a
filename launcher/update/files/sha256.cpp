#include "update/files/sha256.h"

#include <fstream>
#include <stdexcept>

#include "ui/text_utils.h"
#include "update/files/sha256_hasher.h"

namespace vev::launcher {

namespace {

constexpr std::size_t hashChunkSize = 1024 * 1024;

std::vector<unsigned char> digestOf(const void* data, std::size_t size) {
    Sha256Hasher hasher;
    hasher.update(data, size);
    return hasher.finish();
}

} // namespace

std::vector<unsigned char> sha256Digest(std::string_view bytes) {
    return digestOf(bytes.data(), bytes.size());
}

std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes) {
    return digestOf(bytes.data(), bytes.size());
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
    Sha256Hasher hasher;
    std::vector<char> chunk(hashChunkSize);
    for (;;) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize count = file.gcount();
        if (count > 0) {
            hasher.update(chunk.data(), static_cast<std::size_t>(count));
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
    return hasher.finishHex();
}

} // namespace vev::launcher
