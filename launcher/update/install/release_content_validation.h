#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

class Logger;
struct ReleaseManifest;

// Checks that root has the shape of a packaged client release: the manifest's entry executable,
// a packaged_assets folder with at least one .pak and one .res package, and none of the
// plaintext resources or packaging files a release must not ship. Throws a runtime error naming
// the first rule broken; changes nothing on disk.
void validateReleaseContent(const ReleaseManifest& manifest, const std::filesystem::path& root);

// Every path below the release root whose presence or absence validateReleaseContent decides by
// name, with '/' between its parts: the manifest's entry executable as the manifest writes it, then
// the packaged asset folder and the forbidden names, in the order of the rules. On Windows the file
// system finds each of them in any letter case ("Data" is "data"); the vendor's release tool,
// which checks releases on file systems that tell letter cases apart, spells the entries it
// extracted this way before it validates them, so that it refuses what a player's launcher refuses.
std::vector<std::string> releaseContentLookupPaths(const ReleaseManifest& manifest);

// Whether a regular file with exactly this extension (case included: ".PAK" is not ".pak") lies
// anywhere below directory. Directory links are not followed.
bool containsFileWithExtension(const std::filesystem::path& directory, std::string_view extension);

// validateReleaseContent, then the entry executable's SHA-256 when the manifest carries one.
void verifyReleaseDirectory(const ReleaseManifest& manifest, const std::filesystem::path& root, Logger& log);

} // namespace vev::launcher
