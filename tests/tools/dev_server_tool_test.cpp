// The vev-dev-server program and scripts/dev-server.sh, run as the demo and the end-to-end
// tests run them: as processes, stopped by signal, with their output and exit codes.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_server_test_support.h"

// Needed to hand the script this process's own environment plus one variable.
extern char** environ;

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using vev::launcher::testing::ScratchDirectory;

// Used as argv[0] of a spawn without a PATH search, so this has to be a path. The script below
// goes to /bin/bash as an argument instead.
const std::string serverProgram = VEV_DEV_SERVER_EXECUTABLE;
const std::string serverScript = VEV_DEV_SERVER_SCRIPT;

// Whether `pid` is a process that has not ended (a zombie has: only its parent's wait is missing).
bool processRuns(pid_t pid) {
    // If the process is gone altogether, this file does not exist, no line is read and the answer
    // is false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("State:")) {
            // The line reads like "State: S (sleeping)" or "State: Z (zombie)"; the capital Z
            // occurs only in the latter.
            return line.find('Z') == std::string::npos;
        }
    }
    return false;
}

int portIn(const std::string& output, const std::string& scheme) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(scheme + "://127\\.0\\.0\\.1:([0-9]+)/"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

TEST(DevServerProgramTest, HelpDocumentsTheFaultsDocument) {
    const ScratchDirectory scratch("dev-server-help");
    const ProgramRun run = runProgram({serverProgram, "--help"}, scratch.path());
    EXPECT_EQ(run.exitCode, 0);
    // Names the parts of the faults document and the control paths that the help has to mention.
    // The entries with inner quotes must appear quoted in the text too.
    for (const char* key :
         {"\"faults\"", "\"path\"", "status", "redirect", "body", "dropAfterBytes", "extraBytes", "delayMs",
          "bytesPerSecond", "trickleMs", "once", "/__control/faults", "/__control/reset"}) {
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    }
}

TEST(DevServerProgramTest, ExitsWithTwoOnAUsageError) {
    const ScratchDirectory scratch("dev-server-usage");
    const ProgramRun run = runProgram(
        {serverProgram, "--root", "r", "--port", "1", "--inbox", "i", "--log", "l", "--host", "0.0.0.0"},
        scratch.path());
    // A wrong command line ends with 2, while a server that cannot start ends with 1, as the next
    // test checks. The message ties the code to the refused host and not to some other argument.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--host must be a loopback address"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
}

TEST(DevServerProgramTest, FailsClearlyWhenItCannotServe) {
    const ScratchDirectory scratch("dev-server-cannot-serve");
    // A valid root lets the cases with a taken port and a broken faults document get past the
    // folder check and fail for their own reason.
    writeFileText(scratch.path() / "root" / "manifest.json", "{}");
    writeFileText(scratch.path() / "broken.json", R"({"faults":[{"path":"/a","dropAfterBytes":"ten"}]})");
    ServerFolder occupant("dev-server-occupant");
    // Holds a real port for the first case, so it has to live until the loop is over. Plain HTTP
    // is enough for that.
    occupant.start(false);
    const std::string root = (scratch.path() / "root").string();
    const std::string inbox = (scratch.path() / "inbox").string();
    const std::string log = (scratch.path() / "requests.log").string();
    const std::string takenPort = std::to_string(occupant.httpPort());

    // Each case pairs the arguments with a piece of the message expected on stderr. Faults are
    // counted from 1 in these messages, so the only entry of broken.json is "fault 1".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--root", root, "--port", takenPort, "--inbox", inbox, "--log", log},
         "cannot listen on 127.0.0.1:" + takenPort + ": Address already in use"},
        {{"--root", root + "/missing", "--port", "0", "--inbox", inbox, "--log", log}, "is not a folder"},
        {{"--root", root, "--port", "0", "--inbox", inbox, "--log", log, "--faults",
          (scratch.path() / "broken.json").string()},
         "fault 1: \"dropAfterBytes\" must be a non-negative integer"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> argv = {serverProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The cases can share one output folder, because each start truncates the stdout and
        // stderr files.
        const ProgramRun run = runProgram(argv, scratch.path() / "output");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

TEST(DevServerProgramTest, ServesUntilASignalStopsIt) {
    for (const auto& [number, name] :
         std::vector<std::pair<int, std::string>>{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        // Only the paths of this folder are used; its own server is never started. The child is
        // declared after it and so is stopped before the folder goes out of scope.
        ServerFolder folder("dev-server-program");
        writeFileText(folder.root() / "manifest.json", "{}");
        ChildProcess server({serverProgram, "--root", folder.root().string(), "--port", "0", "--https-port",
                             "0", "--tls-dir", folder.tls().string(), "--inbox", folder.inbox().string(),
                             "--log", folder.log().string()},
                            folder.base() / "output");
        // Both ports are picked by the system, so they can only be learned from what the program
        // prints. Without that output the rest would have nothing to connect to, hence the ASSERT.
        ASSERT_TRUE(server.waitForOutput("https://")) << server.out() << server.err();
        const int port = portIn(server.out(), "http");
        ASSERT_GT(port, 0) << server.out();
        EXPECT_GT(portIn(server.out(), "https"), 0) << server.out();
        EXPECT_EQ(rawGet(port, "/manifest.json").status, 200);

        server.signal(number);
        // A program that still runs gives nullopt, which is not equal to 0, so a signal that was
        // ignored fails here too.
        EXPECT_EQ(server.waitForExit(), 0) << server.err();
        EXPECT_NE(server.out().find("stopping on " + name), std::string::npos) << server.out();
    }
}

// --- scripts/dev-server.sh ---------------------------------------------------------------------

struct PipedRun {
    // Stays -1 if bash could not be started or did not end in time.
    int exitCode = -1;
    std::string output;
    // True only when the pipe reported its end, which takes every holder of the write end to have
    // closed it; false when the time ran out first.
    bool outputEnded = false;
};

// Runs the script with its stdout (and a spare descriptor, 5) on a pipe and reads that pipe to its
// end, as ctest or "$(...)" would. Anything the script leaves running that still holds the pipe
// keeps the end from coming; this gives up after 30 s.
PipedRun runScriptThroughPipe(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    // Close-on-exec keeps the two original descriptors out of the script. The copies made by dup2
    // below do not have the flag, so 1, 2 and 5 are the ones it gets.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    // Error messages share the pipe, so the tests find them in the same output text.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // A background server that redirects only its stdout and stderr would still hold this one, and
    // the end of the pipe would not come.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 5);
    std::vector<std::string> command = {"/bin/bash", serverScript};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back("VEV_DEV_SERVER=" + serverProgram);
    // The pointers are collected only after the strings are complete: another push_back could move
    // the strings and leave the pointers dangling. The same goes for the environment below.
    std::vector<char*> argv;
    for (std::string& text : command) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's own write end is closed right after this, since a read reports the end only
    // when no write end is open any more.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    PipedRun run;
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        ADD_FAILURE() << "cannot start bash: " << std::strerror(spawned);
        return run;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        // Waiting in steps of 100 ms brings the loop back to its time limit even when nothing is
        // written. When the last writer closes, poll reports that as well, and the read then
        // returns 0.
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got == 0) {
            run.outputEnded = true;
            break;
        }
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // The end of the pipe and the end of bash are separate events, so bash gets its own wait: 3000
    // tries of 10 ms, about 30 s. This reaps bash only, not a server it left in the background.
    for (int tries = 0; tries < 3000; ++tries) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // As in a shell, a bash ended by SIGTERM (15) gives 143.
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return run;
}

// Gives each test a scratch folder with a small served tree and two separate state folders, so
// that two servers can be started without sharing a pid file.
class DevServerScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFileText(scratch_.path() / "root" / "manifest.json", R"({"release":"1.0.0"})");
    }

    // A server the test left running (a failed assertion half way) is stopped by its pid here.
    void TearDown() override {
        for (const fs::path& state : {state(), otherState()}) {
            // A stopped server leaves no pid file behind, so this does nothing after a test that
            // cleaned up for itself.
            if (fs::exists(state / "server.pid")) {
                runScriptThroughPipe({"stop", state.string()});
            }
        }
    }

    // Passed to the script, which keeps the pid file, the server's output, the request log, the
    // faults document and the TLS files in it.
    fs::path state() const { return scratch_.path() / "state"; }
    fs::path otherState() const { return scratch_.path() / "other-state"; }
    std::string root() const { return (scratch_.path() / "root").string(); }

    const ScratchDirectory scratch_{"dev-server-script"};
};

TEST_F(DevServerScriptTest, StartsInTheBackgroundAndStopsByItsPid) {
    const int port = freeLoopbackPort();
    int httpsPort = freeLoopbackPort();
    // The first port is already released when the second is asked for, so the system may hand out
    // the same number again.
    while (httpsPort == port) {
        httpsPort = freeLoopbackPort();
    }
    const PipedRun start = runScriptThroughPipe(
        {"start", state().string(), std::to_string(port), root(), "--https-port", std::to_string(httpsPort)});
    ASSERT_EQ(start.exitCode, 0) << start.output;
    // The server is meant to be running at this point, so an ended pipe shows that it inherited
    // none of the descriptors 1, 2 and 5.
    EXPECT_TRUE(start.outputEnded) << "the server holds on to the script's output";
    EXPECT_NE(start.output.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
        << start.output;
    EXPECT_NE(start.output.find("https://127.0.0.1:" + std::to_string(httpsPort) + "/"), std::string::npos)
        << start.output;

    // stoi stops at the first character that is not a digit, so a line break after the number does
    // no harm.
    const pid_t pid = std::stoi(readFileText(state() / "server.pid"));
    EXPECT_TRUE(processRuns(pid));
    EXPECT_TRUE(fs::exists(state() / "tls" / "ca.pem"));
    EXPECT_EQ(rawGet(port, "/manifest.json").body, R"({"release":"1.0.0"})");

    // The state folder's faults.json steers the server.
    replaceFileText(state() / "faults.json", R"({"faults":[{"path":"/manifest.json","status":503}]})");
    // Nothing was restarted since the file changed, so the 503 shows that a running server picks
    // up the new document.
    EXPECT_EQ(rawGet(port, "/manifest.json").status, 503);
    // The two GETs above account for two lines. The check counts just those with status 503, so
    // other requests in the log do not disturb it.
    const std::vector<nlohmann::json> lines = waitForRequestLog(state() / "requests.log", 3);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const nlohmann::json& line) { return line["status"] == 503; }),
              1);

    // Uses the same state folder, where the pid file tells of the first server. The refusal must
    // leave that server alone, which is checked by its pid below.
    const PipedRun again = runScriptThroughPipe({"start", state().string(), std::to_string(port), root()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("already running"), std::string::npos) << again.output;
    EXPECT_TRUE(processRuns(pid));

    const PipedRun stop = runScriptThroughPipe({"stop", state().string()});
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    // Checked without any waiting, so the stop command may return only after the server has ended.
    EXPECT_FALSE(processRuns(pid));
    EXPECT_FALSE(fs::exists(state() / "server.pid"));
    // The server's own messages go to this file, as it holds no part of the script's pipe.
    EXPECT_NE(readFileText(state() / "server.out").find("stopping on SIGTERM"), std::string::npos);

    // Stopping twice is no error: the script says so and still exits with 0.
    const PipedRun stopAgain = runScriptThroughPipe({"stop", state().string()});
    EXPECT_EQ(stopAgain.exitCode, 0) << stopAgain.output;
    EXPECT_NE(stopAgain.output.find("not running"), std::string::npos);
}

