#include "update/install/archive_extraction.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "sha256_hex.h"
#include "test_files.h"
#include "zip_fixture.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::utf8;
using testing::ZipFixtureEntry;
using testing::ZipMethod;
using Tree = std::set<std::string>;

constexpr char prefix[] = "zip extraction failed: ";

fs::path utf8Name(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Everything below directory, as generic relative paths; folders end in '/'.
Tree treeOf(const fs::path& directory) {
    Tree tree;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(directory)) {
        const std::u8string text = item.path().lexically_relative(directory).generic_u8string();
        std::string name(text.begin(), text.end());
        if (item.is_directory()) {
            name += '/';
        }
        tree.insert(name);
    }
    return tree;
}

// Bytes that deflate into something much smaller but not trivially: a repeating text with a
// counter, so a misplaced or repeated 8 KiB block shows up as a different file.
std::string largeContent(std::size_t size) {
    std::string content;
    content.reserve(size + 64);
    for (std::uint64_t line = 0; content.size() < size; ++line) {
        content += "line " + std::to_string(line) + " of the large entry\r\n";
        content.push_back(static_cast<char>(line * 2654435761u >> 24));
    }
    content.resize(size);
    return content;
}

class ArchiveExtractionTest : public ::testing::Test {
protected:
    ScratchDirectory scratch_{"archive-extraction"};
    // One level down, so a name that climbs out of the root would land inside the scratch folder,
    // where treeOf(scratch) sees it.
    const fs::path archive_ = scratch_.path() / "release.zip";
    const fs::path root_ = scratch_.path() / "staging" / "release";

    void extract(const std::vector<ZipFixtureEntry>& entries) {
        testing::writeZipArchive(archive_, entries);
        extractZipArchive(archive_, root_);
    }
};

TEST(ResolveArchiveEntryPathTest, KeepsRelativeNamesBelowTheRoot) {
    const fs::path root = fs::path("base") / "root";
    const struct {
        const char* entry;
        const char* expected;
    } cases[] = {
        {"a.txt", "a.txt"}, {"a/b/c.txt", "a/b/c.txt"}, {"./a/./b.txt", "a/b.txt"}, {"a//b", "a/b"},
        {"dir/", "dir"},    {"a\\b.txt", "a/b.txt"},    {"a/b\\c/", "a/b/c"},       {"..a/b..", "..a/b.."},
    };
    for (const auto& testCase : cases) {
        // Paths compare by components: natively "a\\b.txt" must have become two names, not one
        // name holding a backslash.
        EXPECT_EQ(resolveArchiveEntryPath(root, utf8Name(testCase.entry)), root / utf8Name(testCase.expected))
            << testCase.entry;
    }
}

TEST(ResolveArchiveEntryPathTest, RefusesNamesThatLeaveTheRootOrNameNothing) {
    const std::string escapes = std::string(prefix) + "archive entry escapes destination root: '";
    const std::string absolute = std::string(prefix) + "archive entry cannot use absolute paths: '";
    const std::string empty = std::string(prefix) + "archive entry resolves to an empty path";
    const struct {
        const char* entry;
        std::string message;
    } cases[] = {
        {"../evil.txt", escapes + "../evil.txt'"},
        {"a/../b", escapes + "a/../b'"},
        {"a/b/..", escapes + "a/b/..'"},
        {"..\\evil.txt", escapes + "..\\evil.txt'"},
        {"a\\..\\..\\b", escapes + "a\\..\\..\\b'"},
        {"/etc/x", absolute + "/etc/x'"},
        {"\\x", absolute + "\\x'"},
        {"C:x", absolute + "C:x'"},
        {"C:/x", absolute + "C:/x'"},
        {"//server/share/x", absolute + "//server/share/x'"},
        {"\\\\server\\share\\x", absolute + "\\\\server\\share\\x'"},
        // Joined on Windows, a drive component in the middle would replace the root before it.
        {"a/C:/x", absolute + "a/C:/x'"},
        {"a\\D:x", absolute + "a\\D:x'"},
        {"./", empty},
        {".", empty},
        {"", empty},
        {"././/.\\", empty},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(runtimeErrorOf([&] { resolveArchiveEntryPath("root", utf8Name(testCase.entry)); }),
                  testCase.message)
            << testCase.entry;
    }
}

