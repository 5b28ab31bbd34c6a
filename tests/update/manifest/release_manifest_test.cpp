#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base64url_encoding.h"
#include "build_config.h"
#include "bytes_of.h"
#include "log/logger.h"
#include "scratch_directory.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;
using testing::base64UrlEncode;
using testing::bytesOf;
using testing::ScratchDirectory;

// A signing key as the server holds one; the launcher side only ever sees publicKeyText().
class Ed25519TestKey {
public:
    Ed25519TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!key_) {
            throw std::runtime_error("Ed25519 test key generation failed");
        }
    }
    // The key of a fixed 32-byte seed (RFC 8032's private key), for vectors a vendor can repeat.
    explicit Ed25519TestKey(const Bytes& seed)
        : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
               EVP_PKEY_free) {
        if (!key_) {
            throw std::runtime_error("Ed25519 test key import failed");
        }
    }

    Bytes publicKey() const {
        Bytes raw(32);
        std::size_t size = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size) != 1 || size != 32) {
            throw std::runtime_error("Ed25519 test key export failed");
        }
        return raw;
    }
    std::string publicKeyText() const { return base64UrlEncode(publicKey()); }

    Bytes sign(std::string_view message) const {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              EVP_MD_CTX_free);
        Bytes signature(64);
        std::size_t size = signature.size();
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
            size != 64) {
            throw std::runtime_error("Ed25519 test signing failed");
        }
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const Ed25519TestKey& signerKey() {
    static const Ed25519TestKey key;
    return key;
}
const Ed25519TestKey& otherKey() {
    static const Ed25519TestKey key;
    return key;
}

std::string swapAsciiCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A complete schema-3 document as the server publishes it, before it is signed.
Json schema3Document() {
    return Json{{"schemaVersion", 3},
                {"channel", "beta"},
                {"releaseId", "client-2026-01-02"},
                {"version", "1.4.0"},
                {"publishedAt", "2026-01-02T03:04:05Z"},
                {"zipUrl", "https://updates.example/beta/client-1.4.0.zip"},
                {"zipSha256Hex", std::string(64, 'a')},
                {"zipSizeBytes", 123456789},
                {"entryExecutable", "bin/client.exe"},
                {"entryExecutableSha256Hex", std::string(64, 'b')},
                {"launcherBootstrapUrl", "https://updates.example/beta/launcher-bootstrap.zip"},
                {"launcherBootstrapSha256Hex", std::string(64, 'c')},
                {"launcherBootstrapSizeBytes", 4567},
                {"launcherExecutableSha256Hex", std::string(64, 'd')},
                {"source", {{"type", "git"}, {"commit", "0123456789abcdef"}, {"treeState", "clean"}}}};
}

void signDocument(Json& document, const Ed25519TestKey& key) {
    document.erase("signature");
    const ReleaseManifest manifest = parseReleaseManifest(document.dump());
    document["signature"] = base64UrlEncode(key.sign(manifestSigningPayload(manifest)));
}

ReleaseManifest signedSchema3Manifest() {
    Json document = schema3Document();
    signDocument(document, signerKey());
    return parseReleaseManifest(document.dump());
}

