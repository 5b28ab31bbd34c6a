// A pending launcher failure file, as a later start finds it on the player's disk (written by an
// older launcher, cut short by a crash, or edited): read, checked and turned into the report
// document that start sends, which must always serialise. "@LOGS@" in an input stands for the
// launcher's logs folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "report_fuzz_support.h"
#include "reports/pending_launcher_failures.h"
#include "reports/pending_report_files.h"
#include "reports/support_log_upload.h"

namespace {

using namespace vev::launcher;
using Json = nlohmann::json;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LauncherPaths& paths = vev::fuzz::reportPaths();
    const std::filesystem::path file =
        paths.pendingLauncherFailuresDir / "20240501T120000Z-1-launcher-failure.json";
    vev::fuzz::writeFile(file,
                         vev::fuzz::withFolder(vev::fuzz::inputText(data, size), "@LOGS@", paths.logsDir));

    // As uploadPendingLauncherFailure reads it.
    const PendingReportFile read = readPendingReportFile(file);
    const Json& pending = read.document;
    if (!pending.is_object() || reportTextMember(pending, "event") != pendingLauncherFailureEvent) {
        return 0;
    }
    const std::filesystem::path launcherLog = attachableLauncherLog(paths, pending);
    if (!launcherLog.empty() && !vev::fuzz::liesInside(launcherLog, paths.logsDir)) {
        vev::fuzz::fail("a pending report attaches a file outside the logs folder");
    }
    const std::optional<SourceBinding> binding = vev::fuzz::reportBinding(size);
    const Json document = pendingLauncherFailureReportDocument(pending, binding, vev::fuzz::reportSource(),
                                                               vev::fuzz::fuzzInstallationId, launcherLog);
    vev::fuzz::requireReportIdentifier(read, pendingClientReportId(read));
    vev::fuzz::requireSendable(document, "the report of a pending launcher failure");
    return 0;
}
