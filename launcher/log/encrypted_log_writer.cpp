#include "log/encrypted_log_writer.h"

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "free_with.h"

namespace vev::launcher {

namespace encrypted_log {

namespace {

using UniquePkey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;

UniquePkey loadRsaPublicKeyPem(std::string_view pem) {
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("BIO_new_mem_buf failed for public key");
    }
    const std::unique_ptr<BIO, FreeWith<BIO_free>> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        throw std::runtime_error("BIO_new_mem_buf failed for public key");
    }
    UniquePkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw std::runtime_error("unable to parse encrypted log public key PEM");
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw std::runtime_error("encrypted log public key must be RSA");
    }
    return key;
}

std::vector<unsigned char> rsaOaepSha256Encrypt(EVP_PKEY* key, const std::vector<unsigned char>& plaintext) {
    const std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context) {
        throw std::runtime_error("EVP_PKEY_CTX_new failed for RSA encryption");
    }
    if (EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("RSA-OAEP-SHA256 encrypt init failed");
    }
    std::size_t size = 0;
    if (EVP_PKEY_encrypt(context.get(), nullptr, &size, plaintext.data(), plaintext.size()) <= 0) {
        throw std::runtime_error("RSA-OAEP-SHA256 encrypt size failed");
    }
    std::vector<unsigned char> ciphertext(size);
    if (EVP_PKEY_encrypt(context.get(), ciphertext.data(), &size, plaintext.data(), plaintext.size()) <= 0) {
        throw std::runtime_error("RSA-OAEP-SHA256 encrypt failed");
    }
    ciphertext.resize(size);
    return ciphertext;
}

// Lowest byte first: 0x0102 in 2 bytes becomes 02 01. Bits beyond the given width are dropped
// silently, which is why appendText and appendBytes check their sizes first.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A 2-byte length, then the text without a terminator: "abc" becomes 03 00 61 62 63. An empty text
// is just 00 00.
void appendText(std::string& out, std::string_view text) {
    if (text.size() > 0xFFFF) {
        throw std::runtime_error("encrypted log header string is too large");
    }
    appendLittleEndian(out, text.size(), 2);
    out.append(text);
}

// As appendText, but with a 4-byte length: 256 bytes of data are preceded by 00 01 00 00.
void appendBytes(std::string& out, const unsigned char* data, std::size_t size) {
    if (size > 0xFFFFFFFFull) {
        throw std::runtime_error("encrypted log byte field is too large");
    }
    appendLittleEndian(out, size, 4);
    out.append(reinterpret_cast<const char*>(data), size);
}

} // namespace

std::vector<unsigned char> generateRandomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // A failure must throw: the vector is still zero-filled here and would otherwise pass as a
    // predictable key or nonce.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

Aes256GcmResult aes256GcmEncrypt(const std::vector<unsigned char>& key,
                                 const std::vector<unsigned char>& nonce, std::string_view plaintext,
                                 std::string_view associatedData) {
    if (key.size() != 32) {
        throw std::runtime_error(fmt::format("AES-256-GCM requires 32-byte key, got {}", key.size()));
    }
    if (nonce.size() != 12) {
        throw std::runtime_error(fmt::format("AES-256-GCM requires 12-byte nonce, got {}", nonce.size()));
    }
    if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        associatedData.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("AES-256-GCM payload update failed");
    }
    const std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>> context(EVP_CIPHER_CTX_new());
    if (!context) {
        throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    }
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        throw std::runtime_error("AES-256-GCM encrypt init failed");
    }
    int length = 0;
    if (!associatedData.empty() &&
        EVP_EncryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(associatedData.data()),
                          static_cast<int>(associatedData.size())) != 1) {
        throw std::runtime_error("AES-256-GCM AAD update failed");
    }
    Aes256GcmResult result;
    result.ciphertext.resize(plaintext.size());
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(context.get(), result.ciphertext.data(), &length,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) != 1) {
            throw std::runtime_error("AES-256-GCM payload update failed");
        }
        written = length;
    }
    // GCM is a stream mode: finalisation emits no further bytes, only completes the tag.
    unsigned char finalBlock[16];
    result.tag.resize(16);
    if (EVP_EncryptFinal_ex(context.get(), finalBlock, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, result.tag.data()) != 1) {
        throw std::runtime_error("AES-256-GCM finalization failed");
    }
    result.ciphertext.resize(static_cast<std::size_t>(written));
    return result;
}

std::vector<unsigned char> wrapFileKey(std::string_view publicKeyPem,
                                       const std::vector<unsigned char>& fileKey) {
    const UniquePkey key = loadRsaPublicKeyPem(publicKeyPem);
    return rsaOaepSha256Encrypt(key.get(), fileKey);
}

// A reader must rebuild exactly these bytes or the tag check fails. Session 1700000000 and index 3
// end the text with 1700000000, a newline and 3, so a record moved to another position or session
// no longer verifies.
std::string recordAssociatedData(const EncryptedLogHeaderFields& fields, std::uint64_t sessionId,
                                 std::uint64_t recordIndex) {
    std::string aad(headerMagic);
    aad += '\n';
    for (const std::string* text :
         {&fields.keyId, &fields.processType, &fields.releaseId, &fields.build, &fields.channel}) {
        aad += *text;
        aad += '\n';
    }
    aad += std::to_string(sessionId);
    aad += '\n';
    aad += std::to_string(recordIndex);
    return aad;
}

} // namespace encrypted_log

