#include "release_archive_checks.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "client_directory.h"
#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/files/sha256.h"
#include "update/install/archive_extraction.h"
#include "update/install/release_content_validation.h"

namespace vev::tools {
namespace {

namespace fs = std::filesystem;
using launcher::ReleaseManifest;

std::string shown(const fs::path& path) {
    return printableName(path.native());
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Where Windows would find `name` in directory and this file system does not, because the entry
// there is spelt in other letter cases: that entry is renamed to the spelling looked up. False when
// no entry answers to the name.
bool adoptSpelling(const fs::path& directory, const std::string& name) {
    const fs::path wanted = directory / launcher::utf8Path(name);
    if (entryExists(wanted)) {
        return true;
    }
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (launcher::equalsIgnoringAsciiCase(launcher::pathToUtf8(entry->path().filename()), name)) {
            fs::rename(entry->path(), wanted);
            return true;
        }
    }
    return false;
}

// Renames the unpacked entries that the rules look up to the spelling they look them up by, part
// by part, below root and never above it.
void spellAsWindowsFinds(const fs::path& root, const ReleaseManifest& manifest) {
    for (const std::string& lookup : launcher::releaseContentLookupPaths(manifest)) {
        fs::path directory = root;
        std::size_t start = 0;
        while (start <= lookup.size()) {
            const std::size_t end = std::min(lookup.find_first_of("/\\", start), lookup.size());
            const std::string part = lookup.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == ".." || !fs::is_directory(fs::symlink_status(directory)) ||
                !adoptSpelling(directory, part)) {
                break;
            }
            directory /= launcher::utf8Path(part);
        }
    }
}

CheckResult checkZipFile(const ReleaseManifest& manifest, const fs::path& zipFile, const fs::path& shownAs) {
    const std::uint64_t size = launcher::fileSizeBytes(zipFile);
    if (size != manifest.zipSizeBytes) {
        return CheckResult::refused("release zip", "zipSizeBytes " + std::to_string(manifest.zipSizeBytes) +
                                                       ": the release zip " + shown(shownAs) + " is " +
                                                       std::to_string(size) +
                                                       " bytes; every launcher refuses the download");
    }
    const std::string sha256 = launcher::sha256FileHex(zipFile);
    if (!launcher::equalsIgnoringAsciiCase(sha256, manifest.zipSha256Hex)) {
        return CheckResult::refused(
            "release zip", "zipSha256Hex '" + manifest.zipSha256Hex + "': the release zip " + shown(shownAs) +
                               " has the SHA-256 " + sha256 + "; every launcher refuses the download");
    }
    return CheckResult::passed("release zip");
}

} // namespace

std::vector<CheckResult> checkReleaseArchive(const ReleaseManifest& manifest, const fs::path& zipFile,
                                             const fs::path& workDirectory, launcher::Logger& log,
                                             const fs::path& shownAs) {
    std::vector<CheckResult> results;
    try {
        results.push_back(checkZipFile(manifest, zipFile, shownAs));
    } catch (const std::exception& error) {
        results.push_back(CheckResult::refused("release zip", "cannot read the release zip " +
                                                                  shown(shownAs) + ": " + error.what()));
        results.push_back(CheckResult::notChecked("zip extraction", "the release zip cannot be read"));
        results.push_back(CheckResult::notChecked("release content", "the release zip cannot be read"));
        return results;
    }
    const fs::path release = workDirectory / "release";
    try {
        launcher::extractZipArchive(zipFile, release);
        results.push_back(CheckResult::passed("zip extraction"));
    } catch (const std::exception& error) {
        results.push_back(CheckResult::refused("zip extraction", "the release zip " + shown(shownAs) + ": " +
                                                                     error.what() +
                                                                     "; a launcher installs nothing of it"));
        results.push_back(CheckResult::notChecked("release content", "the release zip does not extract"));
        return results;
    }
    try {
        spellAsWindowsFinds(release, manifest);
        launcher::validateReleaseContent(manifest, release);
    } catch (const std::exception& error) {
        results.push_back(
            CheckResult::refused("release content", "the release in " + shown(shownAs) + ": " + error.what() +
                                                        "; a launcher installs no such release"));
        return results;
    }
    try {
        // The content again, then the entry executable's signed hash: the launcher's whole check.
        launcher::verifyReleaseDirectory(manifest, release, log);
        results.push_back(CheckResult::passed("release content"));
    } catch (const std::exception& error) {
        const fs::path entry = release / launcher::utf8Path(manifest.entryExecutable);
        results.push_back(CheckResult::refused(
            "release content", "entryExecutableSha256Hex '" + manifest.entryExecutableSha256Hex +
                                   "': " + error.what() + " (" + manifest.entryExecutable + " in " +
                                   shown(shownAs) + " has the SHA-256 " + launcher::sha256FileHex(entry) +
                                   "); a launcher installs no such release"));
    }
    return results;
}

} // namespace vev::tools
