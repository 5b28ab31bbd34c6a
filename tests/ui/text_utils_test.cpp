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
    const std::pair<std::uint32_t, const char*> names[] = {{2, "ERROR_FILE_NOT_FOUND"},
                                                           {3, "ERROR_PATH_NOT_FOUND"},
                                                           {5, "ERROR_ACCESS_DENIED"},
                                                           {32, "ERROR_SHARING_VIOLATION"},
                                                           {33, "ERROR_LOCK_VIOLATION"},
                                                           {193, "ERROR_BAD_EXE_FORMAT"},
                                                           {740, "ERROR_ELEVATION_REQUIRED"},
                                                           {0, "Win32"},
                                                           {1460, "Win32"},
                                                           {4, "Win32"},
                                                           {0xFFFFFFFFu, "Win32"}};
    for (const auto& [code, name] : names) {
        EXPECT_EQ(windowsErrorName(code), name) << code;
    }
}

TEST(WindowsErrorTextTest, ComposesNameCodeAndTrimmedDescription) {
    EXPECT_EQ(composeWindowsErrorText(5, "Access is denied.\r\n"),
              "ERROR_ACCESS_DENIED (5): Access is denied.");
    EXPECT_EQ(composeWindowsErrorText(
                  1460, "This operation returned because the timeout period expired. \t\v\f\r\n"),
              "Win32 (1460): This operation returned because the timeout period expired.");
    EXPECT_EQ(composeWindowsErrorText(0xFFFFFFFFu, ""), "Win32 (4294967295): unknown error");
    EXPECT_EQ(composeWindowsErrorText(2, " \r\n"), "ERROR_FILE_NOT_FOUND (2): unknown error");
    // Leading white space and inner line breaks are the system's own text and stay.
    EXPECT_EQ(composeWindowsErrorText(32, " in use\r\nby another\r\n"),
              "ERROR_SHARING_VIOLATION (32):  in use\r\nby another");
}

// Text from outside may hold any bytes; what leaves validUtf8 is always UTF-8, and a valid text
// is left exactly as it was. One U+FFFD per maximal ill-formed subpart, as Unicode recommends.
TEST(Utf8TextTest, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
        // A user name in Windows-1252 inside a path: one byte, one replacement.
        {"C:\\Users\\Jos\xE9\\crash.log", "C:\\Users\\Jos" + fffd + "\\crash.log"},
        {"\x80", fffd},                                  // stray continuation byte
        {"\xC0\xAF", fffd + fffd},                       // overlong form: neither byte starts anything
        {"\xE0\x80\xAF", fffd + fffd + fffd},            // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},            // an encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xF5", fffd},
        {"\xE2\x82", fffd},        // cut short at the end: one subpart
        {"\xE2\x82x", fffd + "x"}, // cut short before ASCII
        {"\xF0\x9F\x8E", fffd},
        {"a\xFF"
         "b\xFE",
         "a" + fffd + "b" + fffd},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(validUtf8(input), expected);
    }
}

TEST(Utf8TextTest, CutsKeepWholeCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"; // 1 + 2 + 3 + 4 bytes
    const std::pair<std::size_t, std::size_t> prefixes[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [limit, expected] : prefixes) {
        EXPECT_EQ(utf8PrefixLength(text, limit), expected) << limit;
    }
    // A text that itself ends inside a character loses that tail.
    EXPECT_EQ(utf8PrefixLength("ab\xE2\x82", 99), 2u);
    const std::pair<std::size_t, std::size_t> suffixes[] = {{0, 0}, {1, 1}, {2, 3},  {3, 3},  {4, 6},
                                                            {5, 6}, {6, 6}, {7, 10}, {9, 10}, {10, 10}};
    for (const auto& [start, expected] : suffixes) {
        EXPECT_EQ(utf8SuffixStart(text, start), expected) << start;
    }
}

} // namespace
} // namespace vev::launcher
