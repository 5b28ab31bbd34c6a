// vev-release-tool's pack and release: the zip is read back with minizip's unzip interface, the
// library the launcher extracts with, and the manifest with the launcher's own acceptance, so what
// is checked is what a player's launcher will meet. Every refusal must leave nothing behind: no
// zip, no temporary file beside it, an earlier zip and manifest as they were.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <unzip.h>

#include "client_directory.h"
#include "log/logger.h"
#include "release_tool_test_support.h"
#include "release_zip.h"
#include "scratch_directory.h"
#include "tool_arguments.h"
#include "update/install/archive_extraction.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::Logger;
using launcher::ReleaseManifest;
using launcher::testing::ScratchDirectory;

// The standard fixes the output of mt19937, so a given seed yields the same bytes on each run and
// platform. The two trees built for the same-bytes test and the expected contents rely on that.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Keeps the low 8 bits of each 32-bit draw, so NUL and bytes above 0x7F occur as well as
        // printable ones.
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// A client release as the vendor builds it: a binary entry executable, an asset package larger
// than the tool's read chunk (incompressible, so the deflated stream is long too), names outside
// ASCII, an empty file, an empty directory and a deep one.
struct ClientFile {
    // Path relative to the client directory, with '/' between the parts. This is also the exact
    // name expected of the zip entry, so the two can be compared directly.
    std::string name;
    // May hold NUL bytes. The content of bin/Client.exe is therefore built with an explicit
    // length, 8 header bytes plus 11 characters of text = 19; without it the string would end at
    // the first NUL, after 3 bytes.
    std::string content;
};

// Built once and returned by reference, so begin() and end() taken from separate calls belong to
// the same vector. The order matters in one place: the limits test takes element 0 as
// bin/Client.exe.
const std::vector<ClientFile>& clientFiles() {
    static const std::vector<ClientFile> files = {
        {"bin/Client.exe", std::string("MZ\x90\0\x03\0\0\0client code", 19)},
        {"packaged_assets/world.pak", randomBytes(700 * 1024, 7)},
        {"packaged_assets/ui.res", std::string(5000, 'r')},
        {"Ação/mapa ünïcode.txt", "olá"},
        {"empty.txt", ""},
        {"a/b/c/deep.txt", "deep"},
    };
    return files;
}

// Writes clientFiles() under root, plus the empty directory saves. With reverseOrder the files are
// created last to first, which can change the order in which the file system lists them, while the
// resulting tree stays the same.
void makeClient(const fs::path& root, bool reverseOrder = false) {
    std::vector<ClientFile> files = clientFiles();
    if (reverseOrder) {
        std::reverse(files.begin(), files.end());
    }
    // Creates root as well. Nothing is ever put in saves, so it is the one directory that needs an
    // entry of its own: 6 files + "saves/" = the 7 entries the tests expect. Directories that hold
    // something get none.
    fs::create_directories(root / "saves");
    for (const ClientFile& file : files) {
        fs::create_directories((root / file.name).parent_path());
        writeFileText(root / file.name, file.content);
    }
}

// Shared layout for the tests below: client/ is the input and published/ the output, side by side
// in one scratch directory. Neither exists until a test or the tool creates it, so a test can
// leave client/ out to check that case.
class PackTest : public ::testing::Test {
protected:
    fs::path client() const { return scratch_.path() / "client"; }
    fs::path published() const { return scratch_.path() / "published"; }
    fs::path zipFile() const { return published() / "client.zip"; }

    std::vector<std::string> packArguments() const {
        return {"pack", "--client-dir", client().string(), "--out", zipFile().string()};
    }

    // The fixture is constructed while its test is current, so current_test_info() is set here.
    // For table-driven tests the name also carries the row, which gives each row a directory of
    // its own.
    ScratchDirectory scratch_{"release-pack-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(PackTest, ThePackedZipHoldsTheTreeAsTheLauncherReadsIt) {
    makeClient(client());
    const ToolRun run = releaseTool(packArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string bytes = readFileText(zipFile());
    EXPECT_EQ(run.out, "wrote " + zipFile().string() + ": 7 entries, " + std::to_string(bytes.size()) +
                           " bytes, sha256 " + sha256Hex(bytes) + "\n");
    EXPECT_TRUE(run.err.empty()) << run.err;
    // Only the zip is left: the temporary file it was written under is gone.
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"client.zip"});

