#include "update/content/content_assembly.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/background_file_writer.h"
#include "update/files/file_copy.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

// One ranged request carries at most this much: a request is cheap on a kept-alive connection,
// and a run broken off costs at most this again.
constexpr std::uint64_t maxRunStoredBytes = 16 * 1024 * 1024;
// And at most this many chunks, which bounds the run's list whatever the chunks' sizes.
constexpr std::size_t maxRunChunks = 1024;
// The record is rewritten at most this often while bytes arrive (and whenever the assembly stops).
constexpr auto recordInterval = std::chrono::milliseconds(250);

constexpr std::uint64_t downloadFirstPercent = 20;
constexpr std::uint64_t downloadPercentSpan = 48;

bool sameDigest(const std::vector<unsigned char>& digest, const Sha256Digest& expected) {
    return std::equal(digest.begin(), digest.end(), expected.begin(), expected.end());
}

// Hashes the first `length` bytes of a file into `hasher`; false when the file holds fewer.
bool hashPrefix(const fs::path& file, std::uint64_t length, Sha256Hasher& hasher) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    while (length > 0 && in) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, block.size()));
        in.read(block.data(), want);
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            return false;
        }
        hasher.update(block.data(), static_cast<std::size_t>(got));
        length -= static_cast<std::uint64_t>(got);
    }
    return length == 0;
}

bool fileMatches(const fs::path& file, const ContentEntry& entry) {
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular ||
        fs::file_size(file, error) != entry.sizeBytes || error) {
        return false;
    }
    Sha256Hasher hasher;
    return hashPrefix(file, entry.sizeBytes, hasher) && sameDigest(hasher.finish(), entry.sha256);
}

class Assembly {
public:
    Assembly(const ContentAssemblyInputs& inputs, ContentPlan& plan, PackFetcher& fetcher, Logger& log,
             ProgressReporter& progress)
        : in_(inputs), plan_(plan), fetcher_(fetcher), log_(log), progress_(progress), record_(inputs.base) {
        if (inputs.resume) {
            record_.completePath = inputs.resume->completePath;
        }
    }

    void run() {
        createDirectoryChain(in_.tree);
        showFetched(true);
        try {
            ContentIndexReader index(in_.indexFile);
            std::ifstream decisions(plan_.decisionsFile(), std::ios::binary);
            ContentEntry entry;
            std::uint32_t chunkCount = 0;
            while (index.nextEntry(entry, chunkCount)) {
                throwIfCancelled(progress_);
                const auto plan = static_cast<EntryPlan>(decisions.get());
                const fs::path target = in_.tree / utf8Path(entry.path);
                if (plan == EntryPlan::skip) {
                    // Left as it is installed: a repair builds only what it names.
                } else if (plan == EntryPlan::folder) {
                    createDirectoryChain(target);
                } else if (plan == EntryPlan::reuse) {
                    place(entry, target);
                } else {
                    assemble(index, entry, chunkCount, target);
                }
                record_.completePath = entry.path;
                record_.partialPath.clear();
                record_.partialBytes = 0;
                writeRecord(false);
            }
        } catch (...) {
            // Whatever ended the assembly, what is on the disk stays usable for the next start.
            try {
                writeRecord(true);
            } catch (const std::exception& error) {
                log_.warn(std::string("could not record the progress of the content update: ") +
                          error.what());
            }
            throw;
        }
        writeRecord(true);
    }

private:
    void showFetched(bool always = false) {
        const std::uint64_t total = plan_.totals().fetchBytes;
        const std::uint64_t shown = std::min(fetched_, total);
        const int percent =
            static_cast<int>((total == 0 ? 0 : shown * downloadPercentSpan / total) + downloadFirstPercent);
        if (always || percent != lastPercent_) {
            lastPercent_ = percent;
            progress_.setStage(uiText(UiTextId::downloadingUpdate),
                               formatByteSize(shown) + " / " + formatByteSize(total), percent);
        }
    }

