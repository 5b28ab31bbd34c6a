#include "update/files/file_copy.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::runtimeErrorOf;
using testing::utf8;
using testing::writeText;

constexpr char emptyInputSha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Bytes a text-mode stream would change on Windows: CR LF, a NUL and the old end-of-file mark.
const std::string awkwardBytes = [] {
    static constexpr char raw[] = "line one\r\nline two\n\0tail\x1a end";
    return std::string(raw, sizeof raw - 1);
}();

fs::path utf8Name(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

bool ownerCanWrite(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

void makeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_FALSE(ownerCanWrite(path)) << path;
}

void writeWithFolders(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    writeText(path, bytes);
}

class FileUtilsTest : public ::testing::Test {
protected:
    testing::ScratchDirectory scratch_{"file-utils"};
    const fs::path& dir() const { return scratch_.path(); }
};

TEST(FileDigestTest, KnownInputsGiveTheirSha256InBothForms) {
    const struct {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", emptyInputSha256},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks of padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // An embedded NUL is data, not the end of the input.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& item : cases) {
        const std::vector<unsigned char> bytes(item.input.begin(), item.input.end());
        EXPECT_EQ(sha256Digest(std::string_view(item.input)).size(), 32u);
        EXPECT_EQ(toLowerHex(sha256Digest(std::string_view(item.input))), item.hex) << item.hex;
        EXPECT_EQ(toLowerHex(sha256Digest(bytes)), item.hex) << item.hex;
        // The same hasher, given the input a byte at a time.
        Sha256Hasher pieces;
        for (const char byte : item.input) {
            pieces.update(&byte, 1);
        }
        EXPECT_EQ(pieces.finishHex(), item.hex) << item.hex;
    }
}

TEST(FileDigestTest, LowerHexWritesTwoDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(toLowerHex({0x00, 0x0F, 0xA5, 0xFF, 0x10, 0x9C}), "000fa5ff109c");
    EXPECT_EQ(toLowerHex({}), "");
}

TEST_F(FileUtilsTest, EmptyFileReadsEmptyAndHashesAsEmptyInput) {
    const fs::path file = dir() / "empty.bin";
    writeText(file, "");
    EXPECT_EQ(readTextFile(file), "");
    EXPECT_TRUE(readBinaryFile(file).empty());
    EXPECT_EQ(sha256FileHex(file), emptyInputSha256);
}

TEST_F(FileUtilsTest, ReadsEveryByteWithoutTranslation) {
    const fs::path file = dir() / "awkward.bin";
    writeText(file, awkwardBytes);
    EXPECT_EQ(readTextFile(file), awkwardBytes);
    EXPECT_EQ(readBinaryFile(file), std::vector<unsigned char>(awkwardBytes.begin(), awkwardBytes.end()));
    EXPECT_EQ(sha256FileHex(file), toLowerHex(sha256Digest(awkwardBytes)));
}

TEST_F(FileUtilsTest, FileDigestMatchesTheInMemoryDigestAroundTheReadSize) {
    // The file is hashed in reads of 1 MiB: sizes on both sides of that edge and across two reads.
    constexpr std::size_t mib = 1024 * 1024;
    for (const std::size_t size : {std::size_t{1}, mib - 1, mib, mib + 1, 2 * mib + 123}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>((i * 31 + (i >> 13)) & 0xFF);
        }
        const fs::path file = dir() / ("sized-" + std::to_string(size) + ".bin");
        writeText(file, content);
        EXPECT_EQ(sha256FileHex(file), toLowerHex(sha256Digest(content))) << size;
    }
}

TEST_F(FileUtilsTest, MissingFileNamesItsPathInUtf8) {
    const fs::path missing = dir() / utf8Name("f\xC3\xA4hlt.bin");
    const std::string expected = "could not open '" + utf8(missing) + "'";
    EXPECT_EQ(runtimeErrorOf([&] { readTextFile(missing); }), expected);
    EXPECT_EQ(runtimeErrorOf([&] { readBinaryFile(missing); }), expected);
    EXPECT_EQ(runtimeErrorOf([&] { sha256FileHex(missing); }), expected);
}

TEST_F(FileUtilsTest, DirectoryIsNeverHashedAsAFile) {
#ifdef _WIN32
    const std::string expected = "could not open '" + utf8(dir()) + "'";
#else
    // Linux opens a directory for reading; the first read fails.
    const std::string expected = "could not read '" + utf8(dir()) + "'";
#endif
    EXPECT_EQ(runtimeErrorOf([&] { sha256FileHex(dir()); }), expected);
}

TEST_F(FileUtilsTest, WriteCreatesMissingFoldersAndLeavesNoTemporaryFile) {
    const fs::path target = dir() / "app" / "state" / "current.json";
    writeFileAtomically(target, awkwardBytes);
    EXPECT_EQ(readText(target), awkwardBytes);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path())) {
        names.push_back(utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"current.json"});
}

