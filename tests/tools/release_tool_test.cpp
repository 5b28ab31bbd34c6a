// vev-release-tool's keys and manifests, checked the way the launcher will meet them: a manifest
// the tool signs must pass the launcher's own acceptance, and must stop passing as soon as any
// signed member changes.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "log/logger.h"
#include "manifest_signing_key.h"
#include "release_tool_test_support.h"
#include "scratch_directory.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::Logger;
using launcher::ReleaseManifest;
using launcher::testing::ScratchDirectory;
using Json = nlohmann::ordered_json;

const std::regex publicKeyPattern("[A-Za-z0-9_-]{43}");
const std::string sha256OfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class ReleaseToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ToolRun keygen = releaseTool({"keygen", "--out-dir", keys().string()});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        publicKey_ = keygen.out.substr(0, keygen.out.find('\n'));
    }

    fs::path keys() const { return scratch_.path() / "keys"; }
    fs::path privateKey() const { return keys() / "manifest-signing.key.pem"; }
    fs::path manifestFile() const { return scratch_.path() / "manifest.json"; }

    // manifest write with the options every manifest needs.
    std::vector<std::string> baseArguments() const {
        std::vector<std::string> arguments = {
            "manifest", "write", "--key", privateKey().string(), "--out", manifestFile().string()};
        const std::vector<std::string> members = manifestMemberArguments();
        arguments.insert(arguments.end(), members.begin(), members.end());
        return arguments;
    }

    // A complete command line for a schema.
    std::vector<std::string> writeArguments(int schema) const {
        std::vector<std::string> arguments = baseArguments();
        arguments.insert(arguments.end(), {"--schema", std::to_string(schema), "--zip-sha256",
                                           std::string(64, 'a'), "--zip-size", "123456789"});
        if (schema >= 3) {
            arguments.insert(arguments.end(), {"--entry-sha256", std::string(64, 'b')});
        }
        if (schema >= 2) {
            arguments.insert(arguments.end(),
                             {"--bootstrap-url",
                              "http://127.0.0.1:47613/duv-ozurevo/beta/launcher-bootstrap.zip",
                              "--bootstrap-sha256", std::string(64, 'c'), "--bootstrap-size", "4242",
                              "--launcher-sha256", std::string(64, 'd')});
        }
        return arguments;
    }

    std::vector<std::string> withSource(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), {"--source-type", "git", "--source-commit", "0123abcd",
                                           "--source-tree-state", "clean"});
        return arguments;
    }

    ReleaseManifest accept(const std::string& body, const std::string& channel = "beta") {
        return launcher::acceptReleaseManifest(body, log_, {publicKey_}, channel);
    }

    ScratchDirectory scratch_{"release-tool-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    Logger log_{scratch_.path() / "logs" / "rar-izovezur.elog"};
    std::string publicKey_;
};

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndPrintsThePublicKey) {
    const fs::path directory = scratch_.path() / "new" / "keys";
    // Even with nothing masked off, the private key is never readable by others.
    const mode_t previous = ::umask(0);
    const ToolRun run = releaseTool({"keygen", "--out-dir", directory.string(), "--name", "primary"});
    ::umask(previous);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string key = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(run.out, key + "\n");
    EXPECT_TRUE(std::regex_match(key, publicKeyPattern)) << key;

    const fs::path privatePem = directory / "primary.key.pem";
    const fs::path publicFile = directory / "primary.pub.b64url";
    EXPECT_EQ(modeOf(privatePem), 0600u);
    EXPECT_EQ(modeOf(publicFile), 0644u);
    EXPECT_EQ(readFileText(publicFile), key + "\n");
    EXPECT_TRUE(readFileText(privatePem).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(ManifestSigningKey::fromPemFile(privatePem).publicKeyBase64Url(), key);
    EXPECT_NE(key, publicKey_);
}

TEST_F(ReleaseToolTest, KeygenNeverOverwritesEitherHalf) {
    const std::string privateBefore = readFileText(privateKey());
    const ToolRun again = releaseTool({"keygen", "--out-dir", keys().string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(readFileText(privateKey()), privateBefore);
    EXPECT_EQ(readFileText(keys() / "manifest-signing.pub.b64url"), publicKey_ + "\n");

    // Only the public half there: the private one is not made to go with a key it does not match.
    writeFileText(keys() / "lonely.pub.b64url", publicKey_ + "\n");
    EXPECT_EQ(releaseTool({"keygen", "--out-dir", keys().string(), "--name", "lonely"}).exitCode, 1);
    EXPECT_FALSE(fs::exists(keys() / "lonely.key.pem"));
}

TEST_F(ReleaseToolTest, KeygenTakesOnlyAPlainName) {
    for (const std::string name : {"../outside", "a/b", "", ".", ".."}) {
        const ToolRun run = releaseTool({"keygen", "--out-dir", keys().string(), "--name", name});
        EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch_.path() / "outside.key.pem"));
    EXPECT_EQ(releaseTool({"keygen"}).exitCode, 2);
}

class SignedManifestTest : public ReleaseToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignedManifestTest, IsAcceptedByTheLauncherWithEveryValueInItsPlace) {
    const int schema = GetParam();
    const ToolRun run = releaseTool(writeArguments(schema));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReleaseManifest manifest = accept(readFileText(manifestFile()));
    EXPECT_EQ(manifest.schemaVersion, schema);
    EXPECT_EQ(manifest.channel, "beta");
    EXPECT_EQ(manifest.releaseId, "client-2026-01-02");
    EXPECT_EQ(manifest.version, "2.4.1");
    EXPECT_EQ(manifest.publishedAt, "2026-01-02T03:04:05Z");
    EXPECT_EQ(manifest.zipUrl, "http://127.0.0.1:47613/duv-ozurevo/beta/client.zip");
    EXPECT_EQ(manifest.zipSha256Hex, std::string(64, 'a'));
    EXPECT_EQ(manifest.zipSizeBytes, 123456789u);
    EXPECT_EQ(manifest.entryExecutable, "bin/Client.exe");
    EXPECT_EQ(manifest.entryExecutableSha256Hex, schema >= 3 ? std::string(64, 'b') : "");
    EXPECT_EQ(manifest.launcherBootstrapUrl,
              schema >= 2 ? "http://127.0.0.1:47613/duv-ozurevo/beta/launcher-bootstrap.zip" : "");
    EXPECT_EQ(manifest.launcherBootstrapSha256Hex, schema >= 2 ? std::string(64, 'c') : "");
    EXPECT_EQ(manifest.launcherBootstrapSizeBytes, schema >= 2 ? 4242u : 0u);
    EXPECT_EQ(manifest.launcherExecutableSha256Hex, schema >= 2 ? std::string(64, 'd') : "");
    EXPECT_FALSE(manifest.hasSource());
    EXPECT_EQ(manifest.signature.size(), 86u);
    EXPECT_EQ(manifest.signature.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(manifestFile().string() + ".tmp"));

    const ToolRun verify = releaseTool(
        {"manifest", "verify", "--public-key", publicKey_, "--channel", "beta", manifestFile().string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_TRUE(
        verify.out.ends_with("\nOK: a launcher of channel beta accepts this manifest; give --zip-file to "
                             "check its release zip too\n"))
        << verify.out;
    EXPECT_EQ(verify.out.find("REFUSED"), std::string::npos) << verify.out;
}

INSTANTIATE_TEST_SUITE_P(Schemas, SignedManifestTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "schema" + std::to_string(row.param);
                         });

TEST_F(ReleaseToolTest, EverySignedMemberIsCoveredAndTheSourceIsNot) {
    ASSERT_EQ(releaseTool(withSource(writeArguments(3))).exitCode, 0);
    const std::string body = readFileText(manifestFile());
    const ReleaseManifest original = accept(body);
    EXPECT_EQ(original.source.type, "git");
    EXPECT_EQ(original.source.commit, "0123abcd");
    EXPECT_EQ(original.source.treeState, "clean");

    const Json document = Json::parse(body);
    const std::map<std::string, Json> changedPayload = {
        {"schemaVersion", 2},
        {"channel", "alpha"},
        {"releaseId", "client-2026-01-03"},
        {"version", "2.4.2"},
        {"publishedAt", "2026-01-02T03:04:06Z"},
        {"zipUrl", "http://127.0.0.1:47613/duv-ozurevo/beta/other.zip"},
        {"zipSha256Hex", std::string(64, 'e')},
        {"zipSizeBytes", 123456790},
        {"entryExecutable", "bin/Other.exe"},
        {"entryExecutableSha256Hex", std::string(64, 'f')},
        {"launcherBootstrapUrl", "http://127.0.0.1:47613/other-bootstrap.zip"},
        {"launcherBootstrapSha256Hex", std::string(64, '1')},
        {"launcherBootstrapSizeBytes", 4243},
        {"launcherExecutableSha256Hex", std::string(64, '2')},
    };
    std::size_t payloadMembers = 0;
    for (const auto& [member, value] : document.items()) {
        payloadMembers += member != "source" && member != "signature";
    }
    EXPECT_EQ(changedPayload.size(), payloadMembers) << "every payload member has a row";
    for (const auto& [member, value] : changedPayload) {
        Json tampered = document;
        ASSERT_TRUE(tampered.contains(member)) << member;
        tampered[member] = value;
        // The changed channel is offered as the launcher's own, so the signature is what refuses it.
        const std::string channel = member == "channel" ? "alpha" : "beta";
        EXPECT_THROW(accept(tampered.dump(2), channel), std::runtime_error) << member;
    }

    for (const std::string member : {"type", "commit", "treeState"}) {
        Json changed = document;
        changed["source"][member] = "changed";
        const ReleaseManifest accepted = accept(changed.dump(2));
        EXPECT_EQ(accepted.source.type, member == "type" ? "changed" : "git");
        EXPECT_EQ(accepted.source.commit, member == "commit" ? "changed" : "0123abcd");
        EXPECT_EQ(accepted.source.treeState, member == "treeState" ? "changed" : "clean");
    }
    Json withoutSource = document;
    withoutSource.erase("source");
    EXPECT_FALSE(accept(withoutSource.dump(2)).hasSource());
}

TEST_F(ReleaseToolTest, VerifyTellsWhyAManifestFails) {
    ASSERT_EQ(releaseTool(writeArguments(3)).exitCode, 0);
    Json tampered = Json::parse(readFileText(manifestFile()));
    tampered["zipSizeBytes"] = 1;
    const fs::path tamperedFile = scratch_.path() / "tampered.json";
    writeFileText(tamperedFile, tampered.dump(2));
    const auto verify = [&](const std::string& key, const fs::path& file) {
        return releaseTool({"manifest", "verify", "--public-key", key, "--channel", "beta", file.string()});
    };
    const auto line = [](const ToolRun& run, const std::string& check) {
        const std::size_t start = run.out.find("\n" + check + ": ");
        return start == std::string::npos
                   ? std::string()
                   : run.out.substr(start + 1, run.out.find('\n', start + 1) - start - 1);
    };

    const ToolRun changed = verify(publicKey_, tamperedFile);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.out.starts_with("manifest: ok\n")) << changed.out;
    EXPECT_EQ(line(changed, "acceptance"), "acceptance: REFUSED: a launcher of channel 'beta' with the key " +
                                               publicKey_ +
                                               " refuses the manifest: manifest signature verification "
                                               "failed: signature verification failed");
    EXPECT_TRUE(
        changed.out.ends_with("\nREFUSED: a launcher of channel beta would not install this release\n"))
        << changed.out;

    const ToolRun otherKey = releaseTool({"keygen", "--out-dir", keys().string(), "--name", "other"});
    ASSERT_EQ(otherKey.exitCode, 0);
    const std::string other = otherKey.out.substr(0, 43);
    const ToolRun wrongKey = verify(other, manifestFile());
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_NE(line(wrongKey, "acceptance").find("signature verification failed"), std::string::npos)
        << wrongKey.out;
    EXPECT_THROW(launcher::acceptReleaseManifest(readFileText(manifestFile()), log_, {other}, "beta"),
                 std::runtime_error);

    const ToolRun shortKey = verify("AAAA", manifestFile());
    EXPECT_EQ(shortKey.exitCode, 1);
    EXPECT_TRUE(
        line(shortKey, "acceptance").ends_with("launcher manifest error: publicKey must decode to 32 bytes"))
        << shortKey.out;

    writeFileText(tamperedFile, "{\"schemaVersion\":");
    const ToolRun broken = verify(publicKey_, tamperedFile);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.starts_with("manifest: REFUSED: the manifest " + tamperedFile.string() +
                                       ": launcher manifest error: "))
        << broken.out;
    EXPECT_EQ(line(broken, "acceptance"), "acceptance: not checked: the manifest cannot be read");

    EXPECT_EQ(releaseTool({"manifest", "verify", "--channel", "beta", manifestFile().string()}).exitCode, 2);
    EXPECT_EQ(releaseTool({"manifest", "verify", "--public-key", publicKey_, "--channel", "beta"}).exitCode,
              2);
    const ToolRun noChannel =
        releaseTool({"manifest", "verify", "--public-key", publicKey_, manifestFile().string()});
    EXPECT_EQ(noChannel.exitCode, 2);
    EXPECT_NE(noChannel.err.find("missing --channel"), std::string::npos) << noChannel.err;
}

