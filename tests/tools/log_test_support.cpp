#include "log_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace vev::tools::testing {
namespace {

std::string pemOf(EVP_PKEY* key, int (*write)(BIO*, EVP_PKEY*)) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || write(bio.get(), key) != 1) {
        throw std::runtime_error("cannot write a test key as PEM");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

TestKeyPair generateKeyPair() {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 3072) <= 0 ||
        EVP_PKEY_generate(context.get(), &generated) <= 0) {
        throw std::runtime_error("cannot generate a test RSA key");
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(generated, &EVP_PKEY_free);
    TestKeyPair pair;
    pair.publicPem = pemOf(key.get(), [](BIO* bio, EVP_PKEY* k) { return PEM_write_bio_PUBKEY(bio, k); });
    pair.privatePem = pemOf(key.get(), [](BIO* bio, EVP_PKEY* k) {
        return PEM_write_bio_PKCS8PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    });
    pair.traditionalPrivatePem = pemOf(key.get(), [](BIO* bio, EVP_PKEY* k) {
        return PEM_write_bio_PrivateKey_traditional(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    });
    return pair;
}

} // namespace

const TestKeyPair& logKeyPair() {
    static const TestKeyPair pair = generateKeyPair();
    return pair;
}

const TestKeyPair& otherLogKeyPair() {
    static const TestKeyPair pair = generateKeyPair();
    return pair;
}

const LogPrivateKey& logPrivateKey() {
    static const LogPrivateKey key = LogPrivateKey::fromPem(logKeyPair().privatePem);
    return key;
}

const LogPrivateKey& otherLogPrivateKey() {
    static const LogPrivateKey key = LogPrivateKey::fromPem(otherLogKeyPair().privatePem);
    return key;
}

EncryptedLogHeaderFields asBuiltFields() {
    return {.keyId = "eidnq-yqhp-ptzw-p8",
            .processType = "launcher",
            .releaseId = "development-20261220-010203-feature-encrypted-log-0123456789ab",
            .build = "1.0.0",
            .channel = "beta"};
}

void appendSessions(const std::filesystem::path& file, std::vector<SessionToWrite>& sessions,
                    std::string_view publicPem) {
    for (SessionToWrite& session : sessions) {
        launcher::EncryptedLogWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(file, session.fields, publicPem, &error)) << error;
        session.sessionId = writer.sessionId();
        for (const std::string& line : session.lines) {
            ASSERT_TRUE(writer.append(line, &error)) << error;
        }
    }
}

std::uint64_t expectedHeaderSize(const EncryptedLogHeaderFields& fields) {
    return 8 + 2 + (2 + fields.keyId.size()) + (2 + fields.processType.size()) +
           (2 + fields.releaseId.size()) + (2 + fields.build.size()) + (2 + fields.channel.size()) + 8 + 4 +
           384;
}

std::uint64_t expectedRecordSize(std::string_view line) {
    return 4 + 8 + 12 + 4 + line.size() + 16;
}

ExpectedLayout expectedLayout(const std::vector<SessionToWrite>& sessions, std::uint64_t start) {
    ExpectedLayout layout;
    std::uint64_t offset = start;
    for (const SessionToWrite& session : sessions) {
        layout.sessionOffsets.push_back(offset);
        offset += expectedHeaderSize(session.fields);
        std::vector<std::uint64_t>& records = layout.recordOffsets.emplace_back();
        for (const std::string& line : session.lines) {
            records.push_back(offset);
            offset += expectedRecordSize(line);
        }
    }
    layout.size = offset;
    return layout;
}

std::vector<std::string> linesOf(const LogSession& session) {
    std::vector<std::string> lines;
    for (const LogRecord& record : session.records) {
        lines.push_back(record.line);
    }
    return lines;
}

std::vector<std::uint64_t> recordOffsetsOf(const LogSession& session) {
    std::vector<std::uint64_t> offsets;
    for (const LogRecord& record : session.records) {
        offsets.push_back(record.offset);
    }
    return offsets;
}

Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void writeText(const std::filesystem::path& file, std::string_view text) {
    writeBytes(file, Bytes(text.begin(), text.end()));
}

void putLittleEndian(Bytes& bytes, std::uint64_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t getLittleEndian(const Bytes& bytes, std::uint64_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes.at(offset + i)} << (8 * i);
    }
    return value;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vev-log-reader-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vev::tools::testing
