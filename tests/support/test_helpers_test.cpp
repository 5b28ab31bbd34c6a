// The shared test helpers keep the strictest form any of their former copies had: a test that
// leans on them must not pass for the wrong reason.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "launcher_errors.h"
#include "runtime_error_of.h"
#include "test_files.h"

namespace vev::launcher::testing {
namespace {

std::filesystem::path missingFile() {
    return std::filesystem::temp_directory_path() / "vev-test-helpers-no-such-folder" / "empty.txt";
}

// A missing file no longer reads as an empty one, so "the file is empty" cannot pass for a file
// that was never written.
TEST(TestHelpersTest, AFileThatCannotBeOpenedFailsTheTest) {
    ASSERT_FALSE(std::filesystem::exists(missingFile()));
    EXPECT_NONFATAL_FAILURE(readText(missingFile()), "cannot open");
}

void throwBusy() {
    throw RuntimeInstallBusy("client.pak is in use");
}
void throwCancelled() {
    throw LauncherCancelled();
}
void throwNothing() {}

// A test that expects a failure does not pass when the operation was cancelled or deferred as
// busy, although both are runtime errors too.
TEST(TestHelpersTest, OnlyARealFailureCountsAsTheExpectedRuntimeError) {
    EXPECT_EQ(runtimeErrorOf([] { throw std::runtime_error("archive request failed"); }),
              "archive request failed");
    EXPECT_NONFATAL_FAILURE(runtimeErrorOf(throwBusy), "reported busy: client.pak is in use");
    EXPECT_NONFATAL_FAILURE(runtimeErrorOf(throwCancelled), "cancelled instead of failing");
    EXPECT_NONFATAL_FAILURE(runtimeErrorOf(throwNothing), "expected a runtime error");
}

} // namespace
} // namespace vev::launcher::testing
