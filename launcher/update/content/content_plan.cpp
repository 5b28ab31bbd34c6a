#include "update/content/content_plan.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "update/content/content_chunking.h"
#include "update/content/installed_content_record.h"
#include "update/files/file_state.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t clusterBytes = 4096;

std::uint64_t inClusters(std::uint64_t bytes) {
    return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

fs::path installedPathOf(const LauncherPaths& paths, const std::string& path) {
    return paths.runtimeDir / utf8Path(path);
}

// Whether the file on the disk is as the installation left it: the size and last-write time that
// were recorded right after it was put in place.
bool isUntouched(const LauncherPaths& paths, const InstalledFileState& state) {
    std::error_code error;
    const FileState now = fileStateOf(installedPathOf(paths, state.path), error);
    return !error && now.kind == EntryKind::file && now.sizeBytes == state.sizeBytes &&
           now.lastWriteTicks == state.lastWriteTicks;
}

Sha256Digest digestOf(const unsigned char* data, std::size_t length) {
    Sha256Hasher hasher;
    hasher.update(data, length);
    const std::vector<unsigned char> digest = hasher.finish();
    Sha256Digest sha256{};
    std::copy(digest.begin(), digest.end(), sha256.begin());
    return sha256;
}

// A damaged file's own chunks of the release, taken where the index puts them when they hash right
// there. Damage that changed bytes in place leaves every chunk around it where it was, while a cut
// that meets the damage may find its boundaries elsewhere for a while after it. The chunks come
// from `index`, one at a time, fed the file's bytes in order.
class ChunksInPlace {
public:
    ChunksInPlace(ContentIndexReader& index, LocalChunkTable& table) : index_(index), table_(table) {}

    void feed(const unsigned char* data, std::size_t length) {
        if (!started_) {
            started_ = true;
            expecting_ = index_.nextChunk(expected_);
        }
        for (std::size_t at = 0; expecting_ && at < length;) {
            const std::size_t take = std::min<std::size_t>(length - at, expected_.lengthBytes - seen_);
            hash_.update(data + at, take);
            at += take;
            seen_ += static_cast<std::uint32_t>(take);
            if (seen_ < expected_.lengthBytes) {
                continue;
            }
            const std::vector<unsigned char> digest = hash_.finish();
            if (std::equal(digest.begin(), digest.end(), expected_.sha256.begin(), expected_.sha256.end())) {
                table_.add(expected_.sha256, start_, expected_.lengthBytes);
            }
            start_ += expected_.lengthBytes;
            seen_ = 0;
            hash_ = Sha256Hasher();
            expecting_ = index_.nextChunk(expected_);
        }
    }

private:
    ContentIndexReader& index_;
    LocalChunkTable& table_;
    ContentChunk expected_;
    bool started_ = false;
    bool expecting_ = false;
    std::uint64_t start_ = 0;
    std::uint32_t seen_ = 0;
    Sha256Hasher hash_;
};

// Cuts an installed file as the new release's files were cut, so that its unchanged stretches
// come out as the same chunks; a damaged file also lends its release chunks where they lie
// (`inPlace`). Reads it once, block by block.
void cutInstalledFile(const fs::path& file, const ChunkingParameters& chunking, LocalChunkTable& table,
                      const ProgressReporter& progress, ChunksInPlace* inPlace = nullptr) {
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    table.beginSource(file);
    std::uint64_t offset = 0;
    ContentChunker chunker(chunking, [&](std::span<const unsigned char> chunk) {
        table.add(digestOf(chunk.data(), chunk.size()), offset, static_cast<std::uint32_t>(chunk.size()));
        offset += chunk.size();
    });
    std::vector<unsigned char> block(1024 * 1024);
    for (;;) {
        throwIfCancelled(progress);
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            break;
        }
        const auto length = static_cast<std::size_t>(got);
        chunker.feed(std::span<const unsigned char>(block.data(), length));
        if (inPlace != nullptr) {
            inPlace->feed(block.data(), length);
        }
    }
    chunker.finish();
}

