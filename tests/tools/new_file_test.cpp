// How the tools create their key files (tools/common/new_file.h): new files only, with their
// mode from the start, and nothing left behind by a refusal.

#include "new_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "scratch_directory.h"

namespace vev::tools {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ScratchDirectory;

class NewFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills the file with text through the descriptor, as a tool's writer does.
auto writing(const std::string& text) {
    return [text](int fd) {
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? std::string()
                   : std::string("short");
    };
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message writeNewFile threw, or "" when it wrote the file.
template <typename Fill> std::string failureOf(const fs::path& path, mode_t mode, Fill fill) {
    try {
        writeNewFile<NewFileError>(path, mode, fill);
    } catch (const NewFileError& error) {
        return error.what();
    }
    return {};
}

TEST(NewFileTest, WritesANewFileWithItsModePastTheUmask) {
    ScratchDirectory scratch("new-file");
    const fs::path file = scratch.path() / "key.pem";
    const mode_t previous = ::umask(077);
    const std::string failure = failureOf(file, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, writing("key\n"));
    ::umask(previous);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(contentOf(file), "key\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(NewFileTest, EveryRefusalNamesThePathAndLeavesNothingOfItsOwn) {
    ScratchDirectory scratch("new-file");
    const fs::path existing = scratch.path() / "existing.pem";
    std::ofstream(existing) << "earlier key";
    const fs::path link = scratch.path() / "planted.pem";
    fs::create_symlink(scratch.path() / "target.pem", link);
    const fs::path unwritable = scratch.path() / "unwritable.pem";
    const fs::path missingFolder = scratch.path() / "missing" / "key.pem";
    const auto refusing = [](int) { return std::string("no room"); };

    EXPECT_EQ(failureOf(existing, S_IRUSR | S_IWUSR, writing("new")),
              "cannot create " + existing.string() + ": File exists");
    EXPECT_EQ(contentOf(existing), "earlier key");
    // A planted link is refused, and its target is not created through it.
    EXPECT_EQ(failureOf(link, S_IRUSR | S_IWUSR, writing("new")),
              "cannot create " + link.string() + ": File exists");
    EXPECT_FALSE(fs::exists(scratch.path() / "target.pem"));
    EXPECT_EQ(failureOf(missingFolder, S_IRUSR | S_IWUSR, writing("new")),
              "cannot create " + missingFolder.string() + ": No such file or directory");
    EXPECT_EQ(failureOf(unwritable, S_IRUSR | S_IWUSR, refusing),
              "cannot write " + unwritable.string() + ": no room");
    EXPECT_FALSE(fs::exists(fs::symlink_status(unwritable))) << "a half-written key file is removed";
}

} // namespace
} // namespace vev::tools