TEST_F(FileUtilsTest, WriteReplacesLongerContentAndAStaleTemporaryFile) {
    const fs::path target = dir() / "current.json";
    writeText(target, "{\"releaseId\":\"a-much-longer-previous-release\"}");
    writeText(dir() / "current.json.tmp", "left behind by an interrupted write, longer than the new content");
    writeFileAtomically(target, "{}");
    EXPECT_EQ(readText(target), "{}");
    EXPECT_FALSE(fs::exists(dir() / "current.json.tmp"));
    writeFileAtomically(target, "");
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FileUtilsTest, TemporaryThatCannotBeOpenedLeavesTheTargetAlone) {
    const fs::path folder = dir() / utf8Name("Spielst\xC3\xA4nde");
    const fs::path target = folder / "current.json";
    fs::path temporary = target;
    temporary += ".tmp";
    fs::create_directories(temporary);
    writeText(target, "old");
    EXPECT_EQ(runtimeErrorOf([&] { writeFileAtomically(target, "new"); }),
              "could not write '" + utf8(temporary) + "'");
    EXPECT_EQ(readText(target), "old");
}

TEST_F(FileUtilsTest, RefusedRenameLeavesTheTargetAndKeepsTheTemporary) {
    // A folder where the file belongs cannot be replaced by a file on either system.
    const fs::path folder = dir() / utf8Name("Spielst\xC3\xA4nde");
    const fs::path target = folder / "current.json";
    fs::create_directories(target);
    writeText(target / "inside.txt", "kept");
    EXPECT_EQ(runtimeErrorOf([&] { writeFileAtomically(target, "new"); }),
              "could not atomically replace '" + utf8(target) + "'");
    EXPECT_EQ(readText(target / "inside.txt"), "kept");
    EXPECT_EQ(readText(folder / "current.json.tmp"), "new");
}

TEST_F(FileUtilsTest, FolderThatCannotBeMadeRaisesTheDirectoryError) {
    writeText(dir() / "plain-file", "x");
    const fs::path parent = dir() / "plain-file" / "below";
    const fs::path source = dir() / "source.bin";
    writeText(source, "source");
    const std::function<void()> operations[] = {
        [&] { writeFileAtomically(parent / "current.json", "{}"); },
        [&] { copyFileWithRetry(source, parent / "copy.bin"); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "expected a filesystem error";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos)
                << error.what();
            EXPECT_EQ(error.path1(), parent);
            EXPECT_TRUE(error.code());
        }
    }
}

TEST_F(FileUtilsTest, FileSizeAndTheErrorOfAMissingFile) {
    const fs::path file = dir() / "sized.bin";
    writeText(file, std::string(1536, 'x'));
    EXPECT_EQ(fileSizeBytes(file), 1536u);
    const fs::path missing = dir() / "missing.bin";
    try {
        fileSizeBytes(missing);
        ADD_FAILURE() << "expected a filesystem error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("file_size"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), missing);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(FileUtilsTest, ClearingReadOnlyGivesBackOnlyTheOwnersWrite) {
    const fs::path file = dir() / "locked-down.bin";
    writeText(file, "x");
    makeReadOnly(file);
    [[maybe_unused]] const fs::perms before = fs::status(file).permissions();
    clearReadOnlyAttribute(file);
    EXPECT_TRUE(ownerCanWrite(file));
#ifndef _WIN32
    // Only the owner's bit comes back; what the group and others may do stays as it was.
    EXPECT_EQ(fs::status(file).permissions(), before | fs::perms::owner_write);
#endif

    const fs::path missing = dir() / "missing.bin";
    clearReadOnlyAttribute(missing);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileUtilsTest, CopyMakesTheFolderAndReplacesALongerTarget) {
    const fs::path source = dir() / "download" / "client.pak";
    fs::create_directories(source.parent_path());
    writeText(source, awkwardBytes);
    const fs::path target = dir() / "release" / "bin" / "client.pak";
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), awkwardBytes);

    writeText(target, awkwardBytes + awkwardBytes);
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), awkwardBytes);
    EXPECT_EQ(readText(source), awkwardBytes);
}

