#pragma once

// Puts the new release together from its content index, entry by entry in the index's order, in
// a folder of the update's own (the assembly tree): folders are made, reused files are linked in
// (copied where the volume refuses links), entries a repair skips are left out, and every other
// file is written from the installed chunks that still hold its bytes and from chunks fetched from
// the packs, then checked by size and SHA-256 against the index. The installed client is only read. How far
// it got is recorded (content_update_record.h) as it goes, so that an assembly cut short goes on where it
// stopped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"
#include "update/content/content_plan.h"
#include "update/content/content_update_record.h"
#include "update/content/pack_fetch.h"
#include "update/files/file_moves.h"

namespace vev::launcher {

class Logger;

// Makes `link` a second name of `existing` (createHardLink); replaced in tests.
using HardLinkFunction = std::function<FileOperationError(const std::filesystem::path& existing,
                                                          const std::filesystem::path& link)>;

// The bytes free on the volume of a folder; replaced in tests.
using FreeSpaceFunction = std::function<std::uint64_t(const std::filesystem::path& folder)>;

struct ContentAssemblyInputs {
    const LauncherPaths& paths;
    const std::filesystem::path& indexFile;
    // Where the record lives, and the tree below it.
    const std::filesystem::path& folder;
    const std::filesystem::path& tree;
    // The record's releaseId and index hash; what an earlier start did, if anything.
    ContentUpdateRecord base;
    std::optional<ContentUpdateRecord> resume;
    const HardLinkFunction& link;
    const FreeSpaceFunction& freeBytes;
};

// Shows "Downloading update" with the bytes fetched of `plan.totals().fetchBytes`. Throws
// LauncherCancelled (the record is written first), std::runtime_error "content file '<path>' size
// mismatch" or "... hash mismatch" for a file that does not come out as the index says, what
// PackFetcher throws, and the errors of writing files; the tree then keeps what is in it.
void assembleContent(const ContentAssemblyInputs& inputs, ContentPlan& plan, PackFetcher& fetcher,
                     Logger& log, ProgressReporter& progress);

} // namespace vev::launcher
