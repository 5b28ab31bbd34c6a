#pragma once

// What an update from a content index does with each entry of the new release, decided before
// anything is fetched: a file that is installed exactly as the new release has it (the same path,
// size and SHA-256 in the installed record, and on the disk the size and last-write time the record
// saw after its installation) is reused whole without reading it; every other file is assembled
// from chunks, read from the installed files where they hold them and fetched where not. The
// index and the installed record are walked side by side as two path-sorted streams; what a
// client of any size needs is kept on the disk (the decisions, one byte per entry, and the
// installed chunks, local_chunk_table.h).
//
// A repair plans the other way round: only the files it names are assembled, and every other
// entry of the release is left as it is installed (neither linked nor placed).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"
#include "update/content/content_update_record.h"
#include "update/content/local_chunk_table.h"

namespace vev::launcher {

class Logger;

// skip: an entry a repair leaves alone.
enum class EntryPlan : std::uint8_t { folder = 0, reuse = 1, assemble = 2, skip = 3 };

struct ContentPlanTotals {
    std::uint64_t releaseBytes = 0; // every file of the new release
    std::uint64_t reusedFiles = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t assembledFiles = 0;
    std::uint64_t assembledBytes = 0;
    // What is still to be done, after what an earlier start did (the record):
    std::uint64_t fetchBytes = 0;         // stored bytes of the chunks no installed file holds
    std::uint64_t localBytes = 0;         // bytes of chunks read from installed files
    std::uint64_t bytesToWrite = 0;       // of the files still to assemble, in whole 4 KiB clusters
    std::uint64_t reusedBytesToPlace = 0; // of the reused files not yet placed (copies need them)
};

class ContentPlan {
public:
    // `installedReleaseId` is current.json's release (none: nothing is installed). The plan's files
    // go into `folder`. Throws LauncherCancelled while installed files are cut, std::runtime_error
    // for an index that cannot be read and for files of the plan that cannot be written.
    ContentPlan(const LauncherPaths& paths, const std::filesystem::path& indexFile,
                const std::filesystem::path& folder, const std::optional<std::string>& installedReleaseId,
                const std::optional<ContentUpdateRecord>& resume, Logger& log,
                const ProgressReporter& progress);
    // The plan of a repair: the files of `repaired` (sorted by path, each with the size and
    // SHA-256 the installed record gives it) are assembled, every other entry skipped. Their
    // chunks are read from what the disk holds at their own paths now: each file cut again, and
    // its chunks of the index looked for where the index puts them; only what hashes right counts
    // (a file whose bytes changed under an unchanged size and time lends only what is left of it),
    // and no other installed file is read. Throws std::runtime_error when
    // the index does not name one of them as that very file, and as the other constructor does.
    ContentPlan(const LauncherPaths& paths, const std::filesystem::path& indexFile,
                const std::filesystem::path& folder, const std::vector<ContentEntry>& repaired,
                const ProgressReporter& progress);
    ~ContentPlan();
    ContentPlan(const ContentPlan&) = delete;
    ContentPlan& operator=(const ContentPlan&) = delete;

    const ContentPlanTotals& totals() const { return totals_; }
    LocalChunkTable& localChunks() { return local_; }
    // One EntryPlan byte per index entry, in the index's order.
    const std::filesystem::path& decisionsFile() const { return decisionsFile_; }

private:
    void countTotals(const std::filesystem::path& indexFile,
                     const std::optional<ContentUpdateRecord>& resume);

    std::filesystem::path decisionsFile_;
    LocalChunkTable local_;
    ContentPlanTotals totals_;
};

// Whether the record's progress covers the whole of `path` (it is complete), in path byte order.
bool isCompleteIn(const std::optional<ContentUpdateRecord>& record, const std::string& path);

} // namespace vev::launcher