TEST_F(FileUtilsTest, CopyOntoAReadOnlyTargetLeavesItWritable) {
    // The source is read-only as well, so the copy carries that onto the target.
    const fs::path source = dir() / "source.bin";
    const fs::path target = dir() / "target.bin";
    writeText(source, "new content");
    writeText(target, "old");
    makeReadOnly(source);
    makeReadOnly(target);
    copyFileWithRetry(source, target);
    EXPECT_EQ(readText(target), "new content");
    EXPECT_TRUE(ownerCanWrite(target));
    EXPECT_FALSE(ownerCanWrite(source));
    // Windows deletes no read-only file: let the scratch folder go.
    fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileUtilsTest, CopyGivesUpWithTheSystemTextOfTheLastError) {
    // Takes the whole retry window (about five seconds). Error 2 is "file not found" for Windows
    // and for errno alike.
    const fs::path target = dir() / "release" / "client.pak";
    EXPECT_EQ(runtimeErrorOf([&] { copyFileWithRetry(dir() / "missing.pak", target); }),
              "Could not apply the update while writing 'client.pak': " + std::system_category().message(2));
    EXPECT_FALSE(fs::exists(target));
}

TEST(FileUpdateErrorTest, TextFollowsTheErrorCode) {
    const std::string locked =
        "Could not apply the update because 'client.pak' is still open or locked by "
        "another process. Close VEV Launcher and vuzazurav.adi, then open the launcher "
        "again.";
    const std::string denied =
        "Could not apply the update because Windows denied access while replacing "
        "'client.pak' (ERROR_ACCESS_DENIED). Possible causes include antivirus/Defender, "
        "file permissions, a read-only folder, Controlled Folder Access, or a file lock.";
    const auto otherError = [](int code) {
        return "Could not apply the update while writing 'client.pak': " +
               std::system_category().message(code);
    };
    const fs::path path = fs::path("app") / "bin" / "client.pak";
    const struct {
        int code;
        std::string text;
    } cases[] = {
        {32, locked},       {33, locked},         {5, denied},
        {2, otherError(2)}, {34, otherError(34)}, {112, otherError(112)},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(describeFileUpdateError(path, item.code), item.text) << item.code;
    }
}

TEST(FileUpdateErrorTest, NamesOnlyTheLastComponent) {
    const struct {
        fs::path path;
        std::string name;
    } cases[] = {
        {"C:\\Users\\Ana\\AppData\\Local\\app\\bin\\client.exe", "client.exe"},
        {"C:/Users/Ana/app/bin/client.exe", "client.exe"},
        {"\\\\server\\share\\client.pak", "client.pak"},
        {"client.pak", "client.pak"},
        {utf8Name("app/Spiel/\xC3\xBCr.pak"), "\xC3\xBCr.pak"},
        // Nothing after the last separator: the whole path.
        {"C:\\Games\\app\\", "C:\\Games\\app\\"},
        {"C:\\", "C:\\"},
        {"/", "/"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(describeFileUpdateError(item.path, 32),
                  "Could not apply the update because '" + item.name +
                      "' is still open or locked by another process. "
                      "Close VEV Launcher and vuzazurav.adi, then open the launcher again.")
            << utf8(item.path);
    }
}

TEST(FileUpdateErrorTest, BusyMeansHeldOrDenied) {
    for (const int code : {32, 33, 5}) {
        EXPECT_TRUE(isFileBusy(code)) << code;
    }
    for (const int code : {0, 2, 4, 6, 13, 31, 34, 112, -32}) {
        EXPECT_FALSE(isFileBusy(code)) << code;
    }
}

class PathTest : public FileUtilsTest {
protected:
    void SetUp() override {
        fs::create_directories(dir() / "app" / "bin");
        fs::create_directories(dir() / "app-old");
        writeText(dir() / "app" / "bin" / "client.exe", "exe");
    }
    fs::path at(std::string_view relative) const { return dir() / fs::path(relative).make_preferred(); }
};

TEST_F(PathTest, SamePathThroughDotsAndDoubledSeparators) {
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"app/bin/client.exe", "app/bin/client.exe", true},
        {"app/bin/../bin/client.exe", "app/bin/client.exe", true},
        {"app/./bin//client.exe", "app/bin/client.exe", true},
        {"app-old/../app", "app", true},
        // Not there yet: compared by the normalised text.
        {"app/missing/deeper/../file", "app/missing/file", true},
        {"app/bin/", "app/bin", true},
        {"app/missing//", "app/missing", true},
        {"app/bin/client.exe", "app/bin/other.exe", false},
        {"app", "app-old", false},
        {"app/missing/file", "app-old/missing/file", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(isSamePath(at(item.first), at(item.second)), item.same)
            << item.first << " / " << item.second;
    }
}

