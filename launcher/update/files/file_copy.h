#pragma once

#include <filesystem>
#include <string>

namespace vev::launcher {

// Copies source onto target, retrying for about five seconds while another process holds the
// target; then throws describeFileUpdateError's text for the last failure.
void copyFileWithRetry(const std::filesystem::path& source, const std::filesystem::path& target);

// A message a player can act on for a failed file replacement, by Windows error code.
std::string describeFileUpdateError(const std::filesystem::path& path, int errorCode);
// Another process holds the file (32, 33) or access was denied (5).
bool isFileBusy(int errorCode);

} // namespace vev::launcher
