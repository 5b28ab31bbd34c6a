#pragma once

#include <stdexcept>
#include <string>

namespace vev::launcher {

// The player closed the progress window: every long-running step stops at its next checkpoint
// with this, and the run ends quietly with exit code 0.
class LauncherCancelled : public std::runtime_error {
public:
    LauncherCancelled() : std::runtime_error("launcher update cancelled by user") {}
};

// A client file is locked or access to it is denied (the client is probably still running):
// the update is deferred rather than reported as a broken installation.
class RuntimeInstallBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vev::launcher
