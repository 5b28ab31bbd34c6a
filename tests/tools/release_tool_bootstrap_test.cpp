// vev-release-tool's launcher bootstrap package: the package is read back with minizip's unzip
// interface and the manifest with the launcher's own acceptance, and the launcher hash is compared
// with what binding hash prints, because that is what the launcher's self-update compares. A
// refusal must leave the earlier package and every input as they were.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unzip.h>

#include "launcher_bootstrap.h"
#include "log/logger.h"
#include "release_tool_test_support.h"
#include "release_zip.h"
#include "scratch_directory.h"
#include "tool_arguments.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::Logger;
using launcher::ReleaseManifest;
using launcher::testing::ScratchDirectory;

// A self-signed certificate in PEM, as a CA bundle holds them.
std::string certificatePem() {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        ADD_FAILURE() << "cannot make a test certificate";
        return {};
    }
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test CA"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    EXPECT_NE(X509_sign(certificate.get(), key.get(), nullptr), 0);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    EXPECT_EQ(PEM_write_bio_X509(bio.get(), certificate.get()), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(build());
        fs::create_directories(published());
        writeFileText(launcherFile(), bound());
        writeFileText(caBundle(), caBundleText());
    }

    fs::path build() const { return scratch_.path() / "build"; }
    fs::path published() const { return scratch_.path() / "published"; }
    // Named as the build names it, not as the package does.
    fs::path launcherFile() const { return build() / "vev-launcher-1.0.exe"; }
    fs::path caBundle() const { return build() / "ca-roots.pem"; }
    fs::path package() const { return published() / "launcher-bootstrap.zip"; }

    static const std::string& bound() {
        static const std::string image = launcherImage(bindingDocument("brenmor"));
        return image;
    }
    static const std::string& caBundleText() {
        static const std::string text = certificatePem() + certificatePem();
        return text;
    }

    std::vector<std::string> bootstrapArguments(bool withCaBundle = true) const {
        std::vector<std::string> arguments = {"bootstrap", "--launcher", launcherFile().string(), "--out",
                                              package().string()};
        if (withCaBundle) {
            arguments.insert(arguments.end(), {"--ca-bundle", caBundle().string()});
        }
        return arguments;
    }

    std::string bindingHash(const fs::path& executable) const {
        const ToolRun run = releaseTool({"binding", "hash", executable.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    }

    ScratchDirectory scratch_{"release-bootstrap-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(BootstrapTest, PacksTheLauncherUnderItsOwnNameWithTheCaBundleBeside) {
    const ToolRun run = releaseTool(bootstrapArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;

    const std::string bytes = readFileText(package());
    // The launcher hash is that of the image with a blank slot, whatever partner the built one names.
    const std::string launcherHash = sha256Hex(launcherImage(""));
    EXPECT_EQ(bindingHash(launcherFile()), launcherHash);
    EXPECT_EQ(run.out, "wrote " + package().string() + ": 2 entries, " + std::to_string(bytes.size()) +
                           " bytes, sha256 " + sha256Hex(bytes) +
                           "\nlauncherExecutableSha256Hex: " + launcherHash + "\n");
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"launcher-bootstrap.zip"});

    const std::vector<ZipEntry> entries = readZip(package());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "RARIzovezur.exe");
    // Packed with its slot blanked: the packaged file's own hash is the one the manifest names,
    // which is how the launcher's self-update checks it.
    EXPECT_EQ(entries[0].content, launcherImage(""));
    EXPECT_EQ(sha256Hex(entries[0].content), launcherHash);
    EXPECT_EQ(entries[1].name, "cacert.pem");
    EXPECT_EQ(entries[1].content, caBundleText());
    for (const ZipEntry& entry : entries) {
        EXPECT_TRUE(entry.crcMatches) << entry.name;
        EXPECT_EQ(entry.method, static_cast<unsigned long>(Z_DEFLATED)) << entry.name;
        EXPECT_EQ(entry.dosDate, dosDate1980) << entry.name;
        EXPECT_EQ(entry.flag & utf8NameFlag, utf8NameFlag) << entry.name;
        EXPECT_EQ(entry.extraBytes, 0u) << entry.name;
    }
    // The inputs are only read.
    EXPECT_EQ(readFileText(launcherFile()), bound());
    EXPECT_EQ(readFileText(caBundle()), caBundleText());
}