// An installed file that is not reused whole lends its chunks: from the record's chunk list when
// the file is still as installed, else cut again from what the disk holds now.
void addSource(const LauncherPaths& paths, const ContentEntry& entry, const InstalledFileState& state,
               const ChunkingParameters& chunking, LocalChunkTable& table, const ProgressReporter& progress) {
    if (entry.kind != ContentEntryKind::file || entry.sizeBytes == 0) {
        return;
    }
    if (!entry.chunks.empty() && isUntouched(paths, state)) {
        table.beginSource(installedPathOf(paths, entry.path));
        std::uint64_t offset = 0;
        for (const ContentChunk& chunk : entry.chunks) {
            table.add(chunk.sha256, offset, chunk.lengthBytes);
            offset += chunk.lengthBytes;
        }
        return;
    }
    cutInstalledFile(installedPathOf(paths, entry.path), chunking, table, progress);
}

} // namespace

bool isCompleteIn(const std::optional<ContentUpdateRecord>& record, const std::string& path) {
    return record && !record->completePath.empty() && path <= record->completePath;
}

ContentPlan::ContentPlan(const LauncherPaths& paths, const fs::path& indexFile, const fs::path& folder,
                         const std::optional<std::string>& installedReleaseId,
                         const std::optional<ContentUpdateRecord>& resume, Logger& log,
                         const ProgressReporter& progress)
    : decisionsFile_(folder / "plan.bin"), local_(folder) {
    // The first walk: each entry's decision, and the installed chunks every other file may use.
    {
        ContentIndexReader index(indexFile);
        const ChunkingParameters& chunking = index.header().chunking;
        std::optional<InstalledContentReader> installed;
        if (installedReleaseId && readInstalledContentRecord(paths, *installedReleaseId, log)) {
            installed.emplace(paths);
        }
        ContentEntry have;
        InstalledFileState haveState;
        bool haveMore = installed && installed->next(have, haveState);
        auto advance = [&] { haveMore = installed->next(have, haveState); };

        std::ofstream decisions(decisionsFile_, std::ios::binary | std::ios::trunc);
        ContentEntry want;
        std::uint32_t chunkCount = 0;
        // The new release's chunks are not needed for the decisions: the reader skips them.
        while (index.nextEntry(want, chunkCount)) {
            throwIfCancelled(progress);
            while (haveMore && have.path < want.path) {
                addSource(paths, have, haveState, chunking, local_, progress);
                advance();
            }
            const bool installedHere = haveMore && have.path == want.path;
            EntryPlan plan = EntryPlan::assemble;
            if (want.kind == ContentEntryKind::folder) {
                plan = EntryPlan::folder;
                if (installedHere) {
                    addSource(paths, have, haveState, chunking, local_, progress);
                }
            } else if (installedHere) {
                if (have.kind == ContentEntryKind::file && have.sizeBytes == want.sizeBytes &&
                    have.sha256 == want.sha256 && isUntouched(paths, haveState)) {
                    plan = EntryPlan::reuse;
                } else {
                    addSource(paths, have, haveState, chunking, local_, progress);
                }
            } else if (!installed && installedReleaseId && want.sizeBytes > 0) {
                // Without a record of what was installed, whatever the disk holds at the new
                // release's paths is still worth cutting: it is most likely the release before.
                cutInstalledFile(installedPathOf(paths, want.path), chunking, local_, progress);
            }
            if (installedHere) {
                advance();
            }
            decisions.put(static_cast<char>(plan));
        }
        while (haveMore) {
            addSource(paths, have, haveState, chunking, local_, progress);
            advance();
        }
        decisions.close();
        if (decisions.fail()) {
            throw std::runtime_error("could not write the update plan '" + pathToUtf8(decisionsFile_) + "'");
        }
    }
    local_.seal();
    countTotals(indexFile, resume);
}

