#include "update/files/path_comparison.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"

namespace vev::launcher {
namespace {

using namespace files_test;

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

} // namespace
} // namespace vev::launcher