TEST_F(BootstrapTest, ALauncherWithoutBindingAloneIsHashedAsItIs) {
    const std::string blank = launcherImage("");
    writeFileText(launcherFile(), blank);
    const ToolRun run = releaseTool(bootstrapArguments(false));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("1 entry, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nlauncherExecutableSha256Hex: " + sha256Hex(blank) + "\n"), std::string::npos)
        << run.out;
    const std::vector<ZipEntry> entries = readZip(package());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "RARIzovezur.exe");
    EXPECT_EQ(entries[0].content, blank);
}

TEST_F(BootstrapTest, TheSameFilesGiveTheSameBytes) {
    ASSERT_EQ(releaseTool(bootstrapArguments()).exitCode, 0);
    const std::string first = readFileText(package());

    // The same content under other names and times, packed by the program itself.
    const fs::path other = scratch_.path() / "elsewhere";
    fs::create_directories(other);
    writeFileText(other / "RARIzovezur.exe", bound());
    writeFileText(other / "cacert.pem", caBundleText());
    for (const fs::directory_entry& entry : fs::directory_iterator(other)) {
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        fs::permissions(entry.path(), fs::perms::owner_read);
    }
    const fs::path second = other / "second.zip";
    const ToolRun run =
        releaseToolProgram({"bootstrap", "--ca-bundle", (other / "cacert.pem").string(), "--out",
                            second.string(), "--launcher", (other / "RARIzovezur.exe").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFileText(second), first);

    // Packing again replaces the package with the same bytes.
    ASSERT_EQ(releaseTool(bootstrapArguments()).exitCode, 0);
    EXPECT_EQ(readFileText(package()), first);
}

// The headers of a PE image with the given sections (no content), then a binding slot, as the
// linker lays them out: names longer than eight characters in the COFF string table as "/<offset>".
std::string peImage(const std::vector<std::string>& sectionNames) {
    const auto put16 = [](std::string& bytes, std::size_t at, unsigned value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    const auto put32 = [&](std::string& bytes, std::size_t at, unsigned value) {
        put16(bytes, at, value & 0xFFFF);
        put16(bytes, at + 2, value >> 16);
    };
    constexpr std::size_t peOffset = 0x40;
    constexpr std::size_t optionalHeaderSize = 0xF0;
    const std::size_t sectionTable = peOffset + 24 + optionalHeaderSize;
    const std::size_t stringTable = sectionTable + 40 * sectionNames.size();
    std::string image(stringTable + 4, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, peOffset);
    image.replace(peOffset, 4, std::string("PE\0\0", 4));
    put16(image, peOffset + 4, 0x8664);
    put16(image, peOffset + 6, static_cast<unsigned>(sectionNames.size()));
    put32(image, peOffset + 12, static_cast<unsigned>(stringTable)); // no symbols: the strings follow
    put16(image, peOffset + 20, optionalHeaderSize);
    std::string strings;
    for (std::size_t index = 0; index < sectionNames.size(); ++index) {
        std::string field = sectionNames[index];
        if (field.size() > 8) {
            field = "/" + std::to_string(4 + strings.size());
            strings += sectionNames[index] + '\0';
        }
        image.replace(sectionTable + 40 * index, field.size(), field);
    }
    put32(image, stringTable, static_cast<unsigned>(4 + strings.size()));
    return image + strings + launcherImage(bindingDocument("brenmor"));
}

TEST_F(BootstrapTest, ALauncherWithDebugSectionsIsPackedWithAWarning) {
    const struct {
        std::vector<std::string> sections;
        std::string named; // empty: no warning
    } cases[] = {
        {{".text", ".data", ".debug_info", ".rsrc", ".debug_line"}, "(.debug_info, .debug_line)"},
        {{".text", ".zdebug_info"}, "(.zdebug_info)"},
        // The stripped build: its debug information lies in another file that this section names.
        {{".text", ".data", ".rsrc", ".gnu_debuglink"}, ""},
        {{".text", ".debugx"}, "(.debugx)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        writeFileText(launcherFile(), peImage(c.sections));
        const ToolRun run = releaseTool(bootstrapArguments());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readZip(package()).at(0).content.size(), readFileText(launcherFile()).size());
        if (c.named.empty()) {
            EXPECT_TRUE(run.err.empty()) << run.err;
        } else {
            EXPECT_EQ(run.err, "vev-release-tool: warning: the launcher " + launcherFile().string() +
                                   " carries debug sections " + c.named +
                                   "; publish the stripped executable of the build, whose debug "
                                   "information stays beside it in RARIzovezur.exe.debug\n");
        }
    }
}

// The launcher is hashed when it is checked and packed later; a launcher replaced in between must
// not be published under the checked launcher's hash.
TEST_F(BootstrapTest, ALauncherThatChangedAfterTheCheckIsNotPublished) {
    writeFileText(package(), "the published package");
    const std::vector<ClientEntry> entries = {{"RARIzovezur.exe", launcherFile(), bound().size()}};
    EXPECT_THROW(packZipEntries(entries, package(), "RARIzovezur.exe", sha256Hex("the checked launcher")),
                 RefusedInput);
    EXPECT_EQ(readFileText(package()), "the published package");
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"launcher-bootstrap.zip"});

    const PackedRelease packed = packZipEntries(entries, package(), "RARIzovezur.exe", sha256Hex(bound()));
    EXPECT_EQ(packed.entryExecutableSha256Hex, sha256Hex(bound()));
    EXPECT_EQ(packed.sha256Hex, sha256Hex(readFileText(package())));

    // The bootstrap packing packs a blanked copy read afresh: a launcher changed after its check
    // is refused the same way, and the copy does not stay beside the package.
    writeFileText(package(), "the published package");
    const LauncherBootstrap checked = readLauncherBootstrap(launcherFile(), std::nullopt);
    writeFileText(launcherFile(), launcherImage(bindingDocument("brenmor")) + "rebuilt");
    EXPECT_THROW(packLauncherBootstrap(checked, package()), RefusedInput);
    EXPECT_EQ(readFileText(package()), "the published package");
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"launcher-bootstrap.zip"});
}

