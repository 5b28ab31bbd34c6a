#include "update/install/release_content_validation.h"

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>

#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

namespace {

constexpr std::string_view packagedAssetsName = "packaged_assets";
// Files of the asset packer that hold the unpacked catalog: inside packaged_assets.
constexpr std::array<std::string_view, 2> forbiddenPackagedAssetFiles = {"catalog.sqlite", "install.dat"};
// The packaging tool's project file: at the release root.
constexpr std::string_view forbiddenPackagingFile = "zavpkg.toml";
// Resources a release carries only packed: at the release root.
constexpr std::array<std::string_view, 5> forbiddenPlaintextResources = {"data", "mods", "modules",
                                                                         "init.lua", ".env"};

[[noreturn]] void throwContentError(const std::string& message) {
    throw std::runtime_error(message);
}

} // namespace

void validateReleaseContent(const ReleaseManifest& manifest, const std::filesystem::path& root) {
    if (!entryExists(root / utf8Path(manifest.entryExecutable))) {
        throwContentError("release is missing the entry executable '" + manifest.entryExecutable + "'");
    }
    const std::filesystem::path packagedAssets = root / packagedAssetsName;
    if (!entryExists(packagedAssets)) {
        throwContentError("release is missing packaged_assets");
    }
    if (entryExists(packagedAssets / packagedAssetsName)) {
        throwContentError("release packaged_assets contains an unexpected nested packaged_assets directory");
    }
    if (!containsFileWithExtension(packagedAssets, ".pak")) {
        throwContentError("release packaged_assets does not contain any .pak files");
    }
    if (!containsFileWithExtension(packagedAssets, ".res")) {
        throwContentError("release packaged_assets does not contain any .res files");
    }
    for (const std::string_view name : forbiddenPackagedAssetFiles) {
        if (entryExists(packagedAssets / name)) {
            throwContentError("release contains forbidden file '" + std::string(name) + "'");
        }
    }
    if (entryExists(root / forbiddenPackagingFile)) {
        throwContentError("release contains forbidden file '" + std::string(forbiddenPackagingFile) + "'");
    }
    for (const std::string_view name : forbiddenPlaintextResources) {
        if (entryExists(root / name)) {
            throwContentError("release contains " + std::string(failure_phrases::forbiddenPlaintextResource) +
                              " '" + std::string(name) + "'");
        }
    }
}

std::vector<std::string> releaseContentLookupPaths(const ReleaseManifest& manifest) {
    const std::string packagedAssets(packagedAssetsName);
    std::vector<std::string> paths = {manifest.entryExecutable, packagedAssets,
                                      packagedAssets + "/" + packagedAssets};
    for (const std::string_view name : forbiddenPackagedAssetFiles) {
        paths.push_back(packagedAssets + "/" + std::string(name));
    }
    paths.emplace_back(forbiddenPackagingFile);
    paths.insert(paths.end(), forbiddenPlaintextResources.begin(), forbiddenPlaintextResources.end());
    return paths;
}

bool containsFileWithExtension(const std::filesystem::path& directory, std::string_view extension) {
    if (!pathExists(directory)) {
        return false;
    }
    const std::filesystem::path wanted = utf8Path(extension);
    // A folder that cannot be read is an error, not "no packages": the walk throws for it.
    return !walkTree(directory, [&](const TreeEntry& entry) {
        if (entry.path.extension() != wanted) {
            return WalkStep::goOn;
        }
        EntryKind kind = entry.kind;
        if (kind == EntryKind::fileLink || kind == EntryKind::directoryLink) {
            // A link counts by what it points to.
            std::error_code error;
            kind = followedEntryKind(entry.path, error);
            if (error) {
                throw std::filesystem::filesystem_error("directory_entry::status", entry.path, error);
            }
        }
        return kind == EntryKind::file ? WalkStep::stop : WalkStep::goOn;
    });
}

void verifyReleaseDirectory(const ReleaseManifest& manifest, const std::filesystem::path& root, Logger& log) {
    validateReleaseContent(manifest, root);
    if (!manifest.entryExecutableSha256Hex.empty()) {
        const std::string actual = sha256FileHex(root / utf8Path(manifest.entryExecutable));
        if (!equalsIgnoringAsciiCase(actual, manifest.entryExecutableSha256Hex)) {
            throwContentError("entry executable hash " + std::string(failure_phrases::doesNotMatchManifest));
        }
    }
    log.warn("entry executable Authenticode check is temporarily disabled");
}

} // namespace vev::launcher
