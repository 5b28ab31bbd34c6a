#include "reports/pending_report_files.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "log/logger.h"
#include "reports/report_submission.h"
#include "reports/support_log_upload.h"
#include "ui/text_utils.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view pendingReportExtension = ".json";

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status);
}

struct ListedReport {
    fs::path path;
    std::string text;
    std::optional<fs::file_time_type> lastWrite;
};

} // namespace

void logWaitingReports(Logger& log, std::size_t waiting, std::string_view kind) {
    if (waiting > 0) {
        log.info("report server did not answer; " + std::to_string(waiting) + " pending " +
                 std::string(kind) + " report(s) wait for the next start");
    }
}

PendingReportFile readPendingReportFile(const std::filesystem::path& file) {
    PendingReportFile read;
    read.bytes = readFilePrefix(file, pendingReportReadLimit);
    read.document = Json::parse(validUtf8(read.bytes), nullptr, false);
    return read;
}

std::string pendingClientReportId(const PendingReportFile& file) {
    const std::string stored = reportTextMember(file.document, clientReportIdMember);
    if (isValidInstallationId(stored)) {
        return stored;
    }
    return toLowerHex(sha256Digest(file.bytes));
}

std::string reportTextMember(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) {
        return {};
    }
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) {
        return {};
    }
    return member->get<std::string>();
}

std::string firstNonEmptyTrimmed(std::string_view first, std::string_view second) {
    const std::string_view candidate = trimmed(first);
    return std::string(candidate.empty() ? trimmed(second) : candidate);
}

std::vector<std::filesystem::path> listPendingReports(const std::filesystem::path& directory,
                                                      std::uint32_t maxAgeHours, Logger& log,
                                                      std::string_view kind) {
    return listPendingReports(directory, maxAgeHours, log, kind, fs::file_time_type::clock::now());
}

std::vector<std::filesystem::path> listPendingReports(const std::filesystem::path& directory,
                                                      std::uint32_t maxAgeHours, Logger& log,
                                                      std::string_view kind,
                                                      std::filesystem::file_time_type now) {
    std::error_code statusError;
    if (!fs::is_directory(fs::status(directory, statusError)) || statusError) {
        return {};
    }
    const fs::file_time_type oldestKept = now - std::chrono::hours(maxAgeHours);

    std::vector<ListedReport> listed;
    // The whole listing first: expired files are removed below, and a listing that changes
    // under the reader may skip or repeat entries.
    for (const fs::path& entry : topLevelEntries(directory)) {
        // Case-sensitive on purpose: the writers use ".json" exactly; "x.JSON" or "x.json.tmp"
        // (a write in progress) are not pending reports and are left alone.
        if (entry.extension() != pendingReportExtension || !isRegularFile(entry)) {
            continue;
        }
        std::error_code timeError;
        const fs::file_time_type lastWrite = fs::last_write_time(entry, timeError);
        if (!timeError && oldestKept > lastWrite) {
            log.warn("removing expired pending " + std::string(kind) + " report '" + reportPathText(entry) +
                     "'");
            removePendingReportFile(entry);
            continue;
        }
        listed.push_back({entry, reportPathText(entry), timeError ? std::nullopt : std::optional(lastWrite)});
    }

    // Oldest first. A file whose time cannot be read (it may be vanishing right now) has no place
    // in that order: such files go after the others, by name, which keeps the ordering a strict
    // weak one however the two kinds mix.
    std::sort(listed.begin(), listed.end(), [](const ListedReport& first, const ListedReport& second) {
        if (first.lastWrite.has_value() != second.lastWrite.has_value()) {
            return first.lastWrite.has_value();
        }
        if (first.lastWrite && *first.lastWrite != *second.lastWrite) {
            return *first.lastWrite < *second.lastWrite;
        }
        return first.text < second.text;
    });
    if (listed.size() > maxPendingReportsPerStart) {
        listed.resize(maxPendingReportsPerStart);
    }
    std::vector<fs::path> result;
    result.reserve(listed.size());
    for (ListedReport& report : listed) {
        result.push_back(std::move(report.path));
    }
    return result;
}

} // namespace vev::launcher