auto allFields(const ReleaseManifest& m) {
    return std::tie(m.schemaVersion, m.channel, m.releaseId, m.version, m.publishedAt, m.zipUrl,
                    m.zipSha256Hex, m.zipSizeBytes, m.entryExecutable, m.entryExecutableSha256Hex,
                    m.launcherBootstrapUrl, m.launcherBootstrapSha256Hex, m.launcherBootstrapSizeBytes,
                    m.launcherExecutableSha256Hex, m.source.type, m.source.commit, m.source.treeState,
                    m.signature);
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

using DocumentEdit = std::function<void(Json&)>;

DocumentEdit setMember(std::string key, Json value) {
    return [key, value](Json& document) { document[key] = value; };
}
DocumentEdit eraseMembers(std::vector<std::string> keys) {
    return [keys](Json& document) {
        for (const std::string& key : keys) {
            document.erase(key);
        }
    };
}
DocumentEdit both(DocumentEdit first, DocumentEdit second) {
    return [first, second](Json& document) {
        first(document);
        second(document);
    };
}
DocumentEdit setSourceMember(std::string key, Json value) {
    return [key, value](Json& document) { document["source"][key] = value; };
}
const DocumentEdit asSchema2 =
    both(setMember("schemaVersion", 2), eraseMembers({"entryExecutableSha256Hex"}));
const DocumentEdit schema1Keys =
    eraseMembers({"entryExecutableSha256Hex", "launcherBootstrapUrl", "launcherBootstrapSha256Hex",
                  "launcherBootstrapSizeBytes", "launcherExecutableSha256Hex"});
const DocumentEdit asSchema1 = both(setMember("schemaVersion", 1), schema1Keys);

// What a received signature is turned into, given the signature the server made.
using SignatureEdit = std::function<std::string(const std::string&)>;

const std::string doubled = "launcher manifest error: launcher manifest error: ";
const std::string once = "launcher manifest error: ";
// A signature trial that failed for every key, before the reason of the last key.
const std::string untrusted = "manifest signature verification failed: ";

struct AcceptanceCase {
    std::string name;
    DocumentEdit written;    // the document as the server writes and signs it
    DocumentEdit afterwards; // changes on the way, after signing
    std::vector<std::string> trustedKeys;
    std::string expectedError; // empty: accepted
    int verifiedKeyNumber = 1;
};

TEST(ReleaseManifestAcceptanceTest, EdgeCasesEndInTheirExactResult) {
    ScratchDirectory scratch("release-manifest-acceptance");
    Logger log(scratch.path() / "logs" / "rar-izovezur.elog");

    const std::string signer = signerKey().publicKeyText();
    const std::string other = otherKey().publicKeyText();
    const std::vector<std::string> signerOnly{signer};
    auto withSignature = [](SignatureEdit edit) {
        return [edit](Json& document) {
            document["signature"] = edit(document["signature"].get<std::string>());
        };
    };
    const std::string plusSign =
        "invalid base64url in 'signature': parse error: character [43 '+'] out of bounds";

    const std::vector<AcceptanceCase> cases = {
        {"schema 3 as published", nullptr, nullptr, signerOnly, ""},
        {"schema 2 without entryExecutableSha256Hex", asSchema2, nullptr, signerOnly, ""},
        {"schema 1 without any launcher bootstrap key", asSchema1, nullptr, signerOnly, ""},
        {"schemaVersion true reads as 1", both(asSchema1, setMember("schemaVersion", true)), nullptr,
         signerOnly, ""},
        {"schemaVersion 3.0 is the whole number 3", setMember("schemaVersion", 3.0), nullptr, signerOnly, ""},
        {"schema 3 without entryExecutableSha256Hex", eraseMembers({"entryExecutableSha256Hex"}), nullptr,
         signerOnly, once + "[json.exception.out_of_range.403] key 'entryExecutableSha256Hex' not found"},
        {"schema 3 with an empty entryExecutableSha256Hex", setMember("entryExecutableSha256Hex", ""),
         nullptr, signerOnly, doubled + "entryExecutableSha256Hex is required"},
        {"schema 2 without launcherExecutableSha256Hex",
         both(asSchema2, eraseMembers({"launcherExecutableSha256Hex"})), nullptr, signerOnly,
         once + "[json.exception.out_of_range.403] key 'launcherExecutableSha256Hex' not found"},
        {"schema 4 with every schema-3 key", setMember("schemaVersion", 4), nullptr, signerOnly,
         doubled + "unsupported schemaVersion"},
        {"schema 0 with only the schema-1 keys", both(schema1Keys, setMember("schemaVersion", 0)), nullptr,
         signerOnly, doubled + "unsupported schemaVersion"},
        {"schemaVersion that would wrap to 3", setMember("schemaVersion", std::uint64_t{4294967299}), nullptr,
         signerOnly, once + "schemaVersion must be a whole number from -2147483648 to 2147483647"},
        {"fractional schemaVersion", setMember("schemaVersion", 2.5), nullptr, signerOnly,
         once + "schemaVersion must be a whole number from -2147483648 to 2147483647"},
        {"schemaVersion as text", setMember("schemaVersion", "3"), nullptr, signerOnly,
         once + "[json.exception.type_error.302] type must be number, but is string"},
        {"missing releaseId", eraseMembers({"releaseId"}), nullptr, signerOnly,
         once + "[json.exception.out_of_range.403] key 'releaseId' not found"},
        {"empty zipUrl", setMember("zipUrl", ""), nullptr, signerOnly, doubled + "zipUrl is required"},
        {"channel null", setMember("channel", nullptr), nullptr, signerOnly,
         once + "[json.exception.type_error.302] type must be string, but is null"},
        {"zipSizeBytes zero", setMember("zipSizeBytes", 0), nullptr, signerOnly,
         doubled + "zipSizeBytes must be greater than zero"},
        {"negative zipSizeBytes", setMember("zipSizeBytes", -1), nullptr, signerOnly,
         once + "zipSizeBytes must be a whole number from 0 to 18446744073709551615"},
        {"zipSizeBytes beyond 64 bits", setMember("zipSizeBytes", 1e300), nullptr, signerOnly,
         once + "zipSizeBytes must be a whole number from 0 to 18446744073709551615"},
        {"zipSizeBytes as boolean", setMember("zipSizeBytes", true), nullptr, signerOnly,
         once + "[json.exception.type_error.302] type must be number, but is boolean"},
        {"launcherBootstrapSizeBytes as text", setMember("launcherBootstrapSizeBytes", "4567"), nullptr,
         signerOnly, once + "[json.exception.type_error.302] type must be number, but is string"},
        {"source null", setMember("source", nullptr), nullptr, signerOnly, ""},
        {"source missing", eraseMembers({"source"}), nullptr, signerOnly, ""},
        {"source with only empty members",
         setMember("source", {{"type", ""}, {"commit", ""}, {"treeState", ""}}), nullptr, signerOnly, ""},
        {"source with an empty commit", setSourceMember("commit", ""), nullptr, signerOnly,
         doubled + "source.commit is required when source is present"},
        {"source without treeState", [](Json& document) { document["source"].erase("treeState"); }, nullptr,
         signerOnly, once + "[json.exception.out_of_range.403] key 'treeState' not found"},
        {"source that is not an object", setMember("source", "git"), nullptr, signerOnly,
         once + "[json.exception.type_error.304] cannot use at() with string"},
        {"unknown members are ignored", setMember("mirrorUrls", {"a", "b"}), nullptr, signerOnly, ""},
        {"signature null", nullptr, setMember("signature", nullptr), signerOnly,
         untrusted + once + "signature is required"},
        {"signature absent", nullptr, eraseMembers({"signature"}), signerOnly,
         untrusted + once + "signature is required"},
        {"signature empty", nullptr, setMember("signature", ""), signerOnly,
         untrusted + once + "signature is required"},
        {"signature as a number", nullptr, setMember("signature", 7), signerOnly,
         once + "[json.exception.type_error.302] type must be string, but is number"},
        {"signature padded with ==", nullptr, withSignature([](const std::string& s) { return s + "=="; }),
         signerOnly, ""},
        {"signature of 63 bytes", nullptr, withSignature([](const std::string& s) {
             Bytes bytes = decodeBase64UrlField("signature", s);
             bytes.pop_back();
             return base64UrlEncode(bytes);
         }),
         signerOnly, untrusted + "signature verification failed"},
        {"plus sign in the signature", nullptr,
         withSignature([](std::string s) { return s.replace(10, 1, "+"); }), signerOnly,
         untrusted + once + plusSign},
        {"one signature symbol changed", nullptr,
         withSignature([](std::string s) { return s.replace(0, 1, s[0] == 'A' ? "B" : "A"); }), signerOnly,
         untrusted + "signature verification failed"},
        {"a payload member changed after signing", nullptr,
         setMember("zipUrl", "https://elsewhere.example/x.zip"), signerOnly,
         untrusted + "signature verification failed"},
        {"only the source changed after signing", nullptr, setSourceMember("commit", "fedcba9876543210"),
         signerOnly, ""},
        {"the second of two keys verifies", nullptr, nullptr, {other, signer}, "", 2},
        {"secondary list repeats the primary key in another letter case", nullptr, nullptr,
         trustedManifestKeys(other, swapAsciiCase(other) + "," + signer), "", 2},
        {"a broken key does not end the trial", nullptr, nullptr, {"not+a+key", signer}, "", 2},
        {"signed by a key that is not trusted",
         nullptr,
         nullptr,
         {other},
         untrusted + "signature verification failed"},
        {"the last key's error is reported",
         nullptr,
         nullptr,
         {other, "AAAA"},
         untrusted + once + "publicKey must decode to 32 bytes"},
        {"the last key's error is reported, not an earlier one",
         nullptr,
         nullptr,
         {"AAAA", other},
         untrusted + "signature verification failed"},
        {"key with a character outside the alphabet",
         nullptr,
         nullptr,
         {"ab/c"},
         untrusted + once +
             "invalid base64url in 'publicKey': parse error: character [47 '/'] out of bounds"},
        {"no trusted key at all", nullptr, nullptr, {}, "manifest signature verification failed"},
        {"validly signed for another channel", setMember("channel", "stable"), nullptr, signerOnly,
         "manifest channel 'stable' does not match launcher channel 'beta'"},
        {"channel compared byte for byte", setMember("channel", "Beta"), nullptr, signerOnly,
         "manifest channel 'Beta' does not match launcher channel 'beta'"},
        {"channel checked before the signature", setMember("channel", "stable"), eraseMembers({"signature"}),
         signerOnly, "manifest channel 'stable' does not match launcher channel 'beta'"},
    };

    {
        Json plain = schema3Document();
        signDocument(plain, signerKey());
        ASSERT_EQ(plain["signature"].get<std::string>().size(), 86u) << "the unpadded form is the usual one";
    }
    const std::regex verifiedLine(R"(\n?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[INFO\] (.*))");

    for (const AcceptanceCase& row : cases) {
        SCOPED_TRACE(row.name);
        Json document = schema3Document();
        if (row.written) {
            row.written(document);
        }
        // Documents the parser refuses cannot be signed; they never get as far as the signature.
        if (errorOf([&] { parseReleaseManifest(document.dump()); }).empty()) {
            signDocument(document, signerKey());
        }
        if (row.afterwards) {
            row.afterwards(document);
        }
        const std::string body = document.dump(2);
        const std::string excerptBefore = log.sessionExcerpt();
        ReleaseManifest accepted;
        const std::string error =
            errorOf([&] { accepted = acceptReleaseManifest(body, log, row.trustedKeys, "beta"); });
        const std::string logged = log.sessionExcerpt().substr(excerptBefore.size());
        EXPECT_EQ(error, row.expectedError);
        if (row.expectedError.empty() && error.empty()) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(logged, match, verifiedLine)) << logged;
            EXPECT_EQ(match[1].str(), "manifest signature verified with trusted key #" +
                                          std::to_string(row.verifiedKeyNumber));
            EXPECT_EQ(accepted.signature, document["signature"].get<std::string>());
            EXPECT_EQ(accepted.zipUrl, document["zipUrl"].get<std::string>());
        } else {
            EXPECT_EQ(logged, "") << "nothing is logged for a refused manifest";
        }
    }
}

