// vev-release-tool's checks as a release engineer meets them. Each row of the table is a value a
// vendor might mistype, or a file a client build might carry along: release must refuse it before
// it writes anything, and manifest verify must refuse a published manifest signed with it (and its
// zip), naming the member, the value and the rule. The values around them that a launcher does
// take pass both.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "manifest_signing_key.h"
#include "release_tool_test_support.h"
#include "scratch_directory.h"
#include "update/manifest/release_manifest.h"
#include "zip_fixture.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::ReleaseManifest;
using launcher::testing::ScratchDirectory;
using Json = nlohmann::ordered_json;

const std::string clientCode = "client code";
const std::string bootstrapUrl = "http://127.0.0.1:47613/duv-ozurevo/beta/launcher-bootstrap.zip";
const std::string bootstrapSha256(64, 'c');
const std::string launcherSha256(64, 'd');

enum class Kind {
    member,     // a manifest member: release takes it as an option, verify meets it signed
    clientFile, // a file added to the client directory (a path ending in '/' adds a folder with a file)
    clientMove, // a path of the client directory renamed ("from>to") or, without '>', removed
    zipEntry,   // an entry of a zip another packer made: verify only
    otherZip,   // --zip-file names another build than the one signed: verify only
    channel,    // the channel of the launcher verify is asked about
    edited,     // the published document changed after it was signed (a string member)
};

struct Mistake {
    const char* name;
    Kind kind;
    std::string member; // the manifest member (member, edited) or the path (client, zip entry)
    std::string value;
    std::string check;   // manifest verify's line
    std::string refusal; // in that line, and in release's message
    // What release answers: its exit code (0: release cannot be given this mistake) and, when it
    // words the refusal otherwise (a usage error of an option, its own packing rule), that text.
    int releaseExit = 1;
    std::string releaseRefusal{};
};

void PrintTo(const Mistake& row, std::ostream* out) {
    *out << row.name;
}

// The option release takes each typed member from.
const std::map<std::string, std::string> optionOf = {
    {"releaseId", "--release-id"},
    {"publishedAt", "--published-at"},
    {"zipUrl", "--zip-url"},
    {"launcherBootstrapUrl", "--bootstrap-url"},
    {"launcherBootstrapSha256Hex", "--bootstrap-sha256"},
    {"launcherExecutableSha256Hex", "--launcher-sha256"},
    {"entryExecutable", "--entry-executable"},
};

void setMember(ReleaseManifest& manifest, const std::string& member, const std::string& value) {
    const std::map<std::string, std::string ReleaseManifest::*> fields = {
        {"releaseId", &ReleaseManifest::releaseId},
        {"publishedAt", &ReleaseManifest::publishedAt},
        {"zipUrl", &ReleaseManifest::zipUrl},
        {"zipSha256Hex", &ReleaseManifest::zipSha256Hex},
        {"entryExecutable", &ReleaseManifest::entryExecutable},
        {"entryExecutableSha256Hex", &ReleaseManifest::entryExecutableSha256Hex},
        {"launcherBootstrapUrl", &ReleaseManifest::launcherBootstrapUrl},
        {"launcherBootstrapSha256Hex", &ReleaseManifest::launcherBootstrapSha256Hex},
        {"launcherExecutableSha256Hex", &ReleaseManifest::launcherExecutableSha256Hex},
    };
    ASSERT_TRUE(fields.contains(member)) << member;
    manifest.*fields.at(member) = value;
}

void setOption(std::vector<std::string>& arguments, const std::string& option, const std::string& value) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end()) {
        arguments.insert(arguments.end(), {option, value});
    } else {
        *(found + 1) = value;
    }
}

