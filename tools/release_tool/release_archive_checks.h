#pragma once

#include <filesystem>
#include <vector>

#include "check_results.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {
class Logger;
}

namespace vev::tools {

// A release zip as a player's launcher meets it once it is downloaded, through the launcher's own
// code: "release zip" compares its size and SHA-256 with the manifest's, "zip extraction" unpacks
// it into workDirectory with the launcher's extraction, and "release content" runs the launcher's
// validation of the unpacked tree (packaged_assets with its .pak and .res packages, the forbidden
// files, the entry executable and its signed hash). The tree is checked as Windows sees it: an
// entry the rules look up by name is found in any letter case ("Data" is the forbidden "data").
// workDirectory must be empty or missing; what is unpacked stays there for the caller to remove.
// Messages name the zip as shownAs (the name it is published under while it is still staged).
std::vector<CheckResult> checkReleaseArchive(const launcher::ReleaseManifest& manifest,
                                             const std::filesystem::path& zipFile,
                                             const std::filesystem::path& workDirectory,
                                             launcher::Logger& log, const std::filesystem::path& shownAs);

} // namespace vev::tools
