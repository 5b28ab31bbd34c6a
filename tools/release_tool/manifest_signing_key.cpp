#include "manifest_signing_key.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "free_with.h"
#include "tool_arguments.h"
#include "update/manifest/release_manifest.h"

#include "new_file.h"

namespace vev::tools {
namespace {

// The oldest reason on OpenSSL's queue, and the queue emptied so a later failure names its own.
std::string openSslError() {
    // ERR_get_error() takes the earliest entry off the queue and gives 0 when the queue is empty,
    // so a failure that OpenSSL did not record becomes "unknown error".
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A new key file filled through a BIO on its descriptor, so the private key goes straight to the
// file.
template <typename Write> void writeNewKeyFile(const std::filesystem::path& path, mode_t mode, Write write) {
    writeNewFile<RefusedInput>(path, mode, [&](int fd) {
        const std::unique_ptr<BIO, launcher::FreeWith<BIO_free_all>> bio(BIO_new_fd(fd, BIO_NOCLOSE));
        if (!bio || !write(bio.get()) || BIO_flush(bio.get()) != 1) {
            return openSslError();
        }
        return std::string();
    });
}

std::vector<unsigned char> rawPublicKey(EVP_PKEY* key) {
    std::vector<unsigned char> raw(32);
    std::size_t size = raw.size();
    // size goes in as the room in the buffer and comes back as the number of bytes written; a key
    // of another length than 32 is refused.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        throw RefusedInput("cannot read the Ed25519 public key: " + openSslError());
    }
    return raw;
}

} // namespace

ManifestKeyFiles manifestKeyFiles(const std::filesystem::path& outDir, std::string_view name) {
    // "/" would lead out of outDir, and a zero byte would end the path early once it is passed on
    // as a C string.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw UsageError("--name must be a plain file name, not '" + std::string(name) + "'");
    }
    const std::string base(name);
    // The name "k" in the directory "out" gives out/k.key.pem and out/k.pub.b64url. The key text
    // stays empty until generateManifestSigningKey() has a key.
    return {outDir / (base + ".key.pem"), outDir / (base + ".pub.b64url"), {}};
}

ManifestKeyFiles generateManifestSigningKey(const std::filesystem::path& outDir, std::string_view name) {
    ManifestKeyFiles files = manifestKeyFiles(outDir, name);
    // Both refused up front, so a half-existing pair is never completed with a mismatching half.
    for (const std::filesystem::path& path : {files.privateKey, files.publicKey}) {
        std::error_code error;
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
            throw RefusedInput(path.string() + " already exists; not overwriting a key");
        }
    }
    std::error_code error;
    if (std::filesystem::create_directories(outDir, error)) {
        std::filesystem::permissions(outDir, std::filesystem::perms::owner_all, error);
    }
    if (!std::filesystem::is_directory(outDir)) {
        throw RefusedInput("cannot create the directory " + outDir.string() +
                           (error ? ": " + error.message() : std::string()));
    }

    const std::unique_ptr<EVP_PKEY_CTX, launcher::FreeWith<EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_generate(context.get(), &generated) <= 0) {
        throw RefusedInput("cannot generate an Ed25519 key: " + openSslError());
    }
    const std::unique_ptr<EVP_PKEY, launcher::FreeWith<EVP_PKEY_free>> key(generated);
    files.publicKeyBase64Url = encodeBase64Url(rawPublicKey(key.get()));

    writeNewKeyFile(files.privateKey, S_IRUSR | S_IWUSR, [&](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    try {
        const std::string line = files.publicKeyBase64Url + "\n";
        writeNewKeyFile(files.publicKey, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, [&](BIO* bio) {
            return BIO_write(bio, line.data(), static_cast<int>(line.size())) ==
                   static_cast<int>(line.size());
        });
    } catch (...) {
        ::unlink(files.privateKey.c_str());
        throw;
    }
    return files;
}

std::string encodeBase64Url(const std::vector<unsigned char>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // The length rounded up without padding: 32 bytes give (128 + 2) / 3 = 43 characters, 64 bytes
    // give 86.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes from the top: 4D 61 6E gives 19,
        // 22, 5, 46, which is "TWFu".
        const unsigned block = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(block >> 18) & 0x3F];
        text += alphabet[(block >> 12) & 0x3F];
        text += alphabet[(block >> 6) & 0x3F];
        text += alphabet[block & 0x3F];
    }
    // One or two bytes may be left; the missing low bits count as zero and no '=' is added. 4D
    // alone gives "TQ", 4D 61 gives "TWE".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned block = unsigned{bytes[i]} << 16;
        text += alphabet[(block >> 18) & 0x3F];
        text += alphabet[(block >> 12) & 0x3F];
    } else if (rest == 2) {
        const unsigned block = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
        text += alphabet[(block >> 18) & 0x3F];
        text += alphabet[(block >> 12) & 0x3F];
        text += alphabet[(block >> 6) & 0x3F];
    }
    return text;
}

ManifestSigningKey ManifestSigningKey::fromPemFile(const std::filesystem::path& path) {
    const std::unique_ptr<BIO, launcher::FreeWith<BIO_free_all>> file(BIO_new_file(path.c_str(), "rb"));
    if (!file) {
        ERR_clear_error();
        throw RefusedInput("cannot read the signing key " + path.string());
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        throw RefusedInput("no private key in " + path.string() + ": " + openSslError());
    }
    ManifestSigningKey signingKey(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        throw RefusedInput(path.string() + " is not an Ed25519 private key");
    }
    return signingKey;
}

std::vector<unsigned char> ManifestSigningKey::sign(std::string_view message) const {
    const std::unique_ptr<EVP_MD_CTX, launcher::FreeWith<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    std::vector<unsigned char> signature(64);
    std::size_t size = signature.size();
    // Pure Ed25519 hashes internally: no digest is named and the message goes in whole.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signature.size()) {
        throw RefusedInput("Ed25519 signing failed: " + openSslError());
    }
    return signature;
}

std::string ManifestSigningKey::publicKeyBase64Url() const {
    // Computed from the private key itself, in the same form as the public file, so the two can be
    // compared as text.
    return encodeBase64Url(rawPublicKey(key_.get()));
}

void signReleaseManifest(launcher::ReleaseManifest& manifest, const ManifestSigningKey& key) {
    // Cleared before the payload is built, so an earlier signature cannot influence the new one;
    // it also stays empty when signing throws.
    manifest.signature.clear();
    manifest.signature = encodeBase64Url(key.sign(launcher::manifestSigningPayload(manifest)));
}

void signContentMembers(launcher::ReleaseManifest& manifest, const ManifestSigningKey& key) {
    manifest.contentSignature.clear();
    manifest.contentSignature = encodeBase64Url(key.sign(launcher::contentSigningPayload(manifest)));
}

} // namespace vev::tools