    void writeRecord(bool always) {
        const auto now = std::chrono::steady_clock::now();
        if (!always && now - lastRecord_ < recordInterval) {
            return;
        }
        if (out_) {
            // What the buffer holds counts once it is in the file: a kill then costs at most the
            // bytes of one interval and the chunk that was arriving. A failed write is left for
            // the assembly to report; a flush now would hide its reason.
            if (writer_ && !writer_->drain()) {
                return;
            }
            out_->flushToDisk();
            record_.partialBytes = out_->bytesInFile();
        }
        writeContentUpdateRecord(in_.folder, record_);
        lastRecord_ = now;
    }

    // A file the installed client has exactly as the new release: linked in, or copied where the
    // volume refuses links (once refused, the rest is copied without asking again).
    void place(const ContentEntry& entry, const fs::path& target) {
        if (isCompleteIn(in_.resume, entry.path) && entryExists(target)) {
            return;
        }
        const fs::path source = in_.paths.runtimeDir / utf8Path(entry.path);
        removeTreeOrThrow(target);
        createParentDirectories(target);
        if (!linksRefused_) {
            const FileOperationError error = in_.link(source, target);
            if (!error) {
                return;
            }
            linksRefused_ = true;
            requireRoomForCopies(error);
        }
        copyFileWithRetry(source, target);
    }

    void requireRoomForCopies(const FileOperationError& linkError) {
        const std::uint64_t needed = plan_.totals().reusedBytesToPlace;
        const std::uint64_t free = in_.freeBytes(in_.tree);
        if (free < needed) {
            throw std::runtime_error("the volume refuses hard links (" + linkError.text +
                                     ") and has no room to copy the files the update reuses: needed " +
                                     std::to_string(needed) + " bytes, free " + std::to_string(free) +
                                     " bytes");
        }
        log_.info("content update: the volume refuses hard links (" + linkError.text +
                  "); copying the files the update reuses");
    }

    // The entry's chunks are read from the index one at a time, so a file of any size needs no
    // more than the run of chunks being fetched.
    void assemble(ContentIndexReader& index, const ContentEntry& entry, std::uint32_t chunkCount,
                  const fs::path& target) {
        if (isCompleteIn(in_.resume, entry.path) && fileMatches(target, entry)) {
            return;
        }
        if (entry.sizeBytes > 0 && chunkCount == 0) {
            throw std::runtime_error("content index names no chunks for '" + entry.path + "'");
        }
        // Only a file this assembly wrote itself is written on; anything else (a link to an
        // installed file among them) is replaced, never written through.
        std::uint64_t partial =
            in_.resume && in_.resume->partialPath == entry.path ? in_.resume->partialBytes : 0;
        std::error_code error;
        if (partial > 0 && (fs::hard_link_count(target, error) != 1 || error ||
                            fs::file_size(target, error) < partial || error)) {
            partial = 0;
        }
        // The chunks an earlier start wrote whole stay; the first one after them is where this goes on.
        std::optional<ContentChunk> pending;
        std::uint64_t start = 0;
        ContentChunk chunk;
        while (index.nextChunk(chunk)) {
            if (start + chunk.lengthBytes > partial) {
                pending = chunk;
                break;
            }
            start += chunk.lengthBytes;
        }
        Sha256Hasher hasher;
        if (start > 0) {
            fs::resize_file(target, start);
            if (!hashPrefix(target, start, hasher)) {
                throw std::runtime_error("could not read '" + pathToUtf8(target) + "'");
            }
        } else {
            removeTreeOrThrow(target);
            createParentDirectories(target);
        }
        out_.emplace(target, start);
        record_.partialPath = entry.path;
        auto writeFailed = [&] {
            throw std::runtime_error("could not write '" + pathToUtf8(target) + "': " + out_->error().text);
        };
        {
            // The file's bytes are written and hashed beside the reading and checking of the
            // chunks that follow them.
            BackgroundFileWriter writer(*out_, hasher);
            writer_ = &writer;
            const WriterInUse inUse{writer_};
            auto takeNext = [&]() -> std::optional<ContentChunk> {
                if (pending) {
                    return std::exchange(pending, std::nullopt);
                }
                if (index.nextChunk(chunk)) {
                    return chunk;
                }
                return std::nullopt;
            };
            std::vector<ContentChunk> run;
            while (const std::optional<ContentChunk> next = takeNext()) {
                throwIfCancelled(progress_);
                if (const std::optional<LocalChunkLocation> local = plan_.localChunks().find(next->sha256);
                    local && readLocal(*local, next->sha256, writer, writeFailed)) {
                    continue;
                }
                // A run of chunks no installed file holds, one after the other in the pack.
                run.assign(1, *next);
                std::uint64_t stored = next->storedLengthBytes;
                while (run.size() < maxRunChunks && index.nextChunk(chunk)) {
                    if (!followsInPack(run.back(), chunk) ||
                        stored + chunk.storedLengthBytes > maxRunStoredBytes ||
                        plan_.localChunks().find(chunk.sha256)) {
                        pending = chunk;
                        break;
                    }
                    stored += chunk.storedLengthBytes;
                    run.push_back(chunk);
                }
                std::size_t delivered = 0;
                fetcher_.fetch(run, [&](std::span<const unsigned char> data) {
                    if (!writer.append(data)) {
                        writeFailed();
                    }
                    fetched_ += run[delivered++].storedLengthBytes;
                    showFetched();
                    writeRecord(false);
                });
            }
            if (!writer.drain()) {
                writeFailed();
            }
        }
        // On the disk before the swap can make it the client and current.json name it: a power
        // cut after that must find the bytes, not a file of the right name and size with holes.
        const bool closed = out_->flushToDisk() && out_->close();
        const std::string closeError = out_->error().text;
        const std::uint64_t size = out_->bytesInFile();
        out_.reset();
        if (!closed) {
            throw std::runtime_error("could not write '" + pathToUtf8(target) + "': " + closeError);
        }
        if (size != entry.sizeBytes) {
            throw std::runtime_error("content file '" + entry.path + "' size mismatch");
        }
        if (!sameDigest(hasher.finish(), entry.sha256)) {
            throw std::runtime_error("content file '" + entry.path + "' hash mismatch");
        }
    }