TEST_F(PathTest, InsideMeansTheBaseOrBelowItByWholeComponents) {
    const struct {
        const char* candidate;
        const char* base;
        bool inside;
    } cases[] = {
        {"app", "app", true},
        {"app/bin/client.exe", "app", true},
        {"app/bin/missing/file.dll", "app", true},
        {"app/bin/../client.exe", "app", true},
        {"app/bin/", "app/", true},
        {"app-old", "app", false},
        {"app-old/bin/client.exe", "app", false},
        {"app/../app-old/file", "app", false},
        {"app/..", "app", false},
        {"app", "app/bin", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(isPathInside(at(item.candidate), at(item.base)), item.inside)
            << item.candidate << " in " << item.base;
    }
}

TEST_F(PathTest, LinkedFolderIsResolvedAndAnUnresolvablePathFallsBackToItsText) {
    std::error_code error;
    fs::create_directory_symlink(dir() / "app", dir() / "linked", error);
    if (error) {
        GTEST_SKIP() << "this system makes no folder links through the standard library: " << error.message();
    }
    EXPECT_TRUE(isSamePath(at("linked/bin/client.exe"), at("app/bin/client.exe")));
    EXPECT_TRUE(isPathInside(at("linked/bin/client.exe"), at("app")));
    EXPECT_FALSE(isPathInside(at("linked/bin/client.exe"), at("app-old")));

    // A link to itself cannot be resolved: the normalised texts decide.
    fs::create_directory_symlink(dir() / "loop", dir() / "loop");
    EXPECT_TRUE(isSamePath(at("loop/./x"), at("loop/sub/../x")));
    EXPECT_FALSE(isSamePath(at("loop/x"), at("loop/y")));
    EXPECT_TRUE(isPathInside(at("loop/x/y"), at("loop/x")));
    EXPECT_FALSE(isPathInside(at("loop/x-old"), at("loop/x")));
}

TEST_F(PathTest, ComponentsBelowTheBaseAreThoseOfTheCandidate) {
    EXPECT_EQ(componentsBelow(at("app/bin/../bin/new/file.txt"), at("app/")),
              (std::optional<std::vector<fs::path>>{{"bin", "new", "file.txt"}}));
    EXPECT_EQ(componentsBelow(at("app"), at("app")),
              std::optional<std::vector<fs::path>>{std::vector<fs::path>{}});
    EXPECT_EQ(componentsBelow(at("app-old/bin"), at("app")), std::nullopt);
}

TEST_F(FileUtilsTest, RemovalTakesTheWholeTreeAndNothingThereIsNoError) {
    writeWithFolders(dir() / "tree" / "a" / "b" / "c.bin", "c");
    writeWithFolders(dir() / "tree" / "top.txt", "top");
    fs::create_directories(dir() / "tree" / "empty");
    writeWithFolders(dir() / "single.txt", "one file");
    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_EQ(removeTree(dir() / "single.txt"), std::error_code());
    EXPECT_FALSE(fs::exists(dir() / "tree"));
    EXPECT_FALSE(fs::exists(dir() / "single.txt"));
    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_NO_THROW(removeTreeOrThrow(dir() / "missing" / "deeper"));
}

TEST_F(FileUtilsTest, RemovalTakesLinksAsThemselvesAndKeepsTheirTargets) {
    writeWithFolders(dir() / "kept" / "save.dat", "the player's save");
    writeWithFolders(dir() / "kept-file.txt", "kept file");
    writeWithFolders(dir() / "tree" / "bin" / "Client.exe", "client");
    std::error_code error;
    fs::create_directory_symlink(dir() / "kept", dir() / "tree" / "bin" / "saves", error);
    if (error) {
        GTEST_SKIP() << "this system makes no folder links through the standard library (Wine does not): "
                     << error.message();
    }
    fs::create_symlink(dir() / "kept-file.txt", dir() / "tree" / "notes.txt");
    fs::create_directory_symlink(dir() / "kept", dir() / "top-link");

    EXPECT_EQ(removeTree(dir() / "tree"), std::error_code());
    EXPECT_EQ(removeTree(dir() / "top-link"), std::error_code());
    EXPECT_FALSE(fs::exists(dir() / "tree"));
    EXPECT_FALSE(entryExists(dir() / "top-link"));
    EXPECT_EQ(readText(dir() / "kept" / "save.dat"), "the player's save");
    EXPECT_EQ(readText(dir() / "kept-file.txt"), "kept file");
}

TEST(FileExistenceTest, AbsentIsFalseAndEveryKindOfEntryCounts) {
    testing::ScratchDirectory scratch("file-existence");
    const std::filesystem::path file = scratch.path() / "file.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(pathExists(file));
    EXPECT_TRUE(entryExists(scratch.path()));
    EXPECT_FALSE(pathExists(scratch.path() / "missing"));
    EXPECT_FALSE(entryExists(scratch.path() / "missing" / "deeper"));
    EXPECT_FALSE(pathExists(file / "below-a-file")) << "a path through a file names nothing";
#ifndef _WIN32
    std::filesystem::create_symlink(scratch.path() / "missing", scratch.path() / "dangling");
    EXPECT_FALSE(pathExists(scratch.path() / "dangling")) << "the link is followed";
    EXPECT_TRUE(entryExists(scratch.path() / "dangling")) << "the link itself is there";
#endif
}

} // namespace
} // namespace vev::launcher
