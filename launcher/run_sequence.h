#pragma once

#include <string>
#include <vector>

namespace vev::launcher {

// The launcher's whole life between the entry point and process exit. Takes the command-line
// arguments after the program name; returns the process exit code. Failures of the setup phase
// leave it and end in the entry point's fallback.
int runLauncher(const std::vector<std::wstring>& arguments);

} // namespace vev::launcher
