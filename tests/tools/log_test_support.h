#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "log/encrypted_log_writer.h"
#include "log_file_reader.h"
#include "log_private_key.h"

namespace vev::tools::testing {

using Bytes = std::vector<unsigned char>;
using launcher::EncryptedLogHeaderFields;

struct TestKeyPair {
    std::string publicPem;             // SubjectPublicKeyInfo, as the launcher embeds it
    std::string privatePem;            // PKCS#8
    std::string traditionalPrivatePem; // "BEGIN RSA PRIVATE KEY"
};

// 3072-bit pairs generated once per test program (a second or so under the sanitizers).
const TestKeyPair& logKeyPair();
const TestKeyPair& otherLogKeyPair();
const LogPrivateKey& logPrivateKey();
const LogPrivateKey& otherLogPrivateKey();

// The texts the launcher writes as built: 18-byte key id, "launcher", a 62-byte release id.
EncryptedLogHeaderFields asBuiltFields();

struct SessionToWrite {
    EncryptedLogHeaderFields fields{};
    std::vector<std::string> lines{};
    std::uint64_t sessionId = 0; // filled in from the writer
};

// Appends each session with a writer of its own, as each launcher start does; fails the
// current test when the writer refuses.
void appendSessions(const std::filesystem::path& file, std::vector<SessionToWrite>& sessions,
                    std::string_view publicPem = logKeyPair().publicPem);

// Where everything must be by the file format alone, from the texts and the line lengths.
std::uint64_t expectedHeaderSize(const EncryptedLogHeaderFields& fields);
std::uint64_t expectedRecordSize(std::string_view line);

struct ExpectedLayout {
    std::vector<std::uint64_t> sessionOffsets;
    std::vector<std::vector<std::uint64_t>> recordOffsets; // per session
    std::uint64_t size = 0;
};
ExpectedLayout expectedLayout(const std::vector<SessionToWrite>& sessions, std::uint64_t start = 0);

std::vector<std::string> linesOf(const LogSession& session);
std::vector<std::uint64_t> recordOffsetsOf(const LogSession& session);

Bytes readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const Bytes& bytes);
void writeText(const std::filesystem::path& file, std::string_view text);

void putLittleEndian(Bytes& bytes, std::uint64_t offset, std::uint64_t value, std::size_t width);
std::uint64_t getLittleEndian(const Bytes& bytes, std::uint64_t offset, std::size_t width);

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace vev::tools::testing
