#pragma once

// Files as the update tests lay them out and read them back. The texts are taken byte for byte
// (binary streams), so what a test compares is what is on disk in both trees.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "update/files/file_tree.h"

namespace vev::launcher::testing {

// A path as UTF-8 bytes, for messages and log lines that name it.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Writes the content, replacing the file and creating its folders; fails the current test when
// it cannot.
inline void writeText(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The whole file; a file that cannot be opened fails the current test (and reads as empty), so an
// expected empty file is never confused with a missing one.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "cannot open " << utf8(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything below a folder: files with their content, folders as "name/" with an empty text.
// Paths use "/" in both trees; a missing folder gives an empty tree. Walked with the launcher's own
// walk, which (unlike the standard library's under Wine) reaches past 260 characters; links are
// not entered: a link to a folder is listed as a folder, one to a file with its target's content.
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(root)) {
        return tree;
    }
    walkTree(root, [&](const TreeEntry& entry) {
        const std::string name = entry.path.lexically_relative(root).generic_string();
        std::error_code error;
        if (entry.kind == EntryKind::directory ||
            followedEntryKind(entry.path, error) == EntryKind::directory) {
            tree[name + "/"] = "";
        } else {
            tree[name] = readText(entry.path);
        }
        return WalkStep::goOn;
    });
    return tree;
}

} // namespace vev::launcher::testing
