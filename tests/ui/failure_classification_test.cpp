#include <gtest/gtest.h>

#include "ui/failure_classification.h"

namespace vev::launcher {
namespace {

struct ContainsCase {
    const char* text;
    const char* needle;
    bool contained;
};

class ContainsIgnoreCaseTest : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsIgnoreCaseTest, FoldsAsciiLettersOnly) {
    EXPECT_EQ(containsIgnoreCase(GetParam().text, GetParam().needle), GetParam().contained)
        << '"' << GetParam().text << "\" / \"" << GetParam().needle << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, ContainsIgnoreCaseTest,
                         ::testing::Values(ContainsCase{"", "", true}, ContainsCase{"anything", "", true},
                                           ContainsCase{"", "a", false},
                                           ContainsCase{"Timed Out waiting", "timed out", true},
                                           ContainsCase{"x ERROR_ACCESS_DENIED (5)", "error_access_denied", true},
                                           ContainsCase{"ACESSO NEGADO", "acesso negado", true},
                                           // Bytes outside ASCII are compared as they are.
                                           ContainsCase{"A\xC3\x87\xC3\x83O", "a\xC3\xA7\xC3\xA3o", false},
                                           ContainsCase{"a\xC3\xA7\xC3\xA3o", "A\xC3\xA7\xC3\xA3O", true},
                                           ContainsCase{"abc", "bcd", false}, ContainsCase{"ab", "abc", false},
                                           ContainsCase{"[\\]^_`", "{|}~", false}));

TEST(AnotherLauncherInstanceTextTest, RecognisesTheLockMessages) {
    EXPECT_TRUE(isAnotherLauncherInstanceText("timed out waiting for another launcher instance to finish"));
    EXPECT_TRUE(isAnotherLauncherInstanceText("Another launcher instance is active"));
    EXPECT_FALSE(isAnotherLauncherInstanceText("another launcher is active"));
}

} // namespace
} // namespace vev::launcher
