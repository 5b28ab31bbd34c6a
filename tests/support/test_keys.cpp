/*
 * Makes key pairs with OpenSSL and hands them out as PEM texts. The RSA pair is generated at first
 * use and then shared, while each call for an Ed25519 key makes a new one.
 */
#include "test_keys.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vev::launcher::testing {

namespace {

// Copies the text out, because BIO_get_mem_data only points into memory that goes away with the
// BIO.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

struct Pems {
    std::string privatePem;
    std::string publicPem;
};

// Takes ownership of the key, so it is freed even when the export throws. A null key means that
// the generation passed in as the argument failed.
Pems generate(EVP_PKEY* key) {
    if (key == nullptr) {
        throw std::runtime_error("test key generation failed");
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> privateBio(BIO_new(BIO_s_mem()), BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> publicBio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_PrivateKey(privateBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicBio.get(), key) != 1) {
        throw std::runtime_error("test key PEM export failed");
    }
    return {bioText(privateBio.get()), bioText(publicBio.get())};
}

} // namespace

const RsaTestKeyPair& rsaTestKeyPair() {
    static const RsaTestKeyPair pair = [] {
        // The bit count travels as a variadic argument that OpenSSL reads as size_t; a plain int
        // would have the wrong width on 64-bit systems.
        Pems pems = generate(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(3072)));
        return RsaTestKeyPair{std::move(pems.privatePem), std::move(pems.publicPem)};
    }();
    return pair;
}

std::string ed25519PublicPem() {
    return generate(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")).publicPem;
}

} // namespace vev::launcher::testing