// The line of one check in manifest verify's output, or "" when there is none.
std::string checkLine(const std::string& out, const std::string& check) {
    const std::string text = "\n" + out;
    const std::size_t start = text.find("\n" + check + ": ");
    if (start == std::string::npos) {
        return "";
    }
    return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

class ReleaseCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ToolRun keygen = releaseTool({"keygen", "--out-dir", keys().string()});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        publicKey_ = keygen.out.substr(0, keygen.out.find('\n'));
        makeInstallableClient(client(), clientCode);
    }

    fs::path keys() const { return scratch_.path() / "keys"; }
    fs::path client() const { return scratch_.path() / "client"; }
    fs::path published() const { return scratch_.path() / "published"; }
    fs::path zipFile() const { return published() / "client.zip"; }
    fs::path manifestFile() const { return published() / "manifest.json"; }
    fs::path verified() const { return scratch_.path() / "verified"; }

    std::vector<std::string> releaseArguments() const {
        std::vector<std::string> arguments = {"release",
                                              "--client-dir",
                                              client().string(),
                                              "--zip-out",
                                              zipFile().string(),
                                              "--key",
                                              (keys() / "manifest-signing.key.pem").string(),
                                              "--out",
                                              manifestFile().string()};
        const std::vector<std::string> members = manifestMemberArguments();
        arguments.insert(arguments.end(), members.begin(), members.end());
        arguments.insert(arguments.end(),
                         {"--bootstrap-url", bootstrapUrl, "--bootstrap-sha256", bootstrapSha256,
                          "--bootstrap-size", "4242", "--launcher-sha256", launcherSha256});
        return arguments;
    }

    // The manifest release writes for the client, for a zip made otherwise: every member right.
    ReleaseManifest manifestFor(const fs::path& zip) const {
        ReleaseManifest manifest;
        manifest.schemaVersion = 3;
        manifest.channel = "beta";
        manifest.releaseId = "client-2026-01-02";
        manifest.version = "2.4.1";
        manifest.publishedAt = "2026-01-02T03:04:05Z";
        manifest.zipUrl = "http://127.0.0.1:47613/duv-ozurevo/beta/client.zip";
        manifest.zipSha256Hex = sha256Hex(readFileText(zip));
        manifest.zipSizeBytes = fs::file_size(zip);
        manifest.entryExecutable = "bin/Client.exe";
        manifest.entryExecutableSha256Hex = sha256Hex(clientCode);
        manifest.launcherBootstrapUrl = bootstrapUrl;
        manifest.launcherBootstrapSha256Hex = bootstrapSha256;
        manifest.launcherBootstrapSizeBytes = 4242;
        manifest.launcherExecutableSha256Hex = launcherSha256;
        return manifest;
    }

    // Signed as the vendor's key signs, whatever it holds: what a launcher would download.
    void publishSigned(ReleaseManifest manifest, const fs::path& file) const {
        signReleaseManifest(manifest, ManifestSigningKey::fromPemFile(keys() / "manifest-signing.key.pem"));
        writeFileText(file, launcher::serializeReleaseManifest(manifest));
    }

    // The client packed as pack packs it, which checks names but not what a release must hold.
    void packClient(const fs::path& zip) const {
        const ToolRun pack = releaseTool({"pack", "--client-dir", client().string(), "--out", zip.string()});
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
    }

    ToolRun verify(const fs::path& manifest, const fs::path& zip, const std::string& channel = "beta",
                   const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {"manifest",  "verify", "--public-key", publicKey_,
                                              "--channel", channel,  "--zip-file",   zip.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(manifest.string());
        return releaseTool(arguments);
    }

    ScratchDirectory scratch_{"release-checks-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    std::string publicKey_;
};

class MistakeTest : public ReleaseCheckTest, public ::testing::WithParamInterface<Mistake> {
protected:
    void changeClient(const Mistake& row) const {
        if (row.kind == Kind::clientFile) {
            const bool folder = row.member.ends_with('/');
            const fs::path file = folder ? client() / row.member / "readme.txt" : client() / row.member;
            fs::create_directories(file.parent_path());
            writeFileText(file, "what the build left there");
        } else if (row.kind == Kind::clientMove) {
            const std::size_t arrow = row.member.find('>');
            if (arrow == std::string::npos) {
                fs::remove_all(client() / row.member);
            } else {
                fs::rename(client() / row.member.substr(0, arrow), client() / row.member.substr(arrow + 1));
            }
        }
    }

    void expectReleaseRefuses(const Mistake& row) {
        fs::create_directories(published());
        writeFileText(zipFile(), "the published zip");
        writeFileText(manifestFile(), "the published manifest");
        std::vector<std::string> arguments = releaseArguments();
        if (row.kind == Kind::member) {
            setOption(arguments, optionOf.at(row.member), row.value);
        }
        const ToolRun run = releaseTool(arguments);
        EXPECT_EQ(run.exitCode, row.releaseExit) << run.err;
        const std::string& refusal = row.releaseRefusal.empty() ? row.refusal : row.releaseRefusal;
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFileText(zipFile()), "the published zip");
        EXPECT_EQ(readFileText(manifestFile()), "the published manifest");
        EXPECT_EQ(namesIn(published()), (std::vector<std::string>{"client.zip", "manifest.json"}));
    }

    void expectVerifyRefuses(const Mistake& row) {
        fs::create_directories(verified());
        const fs::path zip = verified() / "client.zip";
        const fs::path manifestFile = verified() / "manifest.json";
        if (row.kind == Kind::zipEntry) {
            launcher::testing::writeZipArchive(zip, {{"bin/Client.exe", clientCode},
                                                     {"packaged_assets/world.pak", "world package"},
                                                     {"packaged_assets/ui/strings.res", "strings"},
                                                     {row.member, "from elsewhere"}});
        } else {
            packClient(zip);
        }
        ReleaseManifest manifest = manifestFor(zip);
        if (row.kind == Kind::member) {
            setMember(manifest, row.member, row.value);
        }
        publishSigned(manifest, manifestFile);
        if (row.kind == Kind::edited) {
            Json document = Json::parse(readFileText(manifestFile));
            document[row.member] = row.value;
            writeFileText(manifestFile, document.dump(2));
        }
        fs::path given = zip;
        if (row.kind == Kind::otherZip) {
            makeInstallableClient(client(), clientCode + ", the build before");
            given = verified() / "other.zip";
            packClient(given);
        }
        const std::string channel = row.kind == Kind::channel ? row.value : "beta";

        const ToolRun run = verify(manifestFile, given, channel);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::string line = checkLine(run.out, row.check);
        EXPECT_TRUE(line.starts_with(row.check + ": REFUSED: ")) << run.out;
        EXPECT_NE(line.find(row.refusal), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("\nREFUSED: a launcher of channel " + channel +
                                      " would not install this release\n"))
            << run.out;
    }
};