    const std::vector<ZipEntry> entries = readZip(zipFile());
    std::vector<std::string> names;
    for (const ZipEntry& entry : entries) {
        names.push_back(entry.name);
    }
    // Byte order: "A" before "a", "/" before letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Ação/mapa ünïcode.txt", "a/b/c/deep.txt", "bin/Client.exe",
                                               "empty.txt", "packaged_assets/ui.res",
                                               "packaged_assets/world.pak", "saves/"}));
    for (const ZipEntry& entry : entries) {
        EXPECT_TRUE(entry.crcMatches) << entry.name;
        EXPECT_EQ(entry.dosDate, dosDate1980) << entry.name;
        EXPECT_EQ(entry.flag & utf8NameFlag, utf8NameFlag) << entry.name;
        // No ZIP64 extra field and nothing newer than version 2.0 needed to read it.
        EXPECT_EQ(entry.versionNeeded, 20u) << entry.name;
        EXPECT_EQ(entry.extraBytes, 0u) << entry.name;
        EXPECT_TRUE(entry.localExtra.empty()) << entry.name;
        if (entry.name == "saves/") {
            EXPECT_EQ(entry.method, 0u);
            EXPECT_TRUE(entry.content.empty());
            continue;
        }
        EXPECT_EQ(entry.method, static_cast<unsigned long>(Z_DEFLATED)) << entry.name;
        const auto file =
            std::find_if(clientFiles().begin(), clientFiles().end(),
                         [&](const ClientFile& candidate) { return candidate.name == entry.name; });
        ASSERT_NE(file, clientFiles().end()) << entry.name;
        EXPECT_EQ(entry.content, file->content) << entry.name;
    }
}

// Identical bytes mean that path, creation order, modification time and permission bits leave no
// trace in the zip, so the hash of a release can be reproduced from its tree.
TEST_F(PackTest, TheSameTreeGivesTheSameBytesWhereverAndWhenever) {
    makeClient(client());
    ASSERT_EQ(releaseTool(packArguments()).exitCode, 0);
    const std::string first = readFileText(zipFile());

    // The same content made again elsewhere, in the opposite order, with other times and modes.
    const fs::path copy = scratch_.path() / "elsewhere" / "tree";
    makeClient(copy, true);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy)) {
        // Applied to directories as well as files, since saves/ has an entry whose date could
        // otherwise differ.
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        // Directories keep their modes. With read and execute alone they would still open, but
        // nothing inside them could be created or removed afterwards.
        if (entry.is_regular_file()) {
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
    }
    const fs::path second = scratch_.path() / "second.zip";
    ASSERT_EQ(releaseTool({"pack", "--client-dir", copy.string(), "--out", second.string()}).exitCode, 0);
    EXPECT_EQ(readFileText(second), first);

    // Packing again replaces the zip with the same bytes.
    ASSERT_EQ(releaseTool(packArguments()).exitCode, 0);
    EXPECT_EQ(readFileText(zipFile()), first);
}

TEST_F(PackTest, TheLongestNameTheLauncherReadsIsPacked) {
    // 511 bytes: four directories of 100 characters and a 107-character file name.
    std::string name;
    // Each part stays well under the 255 bytes that common Linux file systems allow for a single
    // name, so the total length is what is tested.
    for (int level = 0; level < 4; ++level) {
        name += std::string(100, static_cast<char>('a' + level)) + "/";
    }
    name += std::string(107, 'f');
    // Guards the arithmetic above: 4 × (100 + 1) + 107 = 511, with the slashes counted. The
    // refusal table has the matching case at 512.
    ASSERT_EQ(name.size(), maxReleaseEntryNameBytes);
    fs::create_directories((client() / name).parent_path());
    writeFileText(client() / name, "x");
    const ToolRun run = releaseTool(packArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<ZipEntry> entries = readZip(zipFile());
    // The four directories lead to a file, so they add no entries.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
}

// One row of the table: a tree that pack must refuse and the words it must give as the reason.
struct Refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need arrives as the two paths. The client directory does not exist yet when this is called.
    void (*prepare)(const fs::path& client, const fs::path& scratch);
    // Looked for anywhere in the error output, so a row can quote just the part that identifies
    // its refusal.
    std::string message;
};

// GoogleTest finds this overload through the namespace of Refusal. Without it a failing row would
// be shown as a dump of the struct's bytes.
void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