    // The chunk's bytes straight into the writer's block, when they are what the installed file
    // held; one larger than a block goes through memory of its own.
    template <typename OnWriteFailure>
    bool readLocal(const LocalChunkLocation& local, const Sha256Digest& sha256, BackgroundFileWriter& writer,
                   const OnWriteFailure& writeFailed) {
        if (local.lengthBytes <= BackgroundFileWriter::blockBytes) {
            unsigned char* room = writer.reserve(local.lengthBytes);
            if (room == nullptr) {
                writeFailed();
            }
            const bool read = plan_.localChunks().read(local, sha256, room);
            writer.commit(read ? local.lengthBytes : 0);
            return read;
        }
        if (!plan_.localChunks().read(local, sha256, largeChunk_)) {
            return false;
        }
        if (!writer.append(largeChunk_)) {
            writeFailed();
        }
        return true;
    }

    // Clears the assembly's pointer to the writer of the file being assembled when it ends.
    struct WriterInUse {
        explicit WriterInUse(BackgroundFileWriter*& inUse) : writer(inUse) {}
        BackgroundFileWriter*& writer;
        WriterInUse(const WriterInUse&) = delete;
        WriterInUse& operator=(const WriterInUse&) = delete;
        ~WriterInUse() { writer = nullptr; }
    };

    const ContentAssemblyInputs& in_;
    ContentPlan& plan_;
    PackFetcher& fetcher_;
    Logger& log_;
    ProgressReporter& progress_;
    ContentUpdateRecord record_;
    std::optional<OutputFile> out_;
    BackgroundFileWriter* writer_ = nullptr;
    std::vector<unsigned char> largeChunk_;
    std::uint64_t fetched_ = 0;
    int lastPercent_ = -1;
    bool linksRefused_ = false;
    std::chrono::steady_clock::time_point lastRecord_{};
};

} // namespace

void assembleContent(const ContentAssemblyInputs& inputs, ContentPlan& plan, PackFetcher& fetcher,
                     Logger& log, ProgressReporter& progress) {
    Assembly(inputs, plan, fetcher, log, progress).run();
}

} // namespace vev::launcher