TEST_F(ReleaseToolTest, FilesGiveTheirOwnSizeAndHash) {
    // A release zip as pack makes it, whose entry executable is the empty file given as --entry-file.
    const fs::path client = scratch_.path() / "client";
    const fs::path zip = scratch_.path() / "client.zip";
    const fs::path entry = scratch_.path() / "Client.exe";
    const fs::path bootstrap = scratch_.path() / "launcher-bootstrap.zip";
    makeInstallableClient(client, "");
    ASSERT_EQ(releaseTool({"pack", "--client-dir", client.string(), "--out", zip.string()}).exitCode, 0);
    writeFileText(entry, "");
    const std::string bootstrapBytes(70000, '\x5A');
    writeFileText(bootstrap, bootstrapBytes);

    // No --schema: 3 is the default.
    std::vector<std::string> arguments = baseArguments();
    arguments.insert(arguments.end(), {"--zip-file", zip.string(), "--entry-file", entry.string(),
                                       "--bootstrap-url", "http://127.0.0.1/b.zip", "--bootstrap-file",
                                       bootstrap.string(), "--launcher-sha256", std::string(64, 'D')});

    const ToolRun run = releaseTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReleaseManifest manifest = accept(readFileText(manifestFile()));
    EXPECT_EQ(manifest.zipSha256Hex, sha256Hex(readFileText(zip)));
    EXPECT_EQ(manifest.zipSizeBytes, fs::file_size(zip));
    EXPECT_EQ(manifest.entryExecutableSha256Hex, sha256OfNothing);
    EXPECT_EQ(manifest.launcherBootstrapSha256Hex, sha256Hex(bootstrapBytes));
    EXPECT_EQ(manifest.launcherBootstrapSizeBytes, 70000u);
    // Hex given in capitals is written the way the launcher compares it.
    EXPECT_EQ(manifest.launcherExecutableSha256Hex, std::string(64, 'd'));
}

