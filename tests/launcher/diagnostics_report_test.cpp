#include "diagnostics_report.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_config.h"
#include "file_check_record.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "scratch_directory.h"
#include "source_binding.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/file_io.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::utf8;
using testing::writeText;

// Spelled out here rather than taken from the code under test, so a change of the report's wording
// fails the tests. The line break at the end belongs to the text.
constexpr std::string_view encryptedLogNotice =
    "encrypted log is not embedded in this text diagnostic; send the .elog file separately if requested.\n";

// For a path /x/root that is absent this gives "root: /x/root (missing)" and a line break, the
// shape of a line in the Paths section.
std::string pathLine(const std::string& label, const fs::path& path, const std::string& status) {
    return label + ": " + utf8(path) + " (" + status + ")\n";
}

// Bytes that differ from position to position, so a cut at the wrong offset shows.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        // Steps of 7 visit all 26 letters before one repeats, and index / 26 shifts each following
        // run by one: index 0 gives 'a', 1 gives 'h', 4 gives 'c' (28 % 26 = 2), and 26 gives 'b'
        // (183 % 26 = 1).
        bytes[index] = static_cast<char>('a' + (index * 7 + index / 26) % 26);
    }
    return bytes;
}

// A section from its title up to the empty line before the next section's title.
std::string section(const std::string& text, const std::string& title, const std::string& next) {
    // The line breaks on both sides make the title match as a whole line, not as part of a path or
    // a longer line.
    const std::size_t begin = text.find("\n" + title + "\n");
    // A missing title makes end npos as well, so the one check below covers both searches.
    // Starting at begin + 1 finds only a next title that comes after this one.
    const std::size_t end = begin == std::string::npos ? begin : text.find("\n" + next + "\n", begin + 1);
    // The text returned here equals no expected section, so the comparison fails and names the
    // titles that were looked for.
    if (end == std::string::npos) {
        return "(no section " + title + " before " + next + ")";
    }
    // Skips the line break before the title and stops at the empty line's own break, so the result
    // still ends with the break of the section's last line.
    return text.substr(begin + 1, end - (begin + 1));
}

// Members are initialised in the order they are declared, and the later ones are built from
// scratch_ and localAppData_, so those two must stay in front. Each test gets a fresh fixture, so
// changes to paths_ or to the disk do not reach the next test.
class DiagnosticsReportTest : public ::testing::Test {
protected:
    testing::ScratchDirectory scratch_{"diagnostics-report"};
    // A user folder with a non-ASCII name: every path line must carry UTF-8, not the code page.
    const fs::path localAppData_ = scratch_.path() / utf8Path("Usu\xC3\xA1rio") / "AppData" / "Local";
    // Not const, because the log tests point logFile at other names.
    LauncherPaths paths_ = launcherPathsBelow(localAppData_);
    // Fixed facts stand in for the running process, whose path and language would differ between
    // machines. The folder name is non-ASCII here too, for the currentExecutable line.
    const DiagnosticsFacts facts_{scratch_.path() / utf8Path("Jo\xC3\xA3o") / "Downloads" / "RARIzovezur.exe",
                                  "pt"};
    // Month, day, hour, minute and second all differ, so two swapped fields would show in
    // 2026-01-02T03:04:05Z or in the file name's 20260102-030405.
    const UtcTime now_{2026, 1, 2, 3, 4, 5};
    // The session's own log lives outside the paths under test, so it cannot change what they show.
    Logger log_{scratch_.path() / "session" / "test.elog"};

    // Makes only the outermost folder; the launcher's own tree stays absent until a test asks for
    // it, which is why a clean machine shows root as missing.
    void SetUp() override { fs::create_directories(localAppData_); }

    // Uses the same facts and time as the tests' calls to writeDiagnosticsReport(), so a written
    // file can be compared with a text built afterwards.
    std::string reportText(const std::optional<SourceBinding>& binding = std::nullopt) {
        return diagnosticsReportText(paths_, binding, log_, facts_, now_);
    }
};

