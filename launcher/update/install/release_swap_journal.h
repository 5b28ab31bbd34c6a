#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"

namespace vev::launcher {

// Where a swap keeps its record between phases: one small JSON file in tmpDir, replaced
// atomically before each phase, and removed when the swap is over.
std::filesystem::path releaseSwapJournalPath(const LauncherPaths& paths);

// The holding folders of swaps are the folders in tmpDir whose names begin with this.
inline constexpr std::string_view releaseSwapHoldingPrefix = "replaced-client";
bool isReleaseSwapHoldingName(const std::filesystem::path& name);

// A journal that cannot be read is kept aside in tmpDir under this name (then "-2", "-3", ...
// after it) until the next installation commits.
inline constexpr std::string_view unreadableReleaseSwapJournalName = "release-swap.json.unreadable";
bool isUnreadableReleaseSwapJournalName(const std::filesystem::path& name);

// What the journal records about one swap of the client in runtimeDir for a staged release. It
// holds names only: the folders it stands for are derived from the launcher's own paths, so a
// damaged or planted record cannot send a move or a removal anywhere else.
struct ReleaseSwapJournal {
    // "holding": the previous client's entries are being moved into the holding folder;
    // "moving": the staged entries are being moved into runtimeDir (then current.json is written);
    // "cleaning": current.json names the new release, only the holding folder is left to remove.
    std::string phase;
    // The staging folder is releasesDir \ releaseId.
    std::string releaseId;
    // The holding folder's name in tmpDir.
    std::string holding;
    // Top-level names, in runtimeDir, of the previous client and of the new release: whatever the
    // file system holds, names without a UTF-8 form included.
    std::vector<std::filesystem::path> previousEntries;
    std::vector<std::filesystem::path> stagedEntries;
    // SHA-256 (lowercase hex) of current.json as it was before the swap, none when there was no
    // such file: the recovery only asks whether the file has changed since, and the file's bytes
    // need not be text at all.
    std::optional<std::string> previousStateSha256;
};

std::filesystem::path releaseSwapStagingFolder(const LauncherPaths& paths, const ReleaseSwapJournal& journal);
std::filesystem::path releaseSwapHoldingFolder(const LauncherPaths& paths, const ReleaseSwapJournal& journal);

// SHA-256 of current.json as it is now (what the journal compares); none when there is none.
// Throws what reading the file throws.
std::optional<std::string> currentStateSha256(const LauncherPaths& paths);

std::string serializeReleaseSwapJournal(const ReleaseSwapJournal& journal);
// Throws std::runtime_error "release swap journal is invalid: " + the cause. A release id that is
// no plain folder name, a holding folder name that is no plain name of a holding folder, and an
// entry name that is no plain, unreserved entry name of runtimeDir (".", "..", an absolute path,
// separators) are refused: the recovery moves and removes whatever the journal names.
ReleaseSwapJournal parseReleaseSwapJournal(const LauncherPaths& paths, std::string_view text);

} // namespace vev::launcher