TEST(ReleaseManifestAcceptanceTest, BuiltInConfigurationSuppliesChannelAndKeys) {
    ScratchDirectory scratch("release-manifest-built-in");
    Logger log(scratch.path() / "logs" / "rar-izovezur.elog");

    const std::vector<std::string> keys = trustedManifestKeys();
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
        EXPECT_EQ(decodeBase64UrlField("publicKey", key).size(), 32u) << key;
    }

    Json stable = schema3Document();
    stable["channel"] = "stable";
    signDocument(stable, signerKey());
    EXPECT_EQ(errorOf([&] { acceptReleaseManifest(stable.dump(), log); }),
              "manifest channel 'stable' does not match launcher channel '" +
                  std::string(BuildConfig::channel) + "'");

    // A test key is none of the built-in ones, so every trial fails and the last one is reported.
    Json ours = schema3Document();
    ours["channel"] = std::string(BuildConfig::channel);
    signDocument(ours, signerKey());
    EXPECT_EQ(errorOf([&] { acceptReleaseManifest(ours.dump(), log); }),
              "manifest signature verification failed: signature verification failed");
}

struct ValidationCase {
    std::string name;
    std::function<void(ReleaseManifest&)> change;
    std::string expectedError; // empty: valid
};

TEST(ReleaseManifestValidationTest, FirstFailingRuleNamesItself) {
    const std::vector<ValidationCase> cases = {
        {"schema 0", [](ReleaseManifest& m) { m.schemaVersion = 0; }, "unsupported schemaVersion"},
        {"schema 4", [](ReleaseManifest& m) { m.schemaVersion = 4; }, "unsupported schemaVersion"},
        {"negative schema", [](ReleaseManifest& m) { m.schemaVersion = -3; }, "unsupported schemaVersion"},
        {"channel", [](ReleaseManifest& m) { m.channel.clear(); }, "channel is required"},
        {"releaseId", [](ReleaseManifest& m) { m.releaseId.clear(); }, "releaseId is required"},
        {"version", [](ReleaseManifest& m) { m.version.clear(); }, "version is required"},
        {"publishedAt", [](ReleaseManifest& m) { m.publishedAt.clear(); }, "publishedAt is required"},
        {"zipUrl", [](ReleaseManifest& m) { m.zipUrl.clear(); }, "zipUrl is required"},
        {"zipSha256Hex", [](ReleaseManifest& m) { m.zipSha256Hex.clear(); }, "zipSha256Hex is required"},
        {"zipSizeBytes", [](ReleaseManifest& m) { m.zipSizeBytes = 0; },
         "zipSizeBytes must be greater than zero"},
        {"entryExecutable", [](ReleaseManifest& m) { m.entryExecutable.clear(); },
         "entryExecutable is required"},
        {"entryExecutableSha256Hex", [](ReleaseManifest& m) { m.entryExecutableSha256Hex.clear(); },
         "entryExecutableSha256Hex is required"},
        {"launcherBootstrapUrl", [](ReleaseManifest& m) { m.launcherBootstrapUrl.clear(); },
         "launcherBootstrapUrl is required"},
        {"launcherBootstrapSha256Hex", [](ReleaseManifest& m) { m.launcherBootstrapSha256Hex.clear(); },
         "launcherBootstrapSha256Hex is required"},
        {"launcherBootstrapSizeBytes", [](ReleaseManifest& m) { m.launcherBootstrapSizeBytes = 0; },
         "launcherBootstrapSizeBytes must be greater than zero"},
        {"launcherExecutableSha256Hex", [](ReleaseManifest& m) { m.launcherExecutableSha256Hex.clear(); },
         "launcherExecutableSha256Hex is required"},
        {"rules run in order",
         [](ReleaseManifest& m) {
             m.zipUrl.clear();
             m.channel.clear();
         },
         "channel is required"},
        {"schema 2 needs no entry executable hash",
         [](ReleaseManifest& m) {
             m.schemaVersion = 2;
             m.entryExecutableSha256Hex.clear();
         },
         ""},
        {"schema 2 still needs the bootstrap package",
         [](ReleaseManifest& m) {
             m.schemaVersion = 2;
             m.launcherBootstrapSha256Hex.clear();
         },
         "launcherBootstrapSha256Hex is required"},
        {"schema 1 needs neither",
         [](ReleaseManifest& m) {
             m.schemaVersion = 1;
             m.entryExecutableSha256Hex.clear();
             m.launcherBootstrapUrl.clear();
             m.launcherBootstrapSha256Hex.clear();
             m.launcherBootstrapSizeBytes = 0;
             m.launcherExecutableSha256Hex.clear();
         },
         ""},
        {"no source at all", [](ReleaseManifest& m) { m.source = {}; }, ""},
        {"source without type", [](ReleaseManifest& m) { m.source.type.clear(); },
         "source.type is required when source is present"},
        {"source without commit", [](ReleaseManifest& m) { m.source.commit.clear(); },
         "source.commit is required when source is present"},
        {"source without treeState", [](ReleaseManifest& m) { m.source.treeState.clear(); },
         "source.treeState is required when source is present"},
        {"source with only a commit",
         [](ReleaseManifest& m) {
             m.source = {"", "abc", ""};
         },
         "source.type is required when source is present"},
        {"the signature is not validation's business", [](ReleaseManifest& m) { m.signature.clear(); }, ""},
    };
    const ReleaseManifest valid = signedSchema3Manifest();
    for (const ValidationCase& row : cases) {
        SCOPED_TRACE(row.name);
        ReleaseManifest manifest = valid;
        row.change(manifest);
        const std::string error = errorOf([&] { validateReleaseManifest(manifest); });
        EXPECT_EQ(error, row.expectedError.empty() ? "" : once + row.expectedError);
    }
}

