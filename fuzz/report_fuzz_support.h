#pragma once

// The launcher's folders and report settings the two report fuzzers share.

#include <string>
#include <string_view>

#include "launcher_paths.h"
#include "reports/pending_report_files.h"
#include "reports/report_submission.h"

namespace vev::fuzz {

// The folders below the scratch folder, created, with a launcher log and one older log in the
// logs folder for reports to name.
const launcher::LauncherPaths& reportPaths();

const launcher::ReportSource& reportSource();

// A binding for inputs of odd size, none for the others: the documents differ by it.
std::optional<launcher::SourceBinding> reportBinding(std::size_t inputSize);

inline constexpr std::string_view fuzzInstallationId = "0f6c1d2e-3a4b-4c5d-8e9f-a0b1c2d3e4f5";

// Fails unless the document serialises as the report request sends it.
void requireSendable(const nlohmann::json& document, std::string_view what);

// Fails unless the identifier a pending file's report goes with is one a server can keep a copy
// by: of the installation id's form, and either the file's own "clientReportId" or the SHA-256 of
// the file's bytes (computed here with OpenSSL itself).
void requireReportIdentifier(const launcher::PendingReportFile& read, const std::string& identifier);

} // namespace vev::fuzz
