#include "update/install/release_installation.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/failure_classification.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/file_copy.h"
#include "update/files/file_copy_platform.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"
#include "update/install/archive_extraction.h"
#include "update/install/disk_room.h"
#include "update/install/release_content_validation.h"
#include "update/install/release_swap.h"
#include "update/manifest/release_id.h"
#include "update/transfer/http_transfer.h"
#include "update/transfer/partial_download.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

// Whether a failed removal met a file that is locked or to which access is denied. On Windows the
// removal reports the system's own code (32 and 33 for a file another process holds, 5 for denied
// access) in the system category; what it does through the C runtime (listing a folder), and
// everything in the native tree, arrives as an errno value, whose lock and permission conditions
// mean the same.
bool isBusyRemovalError(const std::error_code& error) {
#ifdef _WIN32
    if (error.category() == std::system_category()) {
        return isFileBusy(error.value());
    }
#endif
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::read_only_file_system || error == std::errc::device_or_resource_busy ||
           error == std::errc::text_file_busy;
}

template <typename Keep>
void removeTopLevelEntries(const fs::path& directory, Logger& log, std::string_view warning, Keep keep) {
    if (!pathExists(directory)) {
        return;
    }
    for (const fs::path& entry : topLevelEntries(directory)) {
        if (keep(entry)) {
            continue;
        }
        if (const std::error_code error = removeTree(entry)) {
            log.warn(std::string(warning) + "'" + pathToUtf8(entry) + "': " + error.message());
        }
    }
}

void copyStagedFile(const fs::path& source, const fs::path& target) {
    createDirectoryChain(target.parent_path());
    int errorCode = 0;
    if (file_copy_platform::copyFileReplacing(source, target, errorCode)) {
        return;
    }
    const std::string message = describeFileUpdateError(target, errorCode);
    if (isFileBusy(errorCode)) {
        throw RuntimeInstallBusy(message);
    }
    throw std::runtime_error(message);
}

// Whether the file at archive is the manifest's archive: its exact size and SHA-256.
// The bytes a file (a part of a download) takes already; 0 when there is none.
std::uint64_t fileBytes(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::is_regular_file(file, error) ? fs::file_size(file, error) : 0;
    return error ? 0 : static_cast<std::uint64_t>(size);
}

bool isVerifiedArchive(const fs::path& archive, const ReleaseManifest& manifest) {
    std::error_code error;
    if (fs::symlink_status(archive, error).type() != fs::file_type::regular) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(archive, error);
    return !error && size == manifest.zipSizeBytes &&
           equalsIgnoringAsciiCase(sha256FileHex(archive), manifest.zipSha256Hex);
}

} // namespace

void cleanStaleReleaseStaging(const LauncherPaths& paths, Logger& log, const std::optional<fs::path>& keep) {
    removeTopLevelEntries(paths.releasesDir, log, "could not remove stale release staging ",
                          [&](const fs::path& entry) {
                              // Only staging folders are stale; files here are left alone.
                              std::error_code ignored;
                              return fs::status(entry, ignored).type() != fs::file_type::directory ||
                                     (keep && isSamePath(entry, *keep));
                          });
}

void cleanDownloadCache(const LauncherPaths& paths, Logger& log, const std::optional<fs::path>& keep) {
    // A kept archive keeps its partial-download record, or its download could not go on.
    removeTopLevelEntries(paths.downloadsDir, log, "could not remove downloaded archive cache entry ",
                          [&](const fs::path& entry) {
                              return keep && (isSamePath(entry, *keep) ||
                                              isSamePath(entry, partialDownloadRecordPath(*keep)));
                          });
}

void clearPreviousRuntime(const LauncherPaths& paths, Logger& log) {
    if (!pathExists(paths.runtimeDir)) {
        return;
    }
    const ReservedRuntimePaths reserved(paths);
    for (const fs::path& entry : topLevelEntries(paths.runtimeDir)) {
        if (reserved.isReserved(comparablePath(entry))) {
            continue;
        }
        if (const std::error_code error = removeTree(entry)) {
            const std::string message = std::string(failure_phrases::couldNotRemoveRuntimePath) + " '" +
                                        pathToUtf8(entry) + "': " + fileErrorText(error);
            if (isBusyRemovalError(error)) {
                throw RuntimeInstallBusy(message);
            }
            throw std::runtime_error(message);
        }
    }
    log.info("cleared previous runtime installation");
}

