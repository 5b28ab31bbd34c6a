#include "update/content/content_update.h"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/content_plan.h"
#include "update/content/content_update_record.h"
#include "update/content/pack_fetch.h"
#include "update/files/file_copy.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/hard_link.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

void requireIndexNamesRelease(const ContentIndexHeader& header, const ReleaseManifest& manifest) {
    if (header.channel != manifest.channel || header.releaseId != manifest.releaseId ||
        header.archiveSizeBytes != manifest.zipSizeBytes ||
        !equalsIgnoringAsciiCase(digestHex(header.archiveSha256), manifest.zipSha256Hex)) {
        throw std::runtime_error(
            "the content index names release '" + header.releaseId + "' of channel '" + header.channel +
            "' with an archive of " + std::to_string(header.archiveSizeBytes) + " bytes and SHA-256 " +
            digestHex(header.archiveSha256) + ", not the manifest's release '" + manifest.releaseId + "'");
    }
}

// Whether the file holds the manifest's index: its exact size and SHA-256.
bool isCopyOfIndex(const fs::path& file, const ReleaseManifest& manifest) {
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular ||
        fs::file_size(file, error) != manifest.contentIndexSizeBytes || error) {
        return false;
    }
    return equalsIgnoringAsciiCase(sha256FileHex(file), manifest.contentIndexSha256Hex);
}

} // namespace

fs::path contentUpdateFolder(const LauncherPaths& paths, std::string_view releaseId) {
    return paths.downloadsDir / utf8Path(std::string(releaseId) + ".content");
}

ContentMembers contentMembersOf(const ReleaseManifest& manifest) {
    const int present = static_cast<int>(!manifest.contentIndexUrl.empty()) +
                        static_cast<int>(!manifest.contentIndexSha256Hex.empty()) +
                        static_cast<int>(manifest.contentIndexSizeBytes > 0) +
                        static_cast<int>(!manifest.contentSignature.empty());
    return present == 0 ? ContentMembers::none : present == 4 ? ContentMembers::all : ContentMembers::some;
}

ContentIndexHeader fetchContentIndex(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                     const ContentUpdateSettings& settings, const fs::path& indexFile,
                                     ProgressReporter& progress, const std::optional<fs::path>& copy,
                                     bool* copied) {
    if (contentMembersOf(manifest) != ContentMembers::all) {
        throw std::runtime_error("the manifest names only some of the content members");
    }
    validateContentMembers(manifest);
    std::string signatureError;
    if (!verifyContentSignature(manifest, settings.trustedKeys, &signatureError)) {
        throw std::runtime_error("content manifest signature verification failed: " + signatureError);
    }
    throwIfCancelled(progress);

    createParentDirectories(indexFile);
    // The copy is checked where it is read from then on: nothing can change it there.
    bool takeCopy = false;
    if (copy && entryExists(*copy)) {
        try {
            copyFileWithRetry(*copy, indexFile);
            takeCopy = isCopyOfIndex(indexFile, manifest);
        } catch (const std::exception&) {
            // Not readable: the index is fetched as it would be without one.
        }
        if (!takeCopy) {
            removeTreeOrThrow(indexFile);
        }
    }
    if (copied != nullptr) {
        *copied = takeCopy;
    }
    if (!takeCopy) {
        try {
            downloadArtifactWithVerification(paths, manifest.contentIndexUrl, indexFile,
                                             manifest.contentIndexSizeBytes, manifest.contentIndexSha256Hex,
                                             progress, settings.retry, settings.limits);
        } catch (const LauncherCancelled&) {
            throw;
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("content index download: ") + error.what());
        }
    }
    ContentIndexHeader header = checkContentIndexFile(indexFile);
    requireIndexNamesRelease(header, manifest);
    requireSupportedChunking(header.chunking);
    return header;
}

ContentUpdate::ContentUpdate(const LauncherPaths& paths, const ReleaseManifest& manifest,
                             const std::optional<std::string>& installedReleaseId,
                             ContentUpdateSettings settings, Logger& log, ProgressReporter& progress)
    : paths_(paths), manifest_(manifest), settings_(std::move(settings)), log_(log), progress_(progress),
      folder_(contentUpdateFolder(paths, manifest.releaseId)), indexFile_(folder_ / "index.cidx"),
      tree_(folder_ / "tree") {
    if (!settings_.link) {
        settings_.link = createHardLink;
    }
    if (!settings_.freeBytes) {
        settings_.freeBytes = [](const fs::path& folder) -> std::uint64_t {
            std::error_code error;
            const fs::space_info space = fs::space(folder, error);
            return error ? 0 : static_cast<std::uint64_t>(space.available);
        };
    }
    // The index's folder is the update's, made once the manifest's content members are found sound.
    header_ = fetchContentIndex(paths, manifest, settings_, indexFile_, progress);

    // What an earlier start assembled counts only for this very index, and only with its tree.
    resume_ = readContentUpdateRecord(folder_);
    if (resume_ && (resume_->releaseId != manifest.releaseId ||
                    !equalsIgnoringAsciiCase(resume_->indexSha256Hex, manifest.contentIndexSha256Hex) ||
                    !pathExists(tree_))) {
        resume_.reset();
    }
    if (!resume_) {
        removeTreeOrThrow(tree_);
    }
    plan_ =
        std::make_unique<ContentPlan>(paths, indexFile_, folder_, installedReleaseId, resume_, log, progress);
    const ContentPlanTotals& totals = plan_->totals();
    log.info("content update of release " + manifest.releaseId + ": " + std::to_string(totals.fetchBytes) +
             " bytes to fetch of " + std::to_string(totals.releaseBytes) + " (archive " +
             std::to_string(manifest.zipSizeBytes) + " bytes)");
}

ContentUpdate::~ContentUpdate() = default;

std::uint64_t ContentUpdate::roomNeededBytes() const {
    return plan_ ? plan_->totals().bytesToWrite : 0;
}

std::uint64_t ContentUpdate::bytesToFetch() const {
    return plan_ ? plan_->totals().fetchBytes : 0;
}

void ContentUpdate::assembleInto(const fs::path& staging) {
    PackFetcher fetcher(paths_, manifest_.contentIndexUrl, header_, settings_.retry, settings_.limits, log_,
                        progress_);
    const ContentUpdateRecord base{manifest_.releaseId, manifest_.contentIndexSha256Hex, {}, {}, 0};
    const ContentAssemblyInputs inputs{paths_, indexFile_, folder_,        tree_,
                                       base,   resume_,    settings_.link, settings_.freeBytes};
    assembleContent(inputs, *plan_, fetcher, log_, progress_);
    const ContentPlanTotals totals = plan_->totals();
    log_.info("content update of release " + manifest_.releaseId + ": fetched " +
              std::to_string(fetcher.bytesReceived()) + " bytes in " +
              std::to_string(fetcher.requestCount()) + " requests; " + std::to_string(totals.reusedFiles) +
              " files reused whole, " + std::to_string(totals.localBytes) +
              " bytes read from installed files");

    // The plan's tables are open files, one of them an installed file read last: Windows moves and
    // removes no file that is open, and the swap and the cleaning come next.
    plan_.reset();
    createParentDirectories(staging);
    if (const FileOperationError error = renameEntry(tree_, staging)) {
        throw std::runtime_error("could not move the assembled release to '" + pathToUtf8(staging) +
                                 "': " + error.text);
    }
    progress_.setStage(uiText(UiTextId::downloadComplete), uiText(UiTextId::filesVerified), 69);
    throwIfCancelled(progress_);
}

} // namespace vev::launcher
