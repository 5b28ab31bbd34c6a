#include "update/install/installed_release_state.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "build_config.h"
#include "log/logger.h"
#include "scratch_directory.h"
#include "update/files/path_comparison.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;

const std::string validText = R"({
  "schemaVersion": 1,
  "channel": "beta",
  "releaseId": "rel-42",
  "installDir": "C:/Users/ana/AppData/Local/app",
  "entryExecutable": "bin/Client.exe",
  "installedAt": "2026-03-04T05:06:07Z"
})";

std::string parseError(const std::string& text) {
    try {
        parseInstalledReleaseState(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "parsed: " << text;
    return {};
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path utf8Name(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

ReleaseManifest manifestFor(std::string releaseId) {
    ReleaseManifest manifest;
    manifest.channel = std::string(BuildConfig::channel);
    manifest.releaseId = std::move(releaseId);
    manifest.entryExecutable = "bin/Client.exe";
    return manifest;
}

TEST(InstalledReleaseStateTest, ReadsTheSixMembersInAnyOrderAndIgnoresOthers) {
    const InstalledReleaseState state = parseInstalledReleaseState(
        R"({"installedAt":"2026-03-04T05:06:07Z","extra":[1,2],"entryExecutable":"Client.exe","installDir":"D:/g",)"
        R"("releaseId":"r","channel":"beta","schemaVersion":1})");
    EXPECT_EQ(state.schemaVersion, 1);
    EXPECT_EQ(state.channel, "beta");
    EXPECT_EQ(state.releaseId, "r");
    EXPECT_EQ(state.installDir, "D:/g");
    EXPECT_EQ(state.entryExecutable, "Client.exe");
    EXPECT_EQ(state.installedAt, "2026-03-04T05:06:07Z");
}

TEST(InstalledReleaseStateTest, SerializesPrettyInFixedOrderWithoutFinalNewline) {
    const InstalledReleaseState state = parseInstalledReleaseState(validText);
    EXPECT_EQ(serializeInstalledReleaseState(state), validText);
    InstalledReleaseState accented = state;
    accented.installDir = "C:/Users/Jo\xc3\xa3o/AppData/Local/app";
    EXPECT_NE(serializeInstalledReleaseState(accented).find("Jo\xc3\xa3o"), std::string::npos)
        << "non-ASCII text is written as raw UTF-8";
}

TEST(InstalledReleaseStateTest, EveryBrokenRuleOrShapeFailsWithItsMessage) {
    const std::string prefix = "launcher manifest error: ";
    const auto withMember = [](const std::string& name, const std::string& value) {
        std::string text = validText;
        const std::size_t start = text.find("\"" + name + "\"");
        const std::size_t end = text.find_first_of(",\n}", text.find(':', start));
        return text.replace(start, end - start, "\"" + name + "\": " + value);
    };
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {withMember("schemaVersion", "2"), prefix + prefix + "unsupported current.json schemaVersion"},
        {withMember("channel", "\"\""), prefix + prefix + "current.json channel is required"},
        {withMember("releaseId", "\"\""), prefix + prefix + "current.json releaseId is required"},
        {withMember("installDir", "\"\""), prefix + prefix + "current.json installDir is required"},
        {withMember("entryExecutable", "\"\""), prefix + prefix + "current.json entryExecutable is required"},
        {withMember("installedAt", "\"\""), prefix + prefix + "current.json installedAt is required"},
        // Only a JSON integer is a schemaVersion here, unlike in the manifest: nothing is converted.
        {withMember("schemaVersion", "1.0"), prefix + "schemaVersion must be an integer"},
        {withMember("schemaVersion", "true"), prefix + "schemaVersion must be an integer"},
        {withMember("schemaVersion", "\"1\""), prefix + "schemaVersion must be an integer"},
        {withMember("schemaVersion", "4294967297"), prefix + "schemaVersion is out of range"},
        {withMember("schemaVersion", "-2147483649"), prefix + "schemaVersion is out of range"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(parseError(item.text), item.message) << item.text;
    }
    // Shapes the JSON library itself refuses keep its own text behind the prefix.
    EXPECT_NE(parseError(R"({"schemaVersion":1,"channel":"beta"})").find("'releaseId' not found"),
              std::string::npos);
    EXPECT_EQ(parseError(withMember("releaseId", "7")).rfind(prefix, 0), 0u);
    EXPECT_EQ(parseError(withMember("schemaVersion", "1.5")).rfind(prefix, 0), 0u);
    EXPECT_EQ(parseError(withMember("schemaVersion", "\"1\"")).rfind(prefix, 0), 0u);
    EXPECT_EQ(parseError(withMember("schemaVersion", "4294967297")).rfind(prefix, 0), 0u)
        << "a value past 32 bits is refused, not wrapped round to 1";
    EXPECT_EQ(parseError("[1]").rfind(prefix, 0), 0u);
    EXPECT_EQ(parseError(validText + "x").rfind(prefix + "[json.exception.parse_error", 0), 0u);
}

class InstalledReleaseStateFileTest : public ::testing::Test {
protected:
    testing::ScratchDirectory scratch{"installed-state"};
    LauncherPaths paths = launcherPathsBelow(scratch.path() / "local");
    Logger log{scratch.path() / "logs" / "test.elog"};

    void SetUp() override { fs::create_directories(paths.root); }
};

TEST_F(InstalledReleaseStateFileTest, AMissingFileIsNoInstallationWithoutAWarning) {
    EXPECT_FALSE(readInstalledReleaseState(paths, log).has_value());
    EXPECT_EQ(log.sessionExcerpt(), "");
}

TEST_F(InstalledReleaseStateFileTest, UnusableFilesAreIgnoredWithTheirWarningAndLeftInPlace) {
    const struct {
        std::string text;
        std::string warning;
    } cases[] = {
        {R"({"schemaVersion":2,"channel":"beta","releaseId":"r","installDir":"/x","entryExecutable":"e",)"
         R"("installedAt":"t"})",
         "could not read current.json: launcher manifest error: launcher manifest error: unsupported "
         "current.json "
         "schemaVersion"},
        {R"({"schemaVersion":1,"channel":"stable","releaseId":"r","installDir":"/x","entryExecutable":"e",)"
         R"("installedAt":"t"})",
         "current.json channel does not match the embedded launcher channel, ignoring it"},
        {"not json",
         "could not read current.json: launcher manifest error: [json.exception.parse_error.101]"},
        {"", "could not read current.json: launcher manifest error: [json.exception.parse_error.101]"},
    };
    for (const auto& item : cases) {
        writeText(paths.currentState, item.text);
        Logger caseLog(scratch.path() / "logs" / "case.elog");
        EXPECT_FALSE(readInstalledReleaseState(paths, caseLog).has_value()) << item.text;
        EXPECT_NE(caseLog.sessionExcerpt().find("[WARN] " + item.warning), std::string::npos)
            << caseLog.sessionExcerpt();
        EXPECT_EQ(readText(paths.currentState), item.text) << "the damaged file is not deleted";
    }
}

TEST_F(InstalledReleaseStateFileTest, WrittenStateReadsBackAndReplacesTheOldOneAtomically) {
    const fs::path installDir = paths.root;
    writeInstalledReleaseState(paths, manifestFor("first"), installDir);
    writeInstalledReleaseState(paths, manifestFor("second"), installDir);

    const std::optional<InstalledReleaseState> state = readInstalledReleaseState(paths, log);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->releaseId, "second");
    EXPECT_EQ(state->channel, BuildConfig::channel);
    EXPECT_EQ(state->entryExecutable, "bin/Client.exe");
    EXPECT_EQ(state->installDir.find('\\'), std::string::npos) << state->installDir;
    EXPECT_TRUE(isSamePath(utf8Path(state->installDir), installDir)) << state->installDir;
    EXPECT_FALSE(fs::exists(paths.currentState.string() + ".tmp"));
    EXPECT_EQ(readText(paths.currentState).back(), '}');
}

TEST(InstalledReleaseStateRecordTest, RecordsForwardSlashesAndTheUtcTimeOfInstallation) {
    const InstalledReleaseState state = installedReleaseStateFor(
        manifestFor("r1"), utf8Name("C:\\Users\\Jo\xc3\xa3o\\app"), UtcTime{2026, 1, 2, 3, 4, 5});
#ifdef _WIN32
    EXPECT_EQ(state.installDir, "C:/Users/Jo\xc3\xa3o/app");
#else
    EXPECT_EQ(state.installDir.find('\\'), std::string::npos);
#endif
    EXPECT_EQ(state.installedAt, "2026-01-02T03:04:05Z");
    EXPECT_EQ(state.schemaVersion, 1);

    const UtcTime now = systemUtcTime();
    EXPECT_GE(now.year, 2024u);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31 && now.hour < 24 &&
                now.minute < 60 && now.second < 60);
}

TEST_F(InstalledReleaseStateFileTest, UsableOnlyWithItsExecutableInTheAppFolderOrBelowVersions) {
    const fs::path versions = paths.root / "versions" / "r1";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    for (const fs::path& folder : {paths.root, versions, elsewhere}) {
        writeText(folder / "bin" / "Client.exe", "MZ");
    }
    const auto record = [&](const fs::path& folder, std::string entry = "bin/Client.exe") {
        InstalledReleaseState state =
            installedReleaseStateFor(manifestFor("r1"), folder, UtcTime{2026, 1, 1, 0, 0, 0});
        state.entryExecutable = std::move(entry);
        return state;
    };
    EXPECT_TRUE(isInstalledReleaseUsable(paths, record(paths.root)));
    EXPECT_TRUE(isInstalledReleaseUsable(paths, record(versions)));
    EXPECT_FALSE(isInstalledReleaseUsable(paths, record(elsewhere))) << "outside root/versions";
    EXPECT_FALSE(isInstalledReleaseUsable(paths, record(paths.root / "versions-old")))
        << "a sibling whose name starts like versions is not inside it";
    EXPECT_FALSE(isInstalledReleaseUsable(paths, record(versions, "bin/Missing.exe")));
    EXPECT_FALSE(isInstalledReleaseUsable(paths, record(paths.root / "versions" / "gone")));
    // The record holds UTF-8 with forward slashes, whatever the platform's separator.
    InstalledReleaseState forwardSlashes = record(versions);
    const std::u8string generic = versions.generic_u8string();
    forwardSlashes.installDir.assign(generic.begin(), generic.end());
    EXPECT_TRUE(isInstalledReleaseUsable(paths, forwardSlashes)) << forwardSlashes.installDir;
}

TEST_F(InstalledReleaseStateFileTest, NonAsciiInstallFoldersRoundTrip) {
    const fs::path versions = paths.root / "versions" / utf8Name("vers\xc3\xa3o-\xe6\x97\xa5");
    writeText(versions / "bin" / "Client.exe", "MZ");
    writeInstalledReleaseState(paths, manifestFor("r1"), versions);
    const std::optional<InstalledReleaseState> state = readInstalledReleaseState(paths, log);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(isInstalledReleaseUsable(paths, *state)) << state->installDir;
}

} // namespace
} // namespace vev::launcher
