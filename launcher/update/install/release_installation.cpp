#include "update/install/release_installation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/failure_classification.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/content_update.h"
#include "update/content/extracted_content_index.h"
#include "update/content/installed_content_record.h"
#include "update/content/pack_fetch.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"
#include "update/install/archive_extraction.h"
#include "update/install/disk_room.h"
#include "update/install/installed_release_state.h"
#include "update/install/release_content_validation.h"
#include "update/install/release_swap.h"
#include "update/manifest/release_id.h"
#include "update/transfer/http_transfer.h"
#include "update/transfer/partial_download.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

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

// The bytes a file (a part of a download) takes already; 0 when there is none.
std::uint64_t fileBytes(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::is_regular_file(file, error) ? fs::file_size(file, error) : 0;
    return error ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace

bool isVerifiedReleaseArchive(const fs::path& archive, const ReleaseManifest& manifest) {
    std::error_code error;
    if (fs::symlink_status(archive, error).type() != fs::file_type::regular) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(archive, error);
    return !error && size == manifest.zipSizeBytes &&
           equalsIgnoringAsciiCase(sha256FileHex(archive), manifest.zipSha256Hex);
}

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
    // A kept archive keeps its partial-download record, or its download could not go on, and the
    // content update of the same release ("<releaseId>.content" beside "<releaseId>.zip").
    removeTopLevelEntries(paths.downloadsDir, log, "could not remove downloaded archive cache entry ",
                          [&](const fs::path& entry) {
                              if (!keep) {
                                  return false;
                              }
                              fs::path content = *keep;
                              content.replace_extension(".content");
                              return isSamePath(entry, *keep) ||
                                     isSamePath(entry, partialDownloadRecordPath(*keep)) ||
                                     isSamePath(entry, content);
                          });
}

fs::path installRelease(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                        ProgressReporter& progress) {
    ReleaseInstallOptions options;
    options.content.trustedKeys = trustedManifestKeys();
    return installRelease(paths, manifest, log, progress, options);
}

namespace {

// The release assembled from its content into staging, or nullopt when the content path is not
// taken (nothing of it is left on the disk then, so the archive has the room).
std::unique_ptr<ContentUpdate> stageFromContent(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                                Logger& log, ProgressReporter& progress,
                                                const ReleaseInstallOptions& options,
                                                const fs::path& staging) {
    if (contentMembersOf(manifest) == ContentMembers::none) {
        return nullptr;
    }
    try {
        std::optional<std::string> installedReleaseId;
        if (const std::optional<InstalledReleaseState> installed = readInstalledReleaseState(paths, log)) {
            installedReleaseId = installed->releaseId;
        }
        auto update = std::make_unique<ContentUpdate>(paths, manifest, installedReleaseId, options.content,
                                                      log, progress);
        requireDiskRoom(update->roomNeededBytes(), freeDiskBytes(paths.runtimeDir),
                        "release " + manifest.releaseId);
        update->assembleInto(staging);
        return update;
    } catch (const LauncherCancelled&) {
        throw;
    } catch (const ContentTransferFailed&) {
        // The archive would come over the same broken way; what arrived stays for the next start.
        throw;
    } catch (const std::exception& error) {
        log.warn("content update of release " + manifest.releaseId + " not used: " + error.what() +
                 "; installing from the archive");
        removeTree(contentUpdateFolder(paths, manifest.releaseId));
        removeTree(staging);
        if (options.contentRefused) {
            options.contentRefused(error.what());
        }
        return nullptr;
    }
}

} // namespace

fs::path installRelease(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log,
                        ProgressReporter& progress, const ReleaseInstallOptions& options) {
    requirePlainReleaseId(manifest.releaseId);
    const fs::path archive = paths.downloadsDir / utf8Path(manifest.releaseId + ".zip");
    const fs::path staging = paths.releasesDir / utf8Path(manifest.releaseId);
    const fs::path& runtime = paths.runtimeDir;
    std::unique_ptr<ContentUpdate> content;

    try {
        // What earlier releases left is never used again; only this release's archive may be.
        cleanStaleReleaseStaging(paths, log, staging);
        cleanDownloadCache(paths, log, archive);
        if (entryExists(staging)) {
            removeTreeOrThrow(staging);
        }
        const bool archiveKept = isVerifiedReleaseArchive(archive, manifest);
        if (!archiveKept) {
            content = stageFromContent(paths, manifest, log, progress, options, staging);
        }
        if (content) {
            // Assembled and checked file by file: what follows is the archive's way from here.
        } else if (archiveKept) {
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
        ExtractedContentIndex extracted;
        if (!content) {
            // The archive's own directory says what unpacking it takes.
            requireDiskRoom(extractedSizeOfArchive(archive), freeDiskBytes(runtime),
                            "release " + manifest.releaseId);
            createDirectoryChain(staging);
            log.info("preparing runtime release staging at '" + pathToUtf8(staging) + "'");

            progress.setActivity(uiText(UiTextId::extractingFiles), uiText(UiTextId::preparingFiles), 70, 82);
            throwIfCancelled(progress);
            // Flushed file by file while each is still open: the renames of the swap make these the
            // client, and current.json names them, so their bytes must be on the disk before that.
            // Each file's SHA-256 as it is written: what the next update compares with its index.
            extractZipArchive(archive, staging, ExtractedFiles::onDisk, [&](const ExtractedEntry& entry) {
                if (entry.isFolder) {
                    extracted.addFolder(entry.path);
                } else {
                    extracted.addFile(entry.path, entry.sizeBytes, entry.sha256);
                }
            });
            throwIfCancelled(progress);
        }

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
            std::optional<ReleaseSwap> swap;
            try {
                swap.emplace(paths, manifest.releaseId, log);
                swap->moveOut();
            } catch (const RuntimeInstallBusy& busy) {
                log.warn(std::string("runtime update could not be applied immediately: ") + busy.what());
                throw;
            }
            log.info("cleared previous runtime installation");
            swap->moveIn();
            throwIfCancelled(progress);

            progress.setActivity(uiText(UiTextId::finishingInstallation),
                                 uiText(UiTextId::installationVerifyingInstallation), 97, 99);
            throwIfCancelled(progress);
            verifyReleaseDirectory(manifest, runtime, log);
            swap->record(manifest);
            if (content) {
                // Before the download folder goes: the record is a copy of the index kept there.
                writeInstalledContentRecord(paths, content->indexFile(), log);
            } else {
                extracted.record(paths, manifest, log);
            }
        }
        // current.json names the new release now (and the swap has removed the staging folder):
        // a cache that cannot be cleaned is no failure of the installation.
        try {
            cleanDownloadCache(paths, log);
        } catch (const std::exception& error) {
            log.warn("release " + manifest.releaseId +
                     " is installed; cleaning up after it is left for a later start: " + error.what());
        }

        progress.setStage(uiText(UiTextId::updateReady), uiText(UiTextId::installationCompleted), 99);
        throwIfCancelled(progress);
    } catch (const std::exception& error) {
        // A half-made staging folder is never reused, so it goes whatever ended the installation,
        // unless a swap that could not be undone left its journal: the next start needs the
        // staged entries it names. A failure to remove must not hide the failure that got here.
        if (!entryExists(releaseSwapJournalPath(paths))) {
            // An assembled release goes back to its tree, where the next start finds it (after a
            // deferral, above all): its files are checked again there, but not fetched again.
            if (!content || renameEntry(staging, content->treeFolder())) {
                removeTree(staging);
            }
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
