#pragma once

// How a full check of the installed files ended: what the player is told, and the record of the
// last one that the diagnostics file shows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

struct LauncherPaths;
class Logger;
struct UtcTime;

struct FullFileCheckOutcome {
    std::string releaseId;
    std::uint64_t filesChecked = 0;
    std::uint64_t bytesChecked = 0;
    // Record paths, in record order.
    std::vector<std::string> damaged;
    std::vector<std::string> repaired;
    // Still damaged at the end.
    std::vector<std::string> notRepaired;
};

// What the player is told at the end: "All game files were checked. N files were repaired." (or
// "... No file needed repair.") or "N damaged game files could not be repaired. Check your
// connection, then try again.", in Portuguese for "pt".
std::string fullFileCheckMessage(const FullFileCheckOutcome& outcome, std::string_view language);

// logsDir \ "last-file-check.txt": the last full check, as the diagnostics file shows it.
std::filesystem::path lastFullFileCheckPath(const LauncherPaths& paths);
std::string fullFileCheckRecordText(const FullFileCheckOutcome& outcome, const UtcTime& checkedAt);
// Writes it; a failure only logs WARN.
void recordFullFileCheck(const LauncherPaths& paths, const FullFileCheckOutcome& outcome,
                         const UtcTime& checkedAt, Logger& log) noexcept;

} // namespace vev::launcher
