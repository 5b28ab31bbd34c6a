#include "secret_bytes.h"

#include <openssl/crypto.h>

namespace vev::tools {

SecretBytes::~SecretBytes() {
    wipe();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretBytes::shrink(std::size_t size) {
    if (size < bytes_.size()) {
        // The tail goes out of view, so it is wiped now rather than with the rest later.
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
    }
}

void SecretBytes::wipe() noexcept {
    if (!bytes_.empty()) {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
}

} // namespace vev::tools
