#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

namespace vev::tools {

// Every OpenSSL object the log tools create is owned by one of these, so no error path leaks
// a key or a context.
template <auto freeFunction> struct OpenSslDeleter {
    template <typename T> void operator()(T* object) const noexcept { freeFunction(object); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<&EVP_PKEY_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<&EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<&BIO_free_all>>;

// The oldest reason on OpenSSL's error queue (for messages), or "unknown error"; empties the
// queue so a later failure does not report this one's reason.
std::string takeOpenSslError();

} // namespace vev::tools
