#include "update/self_update/self_update.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "source_binding.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/files/file_copy.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"
#include "update/install/archive_extraction.h"
#include "update/manifest/release_id.h"
#include "update/transfer/http_transfer.h"
#include "update/transfer/partial_download.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

bool hasStagingPrefix(const fs::path& component) {
    return pathToUtf8(component).starts_with(BuildConfig::selfUpdateStagingPrefix);
}

} // namespace

bool hasLauncherBootstrap(const ReleaseManifest& manifest) {
    return manifest.schemaVersion > 1 && !manifest.launcherBootstrapUrl.empty() &&
           !manifest.launcherBootstrapSha256Hex.empty() && !manifest.launcherExecutableSha256Hex.empty() &&
           manifest.launcherBootstrapSizeBytes != 0;
}

bool runLauncherSelfUpdate(const LauncherPaths& paths, const ReleaseManifest& manifest,
                           const fs::path& runningExecutable, const std::vector<std::wstring>& arguments,
                           Logger& log, ProgressReporter& progress, const StagedLauncherStarter& start) {
    throwIfCancelled(progress);
    if (!hasLauncherBootstrap(manifest)) {
        return false;
    }
    // The manifest names the launcher by its hash with the partner slot blanked, the same for
    // every partner's copy and for the cleared installed one.
    if (equalsIgnoringAsciiCase(launcherHashWithoutBinding(runningExecutable),
                                manifest.launcherExecutableSha256Hex)) {
        return false;
    }
    requirePlainReleaseId(manifest.releaseId);

    // This release's own staging is left to prepareSelfUpdateStaging, which keeps a package an
    // earlier start did not finish downloading.
    cleanStaleSelfUpdateStaging(paths, log, selfUpdateStagingPath(paths, manifest.releaseId));
    const fs::path staging = prepareSelfUpdateStaging(paths, manifest.releaseId);
    const fs::path package = staging / utf8Path(BuildConfig::launcherBootstrapArchiveName);
    const fs::path extracted = staging / "bootstrap";
    createDirectoryChain(extracted);

    downloadArtifactWithVerification(paths, manifest.launcherBootstrapUrl, package,
                                     manifest.launcherBootstrapSizeBytes, manifest.launcherBootstrapSha256Hex,
                                     progress);
    throwIfCancelled(progress);
    extractZipArchive(package, extracted);
    throwIfCancelled(progress);

    const fs::path found = findBootstrapFile(extracted, BuildConfig::launcherExecutableName);
    // The vendor packs the launcher with its binding slot blanked, so the file as packaged has the
    // hash the manifest names; nothing of it is left out of the check.
    if (!equalsIgnoringAsciiCase(sha256FileHex(found), manifest.launcherExecutableSha256Hex)) {
        throw std::runtime_error("launcher executable hash " +
                                 std::string(failure_phrases::doesNotMatchManifest));
    }
    log.warn("launcher bootstrap Authenticode check is temporarily disabled");

    const fs::path staged = staging / utf8Path(BuildConfig::launcherExecutableName);
    copyFileWithRetry(found, staged);
    clearSourceBinding(staged, log);
    try {
        // A package without a CA bundle is normal, so its absence is no failure and no log line.
        const fs::path caBundle = findBootstrapFile(extracted, BuildConfig::caBundleFileName);
        copyFileWithRetry(caBundle, staging / utf8Path(BuildConfig::caBundleFileName));
    } catch (const std::exception&) {
    }

    if (!start(staged, arguments, staging)) {
        throw std::runtime_error("could not launch staged self-update launcher");
    }
    log.info("launcher self-update staged and restarted from bootstrap package");
    cleanStaleSelfUpdateStaging(paths, log, staging);
    return true;
}

void cleanStaleSelfUpdateStaging(const LauncherPaths& paths, Logger& log,
                                 const std::optional<fs::path>& keep) {
    for (const fs::path* directory : std::array{&paths.launcherUpdatesDir, &paths.tmpDir}) {
        if (!pathExists(*directory)) {
            continue;
        }
        for (const fs::path& entry : topLevelEntries(*directory)) {
            std::error_code error;
            if (!fs::is_directory(entry, error) || !hasStagingPrefix(entry.filename()) ||
                (keep && isSamePath(entry, *keep))) {
                continue;
            }
            if ((error = removeTree(entry))) {
                log.warn("could not remove stale launcher self-update staging '" + pathToUtf8(entry) +
                         "': " + error.message());
            }
        }
    }
}

fs::path prepareSelfUpdateStaging(const LauncherPaths& paths, std::string_view releaseId) {
    const fs::path staging = selfUpdateStagingPath(paths, releaseId);
    // A link left under the staging name counts too: it is removed as itself, never followed.
    if (entryExists(staging) && !isPlainDirectory(staging)) {
        removeTreeOrThrow(staging);
    } else if (entryExists(staging)) {
        const fs::path package = staging / utf8Path(BuildConfig::launcherBootstrapArchiveName);
        // Only a package with its record is a part worth keeping; the download itself decides
        // whether it still fits the manifest.
        const bool partialPackage =
            fs::is_regular_file(fs::symlink_status(package)) &&
            fs::is_regular_file(fs::symlink_status(partialDownloadRecordPath(package)));
        for (const fs::path& entry : topLevelEntries(staging)) {
            if (partialPackage &&
                (isSamePath(entry, package) || isSamePath(entry, partialDownloadRecordPath(package)))) {
                continue;
            }
            removeTreeOrThrow(entry);
        }
    }
    createDirectoryChain(staging);
    return staging;
}

fs::path selfUpdateStagingPath(const LauncherPaths& paths, std::string_view releaseId) {
    requirePlainReleaseId(releaseId);
    return paths.launcherUpdatesDir /
           utf8Path(std::string(BuildConfig::selfUpdateStagingPrefix) + std::string(releaseId));
}

fs::path findBootstrapFile(const fs::path& extracted, std::string_view name) {
    const fs::path direct = extracted / utf8Path(name);
    std::error_code error;
    if (fs::is_regular_file(direct, error)) {
        return direct;
    }
    std::optional<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(extracted)) {
        if (!entry.is_regular_file() || !equalsIgnoringAsciiCase(pathToUtf8(entry.path().filename()), name)) {
            continue;
        }
        if (found) {
            throw std::runtime_error("multiple '" + std::string(name) +
                                     "' files were found in launcher bootstrap archive");
        }
        found = entry.path();
    }
    if (!found) {
        throw std::runtime_error("launcher bootstrap archive does not contain '" + std::string(name) + "'");
    }
    return *found;
}

bool isSelfUpdateStagingPath(const LauncherPaths& paths, const fs::path& path) {
    for (const fs::path* directory : std::array{&paths.launcherUpdatesDir, &paths.tmpDir}) {
        if (const auto below = componentsBelow(path, *directory)) {
            for (const fs::path& component : *below) {
                if (hasStagingPrefix(component)) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace vev::launcher