TEST_P(MistakeTest, IsRefusedByReleaseBeforeAnythingIsWrittenAndByManifestVerify) {
    const Mistake& row = GetParam();
    changeClient(row);
    if (row.releaseExit != 0) {
        expectReleaseRefuses(row);
    }
    expectVerifyRefuses(row);
}

const std::string plainFolderRule = "; a launcher installs only a release id that is a plain folder name";
const std::string notRfc3339 = ": not an RFC 3339 time such as 2026-03-04T05:06:07Z";
const std::string notAbsoluteUrl =
    ": not an absolute http or https URL such as https://updates.example.com/path: ";
const std::string notSha256 =
    ": not a SHA-256 of 64 hex digits, so it can never match the file a launcher checks "
    "it against";
const std::string goodHex = std::string(64, 'e');

INSTANTIATE_TEST_SUITE_P(
    Table, MistakeTest,
    ::testing::Values(
        // releaseId: the launcher makes folders of it and removes them with what they hold.
        Mistake{"ReleaseIdClimbing", Kind::member, "releaseId", "../x", "releaseId",
                "releaseId '../x': release id is not a valid folder name: '../x'" + plainFolderRule},
        Mistake{"ReleaseIdWithSlash", Kind::member, "releaseId", "2.4/hotfix", "releaseId",
                "releaseId '2.4/hotfix': release id is not a valid folder name"},
        Mistake{"ReleaseIdAWindowsPath", Kind::member, "releaseId", "C:\\releases\\2.4.1", "releaseId",
                "releaseId 'C:\\releases\\2.4.1': release id is not a valid folder name"},
        Mistake{"ReleaseIdTrailingDot", Kind::member, "releaseId", "2.4.", "releaseId",
                "releaseId '2.4.': release id is not a valid folder name"},
        Mistake{"ReleaseIdTrailingSpace", Kind::member, "releaseId", "2.4.1 ", "releaseId",
                "releaseId '2.4.1 ': release id is not a valid folder name"},
        Mistake{"ReleaseIdPastedWithATab", Kind::member, "releaseId", "2.4.1\t", "releaseId",
                "release id is not a valid folder name"},
        Mistake{"ReleaseIdDotDot", Kind::member, "releaseId", "..", "releaseId",
                "releaseId '..': release id is not a valid folder name: '..'"},
        Mistake{"ReleaseIdADevice", Kind::member, "releaseId", "CON", "releaseId",
                "releaseId 'CON': release id is not a valid folder name"},
        Mistake{"ReleaseIdADeviceInOtherCaseWithExtension", Kind::member, "releaseId", "Com1.beta",
                "releaseId", "releaseId 'Com1.beta': release id is not a valid folder name"},
        // publishedAt: the launcher's rollback record compares it with the manifest before.
        Mistake{"PublishedAtAWord", Kind::member, "publishedAt", "yesterday", "publishedAt",
                "publishedAt 'yesterday'" + notRfc3339},
        Mistake{"PublishedAtADate", Kind::member, "publishedAt", "2026-01-02", "publishedAt",
                "publishedAt '2026-01-02'" + notRfc3339},
        Mistake{"PublishedAtWithoutZone", Kind::member, "publishedAt", "2026-01-02T03:04:05", "publishedAt",
                "publishedAt '2026-01-02T03:04:05'" + notRfc3339},
        Mistake{"PublishedAtLocalFormat", Kind::member, "publishedAt", "02.01.2026 03:04", "publishedAt",
                "publishedAt '02.01.2026 03:04'" + notRfc3339},
        Mistake{"PublishedAtNoSuchDay", Kind::member, "publishedAt", "2026-02-30T00:00:00Z", "publishedAt",
                "publishedAt '2026-02-30T00:00:00Z'" + notRfc3339},
        Mistake{"PublishedAtOneDigitHour", Kind::member, "publishedAt", "2026-01-02T3:04:05Z", "publishedAt",
                "publishedAt '2026-01-02T3:04:05Z'" + notRfc3339},
        Mistake{"PublishedAtInTheFuture", Kind::member, "publishedAt", "2099-01-02T03:04:05Z", "publishedAt",
                "publishedAt '2099-01-02T03:04:05Z': later than this machine's clock ("},
        // The URLs the launcher downloads the release and its own update from.
        Mistake{"ZipUrlWithoutScheme", Kind::member, "zipUrl", "127.0.0.1:47613/duv-ozurevo/beta/client.zip",
                "zipUrl",
                "zipUrl '127.0.0.1:47613/duv-ozurevo/beta/client.zip'" + notAbsoluteUrl +
                    "it names no scheme and host (the launcher says: invalid URL: "
                    "127.0.0.1:47613/duv-ozurevo/beta/client.zip)"},
        Mistake{"ZipUrlRelative", Kind::member, "zipUrl", "/duv-ozurevo/beta/client.zip", "zipUrl",
                "zipUrl '/duv-ozurevo/beta/client.zip'" + notAbsoluteUrl + "it names no scheme and host"},
        Mistake{"ZipUrlFtp", Kind::member, "zipUrl", "ftp://127.0.0.1/client.zip", "zipUrl",
                "zipUrl 'ftp://127.0.0.1/client.zip'" + notAbsoluteUrl +
                    "the scheme must be http or https, in lower case, not 'ftp'"},
        Mistake{"ZipUrlUpperCaseScheme", Kind::member, "zipUrl", "HTTP://127.0.0.1/client.zip", "zipUrl",
                notAbsoluteUrl + "the scheme must be http or https, in lower case, not 'HTTP'"},
        Mistake{"ZipUrlFile", Kind::member, "zipUrl", "file:///C:/releases/client.zip", "zipUrl",
                notAbsoluteUrl + "the scheme must be http or https, in lower case, not 'file'"},
        Mistake{"ZipUrlOneSlash", Kind::member, "zipUrl", "http:/127.0.0.1/client.zip", "zipUrl",
                notAbsoluteUrl + "it names no scheme and host"},
        Mistake{"ZipUrlNoHost", Kind::member, "zipUrl", "http:///client.zip", "zipUrl",
                notAbsoluteUrl + "it names no host"},
        Mistake{"ZipUrlPortAWord", Kind::member, "zipUrl", "http://127.0.0.1:port/client.zip", "zipUrl",
                notAbsoluteUrl + "the port 'port' is not a number from 1 to 65535"},
        Mistake{"ZipUrlPortTooLarge", Kind::member, "zipUrl", "http://127.0.0.1:476130/client.zip", "zipUrl",
                notAbsoluteUrl + "the port '476130' is not a number from 1 to 65535"},
        Mistake{"ZipUrlWithASpace", Kind::member, "zipUrl", "http://127.0.0.1/beta release.zip", "zipUrl",
                notAbsoluteUrl + "it holds a space or a control character"},
        Mistake{"ZipUrlHostWithUser", Kind::member, "zipUrl", "http://vendor@127.0.0.1/client.zip", "zipUrl",
                notAbsoluteUrl + "the host 'vendor@127.0.0.1' is not a host name or an IP address"},
        Mistake{"BootstrapUrlAFileName", Kind::member, "launcherBootstrapUrl", "launcher-bootstrap.zip",
                "launcherBootstrapUrl",
                "launcherBootstrapUrl 'launcher-bootstrap.zip'" + notAbsoluteUrl +
                    "it names no scheme and host"},
        Mistake{"BootstrapUrlMissingColon", Kind::member, "launcherBootstrapUrl",
                "https//127.0.0.1/launcher-bootstrap.zip", "launcherBootstrapUrl",
                notAbsoluteUrl + "it names no scheme and host"},
        // The hex members: typed ones are a usage error of release's option, computed ones meet
        // only a manifest made otherwise.
        Mistake{"LauncherHashWithPrefix", Kind::member, "launcherExecutableSha256Hex", "sha256:" + goodHex,
                "launcherExecutableSha256Hex",
                "launcherExecutableSha256Hex 'sha256:" + goodHex + "'" + notSha256, 2,
                "--launcher-sha256 must be a SHA-256 of 64 hex digits, not 'sha256:" + goodHex + "'"},
        Mistake{"LauncherHashCutShort", Kind::member, "launcherExecutableSha256Hex", goodHex.substr(1),
                "launcherExecutableSha256Hex",
                "launcherExecutableSha256Hex '" + goodHex.substr(1) + "'" + notSha256, 2,
                "--launcher-sha256 must be a SHA-256 of 64 hex digits"},
        Mistake{"BootstrapHashWithASpace", Kind::member, "launcherBootstrapSha256Hex", goodHex + " ",
                "launcherBootstrapSha256Hex", "launcherBootstrapSha256Hex '" + goodHex + " '" + notSha256, 2,
                "--bootstrap-sha256 must be a SHA-256 of 64 hex digits"},
        Mistake{"ZipHashWithALetterO", Kind::member, "zipSha256Hex", "O" + goodHex.substr(1), "zipSha256Hex",
                "zipSha256Hex 'O" + goodHex.substr(1) + "'" + notSha256, 0},
        Mistake{"EntryHashAnMd5", Kind::member, "entryExecutableSha256Hex", std::string(32, 'a'),
                "entryExecutableSha256Hex",
                "entryExecutableSha256Hex '" + std::string(32, 'a') + "'" + notSha256, 0},
        Mistake{"EntryHashOfAnotherBuild", Kind::member, "entryExecutableSha256Hex",
                sha256Hex("an older build"), "release content",
                "entryExecutableSha256Hex '" + sha256Hex("an older build") +
                    "': entry executable hash does not match manifest (bin/Client.exe in ",
                0},
        Mistake{"EntryExecutableNotInTheRelease", Kind::member, "entryExecutable", "bin/Game.exe",
                "release content", ": release is missing the entry executable 'bin/Game.exe'", 1,
                "the entry executable 'bin/Game.exe' is not a regular file of the client directory"},
        // What a launcher of the channel accepts.
        Mistake{"ChannelInOtherCase", Kind::channel, "", "Beta", "acceptance",
                "manifest channel 'beta' does not match launcher channel 'Beta'", 0},
        Mistake{"EditedAfterSigning", Kind::edited, "version", "2.4.2", "acceptance",
                "manifest signature verification failed: signature verification failed", 0},
        Mistake{"ZipOfAnotherBuild", Kind::otherZip, "", "", "release zip",
                "; every launcher refuses the download", 0},
        // What the client directory holds, as a launcher validates it on Windows.
        Mistake{"DataFolder", Kind::clientFile, "data/", "", "release content",
                "release contains forbidden plaintext resource 'data'"},
        Mistake{"DataFolderInCapitals", Kind::clientFile, "Data/", "", "release content",
                "release contains forbidden plaintext resource 'data'"},
        Mistake{"ModsFolder", Kind::clientFile, "mods/", "", "release content",
                "release contains forbidden plaintext resource 'mods'"},
        Mistake{"ModulesFolder", Kind::clientFile, "modules/", "", "release content",
                "release contains forbidden plaintext resource 'modules'"},
        Mistake{"InitLuaInOtherCase", Kind::clientFile, "Init.LUA", "", "release content",
                "release contains forbidden plaintext resource 'init.lua'"},
        Mistake{"EnvFile", Kind::clientFile, ".env", "", "release content",
                "release contains forbidden plaintext resource '.env'"},
        Mistake{"PackagerProject", Kind::clientFile, "zavpkg.toml", "", "release content",
                "release contains forbidden file 'zavpkg.toml'"},
        Mistake{"Catalog", Kind::clientFile, "packaged_assets/catalog.sqlite", "", "release content",
                "release contains forbidden file 'catalog.sqlite'"},
        Mistake{"InstallDat", Kind::clientFile, "packaged_assets/Install.dat", "", "release content",
                "release contains forbidden file 'install.dat'"},
        Mistake{"AssetsCopiedIntoThemselves", Kind::clientFile, "packaged_assets/packaged_assets/world.pak",
                "", "release content",
                "release packaged_assets contains an unexpected nested packaged_assets directory"},
        Mistake{"AssetsFolderRenamed", Kind::clientMove, "packaged_assets>assets", "", "release content",
                "release is missing packaged_assets"},
        Mistake{"PackageInCapitals", Kind::clientMove, "packaged_assets/world.pak>packaged_assets/world.PAK",
                "", "release content", "release packaged_assets does not contain any .pak files"},
        Mistake{"NoResourcePackage", Kind::clientMove, "packaged_assets/ui/strings.res", "",
                "release content", "release packaged_assets does not contain any .res files"},
        // Entries another packer wrote, which the launcher's extraction refuses.
        Mistake{"ZipEntryClimbing", Kind::zipEntry, "../readme.txt", "", "zip extraction",
                "zip extraction failed: archive entry escapes destination root: '../readme.txt'", 0},
        Mistake{"ZipEntryClimbingWithBackslashes", Kind::zipEntry, "bin\\..\\..\\hook.dll", "",
                "zip extraction",
                "zip extraction failed: archive entry escapes destination root: 'bin\\..\\..\\hook.dll'", 0},
        Mistake{
            "ZipEntryAbsolute", Kind::zipEntry, "/home/build/client/readme.txt", "", "zip extraction",
            "zip extraction failed: archive entry cannot use absolute paths: '/home/build/client/readme.txt'",
            0},
        Mistake{
            "ZipEntryWithDrive", Kind::zipEntry, "C:/build/client/readme.txt", "", "zip extraction",
            "zip extraction failed: archive entry cannot use absolute paths: 'C:/build/client/readme.txt'",
            0}),
    [](const ::testing::TestParamInfo<Mistake>& row) { return std::string(row.param.name); });

