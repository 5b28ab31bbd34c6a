#include "update/install/release_content_validation.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/logger.h"
#include "scratch_directory.h"
#include "update/files/sha256.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ReleaseContentTest : public ::testing::Test {
protected:
    testing::ScratchDirectory scratch{"release-content"};
    fs::path root = scratch.path() / "release";
    ReleaseManifest manifest;

    void SetUp() override {
        manifest.entryExecutable = "bin/Client.exe";
        writeText(root / "bin" / "Client.exe", "MZ client");
        writeText(root / "packaged_assets" / "maps" / "world.pak");
        writeText(root / "packaged_assets" / "ui" / "deep" / "strings.res");
    }

    std::string failure() {
        try {
            validateReleaseContent(manifest, root);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "accepted";
    }
};

TEST_F(ReleaseContentTest, APackagedReleaseIsAccepted) {
    EXPECT_EQ(failure(), "accepted");
    writeText(root / "catalog.sqlite");
    EXPECT_EQ(failure(), "accepted") << "a catalog at the release root (not in packaged_assets) is allowed";
}

TEST_F(ReleaseContentTest, EachRuleNamesItselfInOrder) {
    const std::function<void(const fs::path&)> makeFile = [](const fs::path& path) { writeText(path); };
    const std::function<void(const fs::path&)> makeFolder = [](const fs::path& path) {
        fs::create_directories(path);
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& root)> breakIt;
        std::string message;
    } cases[] = {
        {"no entry executable", [](const fs::path& r) { fs::remove(r / "bin" / "Client.exe"); },
         "release is missing the entry executable 'bin/Client.exe'"},
        {"no packaged_assets", [](const fs::path& r) { fs::remove_all(r / "packaged_assets"); },
         "release is missing packaged_assets"},
        {"nested packaged_assets before missing packages",
         [&](const fs::path& r) {
             fs::remove(r / "packaged_assets" / "maps" / "world.pak");
             makeFolder(r / "packaged_assets" / "packaged_assets");
         },
         "release packaged_assets contains an unexpected nested packaged_assets directory"},
        {"only an upper-case PAK",
         [](const fs::path& r) {
             // A new file rather than a rename: a case-only rename is no change on a case-insensitive disk.
             fs::remove(r / "packaged_assets" / "maps" / "world.pak");
             writeText(r / "packaged_assets" / "maps" / "world.PAK");
         },
         "release packaged_assets does not contain any .pak files"},
        {"a folder named like a package",
         [&](const fs::path& r) {
             fs::remove(r / "packaged_assets" / "ui" / "deep" / "strings.res");
             makeFolder(r / "packaged_assets" / "sounds.res");
         },
         "release packaged_assets does not contain any .res files"},
        {"a package outside packaged_assets does not count",
         [](const fs::path& r) {
             fs::remove(r / "packaged_assets" / "ui" / "deep" / "strings.res");
             writeText(r / "strings.res");
         },
         "release packaged_assets does not contain any .res files"},
        {"catalog", [&](const fs::path& r) { makeFile(r / "packaged_assets" / "catalog.sqlite"); },
         "release contains forbidden file 'catalog.sqlite'"},
        {"install.dat as a folder",
         [&](const fs::path& r) { makeFolder(r / "packaged_assets" / "install.dat"); },
         "release contains forbidden file 'install.dat'"},
        {"packaging tool file", [&](const fs::path& r) { makeFile(r / "zavpkg.toml"); },
         "release contains forbidden file 'zavpkg.toml'"},
        {"data folder", [&](const fs::path& r) { makeFolder(r / "data"); },
         "release contains forbidden plaintext resource 'data'"},
        {"mods", [&](const fs::path& r) { makeFile(r / "mods"); },
         "release contains forbidden plaintext resource 'mods'"},
        {"modules", [&](const fs::path& r) { makeFolder(r / "modules"); },
         "release contains forbidden plaintext resource 'modules'"},
        {"init.lua", [&](const fs::path& r) { makeFile(r / "init.lua"); },
         "release contains forbidden plaintext resource 'init.lua'"},
        {"an empty .env", [](const fs::path& r) { writeText(r / ".env", ""); },
         "release contains forbidden plaintext resource '.env'"},
        {"the first of two forbidden resources",
         [&](const fs::path& r) {
             makeFile(r / ".env");
             makeFile(r / "mods");
         },
         "release contains forbidden plaintext resource 'mods'"},
    };
    for (const auto& item : cases) {
        fs::remove_all(root);
        SetUp();
        item.breakIt(root);
        EXPECT_EQ(failure(), item.message) << item.name;
    }
}

