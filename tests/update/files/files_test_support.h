#pragma once

// What the tests of the file utilities share: a scratch folder per test and a few helpers.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"

namespace vev::launcher::files_test {

namespace fs = std::filesystem;
using testing::readText;
using testing::runtimeErrorOf;
using testing::utf8;
using testing::writeText;

inline constexpr char emptyInputSha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Bytes a text-mode stream would change on Windows: CR LF, a NUL and the old end-of-file mark.
inline const std::string awkwardBytes = [] {
    static constexpr char raw[] = "line one\r\nline two\n\0tail\x1a end";
    return std::string(raw, sizeof raw - 1);
}();

inline fs::path utf8Name(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline bool ownerCanWrite(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

inline void makeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_FALSE(ownerCanWrite(path)) << path;
}

inline void writeWithFolders(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    ::vev::launcher::testing::writeText(path, bytes);
}

class FileUtilsTest : public ::testing::Test {
protected:
    ::vev::launcher::testing::ScratchDirectory scratch_{"file-utils"};
    const fs::path& dir() const { return scratch_.path(); }
};

} // namespace vev::launcher::files_test