TEST(ReleaseManifestParseTest, OnlyStrictJsonIsRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
             "value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"{} x",
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing "
         "value - invalid literal; last read: '{} x'; expected end of input"},
        {"{} // comment",
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - invalid literal; last read: '{} /'; expected end of input"},
        {"[3]", "[json.exception.type_error.304] cannot use at() with array"},
    };
    for (const auto& [text, libraryError] : cases) {
        SCOPED_TRACE(text);
        // A named reference: lambdas may capture structured bindings only since C++20, which
        // clang-tidy's parser (make lint) does not read yet.
        const auto& input = text;
        EXPECT_EQ(errorOf([&] { parseReleaseManifest(input); }), once + libraryError);
    }
}

// Written by hand: members out of order, escapes the payload does not use, an unknown member and a
// source, so only the parsed values can lead to the expected bytes.
const char* const schema3Text = R"json({
  "signature": "c2lnbmF0dXJl",
  "zipSizeBytes": 1048576,
  "source": {"type": "git", "commit": "0123abc", "treeState": "dirty"},
  "schemaVersion": 3,
  "channel": "beta",
  "releaseId": "\u00dcbung \"final\" \ud83c\udfae",
  "version": "v\u0001\b\f\n\r\t\u001f\u007f",
  "publishedAt": "2026-01-02T03:04:05Z",
  "zipUrl": "https:\/\/updates.example\/beta\/client.zip",
  "zipSha256Hex": "aa11",
  "entryExecutable": "bin\\game.exe",
  "entryExecutableSha256Hex": "bb22",
  "mirror": [1, 2],
  "launcherBootstrapUrl": "https://updates.example/beta/launcher-bootstrap.zip",
  "launcherBootstrapSha256Hex": "cc33",
  "launcherBootstrapSizeBytes": 2048,
  "launcherExecutableSha256Hex": "dd44"
})json";

const char* const schema3Payload =
    "{\"schemaVersion\":3,\"channel\":\"beta\",\"releaseId\":\"\xC3\x9C"
    "bung \\\"final\\\" \xF0\x9F\x8E\xAE\",\"version\":\"v\\u0001\\b\\f\\n\\r\\t\\u001f\x7F\","
    "\"publishedAt\":\"2026-01-02T03:04:05Z\",\"zipUrl\":\"https://updates.example/beta/client.zip\","
    "\"zipSha256Hex\":\"aa11\",\"zipSizeBytes\":1048576,\"entryExecutable\":\"bin\\\\game.exe\","
    "\"entryExecutableSha256Hex\":\"bb22\","
    "\"launcherBootstrapUrl\":\"https://updates.example/beta/launcher-bootstrap.zip\","
    "\"launcherBootstrapSha256Hex\":\"cc33\",\"launcherBootstrapSizeBytes\":2048,"
    "\"launcherExecutableSha256Hex\":\"dd44\"}";

// A schema-2 document may carry entryExecutableSha256Hex; it is neither read nor signed.
const char* const schema2Text =
    R"json({"schemaVersion":2,"channel":"beta","releaseId":"r2","version":"2.0","publishedAt":"p",)json"
    R"json("zipUrl":"u","zipSha256Hex":"h","zipSizeBytes":18446744073709551615,"entryExecutable":"e\/x",)json"
    R"json("entryExecutableSha256Hex":"ignored","launcherBootstrapUrl":"b","launcherBootstrapSha256Hex":"bh",)json"
    R"json("launcherBootstrapSizeBytes":1,"launcherExecutableSha256Hex":"lh","source":null,"signature":null})json";

const char* const schema2Payload =
    R"json({"schemaVersion":2,"channel":"beta","releaseId":"r2","version":"2.0","publishedAt":"p",)json"
    R"json("zipUrl":"u","zipSha256Hex":"h","zipSizeBytes":18446744073709551615,"entryExecutable":"e/x",)json"
    R"json("launcherBootstrapUrl":"b","launcherBootstrapSha256Hex":"bh","launcherBootstrapSizeBytes":1,)json"
    R"json("launcherExecutableSha256Hex":"lh"})json";

// Nine members ending with entryExecutable; the later schemas' keys are not read.
const char* const schema1Text =
    R"json({"entryExecutable":"e","schemaVersion":1,"channel":"beta","releaseId":"r1","version":"1",)json"
    R"json("publishedAt":"p","zipUrl":"u","zipSha256Hex":"h","zipSizeBytes":7,"launcherBootstrapUrl":"b"})json";

const char* const schema1Payload =
    R"json({"schemaVersion":1,"channel":"beta","releaseId":"r1","version":"1","publishedAt":"p","zipUrl":"u",)json"
    R"json("zipSha256Hex":"h","zipSizeBytes":7,"entryExecutable":"e"})json";

TEST(ReleaseManifestPayloadTest, IsTheCompactDumpOfTheParsedValuesInFixedOrder) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {schema3Text, schema3Payload}, {schema2Text, schema2Payload}, {schema1Text, schema1Payload}};
    for (const auto& [text, payload] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(manifestSigningPayload(parseReleaseManifest(text)), payload);
    }

    const ReleaseManifest schema2 = parseReleaseManifest(schema2Text);
    EXPECT_EQ(schema2.entryExecutableSha256Hex, "");
    EXPECT_FALSE(schema2.hasSource());
    EXPECT_EQ(schema2.signature, "");
    const ReleaseManifest schema1 = parseReleaseManifest(schema1Text);
    EXPECT_EQ(schema1.launcherBootstrapUrl, "");

    ReleaseManifest invalid = parseReleaseManifest(schema3Text);
    invalid.zipUrl.clear();
    EXPECT_EQ(errorOf([&] { manifestSigningPayload(invalid); }), once + "zipUrl is required");
}