struct Refusal {
    const char* name;
    void (*prepare)(const fs::path& build, std::vector<std::string>& arguments);
    int exitCode;
    std::string message;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

void setOption(std::vector<std::string>& arguments, const std::string& option, const std::string& value) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end()) {
        arguments.insert(arguments.end(), {option, value});
    } else {
        *(found + 1) = value;
    }
}

void dropOption(std::vector<std::string>& arguments, const std::string& option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    arguments.erase(found, found + 2);
}

class BootstrapRefusalTest : public BootstrapTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BootstrapRefusalTest, LeavesTheEarlierPackageAndTheInputs) {
    writeFileText(package(), "the published package");
    std::vector<std::string> arguments = bootstrapArguments();
    GetParam().prepare(build(), arguments);
    const ToolRun run = releaseTool(arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(readFileText(package()), "the published package");
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"launcher-bootstrap.zip"});
    EXPECT_EQ(readFileText(launcherFile()), bound());
    EXPECT_EQ(readFileText(caBundle()), caBundleText());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootstrapRefusalTest,
    ::testing::Values(Refusal{"MissingLauncher",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  setOption(arguments, "--launcher", (build / "missing.exe").string());
                              },
                              1, "missing.exe does not exist"},
                      Refusal{"LauncherIsADirectory",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  fs::create_directories(build / "dir.exe");
                                  setOption(arguments, "--launcher", (build / "dir.exe").string());
                              },
                              1, "dir.exe is not a regular file"},
                      Refusal{"LauncherIsALink",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  fs::create_symlink(build / "vev-launcher-1.0.exe", build / "link.exe");
                                  setOption(arguments, "--launcher", (build / "link.exe").string());
                              },
                              1, "link.exe is not a regular file"},
                      Refusal{"NotALauncher",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  writeFileText(build / "client.exe",
                                                std::string("MZ\x90\0 some other program", 24));
                                  setOption(arguments, "--launcher", (build / "client.exe").string());
                              },
                              1, "no launcher source binding slot in"},
                      Refusal{"MissingCaBundle",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  setOption(arguments, "--ca-bundle", (build / "missing.pem").string());
                              },
                              1, "the CA bundle"},
                      Refusal{"CaBundleWithoutCertificate",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  writeFileText(
                                      build / "key.pem",
                                      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
                                  setOption(arguments, "--ca-bundle", (build / "key.pem").string());
                              },
                              1, "holds no PEM certificate"},
                      Refusal{"OutIsTheLauncher",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  setOption(arguments, "--out", (build / "vev-launcher-1.0.exe").string());
                              },
                              1, "would replace"},
                      Refusal{"OutIsTheCaBundleThroughALink",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  fs::create_symlink(build / "ca-roots.pem", build / "out.zip");
                                  setOption(arguments, "--out", (build / "out.zip").string());
                              },
                              1, "would replace"},
                      Refusal{"OutIsADirectory",
                              [](const fs::path& build, std::vector<std::string>& arguments) {
                                  setOption(arguments, "--out", build.string());
                              },
                              1, "is a directory"},
                      Refusal{
                          "NoLauncher",
                          [](const fs::path&,
                             std::vector<std::string>& arguments) { dropOption(arguments, "--launcher"); },
                          2, "missing --launcher"},
                      Refusal{"NoOut",
                              [](const fs::path&,
                                 std::vector<std::string>& arguments) { dropOption(arguments, "--out"); },
                              2, "missing --out"},
                      Refusal{"StrayArgument",
                              [](const fs::path&,
                                 std::vector<std::string>& arguments) { arguments.push_back("extra.exe"); },
                              2, "bootstrap: unexpected argument 'extra.exe'"},
                      Refusal{
                          "UnknownOption",
                          [](const fs::path&,
                             std::vector<std::string>& arguments) { setOption(arguments, "--slug", "acme"); },
                          2, "unknown option '--slug'"}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// --- release and manifest write with --bootstrap-launcher ---