// The name is used byte for byte, so it can hold sequences that are not UTF-8. A '/' in it makes
// directories, whereas a backslash or colon is an ordinary character on the systems these tests
// run on.
void writeIn(const fs::path& client, const std::string& name, const std::string& content = "x") {
    fs::create_directories((client / name).parent_path());
    writeFileText(client / name, content);
}

class PackRefusalTest : public PackTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefusalTest, LeavesTheEarlierZipAndNothingElse) {
    // An earlier zip is in place before the run, so a refusal that had already truncated or
    // replaced it would show in the checks below.
    fs::create_directories(published());
    writeFileText(zipFile(), "the published zip");
    GetParam().prepare(client(), scratch_.path());

    const ToolRun run = releaseTool(packArguments());
    // Exit code 1 stands for input that was understood and refused; a malformed command line gives
    // 2.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(readFileText(zipFile()), "the published zip");
    // The full listing is compared, so a temporary file under whatever name would fail here.
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"client.zip"});
}

INSTANTIATE_TEST_SUITE_P(Table, PackRefusalTest,
                         ::testing::Values(Refusal{"MissingClientDirectory",
                                                   [](const fs::path&, const fs::path&) {}, "does not exist"},
                                           Refusal{"ClientDirectoryIsAFile",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeFileText(client, "x");
                                                   },
                                                   "is not a directory"},
                                           Refusal{"EmptyClientDirectory",
                                                   [](const fs::path& client, const fs::path&) {
                                                       fs::create_directories(client);
                                                   },
                                                   "holds no files"},
                                           Refusal{"OnlyEmptyDirectories",
                                                   [](const fs::path& client, const fs::path&) {
                                                       fs::create_directories(client / "a" / "b");
                                                   },
                                                   "holds no files"},
                                           Refusal{"LinkToAFile",
                                                   [](const fs::path& client, const fs::path& scratch) {
                                                       writeIn(client, "bin/Client.exe");
                                                       writeFileText(scratch / "outside.txt", "secret");
                                                       fs::create_symlink(scratch / "outside.txt",
                                                                          client / "bin" / "notes.txt");
                                                   },
                                                   "notes.txt is a symbolic link"},
                                           Refusal{"LinkToADirectory",
                                                   [](const fs::path& client, const fs::path& scratch) {
                                                       writeIn(client, "bin/Client.exe");
                                                       fs::create_symlink(scratch, client / "loop");
                                                   },
                                                   "loop is a symbolic link"},
                                           Refusal{"DanglingLink",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "bin/Client.exe");
                                                       fs::create_symlink("nowhere", client / "gone");
                                                   },
                                                   "gone is a symbolic link"},
                                           Refusal{"Fifo",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "bin/Client.exe");
                                                       ASSERT_EQ(
                                                           ::mkfifo((client / "bin" / "pipe").c_str(), 0600),
                                                           0);
                                                   },
                                                   "pipe is a FIFO"},
                                           Refusal{"NameNotUtf8",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "bin/bad\xFF.dll");
                                                   },
                                                   "bin/bad\\xFF.dll is not valid UTF-8"},
                                           Refusal{"DirectoryNameNotUtf8",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "d\xC3(/ok.txt");
                                                   },
                                                   "d\\xC3( is not valid UTF-8"},
                                           Refusal{"OverlongSlash",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "a\xC0\xAF.txt");
                                                   },
                                                   "is not valid UTF-8"},
                                           Refusal{"Surrogate",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "a\xED\xA0\x80.txt");
                                                   },
                                                   "is not valid UTF-8"},
                                           Refusal{"Backslash",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "..\\evil.exe");
                                                   },
                                                   "cannot be a Windows file name"},
                                           Refusal{"Colon",
                                                   [](
                                                       const fs::path& client,
                                                       const fs::
                                                           path&) { writeIn(client, "bin/Client.exe:stream"); },
                                                   "cannot be a Windows file name"},
                                           Refusal{"ControlCharacter",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "bin/tab\t.txt");
                                                   },
                                                   "bin/tab\\x09.txt cannot be a Windows file name"},
                                           Refusal{"NameTooLong",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, std::string(200, 'a') + "/" +
                                                                           std::string(200, 'b') + "/" +
                                                                           std::string(110, 'c'));
                                                   },
                                                   "is 512 bytes long; the launcher reads entry names of at "
                                                   "most 511 bytes"},
                                           Refusal{"EmptyDirectoryNameTooLong",
                                                   [](const fs::path& client, const fs::path&) {
                                                       writeIn(client, "bin/Client.exe");
                                                       fs::create_directories(client / std::string(255, 'a') /
                                                                              std::string(255, 'b'));
                                                   },
                                                   "is 512 bytes long"}),
                         [](const ::testing::TestParamInfo<Refusal>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(PackTest, TheZipIsNeverPutInsideTheClientDirectory) {
    makeClient(client());
    const std::string before = readFileText(client() / "empty.txt");
    // Directly inside, in a subdirectory that does not exist, by way of "..", and the client
    // directory itself. published/ has not been created yet, so the path with ".." has to be
    // worked out without the file system resolving it.
    for (const fs::path& out : {client() / "client.zip", client() / "saves" / "new" / "client.zip",
                                scratch_.path() / "published" / ".." / "client" / "c.zip", client()}) {
        // With the trailing slash the path ends in an empty component, which would upset a plain
        // part-by-part prefix comparison.
        for (const std::string& clientDir : {client().string(), client().string() + "/"}) {
            const ToolRun run = releaseTool({"pack", "--client-dir", clientDir, "--out", out.string()});
            EXPECT_EQ(run.exitCode, 1) << out << ": " << run.err;
            EXPECT_NE(run.err.find("would lie inside the client directory"), std::string::npos) << run.err;
        }
    }
    // Through a link to the client directory too.
    fs::create_directories(published());
    // As text, published/via-link/c.zip lies outside the client directory; links have to be
    // resolved before the two are compared.
    fs::create_symlink(client(), published() / "via-link");
    EXPECT_EQ(releaseTool({"pack", "--client-dir", client().string(), "--out",
                           (published() / "via-link" / "c.zip").string()})
                  .exitCode,
              1);

    // Exactly the names makeClient created, so no zip and no temporary file was left at the top of
    // the tree.
    EXPECT_EQ(namesIn(client()),
              (std::vector<std::string>{"Ação", "a", "bin", "empty.txt", "packaged_assets", "saves"}));
    // One of the refused paths was saves/new/client.zip, so this shows that the check comes before
    // the output's parent directories are made.
    EXPECT_TRUE(fs::is_empty(client() / "saves"));
    EXPECT_EQ(readFileText(client() / "empty.txt"), before);
}

TEST_F(PackTest, AnOutThatIsADirectoryOrMissingOptionsAreRefused) {
    makeClient(client());
    // Makes a directory where the zip should go. The command line is still well formed, so this is
    // a refusal with code 1, unlike the three usage errors below, which give 2.
    fs::create_directories(zipFile());
    const ToolRun directory = releaseTool(packArguments());
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_NE(directory.err.find("is a directory"), std::string::npos) << directory.err;
    EXPECT_EQ(namesIn(published()), std::vector<std::string>{"client.zip"});

    const ToolRun noOut = releaseTool({"pack", "--client-dir", client().string()});
    EXPECT_EQ(noOut.exitCode, 2);
    EXPECT_NE(noOut.err.find("missing --out"), std::string::npos) << noOut.err;
    const ToolRun noClient = releaseTool({"pack", "--out", zipFile().string()});
    EXPECT_EQ(noClient.exitCode, 2);
    EXPECT_NE(noClient.err.find("missing --client-dir"), std::string::npos) << noClient.err;
    const ToolRun stray = releaseTool({"pack", "--client-dir", client().string(), "--out", "a.zip", "extra"});
    EXPECT_EQ(stray.exitCode, 2);
    EXPECT_NE(stray.err.find("pack: unexpected argument 'extra'"), std::string::npos) << stray.err;
}

// The size from which a file's entry gets ZIP64 sizes, made small so that crossing it takes
// kilobytes: that entry's local header carries the ZIP64 field (its sizes still fit 32 bits, so
// they stand in the 32-bit fields too), every other entry is written as before, and the launcher's
// extraction unpacks the zip exactly.
TEST_F(PackTest, AFileAtTheZip64SizeGetsZip64SizesAndTheOthersStayAsTheyWere) {
    makeClient(client());
    const ClientDirectory listed = readClientDirectory(client());
    const PackedRelease plain = packReleaseZip(listed, scratch_.path() / "plain.zip", "bin/Client.exe");

    ReleaseZipLimits small;
    small.zip64FileBytes = 100 * 1024; // only the asset package of 700 KiB reaches it
    const PackedRelease packed = packReleaseZip(listed, zipFile(), "bin/Client.exe", small);
    const std::string bytes = readFileText(zipFile());
    EXPECT_EQ(packed.entryCount, 7u);
    EXPECT_EQ(packed.sizeBytes, bytes.size());
    EXPECT_EQ(packed.sha256Hex, sha256Hex(bytes));
    EXPECT_EQ(packed.entryExecutableSha256Hex, sha256Hex(clientFiles()[0].content));
    // The local ZIP64 field: header id 1, 16 bytes for the two sizes; nothing more than that.
    EXPECT_EQ(packed.sizeBytes, plain.sizeBytes + 20);

    const std::vector<ZipEntry> plainEntries = readZip(scratch_.path() / "plain.zip");
    const std::vector<ZipEntry> entries = readZip(zipFile());
    ASSERT_EQ(entries.size(), plainEntries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ZipEntry& entry = entries[index];
        EXPECT_TRUE(entry.crcMatches) << entry.name;
        EXPECT_EQ(entry.content, plainEntries[index].content) << entry.name;
        if (entry.name == "packaged_assets/world.pak") {
            ASSERT_EQ(entry.localExtra.size(), 20u);
            EXPECT_EQ(entry.localExtra.substr(0, 4), std::string("\x01\x00\x10\x00", 4));
        } else {
            EXPECT_EQ(entry.localExtra, plainEntries[index].localExtra) << entry.name;
        }
    }

    const fs::path unpacked = scratch_.path() / "unpacked";
    launcher::extractZipArchive(zipFile(), unpacked);
    for (const ClientFile& file : clientFiles()) {
        EXPECT_TRUE(readFileText(unpacked / file.name) == file.content) << file.name;
    }
    EXPECT_TRUE(fs::is_directory(unpacked / "saves"));
}

// More entries than the end record's 16 bits count: the zip gets the ZIP64 end records, and the
// launcher's extraction unpacks every entry.
TEST_F(PackTest, AReleaseOfMoreThan65535EntriesIsWrittenAsZip64) {
    constexpr std::size_t fileCount = 65536 + 64;
    std::vector<std::string> names;
    for (std::size_t index = 0; index < fileCount; ++index) {
        names.push_back("assets/" + std::to_string(index % 128) + "/" + std::to_string(index) + ".res");
    }
    for (std::size_t folder = 0; folder < 128; ++folder) {
        fs::create_directories(client() / "assets" / std::to_string(folder));
    }
    for (const std::string& name : names) {
        writeFileText(client() / name, name);
    }
    const ToolRun run = releaseTool(packArguments());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(": " + std::to_string(fileCount) + " entries, "), std::string::npos) << run.out;

    const std::string bytes = readFileText(zipFile());
    // The end record counts 0xFFFF and points to the ZIP64 end record, found by its locator.
    ASSERT_GT(bytes.size(), 98u);
    const std::string end = bytes.substr(bytes.size() - 98);
    EXPECT_EQ(end.substr(0, 4), "PK\x06\x06");
    EXPECT_EQ(end.substr(56, 4), "PK\x06\x07");
    EXPECT_EQ(end.substr(76, 4), "PK\x05\x06");
    EXPECT_EQ(end.substr(84, 4), "\xFF\xFF\xFF\xFF");

    const fs::path unpacked = scratch_.path() / "unpacked";
    launcher::extractZipArchive(zipFile(), unpacked);
    std::size_t found = 0;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(unpacked)) {
        found += item.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(found, fileCount);
    for (const std::string& name : names) {
        ASSERT_EQ(readFileText(unpacked / name), name);
    }
}

