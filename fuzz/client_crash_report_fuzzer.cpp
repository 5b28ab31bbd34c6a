// A crash description the game client's crash handler leaves for the launcher, with the crash
// log it names: read as the next start reads it and turned into the report document it sends,
// which must always serialise, attaching nothing outside the logs folder.
//
// Input: the description, then optionally "\n--crash-log--\n" and the bytes of the crash log,
// which is written to "@LOGS@/client-crash.log" ("@LOGS@" stands for the logs folder).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "report_fuzz_support.h"
#include "reports/pending_crash_reports.h"
#include "reports/pending_launcher_failures.h"
#include "reports/pending_report_files.h"
#include "reports/support_log_upload.h"

namespace {

using namespace vev::launcher;
using Json = nlohmann::json;

constexpr std::string_view crashLogSeparator = "\n--crash-log--\n";

void requireInsideLogs(const LauncherPaths& paths, const std::filesystem::path& file) {
    if (!file.empty() && !vev::fuzz::liesInside(file, paths.logsDir)) {
        vev::fuzz::fail("a crash report attaches a file outside the logs folder");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LauncherPaths& paths = vev::fuzz::reportPaths();
    const std::string_view input = vev::fuzz::inputText(data, size);
    const std::size_t separator = input.find(crashLogSeparator);
    const std::filesystem::path crashLogFile = paths.logsDir / "client-crash.log";
    std::filesystem::remove(crashLogFile);
    if (separator != std::string_view::npos) {
        vev::fuzz::writeFile(crashLogFile, input.substr(separator + crashLogSeparator.size()));
    }
    const std::filesystem::path file = paths.pendingCrashReportsDir / "crash-1.json";
    vev::fuzz::writeFile(file, vev::fuzz::withFolder(input.substr(0, separator), "@LOGS@", paths.logsDir));

    // As uploadPendingCrashReport reads it.
    const PendingReportFile read = readPendingReportFile(file);
    const Json& description = read.document;
    if (!description.is_object() || reportTextMember(description, "event") != clientCrashEvent) {
        return 0;
    }
    const std::filesystem::path crashLog = readReportPath(paths, description, "crashLogPath");
    const std::filesystem::path sessionLog = readReportPath(paths, description, "sessionInfoLogPath");
    const std::filesystem::path sessionErrorLog = readReportPath(paths, description, "sessionErrorsLogPath");
    requireInsideLogs(paths, crashLog);
    requireInsideLogs(paths, sessionLog);
    requireInsideLogs(paths, sessionErrorLog);
    const Json document =
        clientCrashReportDocument(description, vev::fuzz::reportBinding(size), vev::fuzz::reportSource(),
                                  vev::fuzz::fuzzInstallationId, crashLog, sessionLog, sessionErrorLog);
    vev::fuzz::requireReportIdentifier(read, pendingClientReportId(read));
    vev::fuzz::requireSendable(document, "the report of a client crash");
    return 0;
}
