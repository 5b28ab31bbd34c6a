#pragma once

#include <filesystem>
#include <string>

namespace vev::launcher {

// Removes the read-only attribute if the file has it (natively: gives back the owner's write
// permission). A missing file or a refused change is ignored.
void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept;
// Copies source onto target, retrying for about five seconds while another process holds the
// target; then throws describeFileUpdateError's text for the last failure.
void copyFileWithRetry(const std::filesystem::path& source, const std::filesystem::path& target);

// A message a player can act on for a failed file replacement, by Windows error code.
std::string describeFileUpdateError(const std::filesystem::path& path, int errorCode);
// Another process holds the file (32, 33) or access was denied (5).
bool isFileBusy(int errorCode);

} // namespace vev::launcher
