/*
 * Checks how command lines are quoted and how detached processes are started. Quoting is compared
 * with exact expected text and then fed to the Windows splitter, so both the form and the round
 * trip are covered, first per argument and then for a whole command line. The start tests run the
 * demo client in a private LOCALAPPDATA and judge the result by the returned handles, the exit
 * code and the start record the client writes.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include "client/process_start.h"
#include "demo_client_fixture.h"
#include "system_library.h"
#include "win32_handles.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::DemoClientEnvironment;
using testing::ScratchDirectory;

// The splitter every started program reads its command line with, program name included.
std::vector<std::wstring> splitLikeWindows(const std::wstring& commandLine) {
    // Looked up at run time, so the test reports a missing function as a failure.
    const auto commandLineToArgv =
        systemFunction<decltype(&CommandLineToArgvW)>(L"shell32.dll", "CommandLineToArgvW");
    if (commandLineToArgv == nullptr) {
        ADD_FAILURE() << "CommandLineToArgvW is not available";
        return {};
    }
    int count = 0;
    wchar_t** const argv = commandLineToArgv(commandLine.c_str(), &count);
    if (argv == nullptr) {
        ADD_FAILURE() << "CommandLineToArgvW failed: " << GetLastError();
        return {};
    }
    // The pointer array and its strings are one block, released by a single LocalFree. The
    // returned vector copies the strings before owned goes out of scope.
    const UniqueWindowsMemory<wchar_t*, LocalFree> owned(argv);
    return std::vector<std::wstring>(argv, argv + count);
}

struct QuotingCase {
    const char* name;
    std::wstring argument;
    std::wstring quoted;
};

const std::vector<QuotingCase> quotingCases = {
    {"plain", L"--partner-source-profile=default", L"--partner-source-profile=default"},
    {"empty", L"", L"\"\""},
    {"space", L"two words", L"\"two words\""},
    {"tab", L"a\tb", L"\"a\tb\""},
    {"line feed", L"a\nb", L"\"a\nb\""},
    {"vertical tab", L"a\vb", L"\"a\vb\""},
    {"carriage return alone", L"a\rb", L"a\rb"},
    {"quotation marks", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {"lone quotation mark", L"\"", L"\"\\\"\""},
    {"backslashes before a quotation mark", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    {"backslashes inside", L"C:\\Program Files\\VEV", L"\"C:\\Program Files\\VEV\""},
    {"trailing backslash with a space", L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
    {"trailing backslashes with a space", L"a b\\\\", L"\"a b\\\\\\\\\""},
    {"trailing backslash without quoting", L"C:\\dir\\", L"C:\\dir\\"},
    {"only backslashes", L"\\\\", L"\\\\"},
    {"non-ASCII", L"a\u00E7\u00E3o \u65E5\u672C \U0001F600", L"\"a\u00E7\u00E3o \u65E5\u672C \U0001F600\""},
    {"non-ASCII without quoting", L"\u00FCber", L"\u00FCber"},
};

TEST(QuoteArgumentTest, QuotesOnlyWhatTheSplitterWouldChangeAndRoundTrips) {
    for (const QuotingCase& test : quotingCases) {
        SCOPED_TRACE(test.name);
        const std::wstring quoted = quoteArgument(test.argument);
        EXPECT_EQ(quoted, test.quoted);
        // The argument is put after a program name because the splitter reads the first item by
        // other rules, in which a backslash does not escape a quotation mark.
        const std::vector<std::wstring> split = splitLikeWindows(L"x.exe " + quoted);
        EXPECT_EQ(split, (std::vector<std::wstring>{L"x.exe", test.argument}));
    }
}

TEST(BuildCommandLineTest, QuotesTheExecutableAndSeparatesArgumentsBySingleSpaces) {
    const fs::path executable = L"C:\\Program Files\\VEV A\u00E7\u00E3o\\vuzazurav.exe";
    EXPECT_EQ(buildCommandLine(executable, {}), L"\"C:\\Program Files\\VEV A\u00E7\u00E3o\\vuzazurav.exe\"");
    // A program path without spaces stays unquoted, and the empty argument must still appear as ""
    // or the splitter would lose it.
    EXPECT_EQ(buildCommandLine(L"C:\\Games\\vuzazurav.exe", {L"one", L"", L"two three"}),
              L"C:\\Games\\vuzazurav.exe one \"\" \"two three\"");

    // All the cases in one line show that no argument's quoting spills into its neighbour.
    std::vector<std::wstring> arguments;
    for (const QuotingCase& test : quotingCases) {
        arguments.push_back(test.argument);
    }
    std::vector<std::wstring> expected = {executable.wstring()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitLikeWindows(buildCommandLine(executable, arguments)), expected);
}

class StartDetachedProcessTest : public ::testing::Test {
protected:
    // Declared before the environment, so it is destroyed after it: clients are terminated before
    // the folder holding their records is removed.
    ScratchDirectory scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    DemoClientEnvironment environment_{scratch_.path() / L"local app data \u00E7"};
};

TEST_F(StartDetachedProcessTest, HandsTheProcessToTheCallerAndRunsItInTheWorkingDirectory) {
    const fs::path workingDirectory = scratch_.path() / L"work dir \u00E9";
    fs::create_directories(workingDirectory);
    StartedProcess started;
    // An arbitrary value that a successful start must leave untouched, as checked below.
    DWORD error = 12345;
    ASSERT_TRUE(startDetachedProcess(testing::builtDemoClient(), {L"--demo-exit=7", L"x y"}, workingDirectory,
                                     &started, &error));
    EXPECT_EQ(error, 12345u);
    ASSERT_TRUE(started.process);
    ASSERT_TRUE(started.thread);
    // Registered in case the wait below fails; after a normal exit there is nothing left to
    // terminate.
    environment_.endLater(started.processId, testing::builtDemoClient());
    // The ids are asked of the handles themselves, so swapped or unrelated handles and ids would
    // show.
    EXPECT_EQ(GetProcessId(started.process.get()), started.processId);
    EXPECT_EQ(GetThreadId(started.thread.get()), started.threadId);

    // Works only with a handle that allows waiting, and must come before the exit code is read,
    // which is STILL_ACTIVE until the process ends.
    ASSERT_EQ(
        WaitForSingleObject(started.process.get(), static_cast<DWORD>(testing::demoClientPatience.count())),
        WAIT_OBJECT_0);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeProcess(started.process.get(), &exitCode));
    EXPECT_EQ(exitCode, 7u);

    const auto record =
        testing::waitForDemoClientStartRecord(environment_.paths().localAppData, started.processId);
    ASSERT_TRUE(record);
    EXPECT_TRUE(fs::equivalent(utf8Path((*record)["workingDirectory"].get<std::string>()), workingDirectory));
    // A braced list of two plain strings becomes a JSON array, the form in which the client
    // records its arguments.
    EXPECT_EQ((*record)["arguments"], (nlohmann::json{"--demo-exit=7", "x y"}));
}

TEST_F(StartDetachedProcessTest, StartsWithoutAPlaceForTheResult) {
    ASSERT_TRUE(
        startDetachedProcess(testing::builtDemoClient(), {L"--demo-exit=0", L"--unowned"}, scratch_.path()));
    // The only way to see it is its record; it ends by itself at once.
    const auto deadline = std::chrono::steady_clock::now() + testing::demoClientPatience;
    std::vector<nlohmann::json> records;
    // No process id is known here, so the loop waits for any record; the folder is new for this
    // test, so the first one belongs to this client.
    while (records.empty() && std::chrono::steady_clock::now() < deadline) {
        Sleep(50);
        records = testing::demoClientStartRecords(environment_.paths().localAppData);
    }
    ASSERT_EQ(records.size(), 1u);
    // The id comes from the record, the one place where the test can learn it.
    environment_.endLater(records[0]["processId"].get<DWORD>(), testing::builtDemoClient());
    EXPECT_EQ(records[0]["arguments"], (nlohmann::json{"--demo-exit=0", "--unowned"}));
}

TEST_F(StartDetachedProcessTest, FailureStoresTheWindowsErrorCode) {
    // Each case has one fault: the first has a valid working directory, the second a valid
    // executable, so the code tells which of the two was missing.
    const struct {
        const char* name;
        fs::path executable;
        fs::path workingDirectory;
        DWORD error;
    } cases[] = {
        {"missing executable", scratch_.path() / L"no such client.exe", scratch_.path(),
         ERROR_FILE_NOT_FOUND},
        {"missing working directory", testing::builtDemoClient(), scratch_.path() / "missing",
         ERROR_DIRECTORY},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StartedProcess started;
        // Starts at 0, so the comparison fails if the error is not stored.
        DWORD error = 0;
        EXPECT_FALSE(startDetachedProcess(test.executable, {L"--demo-exit=0"}, test.workingDirectory,
                                          &started, &error));
        EXPECT_EQ(error, test.error);
        EXPECT_FALSE(started.process);
        EXPECT_FALSE(started.thread);
        // The same failure without places for the result or the code must simply return false.
        EXPECT_FALSE(startDetachedProcess(test.executable, {}, test.workingDirectory));
    }
    EXPECT_TRUE(testing::demoClientStartRecords(environment_.paths().localAppData).empty());
}

} // namespace
} // namespace vev::launcher
