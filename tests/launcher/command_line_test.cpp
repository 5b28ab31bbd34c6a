#include <ostream>

#include <gtest/gtest.h>

#include "command_line.h"
#include "row_names.h"

namespace vev::launcher {
namespace {

struct SwitchCase {
    const char* argument;
    bool selects;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the argument text in
// place of the struct's raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << '"' << c.argument << '"';
}

class DiagnosticsSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DiagnosticsSwitchTest, MatchesTrimmedLowerCasedWholeArgument) {
    EXPECT_EQ(isDiagnosticsSwitch(GetParam().argument), GetParam().selects)
        << '"' << GetParam().argument << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiagnosticsSwitchTest,
    ::testing::Values(SwitchCase{"--diagnose", true}, SwitchCase{"--diagnostics", true},
                      SwitchCase{"--DIAGNOSE", true}, SwitchCase{"--DiAgNoStIcS", true},
                      SwitchCase{"  --Diagnose\t", true}, SwitchCase{"\r\n--diagnostics\v\f ", true},
                      SwitchCase{"--diagnose=1", false}, SwitchCase{"--diagnostics=", false},
                      SwitchCase{"--diagnosex", false}, SwitchCase{"-diagnose", false},
                      SwitchCase{"--diag", false}, SwitchCase{"diagnose", false}, SwitchCase{"", false},
                      SwitchCase{"   ", false}, SwitchCase{"--diagnose --diagnostics", false},
                      SwitchCase{"-- diagnose", false},
                      // Only ASCII letters fold: a dotted capital I is not an i.
                      SwitchCase{"--d\xC4\xB0"
                                 "agnose",
                                 false},
                      SwitchCase{"--partner-source-profile=--diagnose", false}),
    [](const ::testing::TestParamInfo<SwitchCase>& row) {
        return testing::rowName(row.index, row.param.argument);
    });

// The repair switch is typed like the diagnostics one, and the client never receives it.
TEST(RepairSwitchTest, MatchesTheTrimmedSwitchAndIsTakenOutOfWhatIsPassedOn) {
    for (const char* selects : {"--repair", "--REPAIR", " --Repair\t"}) {
        EXPECT_TRUE(isRepairSwitch(selects)) << selects;
    }
    for (const char* other : {"--repair=1", "-repair", "repair", "--repairs", "", "--diagnose"}) {
        EXPECT_FALSE(isRepairSwitch(other)) << other;
    }
    EXPECT_EQ(
        withoutRepairSwitch({L"--demo-stay-ms=1", L" --Repair ", L"--partner-source-profile=x", L"--repair"}),
        (std::vector<std::wstring>{L"--demo-stay-ms=1", L"--partner-source-profile=x"}));
}

} // namespace
} // namespace vev::launcher