TEST(ReleaseManifestSignatureTest, CoversEveryPayloadMemberAndNotTheSource) {
    using Change = std::function<void(ReleaseManifest&)>;
    const std::vector<std::pair<std::string, Change>> payloadChanges = {
        {"schemaVersion", [](ReleaseManifest& m) { m.schemaVersion = 2; }},
        {"channel", [](ReleaseManifest& m) { m.channel += "x"; }},
        {"releaseId", [](ReleaseManifest& m) { m.releaseId += "x"; }},
        {"version", [](ReleaseManifest& m) { m.version += "x"; }},
        {"publishedAt", [](ReleaseManifest& m) { m.publishedAt += "x"; }},
        {"zipUrl", [](ReleaseManifest& m) { m.zipUrl += "x"; }},
        {"zipSha256Hex", [](ReleaseManifest& m) { m.zipSha256Hex += "x"; }},
        {"zipSizeBytes", [](ReleaseManifest& m) { m.zipSizeBytes += 1; }},
        {"entryExecutable", [](ReleaseManifest& m) { m.entryExecutable += "x"; }},
        {"entryExecutableSha256Hex", [](ReleaseManifest& m) { m.entryExecutableSha256Hex += "x"; }},
        {"launcherBootstrapUrl", [](ReleaseManifest& m) { m.launcherBootstrapUrl += "x"; }},
        {"launcherBootstrapSha256Hex", [](ReleaseManifest& m) { m.launcherBootstrapSha256Hex += "x"; }},
        {"launcherBootstrapSizeBytes", [](ReleaseManifest& m) { m.launcherBootstrapSizeBytes += 1; }},
        {"launcherExecutableSha256Hex", [](ReleaseManifest& m) { m.launcherExecutableSha256Hex += "x"; }},
    };
    const std::vector<std::pair<std::string, Change>> sourceChanges = {
        {"source.type", [](ReleaseManifest& m) { m.source.type = "svn"; }},
        {"source.commit", [](ReleaseManifest& m) { m.source.commit = "ffff"; }},
        {"source.treeState", [](ReleaseManifest& m) { m.source.treeState = "dirty"; }},
        {"source removed", [](ReleaseManifest& m) { m.source = {}; }},
    };
    const ReleaseManifest original = signedSchema3Manifest();
    const std::string key = signerKey().publicKeyText();
    std::string error;
    ASSERT_TRUE(verifyManifestSignature(original, key, &error)) << error;

    for (const auto& [name, change] : payloadChanges) {
        SCOPED_TRACE(name);
        ReleaseManifest changed = original;
        change(changed);
        error.clear();
        EXPECT_FALSE(verifyManifestSignature(changed, key, &error));
        EXPECT_EQ(error, "signature verification failed");
    }
    for (const auto& [name, change] : sourceChanges) {
        SCOPED_TRACE(name);
        ReleaseManifest changed = original;
        change(changed);
        error.clear();
        EXPECT_TRUE(verifyManifestSignature(changed, key, &error)) << error;
    }
}

TEST(ReleaseManifestSignatureTest, FailuresAreResultsNotExceptions) {
    const ReleaseManifest original = signedSchema3Manifest();
    ReleaseManifest invalid = original;
    invalid.zipUrl.clear();
    std::string error;
    EXPECT_FALSE(verifyManifestSignature(invalid, signerKey().publicKeyText(), &error));
    EXPECT_EQ(error, once + "zipUrl is required") << "validation here carries the prefix once";

    // Without a place for the reason the answer is still just false.
    EXPECT_FALSE(verifyManifestSignature(invalid, signerKey().publicKeyText()));
    EXPECT_FALSE(verifyManifestSignature(original, otherKey().publicKeyText()));
    EXPECT_TRUE(verifyManifestSignature(original, signerKey().publicKeyText()));
}

TEST(ReleaseManifestSerializeTest, WritesThePublishedFormAndReadsBackTheSameRecord) {
    ReleaseManifest withEverything = parseReleaseManifest(schema3Text);
    withEverything.releaseId = "r3";
    withEverything.version = "3.0";
    const std::string expected = R"json({
  "schemaVersion": 3,
  "channel": "beta",
  "releaseId": "r3",
  "version": "3.0",
  "publishedAt": "2026-01-02T03:04:05Z",
  "zipUrl": "https://updates.example/beta/client.zip",
  "zipSha256Hex": "aa11",
  "zipSizeBytes": 1048576,
  "entryExecutable": "bin\\game.exe",
  "entryExecutableSha256Hex": "bb22",
  "launcherBootstrapUrl": "https://updates.example/beta/launcher-bootstrap.zip",
  "launcherBootstrapSha256Hex": "cc33",
  "launcherBootstrapSizeBytes": 2048,
  "launcherExecutableSha256Hex": "dd44",
  "source": {
    "type": "git",
    "commit": "0123abc",
    "treeState": "dirty"
  },
  "signature": "c2lnbmF0dXJl"
}
)json";
    EXPECT_EQ(serializeReleaseManifest(withEverything), expected);

    ReleaseManifest bare = withEverything;
    bare.source = {};
    bare.signature.clear();
    const std::string bareText = serializeReleaseManifest(bare);
    EXPECT_EQ(bareText.find("\"source\""), std::string::npos);
    EXPECT_EQ(bareText.find("\"signature\""), std::string::npos);

    const std::vector<ReleaseManifest> records = {withEverything,
                                                  bare,
                                                  parseReleaseManifest(schema3Text),
                                                  parseReleaseManifest(schema2Text),
                                                  parseReleaseManifest(schema1Text),
                                                  signedSchema3Manifest()};
    for (const ReleaseManifest& record : records) {
        const std::string text = serializeReleaseManifest(record);
        SCOPED_TRACE(text);
        EXPECT_TRUE(allFields(parseReleaseManifest(text)) == allFields(record));
    }
}

TEST(ReleaseManifestBase64UrlTest, DecodesUnpaddedAndPaddedFormsWithTheCodecsMessages) {
    const std::string badCharacter = once + "invalid base64url in 'sample': parse error: character [";
    const std::string badPadding = once + "invalid base64url in 'sample': parse error: codec expects padded "
                                          "input string but padding was invalid";
    const std::string badLength = once +
                                  "invalid base64url in 'sample': invalid number of symbols in last base64 "
                                  "block: found 1, expected 2 or 3";
    struct Case {
        std::string text;
        Bytes decoded;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"Zg", bytesOf("f"), ""},
        {"Zm8", bytesOf("fo"), ""},
        {"Zm9v", bytesOf("foo"), ""},
        {"Zm9vYg", bytesOf("foob"), ""},
        {"Zg==", bytesOf("f"), ""},
        {"Zm8=", bytesOf("fo"), ""},
        {"Zg=", bytesOf("f"), ""},
        {"-_-_", {0xFB, 0xFF, 0xBF}, ""},
        {"AZaz09", {0x01, 0x96, 0xB3, 0xD3}, ""},
        {"Zm9v+", {}, badCharacter + "43 '+'] out of bounds"},
        {"Zm/v", {}, badCharacter + "47 '/'] out of bounds"},
        {"Zm 9v", {}, badCharacter + "32 ' '] out of bounds"},
        {"Zm9\xC3\xA9", {}, badCharacter + "195 '\xC3'] out of bounds"},
        {"Zg=+", {}, badCharacter + "43 '+'] out of bounds"},
        {"=", {}, badPadding},
        {"Zm9v=", {}, badPadding},
        {"Zm9v==", {}, badPadding},
        {"Zg=A", {}, badPadding},
        {"Zg===", {}, badPadding},
        {"Zg==Zg", {}, badPadding},
        {"Z", {}, badLength},
        {"Zm9vZ", {}, badLength},
        {"Z===", {}, badLength},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        Bytes decoded;
        const std::string error = errorOf([&] { decoded = decodeBase64UrlField("sample", row.text); });
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(decoded, row.decoded);
    }

    // The signature length the manifest carries, unpadded and padded.
    const Bytes signature = signerKey().sign("any message");
    EXPECT_EQ(decodeBase64UrlField("signature", base64UrlEncode(signature)), signature);
    EXPECT_EQ(decodeBase64UrlField("signature", base64UrlEncode(signature) + "=="), signature);
}

