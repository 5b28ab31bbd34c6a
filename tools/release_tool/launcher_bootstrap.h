#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_directory.h"
#include "release_zip.h"

namespace vev::tools {

// A launcher and its optional CA bundle, read and checked for the launcher bootstrap package, with
// the hashes the manifest names the launcher by. Checked before anything is written, so a release
// that would publish a package the launcher cannot use stops at once.
struct LauncherBootstrap {
    std::vector<ClientEntry> entries; // RARIzovezur.exe, and cacert.pem when given: sorted
    // With the partner binding slot blanked (launcherHashWithoutBinding): what
    // launcherExecutableSha256Hex in the manifest holds, what binding hash prints, and the plain
    // hash of the launcher as the package holds it.
    std::string launcherExecutableSha256Hex;
    // The launcher's debug sections (debugSectionNames): empty for the stripped build.
    std::vector<std::string> debugSections;
};

// Throws RefusedInput when the launcher or the CA bundle is missing or not a regular file (a
// symbolic link counts as not one), when the launcher has no partner binding slot, or when the CA
// bundle holds no PEM certificate.
LauncherBootstrap readLauncherBootstrap(const std::filesystem::path& launcher,
                                        const std::optional<std::filesystem::path>& caBundle);

// Writes the package to zipFile through the release zip writer (so it is byte-for-byte the same
// for the same files): RARIzovezur.exe at the root whatever the launcher's own file name, with its
// partner binding slot blanked, and cacert.pem beside it. Throws RefusedInput when zipFile names one of the
// packed files, or when the launcher changed since it was checked; zipFile is left as it was then.
PackedRelease packLauncherBootstrap(const LauncherBootstrap& bootstrap, const std::filesystem::path& zipFile);

} // namespace vev::tools
