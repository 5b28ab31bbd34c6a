#include "log_key_pair.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "openssl_handles.h"
#include "secret_bytes.h"

#include "new_file.h"
#include "system_error_text.h"

namespace vev::tools {
namespace {

// The PEM text in a memory BIO, copied into wiped memory (the private key is in it).
SecretBytes bioContents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0 || data == nullptr) {
        throw LogKeyPairError("cannot encode the key as PEM: " + takeOpenSslError());
    }
    SecretBytes contents(static_cast<std::size_t>(size));
    std::memcpy(contents.data(), data, contents.size());
    return contents;
}

// All of contents into the descriptor, past interrupted and partial writes; why it could not,
// or "" when it did.
std::string writeAll(int fd, const SecretBytes& contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError(errno);
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

} // namespace

LogKeyPairFiles generateLogKeyPair(const std::filesystem::path& outDir, int bits) {
    const LogKeyPairFiles files{outDir / logPrivateKeyFileName, outDir / logPublicKeyFileName};
    // Both refused up front, so a half-existing pair is not completed with a mismatching half.
    for (const std::filesystem::path& path : {files.privateKey, files.publicKey}) {
        std::error_code error;
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
            throw LogKeyPairError(path.string() + " already exists; not overwriting a key");
        }
    }
    std::error_code error;
    if (std::filesystem::create_directories(outDir, error)) {
        std::filesystem::permissions(outDir, std::filesystem::perms::owner_all, error);
    }
    if (!std::filesystem::is_directory(outDir)) {
        throw LogKeyPairError("cannot create the directory " + outDir.string() +
                              (error ? ": " + error.message() : std::string()));
    }

    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
        EVP_PKEY_generate(context.get(), &generated) <= 0) {
        throw LogKeyPairError("cannot generate an RSA key: " + takeOpenSslError());
    }
    const EvpPkeyPtr key(generated);

    // A secure-memory BIO wipes its buffer whenever it grows or goes, as the private key is in it.
    const BioPtr privatePem(BIO_new(BIO_s_secmem()));
    const BioPtr publicPem(BIO_new(BIO_s_mem()));
    if (!privatePem || !publicPem ||
        PEM_write_bio_PKCS8PrivateKey(privatePem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        PEM_write_bio_PUBKEY(publicPem.get(), key.get()) != 1) {
        throw LogKeyPairError("cannot encode the key as PEM: " + takeOpenSslError());
    }
    const SecretBytes privateText = bioContents(privatePem.get());
    const SecretBytes publicText = bioContents(publicPem.get());

    writeNewFile<LogKeyPairError>(files.privateKey, S_IRUSR | S_IWUSR,
                                  [&](int fd) { return writeAll(fd, privateText); });
    try {
        writeNewFile<LogKeyPairError>(files.publicKey, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH,
                                      [&](int fd) { return writeAll(fd, publicText); });
    } catch (...) {
        ::unlink(files.privateKey.c_str());
        throw;
    }
    return files;
}

} // namespace vev::tools