TEST_F(ArchiveExtractionTest, WritesStoredAndDeflatedEntriesAndTheFoldersTheyNeed) {
    extract({
        {.name = "readme.txt", .content = "stored text\r\n"},
        {.name = "bin/"},
        {.name = "bin/game.exe",
         .content = std::string("MZ\0\x01\xff binary", 12),
         .method = ZipMethod::deflated},
        {.name = "./data/./pack.pak", .content = "pak", .method = ZipMethod::deflated},
        {.name = "a/b/c.txt", .content = "deep"},
        {.name = "win\\style\\file.txt", .content = "backslashes"},
        {.name = "empty-folder\\", .content = ""},
        {.name = "empty.txt", .content = ""},
    });

    EXPECT_EQ(treeOf(root_),
              (Tree{"readme.txt", "bin/", "bin/game.exe", "data/", "data/pack.pak", "a/", "a/b/", "a/b/c.txt",
                    "win/", "win/style/", "win/style/file.txt", "empty-folder/", "empty.txt"}));
    EXPECT_EQ(readText(root_ / "readme.txt"), "stored text\r\n");
    EXPECT_EQ(readText(root_ / "bin" / "game.exe"), std::string("MZ\0\x01\xff binary", 12));
    EXPECT_EQ(readText(root_ / "data" / "pack.pak"), "pak");
    EXPECT_EQ(readText(root_ / "a" / "b" / "c.txt"), "deep");
    EXPECT_EQ(readText(root_ / "win" / "style" / "file.txt"), "backslashes");
    EXPECT_EQ(readText(root_ / "empty.txt"), "");
}

TEST_F(ArchiveExtractionTest, EmptyArchiveLeavesAnEmptyRootWithItsAncestors) {
    const std::string endRecordOnly = testing::zipArchiveBytes({});
    ASSERT_EQ(endRecordOnly.size(), 22u);
    // The plain form, as packers write it, and one behind a self-extractor's stub.
    for (const std::string& bytes : {endRecordOnly, "MZ stub" + endRecordOnly}) {
        fs::remove_all(scratch_.path() / "staging");
        testing::writeFileBytes(archive_, bytes);
        extractZipArchive(archive_, root_);
        ASSERT_TRUE(fs::is_directory(root_)) << bytes.size();
        EXPECT_TRUE(treeOf(root_).empty()) << bytes.size();
    }
    // An end record that counts entries it does not have is no empty archive.
    std::string damaged = endRecordOnly;
    damaged[10] = 1;
    testing::writeFileBytes(archive_, damaged);
    EXPECT_EQ(runtimeErrorOf([&] { extractZipArchive(archive_, root_ / "again"); }),
              std::string(prefix) + "could not open archive '" + utf8(archive_) + "'");
}

TEST_F(ArchiveExtractionTest, OverwritesFilesOfTheArchiveAndLeavesTheOthers) {
    fs::create_directories(root_ / "a");
    testing::writeFileBytes(root_ / "a" / "b.txt", "an older and much longer content");
    testing::writeFileBytes(root_ / "keep.txt", "not in the archive");

    extract({
        {.name = "a/b.txt", .content = "new"},
        {.name = "dup.txt", .content = "the first and longer copy", .method = ZipMethod::deflated},
        {.name = "dup.txt", .content = "second"},
    });

    EXPECT_EQ(treeOf(root_), (Tree{"a/", "a/b.txt", "keep.txt", "dup.txt"}));
    EXPECT_EQ(readText(root_ / "a" / "b.txt"), "new");
    EXPECT_EQ(readText(root_ / "dup.txt"), "second");
    EXPECT_EQ(readText(root_ / "keep.txt"), "not in the archive");
}

TEST_F(ArchiveExtractionTest, RefusedEntryStopsTheExtractionAndNothingLandsOutsideTheRoot) {
    const std::string escapes = std::string(prefix) + "archive entry escapes destination root: '";
    const std::string absolute = std::string(prefix) + "archive entry cannot use absolute paths: '";
    // A name too long for the buffer whose first 511 bytes would make a harmless path: it must be
    // refused whole, not written under its truncated name.
    std::string longName = "long/";
    for (int folder = 0; folder < 5; ++folder) {
        longName += std::string(99, 'n') + "/";
    }
    longName += std::string(600 - longName.size(), 'z');
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"../evil.txt", escapes + "../evil.txt'"},
        {"../staging-evil/", escapes + "../staging-evil/'"},
        {"a/../b", escapes + "a/../b'"},
        {"..\\evil.txt", escapes + "..\\evil.txt'"},
        {"/etc/x", absolute + "/etc/x'"},
        {"\\x", absolute + "\\x'"},
        {"C:x", absolute + "C:x'"},
        {"sub/C:evil.txt", absolute + "sub/C:evil.txt'"},
        {"./", std::string(prefix) + "archive entry resolves to an empty path"},
        {longName, std::string(prefix) + "archive entry name is too long (600 bytes)"},
        {std::string(512, 'x'), std::string(prefix) + "archive entry name is too long (512 bytes)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root_);
        const std::string message = runtimeErrorOf([&] {
            extract({
                {.name = "first.txt", .content = "before"},
                {.name = testCase.name, .content = "refused", .method = ZipMethod::deflated},
                {.name = "after.txt", .content = "never reached"},
            });
        });
        EXPECT_EQ(message, testCase.message);
        EXPECT_EQ(treeOf(scratch_.path()),
                  (Tree{"release.zip", "staging/", "staging/release/", "staging/release/first.txt"}));
    }
}

