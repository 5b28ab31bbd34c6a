#include "report_fuzz_support.h"

#include <filesystem>

#include <openssl/sha.h>

#include "fuzz_support.h"

namespace vev::fuzz {

const launcher::LauncherPaths& reportPaths() {
    static const launcher::LauncherPaths paths = [] {
        launcher::LauncherPaths made = launcher::launcherPathsBelow(scratchDirectory() / "local-app-data");
        launcher::ensureLauncherDirectories(made);
        writeFile(made.logFile, "ZOZORAV1");
        writeFile(made.logsDir / "older-session.elog", "ZOZORAV1");
        return made;
    }();
    return paths;
}

const launcher::ReportSource& reportSource() {
    static const launcher::ReportSource source{
        "http://127.0.0.1:9/duv-ozurevo/beta/manifest.json",          "beta", "fuzz", "fuzz-build",
        [] { return reportPaths().launcherDir / "RARIzovezur.exe"; }, {}};
    return source;
}

std::optional<launcher::SourceBinding> reportBinding(std::size_t inputSize) {
    if (inputSize % 2 == 0) {
        return std::nullopt;
    }
    return launcher::SourceBinding{"single_partner", "fuzz-partner"};
}

void requireSendable(const nlohmann::json& document, std::string_view what) {
    // With its default settings dump throws on a string that is not valid UTF-8, which becomes a
    // failed run here.
    try {
        static_cast<void>(document.dump());
    } catch (const nlohmann::json::exception& error) {
        fail(std::string(what) + " cannot be sent: " + error.what());
    }
}

void requireReportIdentifier(const launcher::PendingReportFile& read, const std::string& identifier) {
    if (!launcher::isValidInstallationId(identifier)) {
        fail("a pending report goes with an identifier a server cannot keep: " + identifier);
    }
    if (identifier == launcher::reportTextMember(read.document, launcher::clientReportIdMember)) {
        return;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(read.bytes.data()), read.bytes.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    if (identifier != hex) {
        fail("a pending report is named neither by its file's identifier nor by the file's SHA-256");
    }
}

} // namespace vev::fuzz
