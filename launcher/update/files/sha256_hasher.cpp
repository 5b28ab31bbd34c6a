#include "update/files/sha256_hasher.h"

#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "free_with.h"
#include "update/files/sha256.h"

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

} // namespace vev::launcher
