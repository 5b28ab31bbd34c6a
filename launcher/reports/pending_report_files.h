#pragma once

// The files of both pending report queues (launcher failures, client crash descriptions): how one
// is read and its members taken, and how a queue's folder is listed. The diagnostics report lists
// them too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vev::launcher {

class Logger;

// The most pending files one start sends of each kind.
inline constexpr std::size_t maxPendingReportsPerStart = 3;

// A pending report file (a launcher failure or a crash description) as read: its first 98,304
// bytes, and those parsed as JSON (discarded when they are not JSON). Invalid UTF-8 in them becomes
// U+FFFD before parsing, so a client that wrote a path in a Windows code page is still heard.
struct PendingReportFile {
    std::string bytes;
    nlohmann::json document;
};
// Throws what readFilePrefix throws.
PendingReportFile readPendingReportFile(const std::filesystem::path& file);

// The identifier that names the file's report on every retry: its "clientReportId" member when
// that is a string of the installation id's form, otherwise (a file written before reports were
// named, a crash description) the lower-case hex SHA-256 of its bytes, which stay the same from
// one start to the next because pending files are never rewritten.
std::string pendingClientReportId(const PendingReportFile& file);

// Whether another process holds the file open without sharing it for reading (Windows' sharing or
// lock violation): it cannot be read now, and can be at a later start. Never true elsewhere.
bool isHeldByAnotherProcess(const std::filesystem::path& file) noexcept;

// After a round stopped at a server that did not answer: the INFO line "report server did not
// answer; " + waiting + " pending " + kind + " report(s) wait for the next start" (none for 0).
void logWaitingReports(Logger& log, std::size_t waiting, std::string_view kind);

// The member's text when value is an object and the member a string, otherwise "".
std::string reportTextMember(const nlohmann::json& value, std::string_view name);

// first without leading and trailing white space when that is not empty, otherwise second trimmed.
std::string firstNonEmptyTrimmed(std::string_view first, std::string_view second);

// The regular ".json" files of directory, oldest first by last write time, at most three;
// files older than maxAgeHours are removed (one WARN line each, "removing expired pending " +
// kind + " report '...'"). Empty for a directory that does not exist. Throws the filesystem
// error of directory iteration.
std::vector<std::filesystem::path> listPendingReports(const std::filesystem::path& directory,
                                                      std::uint32_t maxAgeHours, Logger& log,
                                                      std::string_view kind);
// The same at a given time of the file clock: a file last written exactly maxAgeHours before `now`
// is kept, one a moment older is removed.
std::vector<std::filesystem::path> listPendingReports(const std::filesystem::path& directory,
                                                      std::uint32_t maxAgeHours, Logger& log,
                                                      std::string_view kind,
                                                      std::filesystem::file_time_type now);

} // namespace vev::launcher
