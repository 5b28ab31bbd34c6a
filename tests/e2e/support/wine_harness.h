#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vev::e2e {

namespace fs = std::filesystem;

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a Linux program and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv);

fs::path win64BuildDir();
fs::path launcherExecutable();
fs::path win64Program(const std::string& relativePath);

// The Windows form of a Linux path through Wine's Z: drive.
std::string windowsPath(const fs::path& path);

// Runs a Windows program under the test Wine environment with the given environment variables
// (an empty optional value removes the variable) and returns its exit code.
ProcessResult runWindowsProgram(const std::map<std::string, std::string>& environment, const fs::path& program,
                                const std::vector<std::string>& arguments);

// One scenario's own folders below the build tree: a LOCALAPPDATA and a temporary folder that no
// other test shares, made fresh for each test.
class Scenario {
public:
    Scenario();
    const fs::path& directory() const { return directory_; }
    const fs::path& temporaryDirectory() const { return temporary_; }

    // Runs a launcher executable with LOCALAPPDATA, TMP and TEMP pointing into this scenario.
    ProcessResult runLauncher(const fs::path& localAppData, const std::vector<std::string>& arguments = {},
                              const fs::path& executable = launcherExecutable(),
                              std::map<std::string, std::string> environment = {}) const;

private:
    fs::path directory_;
    fs::path temporary_;
};

std::string readFile(const fs::path& path);
std::vector<std::string> readLines(const fs::path& path);

} // namespace vev::e2e