TEST_F(DevServerScriptTest, ThrottlesTheServerWhenAsked) {
    writeFileText(scratch_.path() / "root" / "pack", patternBytes(50000));
    const int port = freeLoopbackPort();
    const PipedRun refused = runScriptThroughPipe(
        {"start", state().string(), std::to_string(port), root(), "--throttle-bytes-per-second", "fast"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(
        refused.output.find("--throttle-bytes-per-second must be a whole number of bytes of at least 1"),
        std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(state() / "server.pid"));

    const PipedRun start = runScriptThroughPipe(
        {"start", state().string(), std::to_string(port), root(), "--throttle-bytes-per-second", "100000"});
    ASSERT_EQ(start.exitCode, 0) << start.output;
    EXPECT_NE(start.output.find("throttled to 100000 bytes per second"), std::string::npos) << start.output;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rawGet(port, "/pack").body.size(), 50000u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(runScriptThroughPipe({"stop", state().string()}).exitCode, 0);
}

TEST_F(DevServerScriptTest, FailsClearlyWhenThePortIsTaken) {
    const int port = freeLoopbackPort();
    const PipedRun first = runScriptThroughPipe({"start", state().string(), std::to_string(port), root()});
    ASSERT_EQ(first.exitCode, 0) << first.output;

    // A state folder of its own makes sure that the taken port stops this start, and not the pid
    // file of the first server.
    const PipedRun second =
        runScriptThroughPipe({"start", otherState().string(), std::to_string(port), root()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(
        second.output.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
        std::string::npos)
        << second.output;
    // A pid file left by a failed start would name a process that is gone, and TearDown would try
    // to stop it.
    EXPECT_FALSE(fs::exists(otherState() / "server.pid"));

    EXPECT_EQ(runScriptThroughPipe({"stop", state().string()}).exitCode, 0);
}

} // namespace
} // namespace vev::tools::testing
