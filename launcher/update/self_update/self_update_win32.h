#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/process_start.h"
#include "update/self_update/self_update.h"

namespace vev::launcher {

// The launcher's StagedLauncherStarter: a detached process whose handles are closed at once, so
// the running launcher can end while the staged one goes on. Defined here rather than in the
// portable library, which must link without the Win32 library that holds the process start.
inline bool startStagedLauncher(const std::filesystem::path& executable,
                                const std::vector<std::wstring>& arguments,
                                const std::filesystem::path& workingDirectory) {
    return startDetachedProcess(executable, arguments, workingDirectory);
}

} // namespace vev::launcher
