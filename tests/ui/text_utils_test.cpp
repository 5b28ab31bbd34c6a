#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ui/text_utils.h"

namespace vev::launcher {
namespace {

TEST(UtcTimestampFormatTest, PadsEveryFieldWithZeros) {
    // The five fields after the year all differ, so two swapped fields would show in the result.
    // The fixed widths also make the file form sort by name in order of time, and it has no
    // colons, which Windows does not allow in file names.
    const UtcTime singleDigits{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(formatUtcTimestamp(singleDigits), "2026-01-02T03:04:05Z");
    EXPECT_EQ(formatUtcFileTimestamp(singleDigits), "20260102-030405");
    // The year is padded to four digits as well, so 7 becomes 0007 and the text keeps its length.
    const UtcTime zeros{7, 1, 1, 0, 0, 0};
    EXPECT_EQ(formatUtcTimestamp(zeros), "0007-01-01T00:00:00Z");
    EXPECT_EQ(formatUtcFileTimestamp(zeros), "00070101-000000");
    const UtcTime twoDigits{1999, 12, 31, 23, 59, 59};
    EXPECT_EQ(formatUtcTimestamp(twoDigits), "1999-12-31T23:59:59Z");
    EXPECT_EQ(formatUtcFileTimestamp(twoDigits), "19991231-235959");
}

TEST(FileSizeTextTest, EachRangeWithOneDecimal) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {157286400, "150.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {3758096384, "3.5 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(formatByteSize(item.bytes), item.text) << item.bytes;
    }
}

TEST(WindowsErrorTextTest, SymbolicNames) {
    // Codes outside the named set share the fallback "Win32". That includes 0, the largest 32-bit
    // value, and real system codes such as 4 and 1460.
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
    // The tail holds a space and the five other ASCII white space characters, so trimming has to
    // handle more than the usual line break.
    EXPECT_EQ(composeWindowsErrorText(
                  1460, "This operation returned because the timeout period expired. \t\v\f\r\n"),
              "Win32 (1460): This operation returned because the timeout period expired.");
    // The code is printed as unsigned, not as -1. An empty description gives "unknown error", and
    // so does one that is empty only after trimming, as in the next check.
    EXPECT_EQ(composeWindowsErrorText(0xFFFFFFFFu, ""), "Win32 (4294967295): unknown error");
    EXPECT_EQ(composeWindowsErrorText(2, " \r\n"), "ERROR_FILE_NOT_FOUND (2): unknown error");
    // Leading white space and inner line breaks are the system's own text and stay.
    EXPECT_EQ(composeWindowsErrorText(32, " in use\r\nby another\r\n"),
              "ERROR_SHARING_VIOLATION (32):  in use\r\nby another");
}

TEST(Utf8TextTest, CutsKeepWholeCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"; // 1 + 2 + 3 + 4 bytes
    // Characters start at bytes 0, 1, 3 and 6, and the text ends at 10. A limit inside a character
    // falls back to its start: 4 and 5 lie within the three bytes from 3 to 5 and give 3. A limit
    // past the end gives the full length.
    const std::pair<std::size_t, std::size_t> prefixes[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [limit, expected] : prefixes) {
        EXPECT_EQ(utf8PrefixLength(text, limit), expected) << limit;
    }
    // A text that itself ends inside a character loses that tail.
    EXPECT_EQ(utf8PrefixLength("ab\xE2\x82", 99), 2u);
    // A start inside a character moves forward instead, so the suffix loses that character: 4 and
    // 5 give 6, and 7 gives 10, an empty suffix.
    const std::pair<std::size_t, std::size_t> suffixes[] = {{0, 0}, {1, 1}, {2, 3},  {3, 3},  {4, 6},
                                                            {5, 6}, {6, 6}, {7, 10}, {9, 10}, {10, 10}};
    for (const auto& [start, expected] : suffixes) {
        EXPECT_EQ(utf8SuffixStart(text, start), expected) << start;
    }
}

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("ABCdef0123", "abcDEF0123"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("a-b", "a_b"));
    // UTF-8 bytes stay as they are: "\xC3\x89" (É) is not "\xC3\xA9" (é).
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(asciiLowerCase("RARIzovezur.EXE \xC3\x89"), "rarizovezur.exe \xC3\x89");
}

TEST(TrimmedTest, CutsOnlyTheGivenBytesAtTheEnds) {
    const struct {
        std::string text;
        std::string_view characters;
        std::string expected;
    } rows[] = {
        {" \t\r\n a  b \v\f", asciiWhiteSpace, "a  b"},
        {"\n\n", asciiWhiteSpace, ""},
        {"", asciiWhiteSpace, ""},
        {"x", asciiWhiteSpace, "x"},
        // A fixed set rather than isspace: no locale makes a UTF-8 byte, a no-break space or a
        // NUL white space.
        {"\xC2\xA0x\xA0", asciiWhiteSpace, "\xC2\xA0x\xA0"},
        {std::string("\0x\0", 3), asciiWhiteSpace, std::string("\0x\0", 3)},
        // HTTP's optional white space, as the development server trims header parts.
        {"\r\n 0-5 \t", " \t", "\r\n 0-5"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trimmed(row.text, row.characters), row.expected) << row.text;
    }
}

TEST(ValidUtf8Test, InvalidSequencesBecomeReplacementCharactersInBothTrees) {
    EXPECT_EQ(validUtf8(""), "");
    EXPECT_EQ(validUtf8("A\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\xAE"), "A\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\xAE");
    // FF and FE can start no character and are replaced one by one. C3 lacks its second byte, but
    // the bracket after it is kept. ED A0 80 would encode a surrogate, which UTF-8 forbids, and
    // gives one replacement per byte.
    EXPECT_EQ(validUtf8("crash \xFF\xFE at \xC3(\xED\xA0\x80)"),
              "crash \xEF\xBF\xBD\xEF\xBF\xBD at \xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)");
    // A cut that is a valid beginning of a character, here two bytes of three, gives one
    // replacement for the whole piece.
    EXPECT_EQ(validUtf8(std::string("cut \xE2\x82")), "cut \xEF\xBF\xBD");
}

TEST(PathToUtf8Test, NamesWithoutUtf8FormShowReplacementCharacters) {
#ifdef _WIN32
    // A lone surrogate is allowed in a Windows file name but has no UTF-8 form, so the library's
    // own conversion throws, while pathToUtf8 must return a text. Elsewhere paths are plain bytes,
    // and 0xFF plays the same part.
    const std::filesystem::path strange = std::wstring(L"logs\\a") + wchar_t(0xD800) + L".txt";
    EXPECT_THROW(strange.u8string(), std::exception);
#else
    const std::filesystem::path strange = std::string("logs/a") + '\xFF' + ".txt";
#endif
    EXPECT_EQ(pathToUtf8(strange), std::string("logs") +
                                       static_cast<char>(std::filesystem::path::preferred_separator) +
                                       "a\xEF\xBF\xBD.txt");
    const std::filesystem::path plain = std::filesystem::path(u8"Jo\u00e3o") / "app";
    EXPECT_EQ(pathToUtf8(plain), std::string("Jo\xC3\xA3o") +
                                     static_cast<char>(std::filesystem::path::preferred_separator) + "app");
}

// One conversion row, with the same text in both encodings. The name becomes part of the test's
// name, so it must be unique within its table and made of letters and digits only.
struct Utf8Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

void PrintTo(const Utf8Case& row, std::ostream* out) {
    *out << row.name;
}

class ToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf8Test, EncodesEveryCodePoint) {
    EXPECT_EQ(toUtf8(GetParam().wide), GetParam().utf8);
}

