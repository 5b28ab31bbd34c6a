// How the reader's findings are put into words and JSON, from results built by hand, so each
// case shows exactly the arrangement it is about.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_report.h"
#include "printable_text.h"
#include "session_time.h"

namespace vev::tools {
namespace {

TEST(LogReaderSessionTimeTest, FormatsAnySessionIdAsUtc) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797728523, "2026-12-20T01:02:03Z"},
        {951868799, "2000-02-29T23:59:59Z"}, // a leap day of a century divisible by 400
        {1835438400, "2028-02-29T12:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"}, // 2100 has no 29 February
        {253402300799, "9999-12-31T23:59:59Z"},
        {~0ull, "584554051223-11-09T07:00:15Z"}, // a damaged header can carry any number
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(formatSessionTime(seconds), expected) << seconds;
    }
}

TEST(LogReaderPrintableTextTest, EscapesWhatATerminalWouldObeyAndKeepsUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain [INFO] text", "plain [INFO] text"},
        {"C:\\Users\\Pl\u00e4yer \u2713 \U0001F600", "C:\\Users\\Pl\u00e4yer \u2713 \U0001F600"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"csi \xc2\x9b", "csi \\xc2\\x9b"},         // U+009B, the one-byte CSI of some terminals
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},         // U+00A0 is printable
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"}, // not UTF-8
        {"cut \xe2\x82", "cut \\xe2\\x82"},         // a sequence cut short
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"too high \xf4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(printableText(bytes), expected);
    }
}

LogReadResult threeSessionsWithAKeyProblemInTheMiddle() {
    LogReadResult result;
    result.fileSize = 2000;
    LogSession first;
    first.offset = 0;
    first.keyId = "eidnq-yqhp-ptzw-p8";
    first.sessionId = 1797728523;
    first.keyUnwrapped = true;
    first.records = {{.offset = 513, .index = 0, .line = "first line"},
                     {.offset = 567, .index = 1, .line = "second"}};
    LogSession unreadable = first;
    unreadable.offset = 700;
    unreadable.keyUnwrapped = false;
    unreadable.records.clear();
    LogSession last = first;
    last.offset = 1300;
    last.records = {{.offset = 1813, .index = 0, .line = "last session"}};
    result.sessions = {first, unreadable, last};
    result.problems = {
        {.offset = 700, .kind = LogProblemKind::keyUnwrapFailed, .message = "the key does not fit"},
        {.offset = 1850,
         .kind = LogProblemKind::truncatedRecord,
         .message = "cut short",
         .recordIndex = 1,
         .neededBytes = 200,
         .availableBytes = 150}};
    result.skipped = {{.offset = 700, .count = 600}, {.offset = 1850, .count = 150}};
    return result;
}

TEST(LogReaderTextReportTest, EverythingAppearsInFileOrder) {
    const std::string text =
        renderLogText(threeSessionsWithAKeyProblemInTheMiddle(), "support/launcher.elog");
    // At one offset the header comes first, then what is wrong with it, then what was skipped.
    const std::vector<std::string> inOrder = {
        "support/launcher.elog: 2000 bytes",
        "Session at offset 0 (2 lines)",
        "session id    1797728523 (2026-12-20T01:02:03Z)",
        "#0 @513  first line",
        "#1 @567  second",
        "Session at offset 700 (lines not readable, see the problem below)",
        "PROBLEM at offset 700 [key_unwrap_failed]: the key does not fit",
        "skipped 600 bytes from offset 700 to the session header at offset 1300",
        "Session at offset 1300 (1 line)",
        "#0 @1813  last session",
        "PROBLEM at offset 1850 [truncated_record]: cut short",
        "skipped 150 bytes from offset 1850 to the end of the file",
        "3 sessions, 3 lines, 2 problems: the file is damaged",
    };
    std::size_t from = 0;
    for (const std::string& expected : inOrder) {
        const std::size_t at = text.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "'" << expected << "' after position " << from << " in\n" << text;
        from = at + expected.size();
    }
}

TEST(LogReaderJsonReportTest, DetailsAppearWhereTheyApplyAndTextsAreAlwaysUtf8) {
    LogReadResult result = threeSessionsWithAKeyProblemInTheMiddle();
    result.sessions[0].releaseId = "rel\xff";
    result.sessions[0].records[0].line = "caf\xe9 \xc3\xa9";
    const nlohmann::json document = nlohmann::json::parse(renderLogJson(result, "a.elog"));

    EXPECT_EQ(document.at("file"), "a.elog");
    EXPECT_EQ(document.at("clean"), false);
    EXPECT_EQ(document.at("sessions").at(0).at("releaseId"), "rel\xEF\xBF\xBD");
    EXPECT_EQ(document.at("sessions").at(0).at("records").at(0).at("line"), "caf\xEF\xBF\xBD \xc3\xa9");
    EXPECT_EQ(document.at("sessions").at(1).at("keyUnwrapped"), false);
    EXPECT_EQ(document.at("sessions").at(0).at("sessionTime"), "2026-12-20T01:02:03Z");

    const nlohmann::json& keyProblem = document.at("problems").at(0);
    EXPECT_EQ(keyProblem.at("kind"), "key_unwrap_failed");
    for (const char* absent :
         {"recordIndex", "expectedIndex", "neededBytes", "availableBytes", "sourceSessionOffset"}) {
        EXPECT_FALSE(keyProblem.contains(absent)) << absent;
    }
    const nlohmann::json& cut = document.at("problems").at(1);
    EXPECT_EQ(cut.at("kind"), "truncated_record");
    EXPECT_EQ(cut.at("recordIndex"), 1);
    EXPECT_EQ(cut.at("neededBytes"), 200);
    EXPECT_EQ(cut.at("availableBytes"), 150);
    EXPECT_FALSE(cut.contains("sourceSessionOffset"));
    EXPECT_EQ(document.at("skipped").at(1), (nlohmann::json{{"offset", 1850}, {"bytes", 150}}));
}

TEST(LogReaderProblemKindTest, EveryKindHasItsOwnName) {
    const std::pair<LogProblemKind, const char*> names[] = {
        {LogProblemKind::authenticationFailed, "authentication_failed"},
        {LogProblemKind::indexOutOfSequence, "index_out_of_sequence"},
        {LogProblemKind::copiedFromOtherSession, "copied_from_other_session"},
        {LogProblemKind::truncatedRecord, "truncated_record"},
        {LogProblemKind::truncatedHeader, "truncated_header"},
        {LogProblemKind::keyIdMismatch, "key_id_mismatch"},
        {LogProblemKind::keyUnwrapFailed, "key_unwrap_failed"},
        {LogProblemKind::unknownData, "unknown_data"},
        {LogProblemKind::unsupportedVersion, "unsupported_version"},
    };
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(logProblemKindName(kind), name);
    }
}

} // namespace
} // namespace vev::tools
