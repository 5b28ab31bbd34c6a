#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "free_with.h"

namespace vev::tools {

// Every OpenSSL object the log tools create is owned by one of these, so no error path leaks
// a key or a context.
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, launcher::FreeWith<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, launcher::FreeWith<&EVP_PKEY_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, launcher::FreeWith<&EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, launcher::FreeWith<&BIO_free_all>>;

// The oldest reason on OpenSSL's error queue (for messages), or "unknown error"; empties the
// queue so a later failure does not report this one's reason.
std::string takeOpenSslError();

} // namespace vev::tools