struct Launcher {
    const char* name;
    std::string image;
};

void PrintTo(const Launcher& row, std::ostream* out) {
    *out << row.name;
}

class BootstrapManifestTest : public BootstrapTest, public ::testing::WithParamInterface<Launcher> {
protected:
    void SetUp() override {
        BootstrapTest::SetUp();
        const ToolRun keygen = releaseTool({"keygen", "--out-dir", (scratch_.path() / "keys").string()});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        publicKey_ = keygen.out.substr(0, keygen.out.find('\n'));
        makeInstallableClient(client());
    }

    fs::path client() const { return scratch_.path() / "client"; }
    fs::path manifestFile() const { return published() / "manifest.json"; }
    fs::path clientZip() const { return published() / "client.zip"; }

    std::vector<std::string> commonArguments() const {
        std::vector<std::string> arguments = {
            "--key", (scratch_.path() / "keys" / "manifest-signing.key.pem").string(), "--out",
            manifestFile().string()};
        const std::vector<std::string> members = manifestMemberArguments();
        arguments.insert(arguments.end(), members.begin(), members.end());
        arguments.insert(arguments.end(),
                         {"--bootstrap-url", "http://127.0.0.1:47613/duv-ozurevo/beta/launcher-bootstrap.zip",
                          "--bootstrap-launcher", launcherFile().string(), "--bootstrap-ca-bundle",
                          caBundle().string(), "--bootstrap-out", package().string()});
        return arguments;
    }
    std::vector<std::string> releaseArguments() const {
        std::vector<std::string> arguments = {"release", "--client-dir", client().string(), "--zip-out",
                                              clientZip().string()};
        const std::vector<std::string> common = commonArguments();
        arguments.insert(arguments.end(), common.begin(), common.end());
        return arguments;
    }
    std::vector<std::string> writeArguments() const {
        std::vector<std::string> arguments = {"manifest",   "write", "--zip-sha256",   std::string(64, 'a'),
                                              "--zip-size", "1234",  "--entry-sha256", std::string(64, 'b')};
        const std::vector<std::string> common = commonArguments();
        arguments.insert(arguments.end(), common.begin(), common.end());
        return arguments;
    }

    void expectBootstrapMembers() {
        const ReleaseManifest manifest =
            launcher::acceptReleaseManifest(readFileText(manifestFile()), log_, {publicKey_}, "beta");
        const std::string packageBytes = readFileText(package());
        EXPECT_EQ(manifest.launcherBootstrapUrl,
                  "http://127.0.0.1:47613/duv-ozurevo/beta/launcher-bootstrap.zip");
        EXPECT_EQ(manifest.launcherBootstrapSha256Hex, sha256Hex(packageBytes));
        EXPECT_EQ(manifest.launcherBootstrapSizeBytes, packageBytes.size());
        EXPECT_EQ(manifest.launcherExecutableSha256Hex, bindingHash(launcherFile()));
        const std::vector<ZipEntry> entries = readZip(package());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "RARIzovezur.exe");
        EXPECT_EQ(entries[0].content, launcherImage(""));
        EXPECT_EQ(sha256Hex(entries[0].content), manifest.launcherExecutableSha256Hex);

        // The package is the one the bootstrap command makes of the same files.
        const fs::path alone = scratch_.path() / "alone.zip";
        ASSERT_EQ(releaseTool({"bootstrap", "--launcher", launcherFile().string(), "--ca-bundle",
                               caBundle().string(), "--out", alone.string()})
                      .exitCode,
                  0);
        EXPECT_EQ(readFileText(alone), packageBytes);
    }

    Logger log_{scratch_.path() / "logs" / "rar-izovezur.elog"};
    std::string publicKey_;
};

