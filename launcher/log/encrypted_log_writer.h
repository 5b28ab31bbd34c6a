#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "log/append_only_file.h"

namespace vev::launcher {

// The five texts of a session header, in file order.
struct EncryptedLogHeaderFields {
    std::string keyId;
    std::string processType;
    std::string releaseId;
    std::string build;
    std::string channel;
};

// Writes the launcher's log so that only the vendor can read it: each session (one per open)
// starts with a header carrying a fresh AES-256 key wrapped with the vendor's RSA public key
// (RSA-OAEP, SHA-256), and every line becomes one AES-256-GCM record bound to its session and
// position by its associated data. Each header and record reaches the file in one append, so a
// crash loses at most the line being written and two writers never mix their records. Nothing
// here ever reads the file back.
//
// Session header: "ZOZORAV1", u16 version 1, five u16-length texts, u64 sessionId (seconds since
// 1970 UTC), u32-length wrapped key. Record: "ELGR", u64 index, 12-byte nonce, u32 length,
// ciphertext, 16-byte tag. Integers little-endian.
class EncryptedLogWriter {
public:
    EncryptedLogWriter() = default;
    ~EncryptedLogWriter();
    EncryptedLogWriter(const EncryptedLogWriter&) = delete;
    EncryptedLogWriter& operator=(const EncryptedLogWriter&) = delete;

    // Starts a session appended to the file. Never throws: on failure returns false, leaves the
    // writer failed for good and puts the reason into *error when given.
    bool open(const std::filesystem::path& path, const EncryptedLogHeaderFields& fields,
              std::string_view publicKeyPem, std::string* error = nullptr) noexcept;

    // Writes one record and flushes it. Never throws; false (and *error) when it was not written.
    bool append(std::string_view line, std::string* error = nullptr) noexcept;

    std::uint64_t sessionId() const { return sessionId_; }

private:
    void fail() noexcept;
    // Ends a failed open or append: the writer is failed for good, the reason goes to *error.
    bool failWith(const char* message, std::string* error) noexcept;
    void wipeKey() noexcept;

    EncryptedLogHeaderFields fields_;
    AppendOnlyFile file_;
    std::vector<unsigned char> fileKey_;
    std::uint64_t sessionId_ = 0;
    std::uint64_t recordCount_ = 0;
    bool failed_ = false;
};

// The pieces the writer is made of, for the tests; nothing else in the launcher calls them.
namespace encrypted_log {

inline constexpr std::string_view headerMagic = "ZOZORAV1";
inline constexpr std::string_view recordMagic = "ELGR";
inline constexpr std::uint16_t formatVersion = 1;

std::vector<unsigned char> generateRandomBytes(std::size_t count);

struct Aes256GcmResult {
    std::vector<unsigned char> ciphertext;
    std::vector<unsigned char> tag;
};
Aes256GcmResult aes256GcmEncrypt(const std::vector<unsigned char>& key,
                                 const std::vector<unsigned char>& nonce, std::string_view plaintext,
                                 std::string_view associatedData);

// The RSA-OAEP (SHA-256, MGF1 SHA-256, no label) wrapping of the file key under a PEM public key.
std::vector<unsigned char> wrapFileKey(std::string_view publicKeyPem,
                                       const std::vector<unsigned char>& fileKey);

// "ZOZORAV1\n" + the five texts each followed by "\n", then sessionId, "\n", the record index.
std::string recordAssociatedData(const EncryptedLogHeaderFields& fields, std::uint64_t sessionId,
                                 std::uint64_t recordIndex);

} // namespace encrypted_log

} // namespace vev::launcher