TEST(FileStatusTextTest, NamesEachKindOfEntry) {
    testing::ScratchDirectory scratch{"file-status"};
    writeText(scratch.path() / "empty.bin", "");
    writeText(scratch.path() / "five.bin", "12345");
    fs::create_directories(scratch.path() / "folder" / "inner");
    writeText(scratch.path() / "folder" / "inner" / "big.bin", std::string(70000, 'x'));
    const struct {
        fs::path path;
        std::string expected;
    } cases[] = {
        {scratch.path() / "absent", "missing"},
        {scratch.path() / "absent" / "below", "missing"},
        {scratch.path() / "five.bin" / "below-a-file", "missing"},
        {scratch.path() / "empty.bin", "exists, size=0"},
        {scratch.path() / "five.bin", "exists, size=5"},
        {scratch.path() / "folder" / "inner" / "big.bin", "exists, size=70000"},
        // A folder's size is 0 whatever it holds.
        {scratch.path() / "folder", "exists, size=0"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(fileStatusText(entry.path), entry.expected) << entry.path;
    }
}

TEST_F(DiagnosticsReportTest, ACleanMachineGivesTheWholeTextExactly) {
    const std::string expected =
        std::string("VEV Launcher diagnostics\n") +
        "createdAtUtc: 2026-01-02T03:04:05Z\n"
        "projectId: ridadeduz-udozizi\n"
        "channel: beta\n"
        "build: 1.0.0\n" +
        "releaseId: " + std::string(BuildConfig::releaseId) + "\n" +
        "manifestUrl: " + std::string(BuildConfig::manifestUrl) + "\n" +
        "currentExecutable: " + utf8(facts_.currentExecutable) + "\n" + "uiLanguage: pt\n" +
        "entryAuthenticodePolicy: " + std::string(BuildConfig::entryAuthenticodePolicy) + "\n" +
        "\n"
        "Paths\n" +
        pathLine("localAppData", paths_.localAppData, "exists, size=0") +
        pathLine("root", paths_.root, "missing") + pathLine("launcherExe", paths_.launcherExe, "missing") +
        pathLine("launcherCaBundle", paths_.launcherCaBundle, "missing") +
        pathLine("currentState", paths_.currentState, "missing") +
        pathLine("logFile", paths_.logFile, "missing") +
        pathLine("pendingLauncherFailuresDir", paths_.pendingLauncherFailuresDir, "missing") +
        pathLine("pendingCrashReportsDir", paths_.pendingCrashReportsDir, "missing") +
        "\n"
        "Pending reports\n"
        "launcherFailures: 0\n"
        "clientCrashes: 0\n"
        "\n"
        "Last full file check\n"
        "none\n"
        "\n"
        "Launcher log\n"
        "format: encrypted\n" +
        std::string(encryptedLogNotice);
    EXPECT_EQ(reportText(), expected);
    EXPECT_FALSE(fs::exists(paths_.root)) << "building the text creates nothing";

    // The file is the text as found before its folder was made.
    const fs::path written = writeDiagnosticsReport(paths_, std::nullopt, log_, facts_, now_);
    EXPECT_EQ(readTextFile(written), expected);
}

TEST_F(DiagnosticsReportTest, AnExecutablePathWithoutUtf8FormIsShownWithAReplacementCharacter) {
    // NTFS takes a lone surrogate in a name (elsewhere a name is any bytes); the report must still
    // be written, not end in the start-up fallback.
#ifdef _WIN32
    const fs::path strangeFolder = std::wstring(L"a") + wchar_t(0xD800) + L"b";
#else
    // The literal is split because 'b' is a hex digit: "\xFFb" would be read as a single escape.
    // The byte 0xFF never occurs in valid UTF-8.
    const fs::path strangeFolder = std::string("a\xFF") + "b";
#endif
    // The folder is never created; the path is only handed over as a fact, and its line in the
    // report carries no status.
    const DiagnosticsFacts facts{scratch_.path() / strangeFolder / "RARIzovezur.exe", "en"};
    const std::string text = diagnosticsReportText(paths_, std::nullopt, log_, facts, now_);
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    // Put together from pieces, since the odd folder name has no UTF-8 form that utf8() could
    // give. EF BF BD is U+FFFD, one replacement for the one bad unit.
    const std::string shown =
        utf8(scratch_.path()) + separator + "a\xEF\xBF\xBD" + "b" + separator + "RARIzovezur.exe";
    EXPECT_NE(text.find("currentExecutable: " + shown + "\n"), std::string::npos) << text;
}

TEST_F(DiagnosticsReportTest, ABindingAddsItsTwoLinesAfterThePolicy) {
    const std::string policy =
        "entryAuthenticodePolicy: " + std::string(BuildConfig::entryAuthenticodePolicy) + "\n";
    const std::string withBinding = reportText(SourceBinding{"single_partner", "partner-one"});
    // Searching for the policy line together with what follows proves the position as well as the
    // presence of the two lines.
    EXPECT_NE(withBinding.find(policy + "distributionMode: single_partner\n"
                                        "lockedPartnerSlug: partner-one\n"
                                        "\n"
                                        "Paths\n"),
              std::string::npos)
        << withBinding;

    const std::string withoutBinding = reportText();
    // The policy line ends with its own break, so the next "\n" is the empty line: nothing stands
    // between the policy and Paths.
    EXPECT_NE(withoutBinding.find(policy + "\nPaths\n"), std::string::npos) << withoutBinding;
    EXPECT_EQ(withoutBinding.find("distributionMode"), std::string::npos);
    EXPECT_EQ(withoutBinding.find("lockedPartnerSlug"), std::string::npos);
}

TEST_F(DiagnosticsReportTest, AnInstalledMachineShowsSizesCountsAndTheRecordsPrefix) {
    ensureLauncherDirectories(paths_);
    writeText(paths_.launcherExe, "MZ launcher");
    const std::string record = patternBytes(20000);
    writeText(paths_.currentState, record);
    for (int index = 1; index <= 5; ++index) {
        writeText(paths_.pendingLauncherFailuresDir /
                      ("2026010" + std::to_string(index) + "-000000-100-launcher-failure.json"),
                  "{}");
    }
    // Crash descriptions of 0 and 13 days wait; one of 15 days is past the two weeks and goes, as
    // it would at start.
    const auto fileNow = fs::file_time_type::clock::now();
    const fs::path expired = paths_.pendingCrashReportsDir / "20260101-000000-crash.json";
    writeText(expired, "{}");
    fs::last_write_time(expired, fileNow - std::chrono::hours(15 * 24));
    writeText(paths_.pendingCrashReportsDir / "20260102-000000-crash.json", "{}");
    fs::last_write_time(paths_.pendingCrashReportsDir / "20260102-000000-crash.json",
                        fileNow - std::chrono::hours(13 * 24));
    writeText(paths_.pendingCrashReportsDir / "20260103-000000-crash.json", "{}");

    const std::string text = reportText();
    EXPECT_EQ(
        section(text, "Paths", "Pending reports"),
        "Paths\n" + pathLine("localAppData", paths_.localAppData, "exists, size=0") +
            pathLine("root", paths_.root, "exists, size=0") +
            pathLine("launcherExe", paths_.launcherExe, "exists, size=11") +
            pathLine("launcherCaBundle", paths_.launcherCaBundle, "missing") +
            pathLine("currentState", paths_.currentState, "exists, size=20000") +
            pathLine("logFile", paths_.logFile, "missing") +
            pathLine("pendingLauncherFailuresDir", paths_.pendingLauncherFailuresDir, "exists, size=0") +
            pathLine("pendingCrashReportsDir", paths_.pendingCrashReportsDir, "exists, size=0"));
    // At most three of each kind wait for one start; the count says what that start sends.
    EXPECT_EQ(section(text, "Pending reports", "current.json"),
              "Pending reports\nlauncherFailures: 3\nclientCrashes: 2\n");
    EXPECT_EQ(section(text, "current.json", "Last full file check"),
              "current.json\n" + record.substr(0, 16384) + "\n");
    EXPECT_EQ(fs::file_size(paths_.currentState), 20000u) << "the record itself is left as it is";
    EXPECT_FALSE(fs::exists(expired));
}

TEST_F(DiagnosticsReportTest, ASmallRecordIsEmbeddedWhole) {
    writeText(paths_.currentState, "{\n  \"releaseId\": \"r1\"\n}\n");
    EXPECT_EQ(section(reportText(), "current.json", "Last full file check"),
              "current.json\n{\n  \"releaseId\": \"r1\"\n}\n\n");
}

TEST_F(DiagnosticsReportTest, ARecordThatCannotBeReadIsNamedAndTheReportGoesOn) {
    // A folder where the record belongs exists but cannot be opened as a file.
    fs::create_directories(paths_.currentState);
    const std::string text = reportText();
    const std::string record = section(text, "current.json", "Last full file check");
    EXPECT_EQ(record.rfind("current.json\nunreadable: ", 0), 0u) << record;
    EXPECT_NE(record.find(utf8(paths_.currentState)), std::string::npos) << record;
    EXPECT_NE(text.find("\nLauncher log\nformat: encrypted\n"), std::string::npos) << text;
}

// What an interrupted update kept for support (a record that could not be read, the folders with
// a previous client's files) is listed until the next installation removes it; other files in
// tmp are not.
TEST_F(DiagnosticsReportTest, WhatAnInterruptedUpdateKeptIsListed) {
    ensureLauncherDirectories(paths_);
    writeText(paths_.tmpDir / "release-swap.json.unreadable", "{\"phase\":");
    writeText(paths_.tmpDir / "release-swap.json.unreadable-2", "");
    writeText(paths_.tmpDir / "replaced-client" / "bin" / "Client.exe", "MZ previous client");
    fs::create_directories(paths_.tmpDir / "replaced-client-2");
    writeText(paths_.tmpDir / "release-swap.json", "{}");
    writeText(paths_.tmpDir / "work.tmp", "tmp");
    writeText(paths_.tmpDir / "replaced-client.txt", "a file, not a holding folder");

    EXPECT_EQ(
        section(reportText(), "Interrupted client update", "Last full file check"),
        "Interrupted client update\n" +
            pathLine("unreadableRecord", paths_.tmpDir / "release-swap.json.unreadable", "exists, size=9") +
            pathLine("unreadableRecord", paths_.tmpDir / "release-swap.json.unreadable-2", "exists, size=0") +
            pathLine("replacedClientFiles", paths_.tmpDir / "replaced-client", "exists, size=0") +
            pathLine("replacedClientFiles", paths_.tmpDir / "replaced-client-2", "exists, size=0"));

    for (const char* kept : {"release-swap.json.unreadable", "release-swap.json.unreadable-2",
                             "replaced-client", "replaced-client-2"}) {
        fs::remove_all(paths_.tmpDir / kept);
    }
    EXPECT_EQ(reportText().find("Interrupted client update"), std::string::npos)
        << "nothing kept, no section";
}

TEST_F(DiagnosticsReportTest, TheLastFullFileCheckIsShownAsItEnded) {
    ensureLauncherDirectories(paths_);
    FullFileCheckOutcome outcome;
    outcome.releaseId = "r7";
    outcome.filesChecked = 3;
    outcome.bytesChecked = 4096;
    outcome.damaged = {"a.pak", "maps/b.pak"};
    outcome.repaired = {"a.pak"};
    outcome.notRepaired = {"maps/b.pak"};
    recordFullFileCheck(paths_, outcome, UtcTime{2026, 5, 6, 7, 8, 9}, log_);

    EXPECT_EQ(section(reportText(), "Last full file check", "Launcher log"),
              "Last full file check\n"
              "checkedAtUtc: 2026-05-06T07:08:09Z\n"
              "releaseId: r7\n"
              "filesChecked: 3\n"
              "bytesChecked: 4096\n"
              "damagedFiles: 2\n"
              "repairedFiles: 1\n"
              "notRepairedFiles: 1\n"
              "result: damaged files left\n"
              "notRepaired: maps/b.pak\n");
}

TEST_F(DiagnosticsReportTest, TheLogSectionFollowsTheLogsFormat) {
    const std::string bigLog = patternBytes(50000);
    const struct {
        const char* name;
        const char* fileName;
        std::optional<std::string> content;
        std::string expected;
    } cases[] = {
        {"encrypted, never embedded", "rar-izovezur.elog", "\x01\x02 sealed",
         "format: encrypted\n" + std::string(encryptedLogNotice)},
        {"plain, whole", "launcher.log", "line one\nline two\n", "format: plain\nline one\nline two\n\n"},
        {"plain, upper-case extension", "LAUNCHER.LOG", "x", "format: plain\nx\n"},
        {"plain, cut", "launcher.log", bigLog, "format: plain\n" + bigLog.substr(0, 49152) + "\n"},
        {"neither", "launcher.txt", "text", "format: unknown\n"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove_all(paths_.logsDir);
        paths_.logFile = paths_.logsDir / entry.fileName;
        if (entry.content) {
            writeText(paths_.logFile, *entry.content);
        }
        const std::string text = reportText();
        const std::size_t begin = text.find("\nLauncher log\n");
        ASSERT_NE(begin, std::string::npos) << text;
        // The log section is the last one.
        EXPECT_EQ(text.substr(begin), "\nLauncher log\n" + entry.expected);
    }
}

TEST_F(DiagnosticsReportTest, AMissingPlainLogIsNamedUnreadable) {
    // Unlike current.json, whose section is left out when the file is absent, a missing plain log
    // keeps its section and gives the reason.
    paths_.logFile = paths_.logsDir / "launcher.log";
    const std::string text = reportText();
    EXPECT_EQ(text.substr(text.find("\nLauncher log\n")),
              "\nLauncher log\nformat: plain\nunreadable: could not open '" + utf8(paths_.logFile) + "'\n");
}

TEST_F(DiagnosticsReportTest, WritesTheTextBelowTheLogsFolderAndReplacesItWithinTheSameSecond) {
    // With the tree in place, writing a report changes nothing the next one shows.
    ensureLauncherDirectories(paths_);
    const fs::path first = writeDiagnosticsReport(paths_, std::nullopt, log_, facts_, now_);
    EXPECT_EQ(first, paths_.logsDir / "launcher-diagnostics-20260102-030405.txt");
    EXPECT_EQ(readTextFile(first), reportText());

    const SourceBinding binding{"single_partner", "partner-one"};
    // Same second, so same file name; the binding makes the two texts differ, which shows whose
    // content is left.
    const fs::path second = writeDiagnosticsReport(paths_, binding, log_, facts_, now_);
    EXPECT_EQ(second, first);
    EXPECT_EQ(readTextFile(second), reportText(binding)) << "the later run of the same second wins";
    // The path is copied before += adds to the file name, so first is unchanged. No partly written
    // neighbour may remain.
    EXPECT_FALSE(fs::exists(fs::path(first) += ".tmp"));

    // One second later is enough for a name of its own, 030406 instead of 030405.
    const fs::path later =
        writeDiagnosticsReport(paths_, std::nullopt, log_, facts_, UtcTime{2026, 1, 2, 3, 4, 6});
    EXPECT_EQ(later, paths_.logsDir / "launcher-diagnostics-20260102-030406.txt");
    EXPECT_EQ(readTextFile(first), reportText(binding)) << "a report of another second stays";
}

TEST_F(DiagnosticsReportTest, AReportThatCannotBeWrittenLeavesWithTheWriteError) {
    // A file where the logs folder belongs: the report has nowhere to go, and that file is kept.
    writeText(paths_.logsDir, "not a folder");
    EXPECT_THROW(writeDiagnosticsReport(paths_, std::nullopt, log_, facts_, now_), fs::filesystem_error);
    EXPECT_EQ(readTextFile(paths_.logsDir), "not a folder");
}

#ifdef _WIN32
TEST_F(DiagnosticsReportTest, TheWindowsFormStatesThisRunAndNamesTheFileByItsSecond) {
    ensureLauncherDirectories(paths_);
    const fs::path written = writeDiagnosticsReport(paths_, std::nullopt, log_);
    const std::string text = readTextFile(written);
    EXPECT_NE(text.find("\ncurrentExecutable: " + utf8(currentExecutablePath()) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nuiLanguage: " + detectUiLanguage() + "\n"), std::string::npos) << text;

    // "launcher-diagnostics-20260102-030405.txt" and "createdAtUtc: 2026-01-02T03:04:05Z" name one second.
    EXPECT_EQ(written.parent_path(), paths_.logsDir);
    const std::size_t created = text.find("\ncreatedAtUtc: ");
    ASSERT_NE(created, std::string::npos) << text;
    std::string createdDigits;
    for (const char symbol : text.substr(created + 15, 20)) {
        if (symbol >= '0' && symbol <= '9') {
            createdDigits.push_back(symbol);
        }
    }
    ASSERT_EQ(createdDigits.size(), 14u) << text.substr(created, 36);
    EXPECT_EQ(utf8(written.filename()),
              "launcher-diagnostics-" + createdDigits.substr(0, 8) + "-" + createdDigits.substr(8) + ".txt");
}
#endif

TEST(DiagnosticsSavedMessageTest, EnglishUnlessTheLanguageIsPortuguese) {
    const fs::path path = utf8Path("C:/Users/Jo\xC3\xA3o/logs/launcher-diagnostics-20260102-030405.txt");
    // The slashes stay as they were given; the message does not change them to the platform's
    // separator.
    const std::string pathUtf8 = "C:/Users/Jo\xC3\xA3o/logs/launcher-diagnostics-20260102-030405.txt";
    EXPECT_EQ(diagnosticsSavedMessage(path, "pt"), "Diagn\xC3\xB3stico do launcher salvo em:\n\n" + pathUtf8);
    // Only the exact code "pt" selects Portuguese; a regional form such as "pt-BR" gets English.
    for (const char* language : {"en", "", "pt-BR", "es"}) {
        EXPECT_EQ(diagnosticsSavedMessage(path, language), "Launcher diagnostics saved to:\n\n" + pathUtf8)
            << language;
    }
}

} // namespace
} // namespace vev::launcher