TEST(Utf8Test, OnlyWellFormedSequencesAreValid) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The cases sit on both sides of each boundary. As an example of an overlong form, C0 AF
    // carries the bits 00000 101111 = 0x2F, which is '/'; one byte would do, so the two-byte form
    // is invalid. The last case shows that checking goes on past a valid sequence.
    const std::vector<Case> cases = {
        {"", true},
        {"plain/ascii.txt", true},
        {"a\xC3\xA7\xC3\xA3o", true}, // ação
        {"\xE2\x82\xAC", true},       // U+20AC
        {"\xED\x9F\xBF", true},       // U+D7FF, the last before the surrogates
        {"\xEE\x80\x80", true},       // U+E000, the first after them
        {"\xF0\x9F\x8E\xAE", true},   // U+1F3AE
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\x80", false},              // a continuation byte alone
        {"\xC3", false},              // cut short
        {"\xE2\x82", false},          // cut short
        {"\xC3\x28", false},          // not followed by a continuation byte
        {"\xC0\xAF", false},          // overlong '/'
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong '/'
        {"\xF0\x80\x80\xAF", false},  // overlong '/'
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xED\xBF\xBF", false},      // U+DFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},  // no such lead byte
        {"\xFF", false},
        {"ok\xE2\x82\xACok\xE2\x28\xA1", false}, // valid, then a broken one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << printableName(c.text);
    }
    // Invalid bytes and control characters become \x and two upper-case hex digits, while valid
    // text outside ASCII is kept, as the next check shows.
    EXPECT_EQ(printableName("bin/\xFF\x01.dll"), "bin/\\xFF\\x01.dll");
    EXPECT_EQ(printableName("Ação\t"), "Ação\\x09");
}

