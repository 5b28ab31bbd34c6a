#include "update/files/sha256.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "free_with.h"
#include "ui/text_utils.h"
#include "update/files/file_moves_platform.h"

namespace vev::launcher {

namespace {

[[noreturn]] void digestFailed() {
    throw std::runtime_error("SHA-256 digest failed");
}

} // namespace

struct Sha256Hasher::State {
    std::unique_ptr<EVP_MD, FreeWith<EVP_MD_free>> sha256{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>> context{EVP_MD_CTX_new()};
    bool finished = false;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    if (!state_->sha256 || !state_->context ||
        EVP_DigestInit_ex(state_->context.get(), state_->sha256.get(), nullptr) != 1) {
        digestFailed();
    }
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

Sha256Hasher Sha256Hasher::copy() const {
    Sha256Hasher other;
    if (state_->finished || EVP_MD_CTX_copy_ex(other.state_->context.get(), state_->context.get()) != 1) {
        digestFailed();
    }
    return other;
}

void Sha256Hasher::update(const void* data, std::size_t length) {
    if (state_->finished || (length != 0 && EVP_DigestUpdate(state_->context.get(), data, length) != 1)) {
        digestFailed();
    }
}

std::vector<unsigned char> Sha256Hasher::finish() {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (state_->finished || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1) {
        digestFailed();
    }
    state_->finished = true;
    if (length != 32) {
        throw std::runtime_error("unexpected SHA-256 digest size " + std::to_string(length));
    }
    digest.resize(length);
    return digest;
}

std::string Sha256Hasher::finishHex() {
    return toLowerHex(finish());
}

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
    // needed does not depend on its size, and every byte is read once. Read by the system's own
    // calls, which take a client file at any depth.
    FileOperationError error;
    const std::intptr_t file = file_moves_platform::openForReadingBesideWriter(path, error);
    if (file == -1) {
        throw std::runtime_error("could not open '" + pathToUtf8(path) + "'");
    }
    struct Closer {
        std::intptr_t file;
        ~Closer() { file_moves_platform::closeFile(file); }
    } closer{file};
    Sha256Hasher hasher;
    std::vector<char> chunk(hashChunkSize);
    for (std::uint64_t offset = 0;;) {
        const std::int64_t count =
            file_moves_platform::readAt(file, offset, chunk.data(), chunk.size(), error);
        // Only the end of the file may stop the loop; anything else would hash a prefix as if it
        // were the whole file.
        if (count < 0) {
            throw std::runtime_error("could not read '" + pathToUtf8(path) + "'");
        }
        if (count == 0) {
            break;
        }
        hasher.update(chunk.data(), static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
    return hasher.finishHex();
}

} // namespace vev::launcher