TEST(ReleaseManifestEd25519Test, VerifiesPureEd25519AndRefusesWrongSizes) {
    const Bytes key = signerKey().publicKey();
    const Bytes signature = signerKey().sign("payload");
    EXPECT_TRUE(verifyEd25519(key, "payload", signature));
    EXPECT_TRUE(verifyEd25519(key, "", signerKey().sign("")));
    EXPECT_FALSE(verifyEd25519(key, "payloaD", signature));
    EXPECT_FALSE(verifyEd25519(otherKey().publicKey(), "payload", signature));

    for (const std::size_t size : {0u, 63u, 65u}) {
        Bytes resized = signature;
        resized.resize(size);
        EXPECT_FALSE(verifyEd25519(key, "payload", resized)) << size;
    }
    for (const std::size_t size : {0u, 31u, 33u}) {
        Bytes resized = key;
        resized.resize(size);
        EXPECT_EQ(errorOf([&] { verifyEd25519(resized, "payload", signature); }),
                  "Ed25519 public key requires 32 bytes, got " + std::to_string(size));
    }
}

TEST(ReleaseManifestTrustedKeysTest, SplitsBothListsAndDropsSecondaryRepeats) {
    struct Case {
        std::string primary;
        std::string secondary;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"", "", {}},
        {";, \t\r\n", "\n\n", {}},
        {"a;b,c d\te\rf\ng", "", {"a", "b", "c", "d", "e", "f", "g"}},
        {"  a;;,b  ", " c ", {"a", "b", "c"}},
        {"k k", "", {"k", "k"}},
        {"Key", "kEY", {"Key"}},
        {"a", "x X b x", {"a", "x", "b"}},
        {"", "x;y", {"x", "y"}},
        {"a-_9", "A-_9 a-_8", {"a-_9", "a-_8"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.primary + " | " + row.secondary);
        EXPECT_EQ(trustedManifestKeys(row.primary, row.secondary), row.keys);
    }
}

// --- the content members ---

// The document of schema3Document() with the content members, signed both ways by `key`.
Json contentDocument(const Ed25519TestKey& key) {
    Json document = schema3Document();
    document["contentIndexUrl"] = "https://updates.example/beta/content/client-2026-01-02.cidx";
    document["contentIndexSha256Hex"] = std::string(64, 'e');
    document["contentIndexSizeBytes"] = 5678;
    signDocument(document, key);
    document["contentSignature"] =
        base64UrlEncode(key.sign(contentSigningPayload(parseReleaseManifest(document.dump()))));
    return document;
}

Bytes bytesFromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The vector README gives a vendor's signer: the key of RFC 8032's first test, a schema-3 manifest
// with its content members, the exact payload bytes and the signature over them (made with
// `openssl pkeyutl -sign -rawin`, not with this code).
const char* const vectorDocument = R"json({
  "schemaVersion": 3,
  "channel": "beta",
  "releaseId": "client-1.5.0",
  "version": "1.5.0",
  "publishedAt": "2026-02-01T10:00:00Z",
  "zipUrl": "https://updates.example/beta/client-1.5.0.zip",
  "zipSha256Hex": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "zipSizeBytes": 734003200,
  "entryExecutable": "bin/Client.exe",
  "entryExecutableSha256Hex": "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
  "launcherBootstrapUrl": "https://updates.example/beta/launcher-bootstrap.zip",
  "launcherBootstrapSha256Hex": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
  "launcherBootstrapSizeBytes": 4194304,
  "launcherExecutableSha256Hex": "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",
  "contentIndexUrl": "https://updates.example/beta/content/client-1.5.0.cidx",
  "contentIndexSha256Hex": "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",
  "contentIndexSizeBytes": 1048576,
  "contentSignature": "qh_8uFjrk98-CMeckJ9HM_uVDIxjCKcART0M6QcFc5zSU_gNT0LiePWTL3Y_h4wpFrzQ50z3F6FfPFPk3zVpDw"
})json";
const char* const vectorSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const vectorPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
const char* const vectorPayload =
    R"json({"schemaVersion":3,"channel":"beta","releaseId":"client-1.5.0","version":"1.5.0",)json"
    R"json("publishedAt":"2026-02-01T10:00:00Z","zipUrl":"https://updates.example/beta/client-1.5.0.zip",)json"
    R"json("zipSha256Hex":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)json"
    R"json("zipSizeBytes":734003200,"entryExecutable":"bin/Client.exe",)json"
    R"json("entryExecutableSha256Hex":"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",)json"
    R"json("launcherBootstrapUrl":"https://updates.example/beta/launcher-bootstrap.zip",)json"
    R"json("launcherBootstrapSha256Hex":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",)json"
    R"json("launcherBootstrapSizeBytes":4194304,)json"
    R"json("launcherExecutableSha256Hex":"ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",)json"
    R"json("contentIndexUrl":"https://updates.example/beta/content/client-1.5.0.cidx",)json"
    R"json("contentIndexSha256Hex":"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",)json"
    R"json("contentIndexSizeBytes":1048576})json";

TEST(ReleaseManifestContentTest, PayloadAndSignatureMatchThePublishedVector) {
    const ReleaseManifest manifest = parseReleaseManifest(vectorDocument);
    ASSERT_TRUE(manifest.hasContentMembers());
    EXPECT_EQ(contentSigningPayload(manifest), vectorPayload);
    // The content payload is the first payload with the three members appended, nothing else.
    const std::string first = manifestSigningPayload(manifest);
    EXPECT_EQ(std::string(vectorPayload).substr(0, first.size() - 1), first.substr(0, first.size() - 1));

    const Ed25519TestKey vectorKey(bytesFromHex(vectorSeedHex));
    EXPECT_EQ(vectorKey.publicKeyText(), vectorPublicKey);
    EXPECT_EQ(base64UrlEncode(vectorKey.sign(vectorPayload)), manifest.contentSignature)
        << "Ed25519 is deterministic: the same key and payload give the published signature";
    std::string error;
    EXPECT_TRUE(verifyContentSignature(manifest, {vectorPublicKey}, &error)) << error;
    // The document carries no "signature": the content signature is checked on its own.
    EXPECT_EQ(manifest.signature, "");
}