void copyStagingIntoRuntime(const LauncherPaths& paths, const fs::path& staging, const fs::path& runtime,
                            Logger& log) {
    if (!pathExists(staging)) {
        throw std::runtime_error("staging directory does not exist: " + pathToUtf8(staging));
    }
    // Every entry's path is taken relative to the canonical staging folder it was listed from,
    // never resolved on its own: a link inside the staging folder cannot send a target elsewhere.
    const fs::path stagingRoot = fs::weakly_canonical(staging);
    // A target's comparable form is the runtime folder's joined with the staged entry's relative
    // path: the staged names are compared, never looked up one by one.
    const ReservedRuntimePaths reserved(paths);
    const fs::path runtimeForm = comparablePath(runtime);
    std::error_code error;
    fs::recursive_directory_iterator walk(stagingRoot, error);
    if (error) {
        throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", stagingRoot,
                                   error);
    }
    for (const fs::recursive_directory_iterator end{}; walk != end;) {
        const fs::directory_entry entry = *walk;
        const fs::path relative = entry.path().lexically_relative(stagingRoot);
        const fs::path target = runtime / relative;
        if (reserved.isInReserved((runtimeForm / relative).lexically_normal())) {
            // The launcher's own folders keep what they hold; nothing below one is looked at.
            walk.disable_recursion_pending();
            log.warn("skipped reserved runtime update path: " + pathToUtf8(target));
        } else {
            std::error_code statusError;
            const fs::file_status status = entry.status(statusError);
            if (status.type() == fs::file_type::directory) {
                createDirectoryChain(target);
            } else if (status.type() == fs::file_type::regular) {
                copyStagedFile(entry.path(), target);
            } else if (statusError && status.type() != fs::file_type::not_found) {
                throw fs::filesystem_error("status", entry.path(), statusError);
            }
        }
        walk.increment(error);
        if (error) {
            throw fs::filesystem_error("recursive_directory_iterator::operator++", entry.path(), error);
        }
    }
}

fs::path installRelease(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                        ProgressReporter& progress) {
    requirePlainReleaseId(manifest.releaseId);
    const fs::path archive = paths.downloadsDir / utf8Path(manifest.releaseId + ".zip");
    const fs::path staging = paths.releasesDir / utf8Path(manifest.releaseId);
    const fs::path& runtime = paths.runtimeDir;

    try {
        // What earlier releases left is never used again; only this release's archive may be.
        cleanStaleReleaseStaging(paths, log, staging);
        cleanDownloadCache(paths, log, archive);
        if (entryExists(staging)) {
            removeTreeOrThrow(staging);
        }
        if (isVerifiedArchive(archive, manifest)) {
            // Kept by an update that had to wait (the client held its files): checked against
            // the signed manifest again, it is that archive, and it is not downloaded twice.
            log.info("using the verified archive already downloaded for release " + manifest.releaseId);
            progress.setStage(uiText(UiTextId::downloadComplete), uiText(UiTextId::filesVerified), 69);
            throwIfCancelled(progress);
        } else {
            // Nothing is fetched for a release that cannot fit.
            requireDiskRoom(roomBeforeArchiveDownload(manifest.zipSizeBytes, fileBytes(archive)),
                            freeDiskBytes(runtime), "release " + manifest.releaseId);
            downloadArchive(paths, manifest, archive, log, progress);
        }
        // The archive's own directory says what unpacking it takes.
        requireDiskRoom(extractedSizeOfArchive(archive), freeDiskBytes(runtime),
                        "release " + manifest.releaseId);
        createDirectoryChain(staging);
        log.info("preparing runtime release staging at '" + pathToUtf8(staging) + "'");

        progress.setActivity(uiText(UiTextId::extractingFiles), uiText(UiTextId::preparingFiles), 70, 82);
        throwIfCancelled(progress);
        extractZipArchive(archive, staging);
        throwIfCancelled(progress);

        progress.setActivity(uiText(UiTextId::installationCheckingInstallation),
                             uiText(UiTextId::installationCheckingFiles), 83, 90);
        throwIfCancelled(progress);
        verifyReleaseDirectory(manifest, staging, log);
        throwIfCancelled(progress);

        progress.setActivity(uiText(UiTextId::applyingUpdate), uiText(UiTextId::installingFiles), 91, 97);
        throwIfCancelled(progress);
        {
            // Until record() the previous client can always be put back: whatever leaves this
            // block early (a held file, a failed check, a cancel) moves it back on the way out.
            ReleaseSwap swap(paths, staging, manifest.releaseId, log);
            try {
                swap.moveOut();
            } catch (const RuntimeInstallBusy& busy) {
                log.warn(std::string("runtime update could not be applied immediately: ") + busy.what());
                throw;
            }
            log.info("cleared previous runtime installation");
            swap.moveIn();
            throwIfCancelled(progress);

            progress.setActivity(uiText(UiTextId::finishingInstallation),
                                 uiText(UiTextId::installationVerifyingInstallation), 97, 99);
            throwIfCancelled(progress);
            verifyReleaseDirectory(manifest, runtime, log);
            swap.record(manifest);
        }
        removeTreeOrThrow(staging);
        cleanDownloadCache(paths, log);

        progress.setStage(uiText(UiTextId::updateReady), uiText(UiTextId::installationCompleted), 99);
        throwIfCancelled(progress);
    } catch (const std::exception& error) {
        // A half-made staging folder is never reused, so it goes whatever ended the installation,
        // unless a swap that could not be undone left its journal: the next start needs the
        // staged entries it names. A failure to remove must not hide the failure that got here.
        if (!entryExists(releaseSwapJournalPath(paths))) {
            removeTree(staging);
        }
        // A full disk stays full while the attempt's own files take the space.
        if (isDiskFullText(error.what())) {
            discardPartialDownload(archive);
            removeTree(archive);
        }
        throw;
    }
    log.info("installed runtime to fixed application directory");
    return runtime;
}

} // namespace vev::launcher
