#include "log_private_key.h"

#include <fstream>
#include <limits>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace vev::tools {

std::string takeOpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

LogPrivateKey LogPrivateKey::fromPem(std::string_view pem) {
    ERR_clear_error();
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw LogKeyError("no PEM private key found (the text is too large)");
    }
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw LogKeyError("cannot read the private key: " + takeOpenSslError());
    }
    // No callback of our own: an encrypted key asks for its pass phrase on the terminal.
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw LogKeyError("no PEM private key found (" + takeOpenSslError() + ")");
    }
    if (EVP_PKEY_is_a(key.get(), "RSA") != 1) {
        throw LogKeyError(std::string("the private key is ") + EVP_PKEY_get0_type_name(key.get()) +
                          ", not the RSA key of the encrypted log");
    }
    return LogPrivateKey(std::move(key));
}

LogPrivateKey LogPrivateKey::fromPemFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw LogKeyError("cannot open the private key file " + path.string());
    }
    // Read straight into wiped memory, as the PEM text is the key itself; in one buffer, as a
    // growing one would leave copies behind. An RSA key of any usual size is a few kilobytes of
    // PEM, so anything near the limit is some other file. No size is asked for up front, so a
    // key can come through a pipe as well.
    constexpr std::size_t largestKeyFile = 1 << 20;
    SecretBytes text(largestKeyFile + 1);
    file.read(reinterpret_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        throw LogKeyError("cannot read the private key file " + path.string());
    }
    const auto size = static_cast<std::size_t>(file.gcount());
    if (size > largestKeyFile) {
        throw LogKeyError(path.string() + " is too large to be a PEM private key");
    }
    text.shrink(size);
    try {
        return fromPem(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const LogKeyError& error) {
        throw LogKeyError(path.string() + ": " + error.what());
    }
}

std::optional<SecretBytes> LogPrivateKey::unwrap(std::span<const unsigned char> wrapped) const {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) <= 0) {
        throw LogKeyError("cannot set up RSA-OAEP decryption: " + takeOpenSslError());
    }
    std::size_t size = 0;
    if (EVP_PKEY_decrypt(context.get(), nullptr, &size, wrapped.data(), wrapped.size()) <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    SecretBytes plain(size);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &size, wrapped.data(), wrapped.size()) <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    plain.shrink(size);
    return plain;
}

int LogPrivateKey::bits() const {
    return EVP_PKEY_get_bits(key_.get());
}

} // namespace vev::tools