ContentPlan::ContentPlan(const LauncherPaths& paths, const fs::path& indexFile, const fs::path& folder,
                         const std::vector<ContentEntry>& repaired, const ProgressReporter& progress)
    : decisionsFile_(folder / "plan.bin"), local_(folder) {
    {
        ContentIndexReader index(indexFile);
        const ChunkingParameters& chunking = index.header().chunking;
        std::ofstream decisions(decisionsFile_, std::ios::binary | std::ios::trunc);
        auto wanted = repaired.begin();
        ContentEntry entry;
        std::uint32_t chunkCount = 0;
        while (index.nextEntry(entry, chunkCount)) {
            throwIfCancelled(progress);
            EntryPlan plan = EntryPlan::skip;
            if (wanted != repaired.end() && wanted->path == entry.path) {
                if (entry.kind != ContentEntryKind::file || entry.sizeBytes != wanted->sizeBytes ||
                    entry.sha256 != wanted->sha256) {
                    throw std::runtime_error("the content index gives '" + entry.path +
                                             "' other content than the installed record");
                }
                plan = EntryPlan::assemble;
                if (entry.sizeBytes > 0) {
                    ChunksInPlace inPlace(index, local_);
                    cutInstalledFile(installedPathOf(paths, entry.path), chunking, local_, progress,
                                     &inPlace);
                }
                ++wanted;
            } else if (wanted != repaired.end() && wanted->path < entry.path) {
                break;
            }
            decisions.put(static_cast<char>(plan));
        }
        if (wanted != repaired.end()) {
            throw std::runtime_error("the content index does not name '" + wanted->path + "'");
        }
        decisions.close();
        if (decisions.fail()) {
            throw std::runtime_error("could not write the update plan '" + pathToUtf8(decisionsFile_) + "'");
        }
    }
    local_.seal();
    countTotals(indexFile, std::nullopt);
}

void ContentPlan::countTotals(const fs::path& indexFile, const std::optional<ContentUpdateRecord>& resume) {
    // The second walk: what is left to fetch and to write, after what an earlier start did.
    ContentIndexReader index(indexFile);
    std::ifstream decisions(decisionsFile_, std::ios::binary);
    ContentEntry entry;
    std::uint32_t chunkCount = 0;
    ContentChunk chunk;
    while (index.nextEntry(entry, chunkCount)) {
        const auto plan = static_cast<EntryPlan>(decisions.get());
        if (plan == EntryPlan::folder || plan == EntryPlan::skip) {
            continue;
        }
        totals_.releaseBytes += entry.sizeBytes;
        if (plan == EntryPlan::reuse) {
            ++totals_.reusedFiles;
            totals_.reusedBytes += entry.sizeBytes;
            if (!isCompleteIn(resume, entry.path)) {
                totals_.reusedBytesToPlace += inClusters(entry.sizeBytes);
            }
            continue;
        }
        ++totals_.assembledFiles;
        totals_.assembledBytes += entry.sizeBytes;
        if (isCompleteIn(resume, entry.path)) {
            continue;
        }
        const std::uint64_t partial = resume && resume->partialPath == entry.path ? resume->partialBytes : 0;
        std::uint64_t position = 0;
        std::uint64_t written = 0;
        bool writing = false; // past the chunks an earlier start wrote whole
        while (index.nextChunk(chunk)) {
            const std::uint64_t end = position + chunk.lengthBytes;
            position = end;
            if (!writing && end <= partial) {
                written = end;
                continue;
            }
            writing = true;
            if (local_.find(chunk.sha256)) {
                totals_.localBytes += chunk.lengthBytes;
            } else {
                totals_.fetchBytes += chunk.storedLengthBytes;
            }
        }
        totals_.bytesToWrite += inClusters(entry.sizeBytes) - std::min(inClusters(entry.sizeBytes), written);
    }
}

ContentPlan::~ContentPlan() = default;

} // namespace vev::launcher