// --- release ---

class ReleaseCommandTest : public PackTest {
protected:
    // Creates what releaseArguments() and accept() count on: the key pair, the client tree and the
    // bootstrap file. published/ is left to the release command or to the test.
    void SetUp() override {
        const ToolRun keygen = releaseTool({"keygen", "--out-dir", (scratch_.path() / "keys").string()});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // key.
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        // keygen prints the public key on its first line; the rest of its output is dropped.
        publicKey_ = keygen.out.substr(0, keygen.out.find('\n'));
        makeClient(client());
        // Random bytes are enough, since release succeeds with them. The length of 3000 comes back
        // as the signed bootstrap size.
        writeFileText(bootstrap(), randomBytes(3000, 11));
    }

    fs::path manifestFile() const { return published() / "manifest.json"; }
    fs::path bootstrap() const { return scratch_.path() / "launcher-bootstrap.zip"; }

    // A complete, valid command line for the given schema. The refusal cases each start from it
    // and change one thing, so a failure can be traced to that change.
    std::vector<std::string> releaseArguments(int schema) const {
        std::vector<std::string> arguments = {
            "release",
            "--client-dir",
            client().string(),
            "--zip-out",
            zipFile().string(),
            "--key",
            (scratch_.path() / "keys" / "manifest-signing.key.pem").string(),
            "--out",
            manifestFile().string(),
            "--schema",
            std::to_string(schema)};
        const std::vector<std::string> members = manifestMemberArguments();
        arguments.insert(arguments.end(), members.begin(), members.end());
        // Schema 1 rejects the bootstrap options as a usage error, so they are added from schema 2
        // on.
        if (schema >= 2) {
            arguments.insert(arguments.end(),
                             {"--bootstrap-url", "http://127.0.0.1:47613/b.zip", "--bootstrap-file",
                              bootstrap().string(), "--launcher-sha256", std::string(64, 'd')});
        }
        return arguments;
    }