// Only the key needs attention here; file_ closes itself in its own destructor.
EncryptedLogWriter::~EncryptedLogWriter() {
    wipeKey();
}

void EncryptedLogWriter::wipeKey() noexcept {
    if (!fileKey_.empty()) {
        // A plain memset before the memory is released could be optimised away; OPENSSL_cleanse is
        // not.
        OPENSSL_cleanse(fileKey_.data(), fileKey_.size());
    }
}

// Ends the session for good: append refuses every later line until another open succeeds.
void EncryptedLogWriter::fail() noexcept {
    failed_ = true;
    wipeKey();
    // Whatever was written stays; the writer is finished either way.
    file_.close();
}

// Called from the catch blocks, where message may point into the exception being handled, so the
// text is copied before that exception goes away. The result is always false, so callers can
// return it directly.
bool EncryptedLogWriter::failWith(const char* message, std::string* error) noexcept {
    fail();
    if (error != nullptr) {
        try {
            *error = message;
        } catch (...) {
            // Out of memory for the text: the false result still tells the caller.
        }
    }
    return false;
}

bool EncryptedLogWriter::open(const std::filesystem::path& path, const EncryptedLogHeaderFields& fields,
                              std::string_view publicKeyPem, std::string* error) noexcept {
    try {
        // Only the key id and process type are required; releaseId, build and channel may be empty
        // and are then stored with length zero.
        if (fields.keyId.empty()) {
            throw std::runtime_error("encrypted log key id is empty");
        }
        if (fields.processType.empty()) {
            throw std::runtime_error("encrypted log process type is empty");
        }
        if (publicKeyPem.empty()) {
            throw std::runtime_error("encrypted log public key PEM is empty");
        }
        if (path.has_parent_path()) {
            std::error_code failure;
            std::filesystem::create_directories(path.parent_path(), failure);
            if (failure) {
                throw std::filesystem::filesystem_error("create_directories", path.parent_path(), failure);
            }
        }
        // Each open makes its own key and header. The file is opened for appending, so one file
        // may hold several sessions, each with its own wrapped key.
        fileKey_ = encrypted_log::generateRandomBytes(32);
        fields_ = fields;
        sessionId_ = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
        // Indexes restart at 0 with each session; the new key and session id keep them apart from
        // those of earlier ones.
        recordCount_ = 0;
        failed_ = false;
        // The key is parsed and used before anything touches the file: a bad key leaves no trace on disk.
        const std::vector<unsigned char> wrappedKey = encrypted_log::wrapFileKey(publicKeyPem, fileKey_);

        // Layout: magic, 2-byte version, five length-prefixed texts, 8-byte session id,
        // length-prefixed wrapped key. The texts keep the order used in recordAssociatedData, and
        // the session id must be the same value in both.
        std::string header(encrypted_log::headerMagic);
        encrypted_log::appendLittleEndian(header, encrypted_log::formatVersion, 2);
        for (const std::string* text :
             {&fields_.keyId, &fields_.processType, &fields_.releaseId, &fields_.build, &fields_.channel}) {
            encrypted_log::appendText(header, *text);
        }
        encrypted_log::appendLittleEndian(header, sessionId_, 8);
        encrypted_log::appendBytes(header, wrappedKey.data(), wrappedKey.size());

        if (!file_.open(path)) {
            throw std::runtime_error("unable to open encrypted log file");
        }
        // The header is built whole and goes out in one append, so another writer's bytes cannot
        // split it.
        if (!file_.append(header)) {
            throw std::runtime_error("unable to write encrypted log header");
        }
        return true;
    } catch (const std::exception& failure) {
        return failWith(failure.what(), error);
    } catch (...) {
        return failWith("", error);
    }
}

bool EncryptedLogWriter::append(std::string_view line, std::string* error) noexcept {
    try {
        // A writer that is not open has nothing to close or wipe, so this returns without
        // failWith.
        if (!file_.isOpen() || failed_) {
            if (error != nullptr) {
                *error = "encrypted log writer is not open";
            }
            return false;
        }
        // The index is used up even when a later step throws, but that also ends the session, so
        // no further record follows a gap.
        const std::uint64_t index = recordCount_++;
        const std::vector<unsigned char> nonce = encrypted_log::generateRandomBytes(12);
        const std::string aad = encrypted_log::recordAssociatedData(fields_, sessionId_, index);
        const encrypted_log::Aes256GcmResult sealed =
            encrypted_log::aes256GcmEncrypt(fileKey_, nonce, line, aad);

        // Layout: magic, 8-byte index, 12-byte nonce, 4-byte length, ciphertext, 16-byte tag. The
        // ciphertext is as long as the line, so 100 bytes of text take 140 bytes after the magic.
        std::string record(encrypted_log::recordMagic);
        encrypted_log::appendLittleEndian(record, index, 8);
        record.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
        encrypted_log::appendBytes(record, sealed.ciphertext.data(), sealed.ciphertext.size());
        record.append(reinterpret_cast<const char*>(sealed.tag.data()), sealed.tag.size());
        // A failed write may have left part of a record behind; ending the session keeps this
        // writer from adding records after it.
        if (!file_.append(record)) {
            throw std::runtime_error("encrypted log record write failed");
        }
        return true;
    } catch (const std::exception& failure) {
        return failWith(failure.what(), error);
    } catch (...) {
        return failWith("", error);
    }
}

} // namespace vev::launcher