TEST_F(ArchiveExtractionTest, NameOfFiveHundredElevenBytesStillFits) {
    // Folders of at most 100 bytes keep every component within the file systems' name limits.
    std::string name = "./" + std::string(99, 'a') + "/";
    for (const char letter : {'b', 'c', 'd', 'e'}) {
        name += std::string(100, letter) + "/";
    }
    name += "x.txt";
    ASSERT_EQ(name.size(), 511u);
    extract({{.name = name, .content = "fits"}});
    const fs::path target = resolveArchiveEntryPath(root_, utf8Name(name));
    EXPECT_GT(target.native().size(), 509u) << "far past the 260 characters of old Windows paths";
    EXPECT_EQ(readText(target), "fits");
}

TEST_F(ArchiveExtractionTest, UnopenableArchiveIsNamedAndNothingIsCreated) {
    const std::string intact = testing::zipArchiveBytes({{.name = "a.txt", .content = "content"}});
    const fs::path missing = scratch_.path() / "missing.zip";
    const fs::path notZip = scratch_.path() / "notes.zip";
    const fs::path truncated = scratch_.path() / "truncated.zip";
    testing::writeFileBytes(notZip, "this is a text file, not an archive\n");
    testing::writeFileBytes(truncated, intact.substr(0, intact.size() / 2));

    for (const fs::path& archive : {missing, notZip, truncated, scratch_.path()}) {
        EXPECT_EQ(runtimeErrorOf([&] { extractZipArchive(archive, root_); }),
                  std::string(prefix) + "could not open archive '" + utf8(archive) + "'");
        EXPECT_FALSE(fs::exists(root_.parent_path())) << utf8(archive);
    }
}

TEST_F(ArchiveExtractionTest, DamagedEntryDataFailsTheExtraction) {
    // Block type 3 does not exist: inflate stops at the first byte.
    ZipFixtureEntry badStream{.name = "stream.bin", .content = "some content", .method = ZipMethod::deflated};
    badStream.dataOverride = std::string("\x07\x00\x00\x00", 4);
    EXPECT_EQ(runtimeErrorOf([&] { extract({badStream}); }),
              std::string(prefix) + "could not read archive entry 'stream.bin'");

    // The stored bytes read back in full; only the recorded CRC-32 tells that they are not the
    // content the archive was made from.
    for (const ZipMethod method : {ZipMethod::stored, ZipMethod::deflated}) {
        fs::remove_all(root_);
        ZipFixtureEntry badCrc{.name = "dir/crc.bin", .content = largeContent(20000), .method = method};
        badCrc.crcOverride = 0x12345678;
        EXPECT_EQ(runtimeErrorOf([&] {
                      extract({badCrc, {.name = "after.txt", .content = "never reached"}});
                  }),
                  std::string(prefix) + "archive entry failed its CRC check: 'dir/crc.bin'");
        EXPECT_EQ(treeOf(root_), (Tree{"dir/", "dir/crc.bin"}));
    }
}

TEST_F(ArchiveExtractionTest, LargeEntriesStreamThroughWhole) {
    const std::string deflated = largeContent(5 * 1024 * 1024 + 4321);
    const std::string stored = largeContent(3 * 1024 * 1024 + 17);
    extract({
        {.name = "big/deflated.pak", .content = deflated, .method = ZipMethod::deflated},
        {.name = "big/stored.res", .content = stored},
    });
    // Compared as a whole, not by size: a dropped or repeated buffer keeps neither.
    EXPECT_TRUE(readText(root_ / "big" / "deflated.pak") == deflated);
    EXPECT_TRUE(readText(root_ / "big" / "stored.res") == stored);
}