// The values next to the mistakes: each is one a launcher takes, so the tool takes it too.
struct Accepted {
    const char* name;
    std::string member;
    std::string value;
    bool allowFuture = false;
};

void PrintTo(const Accepted& row, std::ostream* out) {
    *out << row.name;
}

class AcceptedValueTest : public ReleaseCheckTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedValueTest, IsReleasedAndVerified) {
    const Accepted& row = GetParam();
    std::vector<std::string> arguments = releaseArguments();
    setOption(arguments, optionOf.at(row.member), row.value);
    const std::vector<std::string> extra = row.allowFuture
                                               ? std::vector<std::string>{"--allow-future-published-at"}
                                               : std::vector<std::string>{};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolRun run = releaseTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    launcher::Logger log(scratch_.path() / "logs" / "rar-izovezur.elog");
    EXPECT_NO_THROW(launcher::acceptReleaseManifest(readFileText(manifestFile()), log, {publicKey_}, "beta"));
    EXPECT_EQ(Json::parse(readFileText(manifestFile())).at(row.member), row.value);

    const ToolRun checked = verify(manifestFile(), zipFile(), "beta", extra);
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_TRUE(checked.out.ends_with("\nOK: a launcher of channel beta installs this release\n"))
        << checked.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedValueTest,
    ::testing::Values(
        Accepted{"ReleaseIdWithInnerDots", "releaseId", "1.2.3"},
        Accepted{"ReleaseIdWithDotsAndDashes", "releaseId", "client-2026.01.02_b"},
        Accepted{"ReleaseIdStartingLikeADevice", "releaseId", "console"},
        Accepted{"ReleaseIdComZero", "releaseId", "com0"}, Accepted{"ReleaseIdLpt10", "releaseId", "LPT10"},
        Accepted{"PublishedAtWithFractionAndOffset", "publishedAt", "2026-01-02T05:04:05.250+02:00"},
        Accepted{"PublishedAtInLowerCase", "publishedAt", "2026-01-02t03:04:05z"},
        Accepted{"PublishedAtWithASpace", "publishedAt", "2026-01-02 03:04:05Z"},
        Accepted{"PublishedAtInTheFutureWhenAllowed", "publishedAt", "2099-01-02T03:04:05Z", true},
        Accepted{"ZipUrlHttps", "zipUrl", "https://updates.example.com/duv-ozurevo/beta/client.zip"},
        Accepted{"ZipUrlIpv6WithPort", "zipUrl", "https://[::1]:8443/client.zip"},
        Accepted{"ZipUrlWithQuery", "zipUrl", "http://127.0.0.1:47613/get?file=client.zip"},
        Accepted{"ZipUrlWithoutPath", "zipUrl", "http://updates.example.com"},
        Accepted{"BootstrapUrlHttps", "launcherBootstrapUrl", "https://cdn.example.com/b.zip"}),
    [](const ::testing::TestParamInfo<Accepted>& row) { return std::string(row.param.name); });