TEST_F(ReleaseToolTest, TheDevelopmentKeysHaveTheSameFormats) {
    const fs::path devKeys = VEV_DEV_KEY_DIR;
    std::vector<std::string> arguments = writeArguments(3);
    const auto key = std::find(arguments.begin(), arguments.end(), "--key");
    *(key + 1) = (devKeys / "manifest-primary.key.pem").string();
    ASSERT_EQ(releaseTool(arguments).exitCode, 0);
    std::string devPublic = readFileText(devKeys / "manifest-primary.pub.b64url");
    devPublic.erase(devPublic.find_last_not_of("\r\n") + 1);
    EXPECT_TRUE(std::regex_match(devPublic, publicKeyPattern)) << devPublic;
    EXPECT_NO_THROW(launcher::acceptReleaseManifest(readFileText(manifestFile()), log_, {devPublic}, "beta"));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> remove; // options dropped with their values
    std::vector<std::string> add;
    int schema = 3;
    std::string message;
};

void PrintTo(const UsageCase& row, std::ostream* out) {
    *out << row.name;
}

class ManifestUsageTest : public ReleaseToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ManifestUsageTest, IsAUsageErrorAndWritesNothing) {
    const UsageCase& c = GetParam();
    std::vector<std::string> arguments = writeArguments(c.schema);
    for (const std::string& option : c.remove) {
        const auto found = std::find(arguments.begin(), arguments.end(), option);
        ASSERT_NE(found, arguments.end()) << option;
        arguments.erase(found, found + 2);
    }
    arguments.insert(arguments.end(), c.add.begin(), c.add.end());
    const ToolRun run = releaseTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(manifestFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestUsageTest,
    ::testing::Values(
        UsageCase{"NoKey", {"--key"}, {}, 3, "missing --key"},
        UsageCase{"NoOut", {"--out"}, {}, 3, "missing --out"},
        UsageCase{"NoChannel", {"--channel"}, {}, 3, "missing --channel"},
        UsageCase{"EmptyReleaseId", {"--release-id"}, {"--release-id="}, 3, "missing --release-id"},
        UsageCase{"NoEntryExecutable", {"--entry-executable"}, {}, 3, "missing --entry-executable"},
        UsageCase{"NoZipHash", {"--zip-sha256"}, {}, 3, "give --zip-sha256 and --zip-size, or --zip-file"},
        UsageCase{"ZipFileAndHash", {}, {"--zip-file", "/dev/null"}, 3, "--zip-file cannot be combined"},
        UsageCase{"ShortHash", {"--zip-sha256"}, {"--zip-sha256", std::string(63, 'a')}, 3, "64 hex digits"},
        UsageCase{
            "NotHex", {"--zip-sha256"}, {"--zip-sha256", std::string(63, 'a') + "g"}, 3, "64 hex digits"},
        UsageCase{"SizeNotANumber", {"--zip-size"}, {"--zip-size", "12x"}, 3, "whole number of bytes"},
        UsageCase{"NegativeSize", {"--zip-size"}, {"--zip-size", "-1"}, 3, "whole number of bytes"},
        UsageCase{
            "SizeTooBig", {"--zip-size"}, {"--zip-size", "18446744073709551616"}, 3, "whole number of bytes"},
        UsageCase{"SchemaFour", {"--schema"}, {"--schema", "4"}, 3, "--schema must be 1, 2 or 3"},
        UsageCase{"SchemaThreeWithoutEntryHash", {"--entry-sha256"}, {}, 3, "exactly one of --entry-sha256"},
        UsageCase{"BothEntryHashes", {}, {"--entry-file", "/dev/null"}, 3, "exactly one of --entry-sha256"},
        // Members a schema does not sign are refused rather than silently dropped.
        UsageCase{
            "EntryHashInSchemaTwo", {}, {"--entry-sha256", std::string(64, 'b')}, 2, "belongs to schema 3"},
        UsageCase{
            "BootstrapInSchemaOne", {}, {"--bootstrap-url", "http://x/b.zip"}, 1, "belongs to schema 2"},
        UsageCase{"LauncherHashInSchemaOne",
                  {},
                  {"--launcher-sha256", std::string(64, 'd')},
                  1,
                  "belongs to schema 2"},
        UsageCase{"NoBootstrapUrl", {"--bootstrap-url"}, {}, 2, "missing --bootstrap-url"},
        UsageCase{"NoLauncherHash", {"--launcher-sha256"}, {}, 3, "missing --launcher-sha256"},
        UsageCase{
            "NoBootstrapSize", {"--bootstrap-size"}, {}, 2, "give --bootstrap-sha256 and --bootstrap-size"},
        UsageCase{
            "PartOfTheSource", {}, {"--source-type", "git"}, 3, "--source-commit and --source-tree-state"},
        UsageCase{"UnknownOption", {}, {"--zip-md5", "x"}, 3, "unknown option '--zip-md5'"},
        UsageCase{"RepeatedOption", {}, {"--version", "9"}, 3, "--version is given more than once"},
        UsageCase{"StrayArgument", {}, {"extra"}, 3, "unexpected argument 'extra'"},
        UsageCase{"ValueMissingAtTheEnd", {}, {"--source-type"}, 3, "--source-type needs a value"},
        UsageCase{"SwitchWithAValue",
                  {},
                  {"--allow-future-published-at=yes"},
                  3,
                  "--allow-future-published-at takes no value"},
        UsageCase{"SwitchTwice",
                  {},
                  {"--allow-future-published-at", "--allow-future-published-at"},
                  3,
                  "--allow-future-published-at is given more than once"}),
    [](const ::testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

TEST_F(ReleaseToolTest, RefusedInputLeavesAnEarlierManifestInPlace) {
    writeFileText(manifestFile(), "the published manifest");
    const fs::path ecKey = scratch_.path() / "ec.key.pem";
    {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        ASSERT_NE(key, nullptr);
        FILE* file = std::fopen(ecKey.c_str(), "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
        std::fclose(file);
        EVP_PKEY_free(key);
    }
    const auto withKey = [&](const fs::path& keyFile) {
        std::vector<std::string> arguments = writeArguments(3);
        *(std::find(arguments.begin(), arguments.end(), "--key") + 1) = keyFile.string();
        return arguments;
    };
    const auto withValue = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> arguments = writeArguments(3);
        *(std::find(arguments.begin(), arguments.end(), option) + 1) = value;
        return arguments;
    };
    struct Refusal {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    std::vector<std::string> missingZip = writeArguments(3);
    missingZip.erase(std::find(missingZip.begin(), missingZip.end(), "--zip-sha256"),
                     std::find(missingZip.begin(), missingZip.end(), "--zip-size") + 2);
    missingZip.insert(missingZip.end(), {"--zip-file", (scratch_.path() / "missing.zip").string()});
    const std::vector<Refusal> refusals = {
        {"not an Ed25519 key", withKey(ecKey), "is not an Ed25519 private key"},
        {"no key file", withKey(scratch_.path() / "missing.pem"), "cannot read the signing key"},
        {"public key as private key", withKey(keys() / "manifest-signing.pub.b64url"), "no private key in"},
        {"empty zip", withValue("--zip-size", "0"),
         "launcher manifest error: zipSizeBytes must be greater than zero"},
        {"missing zip file", missingZip, "missing.zip"},
    };
    for (const Refusal& refusal : refusals) {
        const ToolRun run = releaseTool(refusal.arguments);
        EXPECT_EQ(run.exitCode, 1) << refusal.name << ": " << run.err;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << refusal.name << ": " << run.err;
        EXPECT_EQ(readFileText(manifestFile()), "the published manifest") << refusal.name;
    }

    // A successful write replaces it whole.
    ASSERT_EQ(releaseTool(writeArguments(3)).exitCode, 0);
    EXPECT_NO_THROW(accept(readFileText(manifestFile())));
}

TEST(ReleaseToolProgramTest, ExitStatusAndHelpOfTheBuiltProgram) {
    const ToolRun help = releaseToolProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command :
         {"keygen --out-dir DIR", "manifest write --key KEY.pem", "manifest verify",
          "pack --client-dir DIR --out ZIP",
          "release --client-dir DIR --zip-out ZIP --key KEY.pem --out FILE", "binding write --slug SLUG EXE",
          "binding blank EXE", "binding hash EXE", "binding show EXE"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    const ToolRun unknown = releaseToolProgram({"binding", "paint", "x.exe"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown command 'binding paint'"), std::string::npos) << unknown.err;
    EXPECT_EQ(releaseToolProgram({}).exitCode, 2);
    const ToolRun missing = releaseToolProgram({"binding", "hash", "/nonexistent/RARIzovezur.exe"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.empty());
}

} // namespace
} // namespace vev::tools::testing
