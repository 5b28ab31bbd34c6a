#include "wine_harness.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vev::e2e {

ProcessResult runProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }
    ProcessResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

fs::path win64BuildDir() {
    return VEV_WIN64_BUILD_DIR;
}

fs::path win64Program(const std::string& relativePath) {
    const fs::path program = win64BuildDir() / relativePath;
    if (!fs::exists(program)) {
        throw std::runtime_error(program.string() + " is missing: build the Windows tree first (make build)");
    }
    return program;
}

fs::path launcherExecutable() {
    return win64Program("RARIzovezur.exe");
}

std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

ProcessResult runWindowsProgram(const std::map<std::string, std::string>& environment, const fs::path& program,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"bash", VEV_WINE_RUN, "--state", VEV_WINE_STATE_DIR,
                                     win64Program("tests/e2e/env_exec.exe").string()};
    for (const auto& [name, value] : environment) {
        argv.push_back(name + "=" + value);
    }
    argv.push_back("--");
    argv.push_back(windowsPath(program));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv);
}

Scenario::Scenario() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    directory_ = fs::path(VEV_E2E_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(directory_);
    temporary_ = directory_ / "tmp";
    fs::create_directories(temporary_);
}

ProcessResult Scenario::runLauncher(const fs::path& localAppData, const std::vector<std::string>& arguments,
                                    const fs::path& executable, std::map<std::string, std::string> environment) const {
    environment.emplace("LOCALAPPDATA", windowsPath(localAppData));
    environment.emplace("TMP", windowsPath(temporary_));
    environment.emplace("TEMP", windowsPath(temporary_));
    return runWindowsProgram(environment, executable, arguments);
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
    for (std::string line; std::getline(content, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace vev::e2e
