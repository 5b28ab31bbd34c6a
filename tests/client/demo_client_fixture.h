#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <windows.h>

#include <nlohmann/json.hpp>

#include "launcher_paths.h"
#include "win32_test_support.h"

namespace vev::launcher::testing {

// Long enough for Wine on a loaded machine to start a program; only a failure waits this long.
inline constexpr std::chrono::milliseconds demoClientPatience{60000};

// The demo client as the build made it.
std::filesystem::path builtDemoClient();

// Copies the demo client to installDir / entryExecutable, creating the folders; returns the copy.
std::filesystem::path installDemoClient(const std::filesystem::path& installDir,
                                        const std::filesystem::path& entryExecutable);

// Every start record that demo clients wrote below localAppData, oldest first.
std::vector<nlohmann::json> demoClientStartRecords(const std::filesystem::path& localAppData);

// The start record of the client with this process id, waited for up to demoClientPatience.
std::optional<nlohmann::json> waitForDemoClientStartRecord(const std::filesystem::path& localAppData,
                                                           DWORD processId);

// A LOCALAPPDATA of its own for one test (inherited by every client it starts, restored after),
// and an end for the demo clients the test left running: each is terminated by its process id,
// after checking the id still belongs to that demo client executable.
class DemoClientEnvironment {
public:
    explicit DemoClientEnvironment(const std::filesystem::path& localAppData);
    ~DemoClientEnvironment();
    DemoClientEnvironment(const DemoClientEnvironment&) = delete;
    DemoClientEnvironment& operator=(const DemoClientEnvironment&) = delete;

    const LauncherPaths& paths() const { return paths_; }

    // A client this test started; it is terminated when the environment ends, if still running.
    void endLater(DWORD processId, const std::filesystem::path& executable);

private:
    struct Started {
        DWORD processId;
        std::filesystem::path executable;
    };

    LauncherPaths paths_;
    ScopedEnvironmentVariable localAppData_;
    std::vector<Started> started_;
};

// Whether the process with this id is running the given executable right now.
bool isRunning(DWORD processId, const std::filesystem::path& executable);

} // namespace vev::launcher::testing