// Another zip writer's ZIP64 archives, as a client past 4 GiB or 65,535 files makes them: the
// counts and offsets in the ZIP64 end records, an entry's sizes and offset in ZIP64 extra fields.
TEST_F(ArchiveExtractionTest, Zip64ArchivesExtractWhole) {
    std::vector<ZipFixtureEntry> many;
    constexpr std::size_t manyEntries = 65536 + 100;
    for (std::size_t index = 0; index < manyEntries; ++index) {
        const std::string name = "d" + std::to_string(index % 64) + "/f" + std::to_string(index) + ".txt";
        many.push_back({.name = name, .content = name});
    }
    const std::string large = largeContent(700 * 1024 + 3);
    const std::vector<ZipFixtureEntry> sizesInZip64Fields = {
        {.name = "bin/", .zip64 = true},
        {.name = "bin/game.exe", .content = "MZ client", .zip64 = true},
        {.name = "packaged_assets/world.pak", .content = large, .method = ZipMethod::deflated, .zip64 = true},
        {.name = "plain.txt", .content = "no ZIP64 field"},
    };
    const struct {
        const char* name;
        std::vector<ZipFixtureEntry> entries;
        bool zip64EndRecords;
    } cases[] = {
        {"more than 65,535 entries", many, false},
        {"sizes and offsets in ZIP64 fields", sizesInZip64Fields, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root_);
        testing::writeZipArchive(archive_, testCase.entries, {.zip64EndRecords = testCase.zip64EndRecords});
        extractZipArchive(archive_, root_);
        Tree expected;
        for (std::size_t index = 0; index < testCase.entries.size(); ++index) {
            const ZipFixtureEntry& entry = testCase.entries[index];
            for (std::size_t slash = entry.name.find('/');
                 slash != std::string::npos && slash + 1 < entry.name.size();
                 slash = entry.name.find('/', slash + 1)) {
                expected.insert(entry.name.substr(0, slash + 1));
            }
            expected.insert(entry.name);
            // Every name is in the tree; the contents are read for a sample (under Wine each file
            // opened costs a good part of a millisecond), always those past what 16 bits count.
            const bool sampled = index < 200 || index % 512 == 0 || index + 200 >= testCase.entries.size();
            if (entry.name.back() != '/' && sampled) {
                // Compared as a whole: a misplaced entry keeps no content.
                EXPECT_TRUE(readText(root_ / utf8Name(entry.name)) == entry.content) << entry.name;
            }
        }
        EXPECT_EQ(treeOf(root_), expected);
    }
}

// The ZIP64 records that readers take in different ways, each a way to make one archive unpack
// as different files in different tools: refused, and nothing of the entry is written.
TEST_F(ArchiveExtractionTest, HostileZip64RecordsAreRefused) {
    const std::string content = largeContent(3000);
    const std::string compressed = testing::deflateBytes(content);
    const auto hostile = [&](auto change) {
        ZipFixtureEntry entry{
            .name = "bin/game.exe", .content = content, .method = ZipMethod::deflated, .zip64 = true};
        change(entry);
        return std::vector<ZipFixtureEntry>{entry, {.name = "after.txt", .content = "never reached"}};
    };
    // The central directory said to lie 2^64 - 1 bytes in: read modulo 2^64 it lies where it is, and
    // the local header offsets that fit it lie past the end too.
    const std::vector<ZipFixtureEntry> wrapping = {{.name = "a.txt", .content = "wrapped", .zip64 = true}};
    const std::string plain = testing::zipArchiveBytes(wrapping, {.zip64EndRecords = true});
    std::uint64_t directoryOffset = 0;
    for (int byte = 7; byte >= 0; --byte) {
        // The ZIP64 end record's last field, before the locator (20 bytes) and the end record (22).
        directoryOffset =
            (directoryOffset << 8) | static_cast<unsigned char>(plain[plain.size() - 42 - 8 + byte]);
    }
    std::vector<ZipFixtureEntry> wrapped = wrapping;
    wrapped[0].headerOffsetOverride = std::uint64_t{0} - directoryOffset - 1;

    const std::string localSizes =
        std::string(prefix) + "the local header of archive entry 'bin/game.exe' gives other sizes than the "
                              "central directory";
    const struct {
        const char* name;
        std::vector<ZipFixtureEntry> entries;
        testing::ZipFixtureLayout layout;
        std::string message;
    } cases[] = {
        {"a larger size in the local header",
         hostile([&](ZipFixtureEntry& entry) { entry.localZip64Size = content.size() + 1; }),
         {},
         localSizes},
        {"a smaller size in the local header",
         hostile([&](ZipFixtureEntry& entry) { entry.localZip64Size = 1; }),
         {},
         localSizes},
        {"another compressed size in the local header",
         hostile([&](ZipFixtureEntry& entry) { entry.localZip64CompressedSize = compressed.size() + 4096; }),
         {},
         localSizes},
        {"a local header past the end",
         hostile([&](ZipFixtureEntry& entry) { entry.headerOffsetOverride = std::uint64_t{1} << 40; }),
         {},
         std::string(prefix) + "could not open archive entry 'bin/game.exe'"},
        {"a central directory past the end",
         hostile([](ZipFixtureEntry&) {}),
         {.directoryOffsetOverride = std::uint64_t{1} << 40},
         std::string(prefix) + "could not open archive '" + utf8(archive_) + "'"},
        {"a central directory past the end that wraps round to its place",
         wrapped,
         {.directoryOffsetOverride = ~std::uint64_t{0}},
         std::string(prefix) + "the central directory of archive '" + utf8(archive_) + "' lies past its end"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(scratch_.path() / "staging");
        testing::writeZipArchive(archive_, testCase.entries, testCase.layout);
        EXPECT_EQ(runtimeErrorOf([&] { extractZipArchive(archive_, root_); }), testCase.message);
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(scratch_.path())) {
            EXPECT_TRUE(item.is_directory() || item.path() == archive_) << utf8(item.path());
        }
    }
}

