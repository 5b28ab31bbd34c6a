#include "wine_harness.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vev::e2e {

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& unixEnvironment) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        if (!unixEnvironment.count(item.substr(0, item.find('=')))) {
            environment.push_back(item);
        }
    }
    for (const auto& [name, value] : unixEnvironment) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    // The output goes to a file rather than a pipe: a program that leaves a process of its own
    // running (the launcher and its client) would hold a pipe open, and the run would seem to last
    // as long as that process.
    char outputPath[] = "/tmp/vev-e2e-output-XXXXXX";
    const int outputFd = mkstemp(outputPath);
    if (outputFd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    posix_spawn_file_actions_addclose(&actions, outputFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outputFd);
    if (spawned != 0) {
        unlink(outputPath);
        throw std::runtime_error("could not start " + argv[0]);
    }
    ProcessResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.output = readFile(outputPath);
    unlink(outputPath);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

fs::path win64BuildDir() {
    return VEV_WIN64_BUILD_DIR;
}

// Reads the generated source, not the built program. A source that does not exist reads as empty
// and ends in the same exception as one without a match.
std::string win64ReleaseId() {
    const std::string header = readFile(win64BuildDir() / "generated" / "build_release_id.cpp");
    std::smatch match;
    if (!std::regex_search(header, match, std::regex(R"re(releaseId = "([a-z0-9-]+)")re"))) {
        throw std::runtime_error("no release id in the Windows tree's generated build_deployment.h");
    }
    return match[1].str();
}

fs::path win64Program(const std::string& relativePath) {
    const fs::path program = win64BuildDir() / relativePath;
    // Checked here so that a tree that was not built fails with a clear message before Wine is
    // started.
    if (!fs::exists(program)) {
        throw std::runtime_error(program.string() + " is missing: build the Windows tree first (make build)");
    }
    return program;
}

fs::path launcherExecutable() {
    return win64Program("RARIzovezur.exe");
}

std::string windowsPath(const fs::path& path) {
    // Normalizing works on the text alone, so the path need not exist: "/tmp/a/../b" becomes
    // "Z:\tmp\b". A relative path is first taken from the current directory.
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

ProcessResult runWindowsProgram(const std::map<std::string, std::string>& environment,
                                const fs::path& program, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& unixEnvironment,
                                const fs::path& answeredMessages, int closeProgressAfterMs,
                                const std::vector<fs::path>& heldOpen, const fs::path& keepMessagesOpenUntil,
                                const fs::path& resolverConfiguration) {
    // A launcher that hands over to another (its installed copy, a staged update) is followed to
    // the end of the last one, as a player would see it.
    std::vector<std::string> argv = {"bash",
                                     VEV_WINE_RUN,
                                     "--state",
                                     VEV_WINE_STATE_DIR,
                                     win64Program("tests/e2e/env_exec.exe").string(),
                                     "--wait-for-launchers"};
    if (!answeredMessages.empty()) {
        argv.push_back("--answer-messages");
        argv.push_back(windowsPath(answeredMessages));
        if (!keepMessagesOpenUntil.empty()) {
            argv.push_back("--keep-messages-open-until");
            argv.push_back(windowsPath(keepMessagesOpenUntil));
        }
    }
    for (const fs::path& file : heldOpen) {
        argv.push_back("--hold-open");
        argv.push_back(windowsPath(file));
    }
    if (closeProgressAfterMs >= 0) {
        argv.push_back("--close-progress-after");
        argv.push_back(std::to_string(closeProgressAfterMs));
    }
    for (const auto& [name, value] : environment) {
        argv.push_back(name + "=" + value);
    }
    argv.push_back("--");
    argv.push_back(windowsPath(program));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!resolverConfiguration.empty()) {
        // The bind mount lives and dies with the namespace: nothing outside the run sees it.
        std::vector<std::string> isolated = {"unshare",
                                             "--mount",
                                             "--propagation",
                                             "private",
                                             "--",
                                             "sh",
                                             "-c",
                                             "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                             resolverConfiguration.string()};
        isolated.insert(isolated.end(), argv.begin(), argv.end());
        argv = std::move(isolated);
    }
    return runProcess(argv, unixEnvironment);
}

Scenario::Scenario() {
    // There is test info only while a test runs, so a Scenario must be made inside a test or its
    // fixture. Suite and test name together give the folder, such as
    // "SupportReportTest.AnEarlyFailureIsKeptAndSentAtTheNextGoodStart".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    directory_ = fs::path(VEV_E2E_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code error;
    fs::remove_all(directory_, error);
    if (error) {
        // A scenario cut short may have left a file it made immutable (to have access denied).
        runProcess({"chattr", "-R", "-i", directory_.string()});
        // This second attempt uses the throwing form, so a folder that still cannot be removed
        // stops the test instead of mixing old files into it.
        fs::remove_all(directory_);
    }
    temporary_ = directory_ / "tmp";
    fs::create_directories(temporary_);
}

ProcessResult Scenario::runLauncher(const fs::path& localAppData, const std::vector<std::string>& arguments,
                                    const fs::path& executable,
                                    std::map<std::string, std::string> environment,
                                    const std::map<std::string, std::string>& unixEnvironment) const {
    environment.emplace("LOCALAPPDATA", windowsPath(localAppData));
    environment.emplace("TMP", windowsPath(temporary_));
    environment.emplace("TEMP", windowsPath(temporary_));
    return runWindowsProgram(environment, executable, arguments, unixEnvironment, directory_ / "messages.txt",
                             closeProgressAfterMs_, heldOpen_, keepMessagesOpenUntil_,
                             resolverConfiguration_);
}

std::string Scenario::messagesShown() const {
    return readFile(directory_ / "messages.txt");
}

std::vector<ShownMessage> parseShownMessages(const std::string& record) {
    std::vector<ShownMessage> messages;
    // A window starts at "window " at the beginning of a line; text before the first one is
    // skipped. In "window A\n  Static: !\nwindow B\n" the first record begins at 0 and next is 20,
    // the newline before B. The record takes 21 characters, newline included, so that a glyph on
    // its last line still matches below.
    std::size_t begin = record.rfind("window ", 0) == 0 ? 0 : record.find("\nwindow ");
    while (begin != std::string::npos) {
        if (record[begin] == '\n') {
            ++begin;
        }
        const std::size_t next = record.find("\nwindow ", begin);
        ShownMessage message;
        message.record =
            record.substr(begin, next == std::string::npos ? std::string::npos : next - begin + 1);
        // Wine names the class of a static control "Static", Windows "STATIC".
        if (message.says("\n  Static: !\n") || message.says("\n  STATIC: !\n")) {
            message.kind = ShownMessage::Kind::error;
        } else if (message.says("\n  Static: i\n") || message.says("\n  STATIC: i\n")) {
            message.kind = ShownMessage::Kind::information;
        }
        messages.push_back(std::move(message));
        begin = next;
    }
    return messages;
}

DecryptedLog readLauncherLog(const fs::path& elogFile) {
    const ProcessResult result =
        runProcess({VEV_LOG_READER, "--json", VEV_DEV_LOG_PRIVATE_KEY, elogFile.string()});
    DecryptedLog log;
    log.readerOutput = result.output;
    const nlohmann::json document = nlohmann::json::parse(result.output, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        ADD_FAILURE() << "log reader gave no JSON (exit " << result.exitCode << "): " << result.output;
        return log;
    }
    log.clean = result.exitCode == 0 && document.value("clean", false);
    for (const auto& session : document.at("sessions")) {
        DecryptedSession decrypted{session.at("keyId"), session.at("processType"), session.at("releaseId"),
                                   session.at("build"), session.at("channel"),     {}};
        for (const auto& record : session.at("records")) {
            decrypted.lines.push_back(record.at("line"));
        }
        log.sessions.push_back(std::move(decrypted));
    }
    return log;
}

std::vector<std::string> allLines(const DecryptedLog& log) {
    std::vector<std::string> lines;
    for (const DecryptedSession& session : log.sessions) {
        lines.insert(lines.end(), session.lines.begin(), session.lines.end());
    }
    return lines;
}

bool hasLineEndingWith(const std::vector<std::string>& lines, const std::string& suffix) {
    for (const std::string& line : lines) {
        if (line.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream content(readFile(path));
    // A final newline gives no extra empty line, while a carriage return before a newline stays in
    // the line.
    for (std::string line; std::getline(content, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace vev::e2e