// The release tool spells extracted entries like these paths before it validates: a path the
// rules look up but the list leaves out would let a release in another letter case pass the tool
// and fail every player's launcher. Each listed path decides the outcome: the first two by being
// there, the others by being absent.
TEST_F(ReleaseContentTest, TheLookupPathsAreThoseTheRulesDecideBy) {
    const std::vector<std::string> paths = releaseContentLookupPaths(manifest);
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], "bin/Client.exe");
    EXPECT_EQ(paths[1], "packaged_assets");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fs::remove_all(root);
        SetUp();
        if (i < 2) {
            fs::remove_all(root / paths[i]);
        } else {
            writeText(root / paths[i]);
        }
        EXPECT_NE(failure(), "accepted") << paths[i];
    }
    // Every forbidden name of the rules is listed.
    for (const char* name :
         {"packaged_assets/packaged_assets", "packaged_assets/catalog.sqlite", "packaged_assets/install.dat",
          "zavpkg.toml", "data", "mods", "modules", "init.lua", ".env"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end()) << name;
    }
}

#ifdef _WIN32
TEST_F(ReleaseContentTest, ForbiddenNamesMatchInAnyCaseOnWindows) {
    writeText(root / "Data" / "x.lua");
    EXPECT_EQ(failure(), "release contains forbidden plaintext resource 'data'");
}
#endif

TEST_F(ReleaseContentTest, FindsPackagesOnlyAsRegularFilesWithTheExactExtension) {
    const fs::path assets = root / "packaged_assets";
    EXPECT_TRUE(containsFileWithExtension(assets, ".res")) << "found at any depth";
    EXPECT_FALSE(containsFileWithExtension(assets, ".zip"));
    EXPECT_FALSE(containsFileWithExtension(root / "missing", ".pak"));
    fs::create_directories(scratch.path() / "other" / "x.pak");
    EXPECT_FALSE(containsFileWithExtension(scratch.path() / "other", ".pak"));
}

// A player whose user name, the app folder and a deep asset path together pass the 260
// characters that Windows paths were once limited to.
TEST_F(ReleaseContentTest, PackagesFarBelowTheRootAreFoundPast260Characters) {
    fs::remove_all(root / "packaged_assets" / "ui");
    fs::path deep = root / "packaged_assets";
    while (deep.native().size() < 300) {
        deep /= "a-folder-name-of-forty-characters-each-x";
    }
    writeText(deep / "strings.res");
    ASSERT_GT((deep / "strings.res").native().size(), 300u);

    EXPECT_EQ(failure(), "accepted");
    EXPECT_TRUE(containsFileWithExtension(root / "packaged_assets", ".res"));
    EXPECT_FALSE(containsFileWithExtension(root / "packaged_assets", ".dat"));
}

TEST_F(ReleaseContentTest, EntryExecutableHashIsCheckedInEitherCaseWhenTheManifestCarriesIt) {
    Logger log(scratch.path() / "logs" / "test.elog");
    const std::string digest = sha256FileHex(root / "bin" / "Client.exe");

    manifest.entryExecutableSha256Hex.clear(); // schema 1 and 2 carry no entry hash
    EXPECT_NO_THROW(verifyReleaseDirectory(manifest, root, log));

    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    manifest.entryExecutableSha256Hex = upper;
    EXPECT_NO_THROW(verifyReleaseDirectory(manifest, root, log));
    EXPECT_NE(log.sessionExcerpt().find("[WARN] entry executable Authenticode check is temporarily disabled"),
              std::string::npos);

    writeText(root / "bin" / "Client.exe", "MZ altered");
    try {
        verifyReleaseDirectory(manifest, root, log);
        ADD_FAILURE() << "an altered executable was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "entry executable hash does not match manifest");
    }

    fs::create_directories(root / "data");
    try {
        verifyReleaseDirectory(manifest, root, log);
        ADD_FAILURE() << "content rules are checked first";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "release contains forbidden plaintext resource 'data'");
    }
}

#ifndef _WIN32
TEST_F(ReleaseContentTest, LinksCountAsEntriesAndLinkedFoldersAreNotWalked) {
    // A dangling link is still something at that path.
    fs::create_symlink(scratch.path() / "nowhere", root / "init.lua");
    EXPECT_EQ(failure(), "release contains forbidden plaintext resource 'init.lua'");
    fs::remove(root / "init.lua");

    writeText(scratch.path() / "outside" / "real.pak");
    fs::remove(root / "packaged_assets" / "maps" / "world.pak");
    fs::create_directory_symlink(scratch.path() / "outside", root / "packaged_assets" / "linked");
    EXPECT_EQ(failure(), "release packaged_assets does not contain any .pak files");
    // A link to a regular file is taken for what it points at.
    fs::create_symlink(scratch.path() / "outside" / "real.pak", root / "packaged_assets" / "file.pak");
    EXPECT_EQ(failure(), "accepted");
}
#endif

} // namespace
} // namespace vev::launcher
