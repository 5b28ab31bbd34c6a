#include "diagnostics_report.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "file_check_record.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "reports/pending_launcher_failures.h"
#include "reports/support_log_upload.h"
#include "source_binding.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"
#include "update/install/release_swap.h"

namespace vev::launcher {

namespace {

constexpr std::string_view encryptedLogNotice =
    "encrypted log is not embedded in this text diagnostic; send the .elog file separately if requested.\n";

void appendLine(std::string& text, std::string_view label, std::string_view value) {
    text.append(label).append(": ").append(value).push_back('\n');
}

void appendPathLine(std::string& text, std::string_view label, const std::filesystem::path& path) {
    // The joined text is a temporary that lives until the call returns, so passing it as a view is
    // valid. A path that is not there gives "label: path (missing)".
    appendLine(text, label, pathToUtf8(path) + " (" + fileStatusText(path) + ")");
}

// A file the report embeds: its prefix and a line end, or why it could not be read. Support
// still gets the rest of the report when one file is unreadable.
void appendFilePrefix(std::string& text, const std::filesystem::path& path, std::size_t limit) {
    try {
        // The read finishes before anything is appended, so a failure leaves no half-copied
        // content ahead of the "unreadable" line.
        text.append(readFilePrefix(path, limit)).push_back('\n');
    } catch (const std::exception& error) {
        text.append("unreadable: ").append(error.what()).push_back('\n');
    }
}

} // namespace

std::string fileStatusText(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    // A path whose status cannot be queried also reads "missing", so the word alone does not prove
    // that nothing is there.
    if (error || !std::filesystem::exists(status)) {
        return "missing";
    }
    status = std::filesystem::status(path, error);
    if (error) {
        return "exists";
    }
    // Stays 0 for everything but a regular file, so an empty file and a directory both read
    // "exists, size=0".
    std::uintmax_t size = 0;
    if (std::filesystem::is_regular_file(status)) {
        size = std::filesystem::file_size(path, error);
        // The file can vanish or become inaccessible after the status query; the size is then left
        // out rather than reported as 0.
        if (error) {
            return "exists";
        }
    }
    return "exists, size=" + std::to_string(size);
}

std::string diagnosticsReportText(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                                  Logger& log, const DiagnosticsFacts& facts, const UtcTime& now) {
    std::string text = "VEV Launcher diagnostics\n";
    appendLine(text, "createdAtUtc", formatUtcTimestamp(now));
    appendLine(text, "projectId", BuildConfig::projectId);
    appendLine(text, "channel", BuildConfig::channel);
    appendLine(text, "build", BuildConfig::build);
    appendLine(text, "releaseId", BuildConfig::releaseId);
    appendLine(text, "manifestUrl", BuildConfig::manifestUrl);
    appendLine(text, "currentExecutable", pathToUtf8(facts.currentExecutable));
    appendLine(text, "uiLanguage", facts.uiLanguage);
    appendLine(text, "entryAuthenticodePolicy", BuildConfig::entryAuthenticodePolicy);
    if (binding) {
        appendLine(text, "distributionMode", binding->distributionMode);
        appendLine(text, "lockedPartnerSlug", binding->lockedPartnerSlug);
    }

    text.append("\nPaths\n");
    appendPathLine(text, "localAppData", paths.localAppData);
    appendPathLine(text, "root", paths.root);
    appendPathLine(text, "launcherExe", paths.launcherExe);
    appendPathLine(text, "launcherCaBundle", paths.launcherCaBundle);
    appendPathLine(text, "currentState", paths.currentState);
    appendPathLine(text, "logFile", paths.logFile);
    appendPathLine(text, "pendingLauncherFailuresDir", paths.pendingLauncherFailuresDir);
    appendPathLine(text, "pendingCrashReportsDir", paths.pendingCrashReportsDir);

    // The same listings as at start, so expired files go now too and the counts are what the next
    // start would send (at most three of each kind).
    text.append("\nPending reports\n");
    const std::size_t launcherFailures =
        listPendingReports(paths.pendingLauncherFailuresDir, BuildConfig::pendingLauncherFailureMaxAgeHours,
                           log, "launcher failure")
            .size();
    appendLine(text, "launcherFailures", std::to_string(launcherFailures));
    const std::size_t clientCrashes =
        listPendingReports(paths.pendingCrashReportsDir, BuildConfig::pendingCrashReportMaxAgeHours, log,
                           "crash")
            .size();
    appendLine(text, "clientCrashes", std::to_string(clientCrashes));

    // An unreadable folder in the way is not taken for a missing record: that failure leaves.
    if (pathExists(paths.currentState)) {
        text.append("\ncurrent.json\n");
        appendFilePrefix(text, paths.currentState, diagnosticsCurrentStateLimit);
    }

    // What an interrupted update has kept for support, until the next installation commits: a
    // record that could not be read, and the previous client's files it may stand for.
    const std::vector<std::filesystem::path> keptRecords = keptUnreadableReleaseSwapJournals(paths);
    const std::vector<std::filesystem::path> holdingFolders = releaseSwapHoldingFolders(paths);
    if (!keptRecords.empty() || !holdingFolders.empty()) {
        text.append("\nInterrupted client update\n");
        for (const std::filesystem::path& record : keptRecords) {
            appendPathLine(text, "unreadableRecord", record);
        }
        for (const std::filesystem::path& folder : holdingFolders) {
            appendPathLine(text, "replacedClientFiles", folder);
        }
    }

    // The last check of every installed file the player asked for (the repair switch), as it ended.
    text.append("\nLast full file check\n");
    if (pathExists(lastFullFileCheckPath(paths))) {
        // The record is lines already; an unreadable one says so on a line of its own.
        const std::size_t before = text.size();
        appendFilePrefix(text, lastFullFileCheckPath(paths), diagnosticsFileCheckLimit);
        if (text.size() >= before + 2 && text.ends_with("\n\n")) {
            text.pop_back();
        }
    } else {
        text.append("none\n");
    }

    text.append("\nLauncher log\n");
    const std::string format = logFormatForPath(paths.logFile);
    appendLine(text, "format", format.empty() ? "unknown" : format);
    if (format == "plain") {
        appendFilePrefix(text, paths.logFile, diagnosticsPlainLogLimit);
    } else if (format == "encrypted") {
        // Decrypting needs the vendor's private key, which the launcher never has; the file
        // itself is what support asks for.
        text.append(encryptedLogNotice);
    }
    return text;
}

std::filesystem::path writeDiagnosticsReport(const LauncherPaths& paths,
                                             const std::optional<SourceBinding>& binding, Logger& log,
                                             const DiagnosticsFacts& facts, const UtcTime& now) {
    const std::string text = diagnosticsReportText(paths, binding, log, facts, now);
    // The same time dates the text and the name, so a file can be matched to its createdAtUtc
    // line. Calls whose formatted times are equal aim at the same file.
    const std::filesystem::path target =
        paths.logsDir / utf8Path("launcher-diagnostics-" + formatUtcFileTimestamp(now) + ".txt");
    writeFileAtomically(target, text);
    return target;
}

std::string diagnosticsSavedMessage(const std::filesystem::path& path, std::string_view language) {
    // Only exactly "pt" selects Portuguese; "pt-BR" gets the English text. The escapes are the two
    // UTF-8 bytes of the accented o, independent of the source encoding, and the "s" after them is
    // no hex digit, so it ends the second escape.
    const std::string_view intro = language == "pt" ? "Diagn\xC3\xB3stico do launcher salvo em:\n\n"
                                                    : "Launcher diagnostics saved to:\n\n";
    return std::string(intro) + pathToUtf8(path);
}

} // namespace vev::launcher