TEST_F(ArchiveExtractionTest, NonAsciiArchiveDestinationAndEntryNames) {
    const fs::path folder = scratch_.path() / utf8Name("Downloads-Ünïcødé-日本");
    const fs::path archive = folder / utf8Name("ŕelease-ζ.zip");
    const fs::path root = scratch_.path() / utf8Name("Spiele-äöü") / utf8Name("版本");
    fs::create_directories(folder);
    testing::writeZipArchive(
        archive, {{.name = "données/é-ü.txt", .content = "accents", .method = ZipMethod::deflated}});

    extractZipArchive(archive, root);

    EXPECT_EQ(treeOf(root), (Tree{"données/", "données/é-ü.txt"}));
    EXPECT_EQ(readText(root / utf8Name("données") / utf8Name("é-ü.txt")), "accents");
}

TEST_F(ArchiveExtractionTest, EntryNameThatIsNotUtf8) {
    const std::string name = "bad-\xff\xfe.txt";
#ifdef _WIN32
    // Windows names are UTF-16: the conversion refuses the name, with the library's own error.
    testing::writeZipArchive(archive_, {{.name = name, .content = "x"}});
    try {
        extractZipArchive(archive_, root_);
        ADD_FAILURE() << "expected a conversion error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::illegal_byte_sequence)) << error.what();
    }
    EXPECT_TRUE(treeOf(root_).empty());
#else
    // A POSIX name is bytes: it is written as it stands.
    extract({{.name = name, .content = "x"}});
    EXPECT_EQ(treeOf(root_), (Tree{name}));
#endif
}

TEST_F(ArchiveExtractionTest, DestinationInTheWayIsReportedWithItsPath) {
    fs::create_directories(root_ / "folder.dat");
    testing::writeFileBytes(root_ / "blocker", "a file where a folder must go");

    const std::string folderMessage =
        runtimeErrorOf([&] { extract({{.name = "blocker/inner.txt", .content = "x"}}); });
    const std::string expectedStart =
        std::string(prefix) + "could not create directory '" + utf8(root_ / "blocker") + "': ";
    EXPECT_EQ(folderMessage.substr(0, expectedStart.size()), expectedStart);
    EXPECT_GT(folderMessage.size(), expectedStart.size()) << "the system's text for the error is missing";

    EXPECT_EQ(runtimeErrorOf([&] { extract({{.name = "folder.dat", .content = "x"}}); }),
              std::string(prefix) + "could not open destination file '" + utf8(root_ / "folder.dat") + "'");
    EXPECT_EQ(readText(root_ / "blocker"), "a file where a folder must go");
}

