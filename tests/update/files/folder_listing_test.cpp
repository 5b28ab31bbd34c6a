// One folder listed at once: every entry with the kind, size and time that fileStateOf reports for
// it alone, at any path length; a folder that is not there, or no folder, is an error.
#include "update/files/folder_listing.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "update/files/file_io.h"
#include "update/files/file_state.h"
#include "update/files/file_tree.h"

namespace vev::launcher {
namespace {

using namespace files_test;

ListedEntryKind listedKindOf(EntryKind kind) {
    switch (kind) {
    case EntryKind::file:
        return ListedEntryKind::file;
    case EntryKind::directory:
        return ListedEntryKind::folder;
    default:
        return ListedEntryKind::other;
    }
}

std::vector<ListedFolderEntry> listed(const fs::path& folder) {
    std::vector<ListedFolderEntry> entries;
    const std::error_code error = listFolder(folder, entries);
    EXPECT_FALSE(error) << error.message();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// What fileStateOf says of each name in folder, as a listing would show it.
std::vector<ListedFolderEntry> askedOneByOne(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<ListedFolderEntry> entries;
    for (const std::string& name : names) {
        std::error_code error;
        const FileState state = fileStateOf(folder / utf8Name(name), error);
        EXPECT_FALSE(error) << name;
        entries.push_back({name, listedKindOf(state.kind), state.sizeBytes, state.lastWriteTicks});
    }
    return entries;
}

TEST_F(FileUtilsTest, AListingShowsEveryEntryAsFileStateOfDoesOneByOne) {
    const fs::path folder = dir() / "client";
    writeWithFolders(folder / "Client.exe", "MZ client");
    writeWithFolders(folder / "empty.dat", "");
    writeWithFolders(folder / "world.pak", std::string(70'000, 'w'));
    writeWithFolders(folder / utf8Name("m\xC3\xBAsica.ogg"), "music");
    writeWithFolders(folder / "assets" / "inside.pak", "not listed: one level only");
    fs::create_directories(folder / "saves");
    // A time with 100 ns parts, as NTFS keeps it, and one far from now: both are compared exactly.
    const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(folder / "world.pak", recent);
    fs::last_write_time(folder / "empty.dat", recent - std::chrono::hours(24 * 365 * 20));

    const std::vector<ListedFolderEntry> entries = listed(folder);
    const std::vector<std::string> names = {"Client.exe",        "assets", "empty.dat",
                                            "m\xC3\xBAsica.ogg", "saves",  "world.pak"};
    EXPECT_EQ(entries, askedOneByOne(folder, names));
    ASSERT_EQ(entries.size(), names.size());
    EXPECT_EQ(entries[0].sizeBytes, 9u);
    EXPECT_EQ(entries[1].kind, ListedEntryKind::folder);
    EXPECT_EQ(entries[5].sizeBytes, 70'000u);
    EXPECT_NE(entries[2].lastWriteTicks, entries[5].lastWriteTicks);
    EXPECT_EQ(listed(folder / "saves"), std::vector<ListedFolderEntry>{}) << "an empty folder lists nothing";
}

TEST_F(FileUtilsTest, ALinkIsListedAsOtherNeverAsWhatItPointsTo) {
    writeWithFolders(dir() / "target" / "file.pak", "target");
    fs::create_directories(dir() / "client");
    std::error_code error;
    fs::create_directory_symlink(dir() / "target", dir() / "client" / "folder-link", error);
    if (error) {
        GTEST_SKIP() << "this system makes no folder links through the standard library (Wine does not): "
                     << error.message();
    }
    fs::create_symlink(dir() / "target" / "file.pak", dir() / "client" / "file-link");

    const std::vector<ListedFolderEntry> entries = listed(dir() / "client");
    EXPECT_EQ(entries, askedOneByOne(dir() / "client", {"file-link", "folder-link"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, ListedEntryKind::other);
    EXPECT_EQ(entries[1].kind, ListedEntryKind::other);
    EXPECT_EQ(entries[0].sizeBytes, 0u) << "a link has no size of its own to compare";
}

TEST_F(FileUtilsTest, AFolderPastTheOldPathLimitIsListedAsAnyOther) {
    fs::path deep = dir() / "client";
    for (int level = 1; deep.native().size() < 320; ++level) {
        deep /= "deep-asset-folder-" + std::to_string(level) + "-of-the-release";
    }
    createDirectoryChain(deep / "inner");
    writeFileAtomically(deep / "strings.res", "strings");

    const std::vector<ListedFolderEntry> entries = listed(deep);
    EXPECT_EQ(entries, askedOneByOne(deep, {"inner", "strings.res"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].sizeBytes, 7u);
}

TEST_F(FileUtilsTest, WhatIsNoFolderCannotBeListed) {
    writeWithFolders(dir() / "file.pak", "a file");
    for (const fs::path& path : {dir() / "missing", dir() / "file.pak", dir() / "missing" / "deeper"}) {
        std::vector<ListedFolderEntry> entries = {{"left over", ListedEntryKind::file, 1, 1}};
        EXPECT_TRUE(listFolder(path, entries)) << utf8(path);
        EXPECT_TRUE(entries.empty()) << utf8(path);
    }
}

} // namespace
} // namespace vev::launcher