TEST(ReleaseManifestContentTest, ContentSignatureVerifiesOnlyUnderTheSigningKeyAndOverItsMembers) {
    const ReleaseManifest signedManifest = parseReleaseManifest(contentDocument(signerKey()).dump());
    const std::string signer = signerKey().publicKeyText();
    const std::string other = otherKey().publicKeyText();
    using Change = std::function<void(ReleaseManifest&)>;
    struct Case {
        std::string name;
        Change change;
        std::vector<std::string> keys;
        std::string expectedError; // empty: verifies
    };
    const std::string failed = "content signature verification failed";
    const std::vector<Case> cases = {
        {"the signing key", nullptr, {signer}, ""},
        {"the signing key second", nullptr, {other, signer}, ""},
        {"an unreadable key before the signing key", nullptr, {"not+a+key", signer}, ""},
        {"another key", nullptr, {other}, failed},
        {"no trusted key", nullptr, {}, failed + ": no trusted key"},
        {"a key of 31 bytes",
         nullptr,
         {signer.substr(0, 42)},
         failed + ": " + once + "publicKey must decode to 32 bytes"},
        {"contentIndexUrl changed", [](ReleaseManifest& m) { m.contentIndexUrl += "x"; }, {signer}, failed},
        {"contentIndexSha256Hex changed",
         [](ReleaseManifest& m) { m.contentIndexSha256Hex[0] = 'f'; },
         {signer},
         failed},
        {"contentIndexSizeBytes changed",
         [](ReleaseManifest& m) { m.contentIndexSizeBytes += 1; },
         {signer},
         failed},
        {"a payload member changed", [](ReleaseManifest& m) { m.zipSizeBytes += 1; }, {signer}, failed},
        {"the first signature in its place",
         [](ReleaseManifest& m) { m.contentSignature = m.signature; },
         {signer},
         failed},
        {"the source changed", [](ReleaseManifest& m) { m.source.commit = "ffff"; }, {signer}, ""},
        {"no content signature",
         [](ReleaseManifest& m) { m.contentSignature.clear(); },
         {signer},
         once + "contentSignature is required"},
        {"a content signature of 63 bytes",
         [](ReleaseManifest& m) { m.contentSignature.resize(84); },
         {signer},
         failed},
        {"a plus sign in the content signature",
         [](ReleaseManifest& m) { m.contentSignature[3] = '+'; },
         {signer},
         once + "invalid base64url in 'contentSignature': parse error: character [43 '+'] out of bounds"},
        {"no index size",
         [](ReleaseManifest& m) { m.contentIndexSizeBytes = 0; },
         {signer},
         once + "contentIndexSizeBytes must be greater than zero"},
        {"an invalid manifest",
         [](ReleaseManifest& m) { m.zipUrl.clear(); },
         {signer},
         once + "zipUrl is required"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ReleaseManifest manifest = signedManifest;
        if (row.change) {
            row.change(manifest);
        }
        std::string error;
        EXPECT_EQ(verifyContentSignature(manifest, row.keys, &error), row.expectedError.empty());
        EXPECT_EQ(error, row.expectedError);
        EXPECT_EQ(verifyContentSignature(manifest, row.keys), row.expectedError.empty());
    }
}

TEST(ReleaseManifestContentTest, OlderLaunchersAcceptTheManifestByItsFirstSignatureAlone) {
    ScratchDirectory scratch("release-manifest-content-acceptance");
    Logger log(scratch.path() / "logs" / "rar-izovezur.elog");
    const Json document = contentDocument(signerKey());
    const ReleaseManifest accepted =
        acceptReleaseManifest(document.dump(), log, {signerKey().publicKeyText()}, "beta");
    EXPECT_TRUE(accepted.hasContentMembers());

    // The first payload is that of the same manifest without the content members: a launcher that
    // knows none verifies the signature it always did.
    Json without = document;
    for (const char* key :
         {"contentIndexUrl", "contentIndexSha256Hex", "contentIndexSizeBytes", "contentSignature"}) {
        without.erase(key);
    }
    EXPECT_EQ(manifestSigningPayload(accepted), manifestSigningPayload(parseReleaseManifest(without.dump())));

    // Content members that are wrong, or would not verify, cost the acceptance nothing.
    const std::vector<std::pair<std::string, DocumentEdit>> edits = {
        {"content signature of another key",
         [](Json& d) { d["contentSignature"] = contentDocument(otherKey())["contentSignature"]; }},
        {"index size changed", setMember("contentIndexSizeBytes", 1)},
        {"index URL of another form", setMember("contentIndexUrl", "ftp://x/")},
        {"index size as text", setMember("contentIndexSizeBytes", "5678")},
        {"content signature null", setMember("contentSignature", nullptr)},
        {"only the content signature",
         eraseMembers({"contentIndexUrl", "contentIndexSha256Hex", "contentIndexSizeBytes"})},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Json changed = document;
        edit(changed);
        EXPECT_EQ(errorOf([&] {
                      acceptReleaseManifest(changed.dump(), log, {signerKey().publicKeyText()}, "beta");
                  }),
                  "");
    }
}

TEST(ReleaseManifestContentTest, ParsingTakesAnySubsetAndSetsAsideAMemberOfTheWrongType) {
    const Json complete = contentDocument(signerKey());
    const std::vector<std::string> keys = {"contentIndexUrl", "contentIndexSha256Hex",
                                           "contentIndexSizeBytes", "contentSignature"};
    // Every subset of the four: the manifest parses, takes what is there, and only all four make a set.
    for (unsigned present = 0; present < 16; ++present) {
        Json document = complete;
        for (unsigned bit = 0; bit < 4; ++bit) {
            if ((present & (1u << bit)) == 0) {
                document.erase(keys[bit]);
            }
        }
        SCOPED_TRACE(document.dump());
        const ReleaseManifest manifest = parseReleaseManifest(document.dump());
        EXPECT_EQ(manifest.hasContentMembers(), present == 15);
        EXPECT_EQ(manifest.contentIndexUrl.empty(), (present & 1u) == 0);
        EXPECT_EQ(manifest.contentIndexSha256Hex.empty(), (present & 2u) == 0);
        EXPECT_EQ(manifest.contentIndexSizeBytes == 0, (present & 4u) == 0);
        EXPECT_EQ(manifest.contentSignature.empty(), (present & 8u) == 0);
        EXPECT_EQ(manifest.contentMembersProblem, "");
        EXPECT_EQ(manifest.signature, complete["signature"].get<std::string>());
    }

    struct Case {
        std::string name;
        DocumentEdit edit;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"URL as number", setMember("contentIndexUrl", 7), "contentIndexUrl must be a string"},
        {"URL null", setMember("contentIndexUrl", nullptr), "contentIndexUrl must be a string"},
        {"hash as array", setMember("contentIndexSha256Hex", Json::array()),
         "contentIndexSha256Hex must be a string"},
        {"size as text", setMember("contentIndexSizeBytes", "5678"),
         "contentIndexSizeBytes must be an unsigned integer"},
        {"size negative", setMember("contentIndexSizeBytes", -1),
         "contentIndexSizeBytes must be an unsigned integer"},
        {"size fractional", setMember("contentIndexSizeBytes", 5678.5),
         "contentIndexSizeBytes must be an unsigned integer"},
        {"size whole but written as a fraction", setMember("contentIndexSizeBytes", 5678.0),
         "contentIndexSizeBytes must be an unsigned integer"},
        {"size as boolean", setMember("contentIndexSizeBytes", true),
         "contentIndexSizeBytes must be an unsigned integer"},
        {"signature as object", setMember("contentSignature", Json::object()),
         "contentSignature must be a string"},
        {"wrong type in a partial set",
         both(eraseMembers({"contentIndexUrl"}), setMember("contentSignature", 1)),
         "contentSignature must be a string"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Json document = complete;
        row.edit(document);
        ReleaseManifest manifest;
        ASSERT_EQ(errorOf([&] { manifest = parseReleaseManifest(document.dump()); }), "");
        EXPECT_EQ(manifest.contentMembersProblem, row.problem);
        EXPECT_EQ(manifest.contentIndexUrl, "");
        EXPECT_EQ(manifest.contentIndexSha256Hex, "");
        EXPECT_EQ(manifest.contentIndexSizeBytes, 0u);
        EXPECT_EQ(manifest.contentSignature, "");
        EXPECT_FALSE(manifest.hasContentMembers());
        EXPECT_EQ(manifest.signature, complete["signature"].get<std::string>());
    }
    // The largest size is taken exactly.
    Json largest = complete;
    largest["contentIndexSizeBytes"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parseReleaseManifest(largest.dump()).contentIndexSizeBytes,
              std::numeric_limits<std::uint64_t>::max());
}

TEST(ReleaseManifestContentTest, MemberRulesNameTheFirstThatFails) {
    const ReleaseManifest valid = parseReleaseManifest(contentDocument(signerKey()).dump());
    ASSERT_EQ(errorOf([&] { validateContentMembers(valid); }), "");
    struct Case {
        std::string name;
        std::function<void(ReleaseManifest&)> change;
        std::string expectedError; // without the prefix; empty: valid
    };
    auto url = [](std::string value) { return [value](ReleaseManifest& m) { m.contentIndexUrl = value; }; };
    auto hex = [](std::string value) {
        return [value](ReleaseManifest& m) { m.contentIndexSha256Hex = value; };
    };
    auto badUrl = [](const std::string& value) {
        return "contentIndexUrl '" + value + "' is not an http or https URL naming a file";
    };
    const std::vector<Case> cases = {
        {"plain http", url("http://127.0.0.1:8080/c/r.cidx"), ""},
        {"a query after the file", url("https://cdn.example/c/r.cidx?token=1"), ""},
        {"a file at the root", url("https://cdn.example/r.cidx"), ""},
        {"upper-case hex", hex(std::string(64, 'E')), ""},
        {"no URL", url(""), "contentIndexUrl is required"},
        {"no hash", hex(""), "contentIndexSha256Hex is required"},
        {"no size", [](ReleaseManifest& m) { m.contentIndexSizeBytes = 0; },
         "contentIndexSizeBytes must be greater than zero"},
        {"no URL and no size, the URL first",
         [](ReleaseManifest& m) {
             m.contentIndexUrl.clear();
             m.contentIndexSizeBytes = 0;
         },
         "contentIndexUrl is required"},
        {"upper-case scheme", url("HTTPS://cdn.example/r.cidx"), badUrl("HTTPS://cdn.example/r.cidx")},
        {"another scheme", url("ftp://cdn.example/r.cidx"), badUrl("ftp://cdn.example/r.cidx")},
        {"no scheme", url("cdn.example/r.cidx"), badUrl("cdn.example/r.cidx")},
        {"no host", url("https:///r.cidx"), badUrl("https:///r.cidx")},
        {"no path", url("https://cdn.example"), badUrl("https://cdn.example")},
        {"a folder", url("https://cdn.example/c/"), badUrl("https://cdn.example/c/")},
        {"a folder with a query", url("https://cdn.example/c/?x=1"), badUrl("https://cdn.example/c/?x=1")},
        {"a query without a path", url("https://cdn.example?r.cidx"), badUrl("https://cdn.example?r.cidx")},
        {"63 hex digits", hex(std::string(63, 'e')),
         "contentIndexSha256Hex '" + std::string(63, 'e') + "' is not 64 hex digits"},
        {"a letter past f", hex(std::string(63, 'e') + "g"),
         "contentIndexSha256Hex '" + std::string(63, 'e') + "g' is not 64 hex digits"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ReleaseManifest manifest = valid;
        row.change(manifest);
        EXPECT_EQ(errorOf([&] { validateContentMembers(manifest); }),
                  row.expectedError.empty() ? "" : once + row.expectedError);
        EXPECT_EQ(errorOf([&] { contentSigningPayload(manifest); }),
                  row.expectedError.empty() ? "" : once + row.expectedError);
    }
    // The manifest's own rules come first.
    ReleaseManifest invalid = valid;
    invalid.releaseId.clear();
    invalid.contentIndexUrl.clear();
    EXPECT_EQ(errorOf([&] { contentSigningPayload(invalid); }), once + "releaseId is required");
}

TEST(ReleaseManifestContentTest, SerializesTheContentMembersInTheirPlacesAndReadsThemBack) {
    ReleaseManifest manifest = parseReleaseManifest(schema3Text);
    manifest.contentIndexUrl = "https://updates.example/beta/r.cidx";
    manifest.contentIndexSha256Hex = std::string(64, 'e');
    manifest.contentIndexSizeBytes = 77;
    manifest.contentSignature = "Y29udGVudA";
    const std::string text = serializeReleaseManifest(manifest);
    const std::string expectedTail = R"json(  "launcherExecutableSha256Hex": "dd44",
  "contentIndexUrl": "https://updates.example/beta/r.cidx",
  "contentIndexSha256Hex": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
  "contentIndexSizeBytes": 77,
  "source": {
    "type": "git",
    "commit": "0123abc",
    "treeState": "dirty"
  },
  "signature": "c2lnbmF0dXJl",
  "contentSignature": "Y29udGVudA"
}
)json";
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
    EXPECT_EQ(parseReleaseManifest(text), manifest);

    // A partial set is written as it is and read back the same.
    using Change = std::function<void(ReleaseManifest&)>;
    const std::vector<Change> partial = {
        [](ReleaseManifest& m) { m.contentIndexUrl.clear(); },
        [](ReleaseManifest& m) { m.contentIndexSha256Hex.clear(); },
        [](ReleaseManifest& m) { m.contentIndexSizeBytes = 0; },
        [](ReleaseManifest& m) {
            m.contentSignature.clear();
            m.signature.clear();
        },
    };
    for (const Change& change : partial) {
        ReleaseManifest changed = manifest;
        change(changed);
        const std::string changedText = serializeReleaseManifest(changed);
        SCOPED_TRACE(changedText);
        EXPECT_EQ(parseReleaseManifest(changedText), changed);
    }
}

TEST(ReleaseManifestContentTest, PackUrlReplacesTheIndexFileName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cdn.example/beta/content/r2.cidx", "https://cdn.example/beta/content/r1.pack"},
        {"http://127.0.0.1:8080/r2.cidx", "http://127.0.0.1:8080/r1.pack"},
        {"https://cdn.example/c/r2.cidx?token=abc&x=/y", "https://cdn.example/c/r1.pack"},
        {"https://cdn.example/c/r2.cidx#part", "https://cdn.example/c/r1.pack"},
        {"https://cdn.example?x=/y", "https://cdn.example/r1.pack"},
        {"https://cdn.example", "https://cdn.example/r1.pack"},
    };
    for (const auto& [indexUrl, packUrl] : cases) {
        SCOPED_TRACE(indexUrl);
        EXPECT_EQ(contentPackUrl(indexUrl, "r1.pack"), packUrl);
    }
}

} // namespace
} // namespace vev::launcher