// What the observer is told of each entry is what landed on disk: the SHA-256 and size of the
// bytes written (hashed as they pass, across many buffers for the large ones), the name reduced to
// the components the extraction keeps, every report of a duplicate.
TEST_F(ArchiveExtractionTest, EachWrittenEntryIsReportedWithTheSizeAndSha256OfItsBytes) {
    const std::string large = largeContent(3 * 1024 * 1024 + 5);
    testing::writeZipArchive(
        archive_, {
                      {.name = "big/large.pak", .content = large, .method = ZipMethod::deflated},
                      {.name = "./bin//Client.exe", .content = "MZ first"},
                      {.name = "empty/"},
                      {.name = "bin\\engine.dll", .content = "engine", .method = ZipMethod::deflated},
                      {.name = "zero.txt", .content = ""},
                      {.name = "bin/Client.exe", .content = "MZ second"},
                  });
    using Report = std::tuple<bool, std::string, std::uint64_t, std::string>;
    std::vector<Report> reports;
    extractZipArchive(archive_, root_, ExtractedFiles::cached, [&](const ExtractedEntry& entry) {
        std::string digest;
        for (const unsigned char byte : entry.sha256) {
            digest += "0123456789abcdef"[byte >> 4];
            digest += "0123456789abcdef"[byte & 0x0F];
        }
        if (entry.isFolder) {
            digest.clear();
        }
        reports.emplace_back(entry.isFolder, entry.path, entry.sizeBytes, digest);
    });

    const auto onDisk = [&](const std::string& path) {
        const std::string bytes = readText(root_ / fs::path(path));
        return Report{false, path, bytes.size(), testing::sha256Hex(bytes)};
    };
    const Report firstClient{false, "bin/Client.exe", 8, testing::sha256Hex("MZ first")};
    EXPECT_EQ(reports, (std::vector<Report>{onDisk("big/large.pak"),
                                            firstClient,
                                            {true, "empty", 0, ""},
                                            onDisk("bin/engine.dll"),
                                            onDisk("zero.txt"),
                                            onDisk("bin/Client.exe")}));
    EXPECT_EQ(std::get<2>(reports[0]), large.size());
    EXPECT_EQ(readText(root_ / "bin" / "Client.exe"), "MZ second");
}

TEST_F(ArchiveExtractionTest, ASelectionUnpacksAndReportsOnlyTheEntriesItTakes) {
    // The entry not taken has damaged data: reading it would fail the extraction.
    ZipFixtureEntry unreadable{.name = "bin/engine.dll", .content = "engine", .method = ZipMethod::deflated};
    unreadable.dataOverride = std::string("\x07\x00\x00\x00", 4);
    testing::writeZipArchive(archive_, {
                                           {.name = "./bin//Client.exe", .content = "MZ client"},
                                           unreadable,
                                           {.name = "empty/"},
                                           {.name = "maps/world.pak", .content = "world"},
                                           {.name = "readme.txt", .content = "read me"},
                                       });
    std::vector<std::string> asked;
    std::vector<std::string> reported;
    extractZipArchive(
        archive_, root_, ExtractedFiles::onDisk,
        [&](const ExtractedEntry& entry) { reported.push_back(entry.path); },
        [&](const std::string& path) {
            asked.push_back(path);
            return path == "bin/Client.exe" || path == "maps/world.pak";
        });

    EXPECT_EQ(asked, (std::vector<std::string>{"bin/Client.exe", "bin/engine.dll", "empty", "maps/world.pak",
                                               "readme.txt"}))
        << "asked by the names the observer is given";
    EXPECT_EQ(reported, (std::vector<std::string>{"bin/Client.exe", "maps/world.pak"}));
    EXPECT_EQ(treeOf(root_), (Tree{"bin/", "bin/Client.exe", "maps/", "maps/world.pak"}));
    EXPECT_EQ(readText(root_ / "maps" / "world.pak"), "world");
}

TEST_F(ArchiveExtractionTest, AHostileNameIsRefusedAlthoughTheSelectionDoesNotTakeIt) {
    testing::writeZipArchive(archive_, {
                                           {.name = "wanted.txt", .content = "wanted"},
                                           {.name = "../evil.txt", .content = "refused"},
                                       });
    const std::string message = runtimeErrorOf([&] {
        extractZipArchive(archive_, root_, ExtractedFiles::cached, {},
                          [](const std::string& path) { return path == "wanted.txt"; });
    });
    EXPECT_EQ(message, std::string(prefix) + "archive entry escapes destination root: '../evil.txt'");
    EXPECT_EQ(treeOf(scratch_.path()),
              (Tree{"release.zip", "staging/", "staging/release/", "staging/release/wanted.txt"}));
}

} // namespace
} // namespace vev::launcher
