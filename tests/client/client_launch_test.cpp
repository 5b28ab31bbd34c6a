/*
 * Launches a real demo client through startClientRelease and checks what the client received, what
 * the launcher logged and what reached the failure reporter. The fixture installs a copy of the
 * demo client below a scratch folder and points LOCALAPPDATA at that folder, so the client's start
 * records and crash descriptions land where the test can read them. A test typically launches,
 * takes the process id from the log, registers that id with the environment for termination, and
 * only then makes its assertions. The reporter callback stores its arguments in the fixture, which
 * is how a test sees whether and with what an early exit was reported.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "client/client_launch.h"
#include "client/process_start.h"
#include "demo_client_fixture.h"
#include "log/logger.h"
#include "ui/text_utils.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::DemoClientEnvironment;
using testing::ScratchDirectory;

constexpr char releaseId[] = "2026.01.15-beta-7";
// Used where the client is expected to end by itself: the observation must outlast a slow start,
// or the exit would come after it and go unnoticed.
const std::chrono::milliseconds patientObservation = testing::demoClientPatience;

// One call of the reporter. The paths and log are kept as addresses so that a test can check it
// got the very objects passed to the launch; the binding and message arrive as references and are
// copied, because they may not outlive the call.
struct ReportedFailure {
    const LauncherPaths* paths;
    std::optional<SourceBinding> binding;
    Logger* log;
    std::string message;
};

// The client is installed the way a release is: below a folder whose name has spaces and
// non-ASCII letters, its entry executable in a subfolder, so the installation directory (the
// working directory the client must get) is not the executable's own folder.
class ClientLaunchTest : public ::testing::Test {
protected:
    // The state uses forward slashes, as generic_wstring and the entry path give them, while
    // executable_ is built with a backslash below the subfolder. Messages are compared with
    // executable_, so the launcher has to turn the stored form into the Windows one.
    ClientLaunchTest() {
        installed_.channel = "beta";
        installed_.releaseId = releaseId;
        installed_.installDir = toUtf8(installDir_.generic_wstring());
        installed_.entryExecutable = "bin/vuzazurav.exe";
        installed_.installedAt = "2026-01-15T10:00:00Z";
        executable_ = testing::installDemoClient(installDir_, L"bin\\vuzazurav.exe");
    }

    // The process id the latest launch logged.
    DWORD loggedProcessId() const {
        // Kept in a named variable because the regex iterators point into this string.
        const std::string excerpt = log_.sessionExcerpt();
        const std::regex started("\\[INFO\\] started client release " + std::string(releaseId) +
                                 " pid=(\\d+)");
        // A test may launch several clients into one log session, so the loop runs to the last
        // match instead of stopping at the first.
        std::string last;
        for (auto match = std::sregex_iterator(excerpt.begin(), excerpt.end(), started);
             match != std::sregex_iterator(); ++match) {
            last = (*match)[1].str();
        }
        if (last.empty()) {
            // Not a fatal failure, since the function returns a value: the test goes on with
            // process id 0 and its later checks fail too.
            ADD_FAILURE() << "no start line in:\n" << excerpt;
            return 0;
        }
        return static_cast<DWORD>(std::stoul(last));
    }

    // The callback captures the fixture, so it must not be called after the test has ended.
    ClientStartupFailureReporter reporter() {
        return [this](const LauncherPaths& paths, const std::optional<SourceBinding>& binding, Logger& log,
                      const std::string& message) {
            reports_.push_back(ReportedFailure{&paths, binding, &log, message});
        };
    }

    // The whole expected text, used for both the log line and the report. The exit code is
    // unsigned so that 0xC0000005 prints as 3221225477 and not as a negative number.
    std::string earlyExitMessage(DWORD processId, unsigned long exitCode) const {
        return "client exited during startup observation (release=" + std::string(releaseId) +
               ", pid=" + std::to_string(processId) + ", exitCode=" + std::to_string(exitCode) +
               ", executable='" + toUtf8(executable_.wstring()) + "')";
    }

    // The order of these members matters. The install folder, environment and log take their paths
    // from scratch_, so it comes first; destruction runs backwards, so the log closes and the
    // environment terminates leftover clients before the scratch folder goes.
    ScratchDirectory scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path installDir_ = scratch_.path() / L"Jogos A\u00E7\u00E3o \u00DCber" / L"app";
    DemoClientEnvironment environment_{scratch_.path() / L"Local App Data \u00E9"};
    Logger log_{environment_.paths().logFile};
    const std::optional<SourceBinding> binding_ = SourceBinding{"single_partner", "acme-games"};
    InstalledReleaseState installed_;
    fs::path executable_;
    std::vector<ReportedFailure> reports_;
};

TEST_F(ClientLaunchTest, ForwardsTheArgumentsUnchangedAndRunsInTheInstallationDirectory) {
    // Apart from the first, which makes the client exit with 0, these are values that careless
    // quoting would change: an empty argument, trailing backslashes with and without a space,
    // quotation marks, a tab and non-ASCII letters.
    const std::vector<std::wstring> forwarded = {
        L"--demo-exit=0",
        L"",
        L"C:\\Saved Games\\VEV\\",
        L"C:\\plain\\",
        L"say \"hi\"",
        L"--partner-source-locked-partner-slug=acme-games",
        L"a\u00E7\u00E3o \u65E5\u672C",
        L"tab\there",
    };
    startClientRelease(environment_.paths(), binding_, installed_, forwarded, log_, reporter(),
                       patientObservation);
    const DWORD processId = loggedProcessId();
    // Registered before the first ASSERT, which would leave the test early and otherwise let the
    // client run on.
    environment_.endLater(processId, executable_);

    // The client writes its record on its own time, so the test waits for the entry with this
    // process id.
    const auto record = testing::waitForDemoClientStartRecord(environment_.paths().localAppData, processId);
    ASSERT_TRUE(record);
    nlohmann::json expected = nlohmann::json::array();
    for (const std::wstring& argument : forwarded) {
        expected.push_back(toUtf8(argument));
    }
    EXPECT_EQ((*record)["arguments"], expected);
    const fs::path workingDirectory = utf8Path((*record)["workingDirectory"].get<std::string>());
    EXPECT_TRUE(fs::equivalent(workingDirectory, installDir_)) << workingDirectory;
    // Shows that the directory was set for the client: one inherited from the test process would
    // be equal here.
    EXPECT_NE(fs::current_path(), workingDirectory);
    EXPECT_TRUE(fs::equivalent(utf8Path((*record)["executablePath"].get<std::string>()), executable_));
    // The installation path has spaces: the program name arrives quoted, in the Windows form.
    EXPECT_EQ((*record)["commandLine"].get<std::string>(), toUtf8(buildCommandLine(executable_, forwarded)));
    EXPECT_TRUE((*record)["commandLine"].get<std::string>().starts_with("\"" + toUtf8(executable_.wstring()) +
                                                                        "\" "));
}

TEST_F(ClientLaunchTest, ClientThatStaysUpGivesTwoInfoLinesAndKeepsRunning) {
    // The real observation time: the client stays far longer than it, however slowly it starts.
    startClientRelease(environment_.paths(), binding_, installed_, {L"--demo-stay-ms=120000"}, log_,
                       reporter());
    const DWORD processId = loggedProcessId();
    environment_.endLater(processId, executable_);

    const std::string pid = std::to_string(processId);
    // regex_match must cover the whole excerpt, so a third line, such as a warning, fails the test
    // as well. The leading \S+ stands for the timestamp.
    const std::regex lines(
        "\\S+ \\[INFO\\] started client release " + std::string(releaseId) + " pid=" + pid +
        "\n\\S+ \\[INFO\\] client process remained active after startup observation \\(release=" +
        std::string(releaseId) + ", pid=" + pid + "\\)");
    const std::string excerpt = log_.sessionExcerpt();
    EXPECT_TRUE(std::regex_match(excerpt, lines)) << excerpt;
    EXPECT_TRUE(reports_.empty());
    // The launch has already returned here, so the client must outlive both the observation and
    // the launcher's interest in it.
    EXPECT_TRUE(testing::isRunning(processId, executable_));
}

TEST_F(ClientLaunchTest, ClientThatEndsDuringTheObservationIsLoggedAndReportedOnce) {
    // Exit code 0 counts as an early exit too. The value 3221225477 is 0xC0000005, above INT_MAX
    // (2147483647), and would turn negative if it passed through an int; the crash case must give
    // the same code from a real access violation.
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
        unsigned long exitCode;
    } cases[] = {
        {"exit 0 at once", {L"--demo-exit=0"}, 0},
        {"exit 0 after one second", {L"--demo-stay-ms=1000"}, 0},
        {"exit code above INT_MAX", {L"--demo-exit=3221225477"}, 3221225477ul},
        {"crash", {L"--demo-crash"}, 3221225477ul},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one fixture, so reports of the previous case must go before the size
        // check below.
        reports_.clear();
        startClientRelease(environment_.paths(), binding_, installed_, test.arguments, log_, reporter(),
                           patientObservation);
        const std::string excerpt = log_.sessionExcerpt();
        // The session log grows with each case; searching from the end cuts it to the lines of the
        // latest launch.
        const std::string lastLines = excerpt.substr(excerpt.rfind("[INFO] started client release"));
        const DWORD processId = loggedProcessId();
        environment_.endLater(processId, executable_);
        const std::string message = earlyExitMessage(processId, test.exitCode);
        // The warning must be the last line, directly after its timestamp, whose closing Z is part
        // of the comparison.
        EXPECT_TRUE(lastLines.ends_with("Z [WARN] " + message)) << lastLines;
        EXPECT_EQ(lastLines.find("remained active"), std::string::npos);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].message, message);
        EXPECT_EQ(reports_[0].paths, &environment_.paths());
        EXPECT_EQ(reports_[0].binding, binding_);
        EXPECT_EQ(reports_[0].log, &log_);
    }
}

TEST_F(ClientLaunchTest, CrashingClientLeavesADescriptionForTheLauncher) {
    // Binary mode keeps the line end exactly CR LF. The release id expected in the crash
    // description has no line end, so the reader of this file must strip it.
    std::ofstream(executable_.parent_path() / "demo-release.txt", std::ios::binary) << releaseId << "\r\n";
    // An empty binding is passed on purpose: it must reach the reporter still empty.
    startClientRelease(environment_.paths(), std::nullopt, installed_, {L"--demo-crash"}, log_, reporter(),
                       patientObservation);
    const DWORD processId = loggedProcessId();
    environment_.endLater(processId, executable_);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].message.find(", exitCode=3221225477, "), std::string::npos) << reports_[0].message;
    EXPECT_FALSE(reports_[0].binding);

    const LauncherPaths& paths = environment_.paths();
    // The launch returned after seeing the client exit, so the description is already complete and
    // needs no waiting. Exactly one file may be there.
    std::vector<fs::path> descriptions;
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.pendingCrashReportsDir)) {
        descriptions.push_back(entry.path());
    }
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_EQ(descriptions[0].extension(), ".json");
    const nlohmann::json description = nlohmann::json::parse(testing::readWholeFile(descriptions[0]));
    EXPECT_EQ(description["event"], "client_crash");
    EXPECT_EQ(description["releaseChannel"], "beta");
    EXPECT_EQ(description["releaseId"], releaseId);
    // Name and code describe the same exception as the exit code above: 0xC0000005 is 3221225477
    // in decimal.
    EXPECT_EQ(description["exceptionName"], "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(description["exceptionCode"], "0xC0000005");
    EXPECT_EQ(description["moduleName"], "vuzazurav.exe");
    EXPECT_EQ(description["moduleRva"], "0x1234");
    EXPECT_TRUE(description["build"].is_string() && !description["build"].get<std::string>().empty());
    EXPECT_TRUE(description["createdAtLocal"].is_string());
    // The type is asserted first, because get would throw on a member of another type.
    ASSERT_TRUE(description["processId"].is_number_unsigned());
    EXPECT_EQ(description["processId"].get<DWORD>(), processId);
    // The launcher reads only absolute paths of existing files inside its logs folder.
    for (const char* member : {"crashLogPath", "sessionInfoLogPath"}) {
        SCOPED_TRACE(member);
        const fs::path log = utf8Path(description[member].get<std::string>());
        EXPECT_TRUE(log.is_absolute());
        EXPECT_TRUE(fs::is_regular_file(log));
        EXPECT_TRUE(fs::equivalent(log.parent_path(), paths.logsDir));
        EXPECT_FALSE(testing::readWholeFile(log).empty());
    }

    const auto record = testing::waitForDemoClientStartRecord(paths.localAppData, processId);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["releaseId"], releaseId);
}

TEST_F(ClientLaunchTest, MissingExecutableIsARuntimeErrorWithTheWindowsErrorName) {
    // Only the file name is wrong; the installation directory exists, so the error has to come
    // from the executable.
    installed_.entryExecutable = "bin/missing.exe";
    // Just the beginning is compared, since the text after the code is the system's own message
    // and depends on its language.
    const std::string expected = "could not start client executable '" +
                                 toUtf8((installDir_ / L"bin" / L"missing.exe").wstring()) +
                                 "': ERROR_FILE_NOT_FOUND (2): ";
    try {
        startClientRelease(environment_.paths(), binding_, installed_, {}, log_, reporter());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
    }
    // A client that never started is an exception for the caller, not an early exit: neither a
    // report nor a start line may appear.
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(log_.sessionExcerpt().find("started client release"), std::string::npos);
}

} // namespace
} // namespace vev::launcher
