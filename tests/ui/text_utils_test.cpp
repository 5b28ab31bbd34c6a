#include <gtest/gtest.h>

#include "ui/text_utils.h"

namespace vev::launcher {
namespace {

TEST(UtcTimestampFormatTest, PadsEveryFieldWithZeros) {
    const UtcTime singleDigits{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(formatUtcTimestamp(singleDigits), "2026-01-02T03:04:05Z");
    EXPECT_EQ(formatUtcFileTimestamp(singleDigits), "20260102-030405");
    const UtcTime zeros{7, 1, 1, 0, 0, 0};
    EXPECT_EQ(formatUtcTimestamp(zeros), "0007-01-01T00:00:00Z");
    EXPECT_EQ(formatUtcFileTimestamp(zeros), "00070101-000000");
    const UtcTime twoDigits{1999, 12, 31, 23, 59, 59};
    EXPECT_EQ(formatUtcTimestamp(twoDigits), "1999-12-31T23:59:59Z");
    EXPECT_EQ(formatUtcFileTimestamp(twoDigits), "19991231-235959");
}

TEST(WindowsErrorTextTest, SymbolicNames) {
    const std::pair<std::uint32_t, const char*> names[] = {
        {2, "ERROR_FILE_NOT_FOUND"},    {3, "ERROR_PATH_NOT_FOUND"}, {5, "ERROR_ACCESS_DENIED"},
        {32, "ERROR_SHARING_VIOLATION"}, {33, "ERROR_LOCK_VIOLATION"}, {193, "ERROR_BAD_EXE_FORMAT"},
        {740, "ERROR_ELEVATION_REQUIRED"}, {0, "Win32"},                {1460, "Win32"},
        {4, "Win32"},                    {0xFFFFFFFFu, "Win32"}};
    for (const auto& [code, name] : names) {
        EXPECT_EQ(windowsErrorName(code), name) << code;
    }
}

TEST(WindowsErrorTextTest, ComposesNameCodeAndTrimmedDescription) {
    EXPECT_EQ(composeWindowsErrorText(5, "Access is denied.\r\n"), "ERROR_ACCESS_DENIED (5): Access is denied.");
    EXPECT_EQ(composeWindowsErrorText(1460, "This operation returned because the timeout period expired. \t\v\f\r\n"),
              "Win32 (1460): This operation returned because the timeout period expired.");
    EXPECT_EQ(composeWindowsErrorText(0xFFFFFFFFu, ""), "Win32 (4294967295): unknown error");
    EXPECT_EQ(composeWindowsErrorText(2, " \r\n"), "ERROR_FILE_NOT_FOUND (2): unknown error");
    // Leading white space and inner line breaks are the system's own text and stay.
    EXPECT_EQ(composeWindowsErrorText(32, " in use\r\nby another\r\n"), "ERROR_SHARING_VIOLATION (32):  in use\r\nby another");
}

} // namespace
} // namespace vev::launcher