// Two things a launcher on Windows takes although the tool's own file system tells them apart:
// hex in capitals (the launcher compares either case) and an entry executable whose folder and
// name the zip spells in other letter cases (Windows finds it).
TEST_F(ReleaseCheckTest, VerifyTakesWhatALauncherOnWindowsTakes) {
    fs::create_directories(verified());
    const fs::path zip = verified() / "client.zip";
    launcher::testing::writeZipArchive(zip, {{"BIN/client.EXE", clientCode},
                                             {"Packaged_Assets/world.pak", "world package"},
                                             {"Packaged_Assets/ui/strings.res", "strings"}});
    ReleaseManifest manifest = manifestFor(zip);
    std::transform(manifest.zipSha256Hex.begin(), manifest.zipSha256Hex.end(), manifest.zipSha256Hex.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    std::transform(manifest.entryExecutableSha256Hex.begin(), manifest.entryExecutableSha256Hex.end(),
                   manifest.entryExecutableSha256Hex.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    publishSigned(manifest, verified() / "manifest.json");
    const ToolRun run = verify(verified() / "manifest.json", zip);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(checkLine(run.out, "release content"), "release content: ok") << run.out;
}

// Another zip writer's ZIP64 release (sizes and offsets in ZIP64 fields, ZIP64 end records), which
// the launcher installs: verify takes it, and still refuses a hostile one.
TEST_F(ReleaseCheckTest, VerifyTakesAZip64ReleaseAsTheLauncherDoes) {
    fs::create_directories(verified());
    const fs::path zip = verified() / "client.zip";
    const auto write = [&](std::optional<std::uint64_t> localSize) {
        launcher::testing::writeZipArchive(
            zip,
            {{.name = "bin/Client.exe", .content = clientCode, .zip64 = true, .localZip64Size = localSize},
             {.name = "packaged_assets/world.pak",
              .content = "world package",
              .method = launcher::testing::ZipMethod::deflated,
              .zip64 = true},
             {.name = "packaged_assets/ui/strings.res", .content = "strings"}},
            {.zip64EndRecords = true});
        publishSigned(manifestFor(zip), verified() / "manifest.json");
        return verify(verified() / "manifest.json", zip);
    };
    const ToolRun accepted = write(std::nullopt);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
    EXPECT_EQ(checkLine(accepted.out, "zip extraction"), "zip extraction: ok") << accepted.out;
    EXPECT_EQ(checkLine(accepted.out, "release content"), "release content: ok") << accepted.out;

    const ToolRun hostile = write(clientCode.size() + 1);
    EXPECT_EQ(hostile.exitCode, 1) << hostile.out;
    EXPECT_NE(
        checkLine(hostile.out, "zip extraction")
            .find("the local header of archive entry 'bin/Client.exe' gives other sizes than the central "
                  "directory"),
        std::string::npos)
        << hostile.out;
}

// manifest write meets the zip it is given as release meets the one it packs, and a hash typed
// for the entry executable that is not the one in the zip is refused like a wrong signed one.
TEST_F(ReleaseCheckTest, ManifestWriteChecksTheZipItIsGiven) {
    fs::create_directories(published());
    const fs::path zip = scratch_.path() / "client.zip";
    const auto write = [&](const std::string& entrySha256) {
        std::vector<std::string> arguments = {"manifest",
                                              "write",
                                              "--key",
                                              (keys() / "manifest-signing.key.pem").string(),
                                              "--out",
                                              manifestFile().string(),
                                              "--zip-file",
                                              zip.string(),
                                              "--entry-sha256",
                                              entrySha256,
                                              "--bootstrap-url",
                                              bootstrapUrl,
                                              "--bootstrap-sha256",
                                              bootstrapSha256,
                                              "--bootstrap-size",
                                              "4242",
                                              "--launcher-sha256",
                                              launcherSha256};
        const std::vector<std::string> members = manifestMemberArguments();
        arguments.insert(arguments.end(), members.begin(), members.end());
        return releaseTool(arguments);
    };
    writeFileText(client() / "MODS", "a plaintext mod list");
    packClient(zip);
    const ToolRun forbidden = write(sha256Hex(clientCode));
    EXPECT_EQ(forbidden.exitCode, 1);
    EXPECT_NE(forbidden.err.find("the release in " + zip.string() +
                                 ": release contains forbidden plaintext resource 'mods'"),
              std::string::npos)
        << forbidden.err;
    EXPECT_TRUE(fs::is_empty(published()));

    fs::remove(client() / "MODS");
    packClient(zip);
    const ToolRun otherBuild = write(sha256Hex("an older build"));
    EXPECT_EQ(otherBuild.exitCode, 1);
    EXPECT_NE(otherBuild.err.find("entry executable hash does not match manifest"), std::string::npos)
        << otherBuild.err;
    EXPECT_TRUE(fs::is_empty(published()));

    const ToolRun written = write(sha256Hex(clientCode));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const ToolRun checked = verify(manifestFile(), zip);
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

// The unpacked release goes with the run, refused or not: a vendor who publishes gigabytes is not
// left with a copy of each in TMPDIR.
TEST_F(ReleaseCheckTest, TheUnpackedReleaseLeavesNothingInTheTemporaryDirectory) {
    const fs::path temporary = scratch_.path() / "tmp";
    fs::create_directories(temporary);
    const std::optional<std::string> previous =
        std::getenv("TMPDIR") != nullptr ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", temporary.c_str(), 1);
    const ToolRun accepted = releaseTool(releaseArguments());
    writeFileText(client() / ".env", "SECRET=1");
    const ToolRun refused = releaseTool(releaseArguments());
    const ToolRun verified = verify(manifestFile(), zipFile());
    if (previous) {
        ::setenv("TMPDIR", previous->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_TRUE(fs::is_empty(temporary)) << namesIn(temporary).front();
}

} // namespace
} // namespace vev::tools::testing
