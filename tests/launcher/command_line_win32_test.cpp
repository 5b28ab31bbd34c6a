#include <gtest/gtest.h>

#include "command_line.h"

namespace vev::launcher {
namespace {

TEST(SplitCommandLineTest, DropsTheProgramName) {
    EXPECT_TRUE(splitCommandLine(L"RARIzovezur.exe").empty());
    EXPECT_TRUE(splitCommandLine(L"\"C:\\Users\\Player\\Downloads\\RARIzovezur.exe\"").empty());
}

TEST(SplitCommandLineTest, SplitsLikeWindows) {
    const auto arguments = splitCommandLine(
        L"\"C:\\Program Files\\RARIzovezur.exe\" one \"two three\" a\\\"b \"C:\\dir\\\\\" --diagnose "
        L"--partner-source-profile=x \u00E7");
    const std::vector<std::wstring> expected = {
        L"one", L"two three", L"a\"b", L"C:\\dir\\", L"--diagnose", L"--partner-source-profile=x", L"\u00E7"};
    EXPECT_EQ(arguments, expected);
}

TEST(SplitCommandLineTest, FindsTheDiagnosticsSwitchAnywhere) {
    EXPECT_TRUE(hasDiagnosticsSwitch({L"--partner-source-profile=x", L" --DIAGNOSTICS "}));
    // Splitting keeps the spaces inside the quotes, so this match depends on trimming.
    EXPECT_TRUE(hasDiagnosticsSwitch(splitCommandLine(L"x.exe a \"  --Diagnose \" b")));
    EXPECT_FALSE(hasDiagnosticsSwitch(splitCommandLine(L"x.exe --diagnose=yes")));
    EXPECT_FALSE(hasDiagnosticsSwitch({}));
}

} // namespace
} // namespace vev::launcher
