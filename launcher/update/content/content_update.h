#pragma once

// An update from the release's content index instead of its archive: when the manifest names the
// index and signs it, the index is fetched and checked, the update planned against what is
// installed, and the release assembled from the installed files and the chunks that are new
// (content_plan.h, content_assembly.h). Its working data lives in the folder "<releaseId>.content"
// of the download folder (the index, the plan, the assembly tree and its record) and stays there across a
// cancel, a kill, a deferral or a broken connection until the release is current and the download folder is
// cleaned. Whatever does not fit on the way throws, and the caller installs from the archive.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_assembly.h"
#include "update/content/content_index.h"
#include "update/manifest/release_manifest.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

class Logger;

// downloadsDir \ (releaseId + ".content").
std::filesystem::path contentUpdateFolder(const LauncherPaths& paths, std::string_view releaseId);

// Whether the manifest names none, some or all four of the content members.
enum class ContentMembers { none, some, all };
ContentMembers contentMembersOf(const ReleaseManifest& manifest);

struct ContentUpdateSettings {
    // The keys the manifest was accepted with, in trial order.
    std::vector<std::string> trustedKeys;
    HardLinkFunction link;       // empty: createHardLink
    FreeSpaceFunction freeBytes; // empty: what std::filesystem::space says is available
    DownloadRetryPolicy retry = defaultDownloadRetryPolicy();
    TransferLimits limits = downloadTransferLimits;
};

// What every use of the release's content begins with: checks the content members and their
// signature, fetches the index to `indexFile` (resumable, checked against the manifest's size and
// SHA-256, then end to end) and checks that it names the manifest's channel, release and archive,
// cut in a way this launcher cuts too. A `copy` of the index already on the disk (the installed
// record of the release, which is its index when nothing of it was left out) is taken instead of
// a fetch when it has exactly the manifest's size and SHA-256; `copied` then tells so. Throws
// LauncherCancelled, and std::runtime_error naming why the content path cannot be taken.
ContentIndexHeader fetchContentIndex(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                     const ContentUpdateSettings& settings,
                                     const std::filesystem::path& indexFile, ProgressReporter& progress,
                                     const std::optional<std::filesystem::path>& copy = std::nullopt,
                                     bool* copied = nullptr);

class ContentUpdate {
public:
    // Fetches and checks the index (fetchContentIndex); then plans against current.json's release
    // `installedReleaseId`. Logs INFO "content update of release <id>: N bytes to fetch of M
    // (archive A bytes)". Throws LauncherCancelled, and std::runtime_error naming why the content
    // path cannot be taken.
    ContentUpdate(const LauncherPaths& paths, const ReleaseManifest& manifest,
                  const std::optional<std::string>& installedReleaseId, ContentUpdateSettings settings,
                  Logger& log, ProgressReporter& progress);
    ~ContentUpdate();
    ContentUpdate(const ContentUpdate&) = delete;
    ContentUpdate& operator=(const ContentUpdate&) = delete;

    // The room the rest of the update takes on the disk: the files still to be written (the bytes
    // fetched go straight into them), in whole clusters.
    std::uint64_t roomNeededBytes() const;
    std::uint64_t bytesToFetch() const;

    // Fetches and assembles the release, then renames the assembly tree to `staging` (which must
    // not exist). Throws as assembleContent does.
    void assembleInto(const std::filesystem::path& staging);

    // The checked index of the release, for the installed record.
    const std::filesystem::path& indexFile() const { return indexFile_; }
    // The assembly tree, where a staged release that was not installed goes back to.
    const std::filesystem::path& treeFolder() const { return tree_; }

private:
    const LauncherPaths& paths_;
    const ReleaseManifest& manifest_;
    ContentUpdateSettings settings_;
    Logger& log_;
    ProgressReporter& progress_;
    std::filesystem::path folder_;
    std::filesystem::path indexFile_;
    std::filesystem::path tree_;
    ContentIndexHeader header_;
    std::optional<ContentUpdateRecord> resume_;
    std::unique_ptr<ContentPlan> plan_;
};

} // namespace vev::launcher
