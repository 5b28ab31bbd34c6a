/*
 * Checks an encrypted log writer from the outside: tests open it on a temporary file, append
 * lines, then read the raw bytes back and compare them with the expected layout. A session header
 * comes first and framed records follow it, so the offsets used here build on the header size that
 * the shared field set produces. The fixture gives each of its tests a separate directory, while
 * the last two tests need no file and call the associated-data and AES-GCM helpers directly.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/encrypted_log_writer.h"
#include "test_keys.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::rsaTestKeyPair;

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Takes 1 to 8 bytes, least significant first, by walking from the highest offset down: bytes 01
// 02 give 0x0201. The cast to unsigned char keeps bytes from 0x80 up from sign-extending into the
// value, and at() throws when a truncated file ends inside the field.
std::uint64_t littleEndian(const std::string& bytes, std::size_t offset, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
    }
    return value;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The texts as the launcher builds them: an 18-byte key id and a 62-byte release id.
EncryptedLogHeaderFields asBuiltFields() {
    // These lengths fix the constants below: the texts total 18 + 8 + 62 + 5 + 4 = 97 bytes, plus
    // five two-byte lengths. With 10 bytes in front and 8 + 4 + 384 behind, the header is 513
    // bytes, so changing a text moves the expected offsets.
    return {"eidnq-yqhp-ptzw-p8", "launcher", std::string(62, 'r'), "1.0.0", "beta"};
}

class EncryptedLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ =
            fs::temp_directory_path() /
            ("vev-elog-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The writer appends to an existing file, so leftovers of an aborted run would shift the
        // offsets the tests expect.
        fs::remove_all(directory_);
        // The logs folder is not created here; a successful open has to create it.
        path_ = directory_ / "logs" / "rar-izovezur.elog";
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        fs::remove_all(directory_, ignored);
    }
    fs::path directory_;
    fs::path path_;
};

TEST_F(EncryptedLogWriterTest, HeaderAndRecordLayout) {
    EncryptedLogWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path_, asBuiltFields(), rsaTestKeyPair().publicPem, &error)) << error;
    // The writer is still open here, so this also requires open to have handed the whole header to
    // the file before it returns.
    std::string file = readAll(path_);
    ASSERT_EQ(file.size(), 513u);
    EXPECT_EQ(file.substr(0, 8), "ZOZORAV1");
    EXPECT_EQ(littleEndian(file, 8, 2), 1u);
    std::size_t offset = 10;
    for (const std::string& text : {std::string("eidnq-yqhp-ptzw-p8"), std::string("launcher"),
                                    std::string(62, 'r'), std::string("1.0.0"), std::string("beta")}) {
        EXPECT_EQ(littleEndian(file, offset, 2), text.size());
        EXPECT_EQ(file.substr(offset + 2, text.size()), text);
        offset += 2 + text.size();
    }
    // The loop leaves offset at 10 + 107 = 117; the session id takes 8 bytes, the wrapped key's
    // length 4, and the 384-byte wrapped key starts at 129.
    EXPECT_EQ(littleEndian(file, offset, 8), writer.sessionId());
    EXPECT_EQ(littleEndian(file, offset + 8, 4), 384u);

    ASSERT_TRUE(writer.append(std::string(40, 'x'), &error)) << error;
    ASSERT_TRUE(writer.append("", &error)) << error;
    file = readAll(path_);
    ASSERT_EQ(file.size(), 513u + 84u + 44u); // an empty line still has its 44 bytes of framing and tag
    // A record is 28 bytes of framing, the ciphertext and a 16-byte tag. The magic is at 0, the
    // index at 4 and the text length at 24, so the first record spans 28 + 40 + 16 = 84 bytes and
    // the second begins at 513 + 84 = 597.
    EXPECT_EQ(file.substr(513, 4), "ELGR");
    EXPECT_EQ(littleEndian(file, 517, 8), 0u);
    EXPECT_EQ(littleEndian(file, 513 + 24, 4), 40u);
    EXPECT_NE(file.substr(513 + 28, 40), std::string(40, 'x')); // the line is not in the clear
    EXPECT_EQ(file.substr(597, 4), "ELGR");
    EXPECT_EQ(littleEndian(file, 601, 8), 1u);
    EXPECT_EQ(littleEndian(file, 597 + 24, 4), 0u);
}

TEST_F(EncryptedLogWriterTest, EachOpenAppendsASessionWithItsOwnKeyAndIndexes) {
    {
        EncryptedLogWriter first;
        ASSERT_TRUE(first.open(path_, asBuiltFields(), rsaTestKeyPair().publicPem));
        ASSERT_TRUE(first.append("one"));
    }
    const std::string before = readAll(path_);
    EncryptedLogWriter second;
    ASSERT_TRUE(second.open(path_, asBuiltFields(), rsaTestKeyPair().publicPem));
    ASSERT_TRUE(second.append("two"));
    const std::string after = readAll(path_);
    ASSERT_EQ(after.substr(0, before.size()), before);
    // The first session is 513 + 44 + 3 = 560 bytes long, so the second header starts there.
    const std::size_t secondHeader = before.size();
    EXPECT_EQ(after.substr(secondHeader, 8), "ZOZORAV1");
    // A fresh file key: the wrapped keys differ.
    EXPECT_NE(after.substr(secondHeader + 513 - 384, 384), before.substr(513 - 384, 384));
    // Indexes restart at 0 in each session, so an index identifies a record only together with its
    // session.
    EXPECT_EQ(littleEndian(after, secondHeader + 513 + 4, 8), 0u);
}

// An old and a new launcher writing the one log at the same time (a hand-over): every header and
// record must land whole, one after the other, whatever the interleaving. A walk over the file's
// layout finds each of them intact and each record index of both sessions exactly once.
TEST_F(EncryptedLogWriterTest, TwoWritersAppendingAtOnceNeverOverwriteEachOther) {
    constexpr int recordsPerWriter = 400;
    std::vector<std::thread> writers;
    // The threads only count failures; the assertion runs on the main thread after both are
    // joined.
    std::atomic<int> failures = 0;
    for (int w = 0; w < 2; ++w) {
        // w is captured by value because the loop changes it while the thread may still be reading
        // it.
        writers.emplace_back([&, w] {
            EncryptedLogWriter writer;
            if (!writer.open(path_, asBuiltFields(), rsaTestKeyPair().publicPem)) {
                ++failures;
                return;
            }
            for (int i = 0; i < recordsPerWriter; ++i) {
                // Lengths from a few bytes to well past any stream buffer.
                if (!writer.append(std::string(static_cast<std::size_t>((i * 7919 + w * 131) % 20000),
                                               static_cast<char>('a' + w)))) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    ASSERT_EQ(failures, 0);

    const std::string file = readAll(path_);
    std::size_t offset = 0;
    int headers = 0;
    std::map<std::uint64_t, int> indexes;
    while (offset < file.size()) {
        if (file.compare(offset, 8, "ZOZORAV1") == 0) {
            // Skips the magic and the two-byte version; the five length-prefixed texts then bring
            // at to 117, and the session id to 125. The next header or record starts at 125 + 4 +
            // 384 = 513.
            std::size_t at = offset + 10;
            for (int text = 0; text < 5; ++text) {
                at += 2 + littleEndian(file, at, 2);
            }
            at += 8;
            offset = at + 4 + littleEndian(file, at, 4);
            ++headers;
        } else if (file.compare(offset, 4, "ELGR") == 0) {
            ++indexes[littleEndian(file, offset + 4, 8)];
            offset += 28 + littleEndian(file, offset + 24, 4) + 16;
        } else {
            // Ends the test at once, since offset would not advance and the loop would never
            // finish.
            FAIL() << "neither a header nor a record at offset " << offset << " of " << file.size();
        }
    }
    // A last record whose payload was cut short would push offset past the end of the file.
    EXPECT_EQ(offset, file.size());
    EXPECT_EQ(headers, 2);
    ASSERT_EQ(indexes.size(), static_cast<std::size_t>(recordsPerWriter));
    for (const auto& [index, count] : indexes) {
        // Both sessions number their records from 0, so each index must turn up twice, once per
        // writer.
        EXPECT_EQ(count, 2) << "record index " << index;
    }
}

TEST_F(EncryptedLogWriterTest, OpenFailuresNameTheirCause) {
    struct Case {
        EncryptedLogHeaderFields fields;
        std::string pem;
        std::string message;
    };
    EncryptedLogHeaderFields noKeyId = asBuiltFields();
    noKeyId.keyId.clear();
    EncryptedLogHeaderFields noProcess = asBuiltFields();
    noProcess.processType.clear();
    EncryptedLogHeaderFields hugeText = asBuiltFields();
    // One more than 65535, the largest length the header's two-byte length field can hold.
    hugeText.releaseId.assign(65536, 'r');
    const Case cases[] = {
        {noKeyId, rsaTestKeyPair().publicPem, "encrypted log key id is empty"},
        {noProcess, rsaTestKeyPair().publicPem, "encrypted log process type is empty"},
        {asBuiltFields(), "", "encrypted log public key PEM is empty"},
        {asBuiltFields(), "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n",
         "unable to parse encrypted log public key PEM"},
        {asBuiltFields(), testing::ed25519PublicPem(), "encrypted log public key must be RSA"},
        {hugeText, rsaTestKeyPair().publicPem, "encrypted log header string is too large"},
    };
    for (const Case& c : cases) {
        EncryptedLogWriter writer;
        std::string error;
        EXPECT_FALSE(writer.open(path_, c.fields, c.pem, &error));
        EXPECT_EQ(error, c.message);
        // The cases share one path, so this shows that the fields and the key are checked before a
        // file is created.
        EXPECT_FALSE(fs::exists(path_)) << c.message;
        // A failed open must leave the writer closed, and append must replace the earlier error
        // text with its own.
        EXPECT_FALSE(writer.append("line", &error));
        EXPECT_EQ(error, "encrypted log writer is not open");
    }
}

TEST_F(EncryptedLogWriterTest, UnopenableFileAndUnopenedWriter) {
    fs::create_directories(path_); // a directory where the file belongs
    EncryptedLogWriter writer;
    std::string error;
    EXPECT_FALSE(writer.append("early", &error));
    EXPECT_EQ(error, "encrypted log writer is not open");
    // Fields and key are valid here, so the failure comes from the file step alone.
    EXPECT_FALSE(writer.open(path_, asBuiltFields(), rsaTestKeyPair().publicPem, &error));
    EXPECT_EQ(error, "unable to open encrypted log file");
    EXPECT_FALSE(writer.append("late", &error));
    EXPECT_EQ(error, "encrypted log writer is not open");
}

TEST(EncryptedLogCryptoTest, RecordAssociatedDataBindsSessionAndIndex) {
    EXPECT_EQ(encrypted_log::recordAssociatedData({"k", "launcher", "r-1", "1.0.0", "beta"}, 1766196000u, 12),
              "ZOZORAV1\nk\nlauncher\nr-1\n1.0.0\nbeta\n1766196000\n12");
    // Empty texts keep their line breaks, so later parts never shift into an earlier position. The
    // largest 64-bit index must print unsigned, not as -1.
    EXPECT_EQ(encrypted_log::recordAssociatedData({"k", "p", "", "", ""}, 0, 18446744073709551615ull),
              "ZOZORAV1\nk\np\n\n\n\n0\n18446744073709551615");
}

// Known answers of AES-256-GCM (the published test cases 13 and 14 of the GCM submission).
TEST(EncryptedLogCryptoTest, Aes256GcmKnownAnswersAndArgumentChecks) {
    const std::vector<unsigned char> zeroKey(32, 0);
    const std::vector<unsigned char> zeroNonce(12, 0);
    const auto empty = encrypted_log::aes256GcmEncrypt(zeroKey, zeroNonce, "", "");
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(hex(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");
    const auto block = encrypted_log::aes256GcmEncrypt(zeroKey, zeroNonce, std::string(16, '\0'), "");
    EXPECT_EQ(hex(block.ciphertext), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(hex(block.tag), "d0d1c8a799996bf0265b98b5d48ab919");
    // Associated data enters only the tag, so with the same key, nonce and text the ciphertext
    // stays equal while the tag changes.
    const auto withAad = encrypted_log::aes256GcmEncrypt(zeroKey, zeroNonce, std::string(16, '\0'), "bound");
    EXPECT_EQ(withAad.ciphertext, block.ciphertext);
    EXPECT_NE(withAad.tag, block.tag);

    try {
        // Sixteen bytes would be a valid AES-128 key, so the refusal has to come from an explicit
        // length check.
        encrypted_log::aes256GcmEncrypt(std::vector<unsigned char>(16, 0), zeroNonce, "x", "");
        ADD_FAILURE() << "short key accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AES-256-GCM requires 32-byte key, got 16");
    }
    try {
        // GCM itself permits other nonce lengths; this helper accepts just 12 bytes.
        encrypted_log::aes256GcmEncrypt(zeroKey, std::vector<unsigned char>(16, 0), "x", "");
        ADD_FAILURE() << "long nonce accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AES-256-GCM requires 12-byte nonce, got 16");
    }
}

} // namespace
} // namespace vev::launcher
