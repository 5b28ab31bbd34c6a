#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vev::tools {

inline constexpr int exitSuccess = 0;
inline constexpr int exitRefused = 1; // a manifest that does not verify, or input the tool refuses
inline constexpr int exitUsage = 2;

// The whole of vev-release-tool: the arguments after the program name, what it prints on out and
// err, and the exit status. The program's main only hands over its streams.
int runReleaseTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

std::string releaseToolUsage();

} // namespace vev::tools