TEST_P(BootstrapManifestTest, ReleaseSignsThePackageItPacked) {
    writeFileText(launcherFile(), GetParam().image);
    const ToolRun run = releaseTool(releaseArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("wrote " + package().string() + ": 2 entries, ")) << run.out;
    EXPECT_NE(run.out.find("\nlauncherExecutableSha256Hex: " + bindingHash(launcherFile()) + "\nwrote " +
                           clientZip().string() + ": 3 entries, "),
              std::string::npos)
        << run.out;
    expectBootstrapMembers();
}

TEST_P(BootstrapManifestTest, ManifestWriteSignsThePackageItPacked) {
    writeFileText(launcherFile(), GetParam().image);
    const ToolRun run = releaseTool(writeArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectBootstrapMembers();
}

INSTANTIATE_TEST_SUITE_P(Launchers, BootstrapManifestTest,
                         ::testing::Values(Launcher{"Bound", launcherImage(bindingDocument("brenmor"))},
                                           Launcher{"WithoutBinding", launcherImage("")}),
                         [](const ::testing::TestParamInfo<Launcher>& row) {
                             return std::string(row.param.name);
                         });

class BootstrapManifestRefusalTest : public BootstrapManifestTest {};

TEST_F(BootstrapManifestRefusalTest, ExactlyOneWayAndNothingWrittenOnARefusal) {
    writeFileText(manifestFile(), "the published manifest");
    writeFileText(scratch_.path() / "not-a-key.pem", "no key here");
    writeFileText(build() / "plain.exe", "not a launcher");
    fs::create_directories(client() / "bin");
    struct Case {
        const char* name;
        bool release;
        std::vector<std::pair<std::string, std::string>> set; // an empty value drops the option
        int exitCode;
        std::string message;
    };
    const std::string hash(64, 'd');
    const std::vector<Case> cases = {
        {"with bootstrap file",
         false,
         {{"--bootstrap-file", package().string()}},
         2,
         "--bootstrap-launcher cannot be combined with --bootstrap-file"},
        {"with launcher hash",
         true,
         {{"--launcher-sha256", hash}},
         2,
         "--bootstrap-launcher cannot be combined with --launcher-sha256"},
        {"with bootstrap size",
         false,
         {{"--bootstrap-sha256", hash}, {"--bootstrap-size", "12"}},
         2,
         "--bootstrap-launcher cannot be combined with --bootstrap-sha256"},
        {"no bootstrap out", true, {{"--bootstrap-out", ""}}, 2, "missing --bootstrap-out"},
        {"out without launcher",
         false,
         {{"--bootstrap-launcher", ""},
          {"--launcher-sha256", hash},
          {"--bootstrap-file", caBundle().string()}},
         2,
         "--bootstrap-ca-bundle and --bootstrap-out go with --bootstrap-launcher"},
        {"schema one", true, {{"--schema", "1"}}, 2, "belongs to schema 2"},
        {"bootstrap out is the manifest",
         false,
         {{"--bootstrap-out", manifestFile().string()}},
         2,
         "--bootstrap-out and --out name the same file"},
        {"bootstrap out is the client zip",
         true,
         {{"--bootstrap-out", clientZip().string()}},
         2,
         "--bootstrap-out and --zip-out name the same file"},
        {"manifest onto the launcher",
         false,
         {{"--out", launcherFile().string()}},
         2,
         "--out and --bootstrap-launcher name the same file"},
        {"not a launcher",
         true,
         {{"--bootstrap-launcher", (build() / "plain.exe").string()}},
         1,
         "no launcher source binding slot"},
        {"bad key", true, {{"--key", (scratch_.path() / "not-a-key.pem").string()}}, 1, "no private key in"},
        {"bad key for manifest write",
         false,
         {{"--key", (scratch_.path() / "not-a-key.pem").string()}},
         1,
         "no private key in"},
        {"package inside the client directory",
         true,
         {{"--bootstrap-out", (client() / "launcher-bootstrap.zip").string()}},
         1,
         "would lie inside the client directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.release ? releaseArguments() : writeArguments();
        for (const auto& [option, value] : c.set) {
            if (value.empty()) {
                dropOption(arguments, option);
            } else {
                setOption(arguments, option, value);
            }
        }
        const ToolRun run = releaseTool(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        EXPECT_EQ(namesIn(published()), std::vector<std::string>{"manifest.json"}) << c.name;
        EXPECT_EQ(readFileText(manifestFile()), "the published manifest") << c.name;
        EXPECT_EQ(namesIn(client() / "bin"), std::vector<std::string>{"Client.exe"}) << c.name;
        EXPECT_FALSE(fs::exists(client() / "launcher-bootstrap.zip")) << c.name;
        EXPECT_EQ(readFileText(launcherFile()), bound()) << c.name;
    }
}

} // namespace
} // namespace vev::tools::testing
