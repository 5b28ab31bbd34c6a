#pragma once

#include <filesystem>
#include <string_view>

namespace vev::launcher {

class Logger;
struct ReleaseManifest;

// Checks that root has the shape of a packaged client release: the manifest's entry executable,
// a packaged_assets folder with at least one .pak and one .res package, and none of the
// plaintext resources or packaging files a release must not ship. Throws a runtime error naming
// the first rule broken; changes nothing on disk.
void validateReleaseContent(const ReleaseManifest& manifest, const std::filesystem::path& root);

// Whether a regular file with exactly this extension (case included: ".PAK" is not ".pak") lies
// anywhere below directory. Directory links are not followed.
bool containsFileWithExtension(const std::filesystem::path& directory, std::string_view extension);

// validateReleaseContent, then the entry executable's SHA-256 when the manifest carries one.
void verifyReleaseDirectory(const ReleaseManifest& manifest, const std::filesystem::path& root, Logger& log);

} // namespace vev::launcher