    // Works on its own copy and changes the first match. The option must already be in the list
    // with its value right after it, because the value is reached by stepping one past the match.
    std::vector<std::string> replaced(std::vector<std::string> arguments, const std::string& option,
                                      const std::string& value) const {
        *(std::find(arguments.begin(), arguments.end(), option) + 1) = value;
        return arguments;
    }

    static std::vector<std::string> withSource(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--source-type", "git", "--source-commit", "0123abcd",
                                           "--source-tree-state", "clean"});
        return arguments;
    }

    // Needs a release run that succeeded, since it reads the manifest from disk. The key from
    // SetUp is the one key accepted, and the channel has to agree with the one the arguments
    // carry.
    ReleaseManifest accept() {
        return launcher::acceptReleaseManifest(readFileText(manifestFile()), log_, {publicKey_}, "beta");
    }

    // The log lies inside scratch_, a member of the base class, which is constructed before this
    // and destroyed after it.
    Logger log_{scratch_.path() / "logs" / "rar-izovezur.elog"};
    std::string publicKey_;
};

TEST_F(ReleaseCommandTest, SignsTheSizeAndHashesOfWhatItPacked) {
    const ToolRun run = releaseTool(withSource(releaseArguments(3)));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string zipBytes = readFileText(zipFile());
    EXPECT_EQ(run.out, "wrote " + zipFile().string() + ": 7 entries, " + std::to_string(zipBytes.size()) +
                           " bytes, sha256 " + sha256Hex(zipBytes) + "\nwrote " + manifestFile().string() +
                           ": schema 3, channel beta, release client-2026-01-02, signed by " + publicKey_ +
                           "\n");

    const ToolRun verify = releaseTool({"manifest", "verify", "--public-key", publicKey_, "--channel", "beta",
                                        "--zip-file", zipFile().string(), manifestFile().string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_EQ(verify.out, "manifest: ok\nacceptance: ok\nreleaseId: ok\npublishedAt: ok\nzipUrl: ok\n"
                          "launcherBootstrapUrl: ok\nzipSha256Hex: ok\nentryExecutableSha256Hex: ok\n"
                          "launcherBootstrapSha256Hex: ok\nlauncherExecutableSha256Hex: ok\nrelease zip: ok\n"
                          "zip extraction: ok\nrelease content: ok\n"
                          "OK: a launcher of channel beta installs this release\n");

    const ReleaseManifest manifest = accept();
    EXPECT_EQ(manifest.zipSizeBytes, zipBytes.size());
    EXPECT_EQ(manifest.zipSha256Hex, sha256Hex(zipBytes));
    EXPECT_EQ(manifest.entryExecutable, "bin/Client.exe");
    const std::vector<ZipEntry> entries = readZip(zipFile());
    const auto entry = std::find_if(entries.begin(), entries.end(), [](const ZipEntry& candidate) {
        return candidate.name == "bin/Client.exe";
    });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(manifest.entryExecutableSha256Hex, sha256Hex(entry->content));
    EXPECT_EQ(manifest.entryExecutableSha256Hex, sha256Hex(readFileText(client() / "bin" / "Client.exe")));
    // The other members come from the options as manifest write takes them.
    EXPECT_EQ(manifest.channel, "beta");
    EXPECT_EQ(manifest.releaseId, "client-2026-01-02");
    EXPECT_EQ(manifest.version, "2.4.1");
    EXPECT_EQ(manifest.publishedAt, "2026-01-02T03:04:05Z");
    EXPECT_EQ(manifest.zipUrl, "http://127.0.0.1:47613/duv-ozurevo/beta/client.zip");
    EXPECT_EQ(manifest.launcherBootstrapUrl, "http://127.0.0.1:47613/b.zip");
    EXPECT_EQ(manifest.launcherBootstrapSha256Hex, sha256Hex(readFileText(bootstrap())));
    EXPECT_EQ(manifest.launcherBootstrapSizeBytes, 3000u);
    EXPECT_EQ(manifest.launcherExecutableSha256Hex, std::string(64, 'd'));
    EXPECT_EQ(manifest.source.commit, "0123abcd");

    // The zip is the one pack makes of the same tree.
    const fs::path packed = scratch_.path() / "packed.zip";
    ASSERT_EQ(releaseTool({"pack", "--client-dir", client().string(), "--out", packed.string()}).exitCode, 0);
    EXPECT_EQ(readFileText(packed), zipBytes);
}

TEST_F(ReleaseCommandTest, SchemaOneChecksTheEntryExecutableButSignsNoHashOfIt) {
    const ToolRun run = releaseTool(releaseArguments(1));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReleaseManifest manifest = accept();
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.zipSha256Hex, sha256Hex(readFileText(zipFile())));
    EXPECT_TRUE(manifest.entryExecutableSha256Hex.empty());
    EXPECT_TRUE(manifest.launcherBootstrapUrl.empty());

    // Schema 1 has no field for the executable's hash, yet a name that is not in the tree is still
    // refused.
    const ToolRun missing = releaseTool(replaced(releaseArguments(1), "--entry-executable", "bin/Other.exe"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(
                  "the entry executable 'bin/Other.exe' is not a regular file of the client directory"),
              std::string::npos)
        << missing.err;
}

TEST_F(ReleaseCommandTest, ARefusalWritesNeitherZipNorManifest) {
    fs::create_directories(published());
    writeFileText(zipFile(), "the published zip");
    writeFileText(manifestFile(), "the published manifest");
    writeFileText(scratch_.path() / "not-a-key.pem", "no key here");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // 1 when an input is refused, 2 when the command line itself is wrong.
        int exitCode;
        std::string message;
    };
    // release computes this hash from the zip it packs, so the option does not exist here,
    // although the value is well formed.
    std::vector<std::string> withZipHash = releaseArguments(3);
    withZipHash.insert(withZipHash.end(), {"--zip-sha256", std::string(64, 'a')});
    std::vector<std::string> withoutChannel = releaseArguments(3);
    // Both searches are done before anything is erased; the + 2 covers the option and its value.
    withoutChannel.erase(std::find(withoutChannel.begin(), withoutChannel.end(), "--channel"),
                         std::find(withoutChannel.begin(), withoutChannel.end(), "--channel") + 2);
    // Some entry names would pass a simpler check. "saves/" is a real zip entry but no file,
    // "./bin/Client.exe" opens on disk but is not the entry's name, and
    // "../launcher-bootstrap.zip" is an existing file, written by SetUp beside the client
    // directory.
    const std::vector<Case> cases = {
        {"entry missing", replaced(releaseArguments(3), "--entry-executable", "bin/Missing.exe"), 1,
         "the entry executable 'bin/Missing.exe' is not a regular file"},
        {"entry is a directory", replaced(releaseArguments(3), "--entry-executable", "bin"), 1,
         "the entry executable 'bin' is not a regular file"},
        {"entry is the empty directory", replaced(releaseArguments(3), "--entry-executable", "saves/"), 1,
         "the entry executable 'saves/' is not a regular file"},
        {"entry not in zip form", replaced(releaseArguments(3), "--entry-executable", "./bin/Client.exe"), 1,
         "with '/' between the parts"},
        {"entry outside", replaced(releaseArguments(3), "--entry-executable", "../launcher-bootstrap.zip"), 1,
         "is not a regular file"},
        {"no key", replaced(releaseArguments(3), "--key", (scratch_.path() / "missing.pem").string()), 1,
         "cannot read the signing key"},
        {"not a key", replaced(releaseArguments(3), "--key", (scratch_.path() / "not-a-key.pem").string()), 1,
         "no private key in"},
        {"bootstrap missing",
         replaced(releaseArguments(3), "--bootstrap-file",
                  (scratch_.path() / "missing-bootstrap.zip").string()),
         1, "missing-bootstrap.zip"},
        {"client refused",
         replaced(releaseArguments(3), "--client-dir", (scratch_.path() / "nothing").string()), 1,
         "does not exist"},
        {"zip hash given", withZipHash, 2, "unknown option '--zip-sha256'"},
        {"entry file given",
         [&] {
             std::vector<std::string> arguments = releaseArguments(3);
             arguments.insert(arguments.end(), {"--entry-file", "/dev/null"});
             return arguments;
         }(),
         2, "unknown option '--entry-file'"},
        {"no channel", withoutChannel, 2, "missing --channel"},
        {"no zip out",
         [&] {
             std::vector<std::string> arguments = releaseArguments(3);
             arguments.erase(std::find(arguments.begin(), arguments.end(), "--zip-out"),
                             std::find(arguments.begin(), arguments.end(), "--zip-out") + 2);
             return arguments;
         }(),
         2, "missing --zip-out"},
        {"zip onto manifest", replaced(releaseArguments(3), "--zip-out", manifestFile().string()), 2,
         "--zip-out and --out name the same file"},
        {"bootstrap in schema one",
         [&] {
             // Starts from schema 1, whose arguments carry no bootstrap options, so the added one
             // is what gets refused.
             std::vector<std::string> arguments = releaseArguments(1);
             arguments.insert(arguments.end(), {"--bootstrap-url", "http://x/b.zip"});
             return arguments;
         }(),
         2, "belongs to schema 2"},
    };
    // The two published files are not reset between cases. After one case has changed them the
    // later ones fail as well, so the first name reported is the one to look at.
    for (const Case& c : cases) {
        const ToolRun run = releaseTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        // A success prints a "wrote" line for the zip and one for the manifest; neither may
        // appear, even when the refusal concerns just the key or the bootstrap file.
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        EXPECT_EQ(readFileText(zipFile()), "the published zip") << c.name;
        EXPECT_EQ(readFileText(manifestFile()), "the published manifest") << c.name;
        EXPECT_EQ(namesIn(published()), (std::vector<std::string>{"client.zip", "manifest.json"})) << c.name;
    }
}

} // namespace
} // namespace vev::tools::testing
