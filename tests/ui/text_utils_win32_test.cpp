#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ui/text_utils.h"

namespace vev::launcher {
namespace {

bool endsWithWhitespace(const std::string& text) {
    return !text.empty() && std::string(" \t\r\n\v\f").find(text.back()) != std::string::npos;
}

TEST(WindowsErrorTextWin32Test, CarriesNameCodeAndSystemDescription) {
    const std::string accessDenied = windowsErrorText(5);
    EXPECT_EQ(accessDenied.rfind("ERROR_ACCESS_DENIED (5): ", 0), 0u) << accessDenied;
    EXPECT_GT(accessDenied.size(), std::string("ERROR_ACCESS_DENIED (5): ").size());
    EXPECT_FALSE(endsWithWhitespace(accessDenied)) << accessDenied;

    const std::string success = windowsErrorText(0);
    EXPECT_EQ(success.rfind("Win32 (0): ", 0), 0u) << success;
    EXPECT_FALSE(endsWithWhitespace(success)) << success;

    const std::string timeout = windowsErrorText(1460);
    EXPECT_EQ(timeout.rfind("Win32 (1460): ", 0), 0u) << timeout;

    for (std::uint32_t code : {2u, 3u, 32u, 33u, 193u, 740u}) {
        const std::string text = windowsErrorText(code);
        EXPECT_EQ(text.rfind(std::string(windowsErrorName(code)) + " (" + std::to_string(code) + "): ", 0),
                  0u)
            << text;
        EXPECT_FALSE(endsWithWhitespace(text)) << text;
    }
}

TEST(WindowsErrorTextWin32Test, CodeWithoutSystemMessage) {
    // The largest 32-bit code has to print as 4294967295; formatted as a signed int it would read
    // -1.
    const std::string text = windowsErrorText(0xFFFFFFFFu);
    EXPECT_EQ(text.rfind("Win32 (4294967295): ", 0), 0u) << text;
    EXPECT_FALSE(endsWithWhitespace(text)) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Utf8ConversionTest, EmptyStaysEmpty) {
    EXPECT_EQ(toUtf8(L""), "");
    EXPECT_EQ(toUtf16(""), L"");
}

TEST(Utf8ConversionTest, RoundTripsPortugueseAndSupplementaryCharacters) {
    const std::string utf8 = "A\xC3\xA7\xC3\xA3o conclu\xC3\xAD"
                             "da \xF0\x9F\x8E\xAE";
    const std::wstring utf16 = L"A\u00E7\u00E3o conclu\u00EDda \xD83C\xDFAE";
    EXPECT_EQ(toUtf16(utf8), utf16);
    EXPECT_EQ(toUtf8(utf16), utf8);
}

TEST(Utf8ConversionTest, LoneSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(toUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a\xEF\xBF\xBD"
                                                                   "b");
    EXPECT_EQ(toUtf8(std::wstring(L"end") + wchar_t(0xDC00)), "end\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0xDBFF))), "\xEF\xBF\xBD");
}

TEST(Utf8ConversionTest, MalformedUtf8BecomesReplacementCharacters) {
    const std::wstring converted = toUtf16("ok\xC3(");
    EXPECT_EQ(converted.substr(0, 2), L"ok");
    EXPECT_NE(converted.find(wchar_t(0xFFFD)), std::wstring::npos);
    // 0xC3 announces a two-byte sequence, but '(' cannot continue one, so it must survive as a
    // character of its own.
    EXPECT_EQ(converted.back(), L'(');
}

TEST(UtcTimestampWin32Test, CurrentTimeHasBothForms) {
    EXPECT_TRUE(std::regex_match(utcTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << utcTimestamp();
    EXPECT_TRUE(std::regex_match(utcFileTimestamp(), std::regex(R"(\d{8}-\d{6})"))) << utcFileTimestamp();
    const UtcTime now = currentUtcTime();
    EXPECT_GE(now.year, 2024u);
    EXPECT_GE(now.month, 1u);
    EXPECT_LE(now.month, 12u);
}

} // namespace
} // namespace vev::launcher
