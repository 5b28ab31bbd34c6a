#pragma once

// The launcher's folders and report settings the two report fuzzers share.

#include <string>
#include <string_view>

#include "launcher_paths.h"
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

} // namespace vev::fuzz