// U+FFFD in UTF-8. The table expects it once per unpaired surrogate, so SwappedPair gives it
// twice.
const std::string replacement = "\xEF\xBF\xBD";

// The rows sit on the edges of the encoded lengths: U+07FF is the last code point with two bytes,
// U+0800 the first with three, U+FFFF the last with three and U+10FFFF the last of all. ZeroUnit
// gives its length explicitly, because a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf8Test,
    ::testing::Values(
        Utf8Case{"Ascii", L"--a=b", "--a=b"}, Utf8Case{"TwoBytes", L"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
        Utf8Case{"ThreeBytes", L"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        // A surrogate pair on Windows, one unit elsewhere: the same four bytes.
        Utf8Case{"BeyondTheBasicPlane", L"\U0001F3AE\U0010FFFF", "\xF0\x9F\x8E\xAE\xF4\x8F\xBF\xBF"},
        Utf8Case{"LoneHighSurrogate", std::wstring(1, static_cast<wchar_t>(0xD83C)) + L"a",
                 replacement + "a"},
        Utf8Case{"LoneLowSurrogate", L"a" + std::wstring(1, static_cast<wchar_t>(0xDFAE)), "a" + replacement},
        Utf8Case{"HighSurrogateAtTheEnd", std::wstring(1, static_cast<wchar_t>(0xDBFF)), replacement},
        Utf8Case{"SwappedPair", std::wstring{static_cast<wchar_t>(0xDFAE), static_cast<wchar_t>(0xD83C)},
                 replacement + replacement},
        Utf8Case{"ZeroUnit", std::wstring(1, L'\0'), std::string(1, '\0')}),
    [](const ::testing::TestParamInfo<Utf8Case>& row) { return std::string(row.param.name); });

class ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

#ifdef _WIN32
// How many replacement characters stand for one invalid sequence is the system converter's
// choice (Wine gives one for some sequences where the portable decoder gives one per byte); that
// the sequence is replaced and the valid text around it kept is not.
std::wstring withReplacementRunsJoined(const std::wstring& text) {
    std::wstring joined;
    for (const wchar_t unit : text) {
        if (unit != L'\ufffd' || joined.empty() || joined.back() != L'\ufffd') {
            joined.push_back(unit);
        }
    }
    return joined;
}
#endif

TEST_P(ToUtf16Test, DecodesAndReplacesInvalidSequences) {
#ifdef _WIN32
    // Both sides are joined, because the table counts replacements as the portable decoder does:
    // the three for ED A0 80 and a single one from the system then compare equal. On other
    // platforms the exact count is checked.
    EXPECT_EQ(withReplacementRunsJoined(toUtf16(GetParam().utf8)),
              withReplacementRunsJoined(GetParam().wide));
#else
    EXPECT_EQ(toUtf16(GetParam().utf8), GetParam().wide);
#endif
}

const std::wstring wideReplacement = L"\ufffd";

// C0 AF and E0 80 AF would both decode to '/' if overlong forms were accepted, and F4 90 80 80
// would be U+110000, one past the last code point. Literals such as "\xC3" "b" are split because
// the hex escape would otherwise take in the b as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf16Test,
    ::testing::Values(
        Utf8Case{"Ascii", L"partner-brenmor", "partner-brenmor"},
        Utf8Case{"EveryLength", L"\u00e9\u20ac\U0001F3AE", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
        Utf8Case{"CutOffAtTheEnd", L"a" + wideReplacement, "a\xE2\x82"},
        Utf8Case{"CutOffBeforeAscii", wideReplacement + L"b",
                 "\xC3"
                 "b"},
        Utf8Case{"Overlong", wideReplacement + wideReplacement, "\xC0\xAF"},
        Utf8Case{"OverlongThreeBytes", wideReplacement + wideReplacement + wideReplacement, "\xE0\x80\xAF"},
        Utf8Case{"EncodedSurrogate", wideReplacement + wideReplacement + wideReplacement, "\xED\xA0\x80"},
        Utf8Case{"BeyondU10FFFF", std::wstring(4, L'\ufffd'), "\xF4\x90\x80\x80"},
        Utf8Case{"StrayContinuation", L"a" + wideReplacement + L"b",
                 "a\x80"
                 "b"}),
    [](const ::testing::TestParamInfo<Utf8Case>& row) { return std::string(row.param.name); });

} // namespace
} // namespace vev::launcher
