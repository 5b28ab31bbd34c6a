#include "update/content/installed_files_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/installed_content_record.h"
#include "update/files/file_moves.h"
#include "update/files/file_moves_platform.h"
#include "update/files/file_state.h"
#include "update/files/file_tree.h"
#include "update/files/folder_listing.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

std::string inQuotes(std::string_view path) {
    return "'" + std::string(path) + "'";
}

// What the disk shows of an entry against what the record says it was; nullopt when it is as
// installed. A state that cannot be read cannot be confirmed: it counts as neither a file nor a
// folder (the reason goes to the log).
std::optional<InstalledFileProblem> judgeState(const FileState& state, const std::error_code& error,
                                               const InstalledFileState& recorded, Logger& log) {
    if (error) {
        log.warn("could not read the state of installed file " + inQuotes(recorded.path) + ": " +
                 fileErrorText(error));
        return InstalledFileProblem::wrongKind;
    }
    if (state.kind == EntryKind::absent) {
        return InstalledFileProblem::missing;
    }
    if (recorded.kind == ContentEntryKind::folder) {
        return state.kind == EntryKind::directory ? std::nullopt
                                                  : std::optional(InstalledFileProblem::wrongKind);
    }
    if (state.kind != EntryKind::file) {
        return InstalledFileProblem::wrongKind;
    }
    if (state.sizeBytes != recorded.sizeBytes) {
        return InstalledFileProblem::sizeChanged;
    }
    if (state.lastWriteTicks != recorded.lastWriteTicks) {
        return InstalledFileProblem::timeChanged;
    }
    return std::nullopt;
}

// The folder of a record path ("" for the app folder itself) and its own name.
std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view(), path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isBelow(std::string_view path, std::string_view folder) {
    return folder.empty() ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The quick check's walk. The record lists its paths in byte order, so everything below a folder
// comes in one run: the listings of the current path's folders (a stack, from runtimeDir down)
// are all it keeps, and each folder is listed once, when the walk first needs it.
class QuickCheck {
public:
    QuickCheck(const LauncherPaths& paths, Logger& log) : paths_(paths), log_(log) {
        Level root;
        root.state = listLevel(paths_.runtimeDir, root.entries, "");
        levels_.push_back(std::move(root));
    }

    void check(const InstalledFileState& recorded) {
        const auto [folder, name] = splitPath(recorded.path);
        while (levels_.size() > 1 && !isBelow(recorded.path, levels_.back().folder)) {
            levels_.pop_back();
        }
        while (levels_.back().folder != folder) {
            const std::string& above = levels_.back().folder;
            const std::size_t start = above.empty() ? 0 : above.size() + 1;
            const std::size_t end = std::min(folder.find('/', start), folder.size());
            openLevel(std::string(folder.substr(0, end)), folder.substr(start, end - start));
        }
        const Level& level = levels_.back();
        if (level.state == LevelState::notAFolder) {
            findings_.push_back({recorded.path, recorded.kind, InstalledFileProblem::missing});
            return;
        }
        if (level.state == LevelState::listed) {
            const ListedFolderEntry* listed = level.find(name);
            if (listed != nullptr && matches(*listed, recorded)) {
                return;
            }
        }
        // Not in the listing as recorded: asked by its name. That finds a name that differs in
        // letter case only (Windows names are not case-sensitive), and a listing that is behind
        // the file itself (NTFS updates a folder's copy of a file's size and time lazily, for a
        // file with several links only through the link it was written by) is not taken for a
        // change.
        std::error_code error;
        const FileState state = fileStateOf(paths_.runtimeDir / utf8Path(recorded.path), error);
        if (const std::optional<InstalledFileProblem> problem = judgeState(state, error, recorded, log_)) {
            findings_.push_back({recorded.path, recorded.kind, *problem});
        }
    }

    std::vector<InstalledFileFinding> takeFindings() { return std::move(findings_); }

private:
    enum class LevelState : std::uint8_t {
        listed,
        // Not there, or not a plain folder: nothing the record has below it is as installed.
        notAFolder,
        // A folder that could not be listed: what is below it is asked for one by one.
        unlisted,
    };

    struct Level {
        std::string folder;
        LevelState state = LevelState::unlisted;
        // In byte order of their names, for the lookups.
        std::vector<ListedFolderEntry> entries;

        const ListedFolderEntry* find(std::string_view name) const {
            const auto found = std::lower_bound(
                entries.begin(), entries.end(), name,
                [](const ListedFolderEntry& entry, std::string_view wanted) { return entry.name < wanted; });
            return found != entries.end() && found->name == name ? &*found : nullptr;
        }
    };

    static bool matches(const ListedFolderEntry& listed, const InstalledFileState& recorded) {
        if (recorded.kind == ContentEntryKind::folder) {
            return listed.kind == ListedEntryKind::folder;
        }
        return listed.kind == ListedEntryKind::file && listed.sizeBytes == recorded.sizeBytes &&
               listed.lastWriteTicks == recorded.lastWriteTicks;
    }

    LevelState listLevel(const fs::path& directory, std::vector<ListedFolderEntry>& entries,
                         std::string_view folder) {
        if (const std::error_code error = listFolder(directory, entries)) {
            log_.warn("could not list the installed folder " + inQuotes(folder.empty() ? "." : folder) +
                      ": " + fileErrorText(error));
            return LevelState::unlisted;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const ListedFolderEntry& a, const ListedFolderEntry& b) { return a.name < b.name; });
        return LevelState::listed;
    }

    void openLevel(std::string folder, std::string_view name) {
        const Level& parent = levels_.back();
        Level level;
        level.folder = std::move(folder);
        bool plainFolder = false;
        bool unknown = false;
        if (parent.state == LevelState::listed) {
            const ListedFolderEntry* listed = parent.find(name);
            plainFolder = listed != nullptr && listed->kind == ListedEntryKind::folder;
        }
        if (!plainFolder && parent.state != LevelState::notAFolder) {
            std::error_code error;
            const FileState state = fileStateOf(paths_.runtimeDir / utf8Path(level.folder), error);
            plainFolder = !error && state.kind == EntryKind::directory;
            unknown = static_cast<bool>(error);
        }
        if (plainFolder) {
            level.state = listLevel(paths_.runtimeDir / utf8Path(level.folder), level.entries, level.folder);
        } else {
            level.state = unknown ? LevelState::unlisted : LevelState::notAFolder;
        }
        levels_.push_back(std::move(level));
    }

    const LauncherPaths& paths_;
    Logger& log_;
    std::vector<Level> levels_;
    std::vector<InstalledFileFinding> findings_;
};

// --- the hash check ---

constexpr std::size_t hashBlockBytes = 1024 * 1024;
// A few threads: the page cache hands over bytes faster than one SHA-256 takes them, and every
// thread costs about a MiB of memory under Wine whatever it does.
constexpr unsigned maximumHashThreads = 4;
// How often the waiting thread looks at the progress (the workers wake it when they finish a file).
constexpr auto progressInterval = std::chrono::milliseconds(50);
// Entries the record walk passes between two looks at the progress when it hands no file over.
constexpr std::uint64_t attributeReadsPerLook = 256;

struct HashJob {
    std::uint64_t ordinal = 0;
    std::string path;
    std::uint64_t sizeBytes = 0;
    Sha256Digest sha256{};
    std::int64_t recordedTicks = 0;
    FileState before;
};

// What one entry came to, where it is not simply whole and untouched.
struct CheckedEntry {
    std::uint64_t ordinal = 0;
    std::optional<InstalledFileFinding> damaged;
    bool touched = false;
    std::string path;
    std::string warning;
};

// Files handed to a few threads, each reading and hashing whole files; the caller hands them over
// in record order and collects what they came to. The threads start with the first file. Cancel
// is looked at before every block by the thread about to read it, so all stop within a block.
class HashWorkers {
public:
    HashWorkers(const LauncherPaths& paths, const ProgressReporter& progress, unsigned threads)
        : paths_(paths), progress_(progress), threadCount_(std::max(threads, 1u)),
          maximumQueued_(static_cast<std::size_t>(threadCount_) * 2) {}
    HashWorkers(const HashWorkers&) = delete;
    HashWorkers& operator=(const HashWorkers&) = delete;
    ~HashWorkers() { stopAndJoin(); }

    // Waits while the queue is full, calling `tick` at least every progressInterval meanwhile.
    // Throws LauncherCancelled once a cancel was seen (by any thread), and what a thread threw.
    template <typename Tick> void add(HashJob job, Tick&& tick) {
        if (threads_.empty()) {
            startThreads();
        }
        waitUntil([this] { return queue_.size() < maximumQueued_; }, tick);
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            ++pending_;
        }
        changed_.notify_all();
    }

    // Waits until every file handed over is done, and ends the threads.
    template <typename Tick> void finish(Tick&& tick) {
        waitUntil([this] { return pending_ == 0; }, tick);
        stopAndJoin();
    }

    std::uint64_t bytesHashed() const { return hashed_.load(); }
    std::vector<CheckedEntry> takeResults() {
        const std::lock_guard lock(mutex_);
        return std::move(results_);
    }

private:
    // The threads stop at the next block on their own, without a word: the one that saw the
    // cancel or met the failure has said why.
    struct Stopped {};

    void startThreads() {
        try {
            for (unsigned i = 0; i < threadCount_; ++i) {
                threads_.emplace_back([this] { run(); });
            }
        } catch (...) {
            stopAndJoin();
            throw;
        }
    }

    template <typename Done, typename Tick> void waitUntil(Done&& done, Tick&& tick) {
        for (;;) {
            throwIfStopped();
            {
                std::unique_lock lock(mutex_);
                if (done()) {
                    return;
                }
                changed_.wait_for(lock, progressInterval);
                if (done()) {
                    return;
                }
            }
            tick();
        }
    }

    void throwIfStopped() {
        if (!cancelled_ && progress_.isCancelRequested()) {
            cancelled_ = true;
        }
        std::exception_ptr failure;
        {
            const std::lock_guard lock(mutex_);
            failure = failure_;
        }
        if (!cancelled_ && !failure) {
            return;
        }
        stopAndJoin();
        if (cancelled_) {
            throw LauncherCancelled();
        }
        std::rethrow_exception(failure);
    }

    void stopAndJoin() noexcept {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    void run() {
        std::vector<char> block(hashBlockBytes);
        for (;;) {
            HashJob job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            std::optional<CheckedEntry> result;
            try {
                result = hash(job, block);
            } catch (const Stopped&) {
                stopOthers();
                return;
            } catch (...) {
                {
                    const std::lock_guard lock(mutex_);
                    failure_ = std::current_exception();
                }
                stopOthers();
                return;
            }
            {
                const std::lock_guard lock(mutex_);
                if (result) {
                    results_.push_back(std::move(*result));
                }
                --pending_;
            }
            changed_.notify_all();
        }
    }

    void stopOthers() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

    void throwIfStopRequested() {
        if (!cancelled_ && progress_.isCancelRequested()) {
            cancelled_ = true;
        }
        if (cancelled_ || stop_) {
            throw Stopped();
        }
    }

    // Reads the file once, in blocks, and compares its size and SHA-256 with the index's.
    std::optional<CheckedEntry> hash(const HashJob& job, std::vector<char>& block) {
        const fs::path file = paths_.runtimeDir / utf8Path(job.path);
        const auto damaged = [&](InstalledFileProblem problem, std::string warning = {}) {
            CheckedEntry entry;
            entry.ordinal = job.ordinal;
            entry.damaged = InstalledFileFinding{job.path, ContentEntryKind::file, problem};
            entry.warning = std::move(warning);
            return entry;
        };
        FileOperationError error;
        const std::intptr_t handle = file_moves_platform::openForReadingBesideWriter(file, error);
        if (handle == -1) {
            std::error_code stateError;
            if (fileStateOf(file, stateError).kind == EntryKind::absent && !stateError) {
                return damaged(InstalledFileProblem::missing);
            }
            return damaged(InstalledFileProblem::wrongKind,
                           "could not open installed file " + inQuotes(job.path) + ": " + error.text);
        }
        struct Closer {
            std::intptr_t handle;
            ~Closer() { file_moves_platform::closeFile(handle); }
        } closer{handle};
        Sha256Hasher hasher;
        std::uint64_t offset = 0;
        for (;;) {
            throwIfStopRequested();
            // One byte more than the file should have tells a file that has grown meanwhile.
            const std::uint64_t left = job.sizeBytes - std::min(offset, job.sizeBytes);
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left == 0 ? 1 : left));
            const std::int64_t count =
                file_moves_platform::readAt(handle, offset, block.data(), wanted, error);
            if (count < 0) {
                return damaged(InstalledFileProblem::wrongKind,
                               "could not read installed file " + inQuotes(job.path) + ": " + error.text);
            }
            if (count == 0) {
                break;
            }
            offset += static_cast<std::uint64_t>(count);
            if (offset > job.sizeBytes) {
                return damaged(InstalledFileProblem::sizeChanged);
            }
            hasher.update(block.data(), static_cast<std::size_t>(count));
            hashed_ += static_cast<std::uint64_t>(count);
        }
        if (offset != job.sizeBytes) {
            return damaged(InstalledFileProblem::sizeChanged);
        }
        const std::vector<unsigned char> digest = hasher.finish();
        if (!std::equal(digest.begin(), digest.end(), job.sha256.begin(), job.sha256.end())) {
            return damaged(InstalledFileProblem::contentChanged);
        }
        if (job.before.lastWriteTicks == job.recordedTicks) {
            return std::nullopt;
        }
        // Whole, with another time than recorded: the caller records the time the disk shows,
        // and only when it is still the one the bytes were read under.
        std::error_code stateError;
        if (fileStateOf(file, stateError) != job.before || stateError) {
            return std::nullopt;
        }
        CheckedEntry entry;
        entry.ordinal = job.ordinal;
        entry.touched = true;
        entry.path = job.path;
        return entry;
    }

    const LauncherPaths& paths_;
    const ProgressReporter& progress_;
    const unsigned threadCount_;
    const std::size_t maximumQueued_;
    std::atomic<std::uint64_t> hashed_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> stop_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HashJob> queue_;
    std::size_t pending_ = 0;
    std::vector<CheckedEntry> results_;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

// The record's entries a hash check looks at: all, or those `only` names.
class Selection {
public:
    explicit Selection(const std::optional<std::vector<InstalledFileFinding>>& only) {
        if (only) {
            paths_.emplace();
            for (const InstalledFileFinding& finding : *only) {
                paths_->push_back(finding.path);
            }
            std::sort(paths_->begin(), paths_->end());
        }
    }
    bool contains(const std::string& path) const {
        return !paths_ || std::binary_search(paths_->begin(), paths_->end(), path);
    }

private:
    std::optional<std::vector<std::string>> paths_;
};

constexpr std::string_view recordErrorPrefix = "installed content record error: ";

// The record could not be used; the callers ask the record's own check for the reason in its
// words (readInstalledContentRecord, checkInstalledContentRecord). The reason alone, without the
// prefix of the record's errors.
class RecordUnusable : public std::runtime_error {
public:
    explicit RecordUnusable(std::string_view reason)
        : std::runtime_error(std::string(
              reason.starts_with(recordErrorPrefix) ? reason.substr(recordErrorPrefix.size()) : reason)) {}
};

// The record pair of release `releaseId` read side by side and checked as it is read: the two
// readers check every line and that both list the same entries, and the releases both name are
// compared up front. That is what checkInstalledContentRecord checks, here in the one pass that
// also reads the entries: that check reads the pair once more, and on Windows every reading asks
// the file system once for each top-level name (is it one of the launcher's own folders?), which
// a check at every start cannot spend twice. Every fault throws RecordUnusable.
class RecordWalk {
public:
    RecordWalk(const LauncherPaths& paths, std::string_view releaseId) {
        try {
            reader_ = std::make_unique<InstalledContentReader>(paths);
            if (reader_->header().releaseId != releaseId ||
                InstalledFilesReader(paths, installedFilesRecordPath(paths)).releaseId() != releaseId) {
                throw RecordUnusable("it names another release");
            }
        } catch (const RecordUnusable&) {
            throw;
        } catch (const std::exception& error) {
            throw RecordUnusable(error.what());
        }
    }

    bool next(ContentEntry& entry, InstalledFileState& state) {
        try {
            return reader_->next(entry, state);
        } catch (const std::exception& error) {
            throw RecordUnusable(error.what());
        }
    }

private:
    std::unique_ptr<InstalledContentReader> reader_;
};

// Shows "Verifying files" with the bytes done, whenever the percentage changes.
class HashProgress {
public:
    HashProgress(ProgressReporter& progress, const HashCheckProgress& shown, std::uint64_t total)
        : progress_(progress), shown_(shown), total_(total) {}

    void show(std::uint64_t done) {
        done = std::min(done, total_);
        const int span = shown_.lastPercent - shown_.firstPercent;
        const int percent =
            shown_.firstPercent +
            (total_ == 0 ? 0
                         : static_cast<int>(static_cast<double>(done) / static_cast<double>(total_) * span));
        if (percent == lastPercent_) {
            return;
        }
        lastPercent_ = percent;
        progress_.setStage(uiText(UiTextId::verifyingFiles),
                           formatByteSize(done) + " / " + formatByteSize(total_), percent);
    }

private:
    ProgressReporter& progress_;
    const HashCheckProgress shown_;
    const std::uint64_t total_;
    int lastPercent_ = -1;
};

} // namespace

std::string_view installedFileProblemText(InstalledFileProblem problem) {
    switch (problem) {
    case InstalledFileProblem::missing:
        return "missing";
    case InstalledFileProblem::wrongKind:
        return "of another kind";
    case InstalledFileProblem::sizeChanged:
        return "of another size";
    case InstalledFileProblem::timeChanged:
        return "changed since its installation";
    case InstalledFileProblem::contentChanged:
        return "of other content";
    }
    return "damaged";
}

std::optional<std::vector<InstalledFileFinding>>
quickCheckInstalledFiles(const LauncherPaths& paths, std::string_view releaseId, Logger& log) {
    try {
        try {
            // The files record alone: it holds all the quick check compares, while the index
            // holds every chunk of every file (megabytes for a large client) that a start has
            // no use for. The pair is checked against each other whenever files are hashed.
            QuickCheck check(paths, log);
            try {
                if (!pathExists(installedContentIndexPath(paths))) {
                    throw RecordUnusable("there is no content index");
                }
                InstalledFilesReader files(paths, installedFilesRecordPath(paths));
                if (files.releaseId() != releaseId) {
                    throw RecordUnusable("it names another release");
                }
                InstalledFileState recorded;
                while (files.next(recorded)) {
                    check.check(recorded);
                }
            } catch (const RecordUnusable&) {
                throw;
            } catch (const std::exception& error) {
                throw RecordUnusable(error.what());
            }
            return check.takeFindings();
        } catch (const RecordUnusable& error) {
            // No record at all passes without a word; anything else is logged with its reason.
            if (readInstalledContentRecord(paths, releaseId, log)) {
                log.warn(std::string("installed content record not used: ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        log.warn(std::string("installed files not checked: ") + error.what());
    } catch (...) {
        // Only the log line itself can get here.
    }
    return std::nullopt;
}

InstalledFilesHashCheck hashCheckInstalledFiles(const LauncherPaths& paths, std::string_view releaseId,
                                                const std::optional<std::vector<InstalledFileFinding>>& only,
                                                ProgressReporter& progress, const HashCheckProgress& shown,
                                                Logger& log) {
    const Selection selection(only);
    ContentEntry entry;
    InstalledFileState recorded;

    // The bytes to hash and the files among them, for the bar and the number of threads; the
    // record is checked whole before anything is read.
    std::uint64_t totalBytes = 0;
    std::uint64_t fileCount = 0;
    try {
        RecordWalk walk(paths, releaseId);
        while (walk.next(entry, recorded)) {
            if (entry.kind == ContentEntryKind::file && selection.contains(entry.path)) {
                totalBytes += entry.sizeBytes;
                ++fileCount;
            }
        }
    } catch (const RecordUnusable& error) {
        checkInstalledContentRecord(paths, releaseId);
        throw std::runtime_error(std::string(recordErrorPrefix) + error.what());
    }
    HashProgress bar(progress, shown, totalBytes);
    bar.show(0);
    throwIfCancelled(progress);

    InstalledFilesHashCheck result;
    std::vector<CheckedEntry> checked;
    const unsigned threads = static_cast<unsigned>(std::min<std::uint64_t>(
        fileCount, std::clamp(std::thread::hardware_concurrency(), 1u, maximumHashThreads)));
    HashWorkers workers(paths, progress, threads);
    // Bytes of files judged without reading them count as done for the bar.
    std::uint64_t skippedBytes = 0;
    const auto tick = [&] { bar.show(workers.bytesHashed() + skippedBytes); };
    // A recorded folder that is not a folder on the disk any more: nothing below it is as installed.
    std::string brokenFolder;
    std::uint64_t ordinal = 0;
    std::optional<RecordWalk> walk;
    try {
        walk.emplace(paths, releaseId);
    } catch (const RecordUnusable& error) {
        throw std::runtime_error(std::string(recordErrorPrefix) + error.what());
    }
    for (;;) {
        try {
            if (!walk->next(entry, recorded)) {
                break;
            }
        } catch (const RecordUnusable& error) {
            // Changed since it was read a moment ago.
            throw std::runtime_error(std::string(recordErrorPrefix) + error.what());
        }
        ++ordinal;
        // A long run of entries judged by their attributes alone hands nothing to the threads,
        // which would otherwise be where the bar moves and a cancel is seen.
        if (ordinal % attributeReadsPerLook == 0) {
            tick();
            throwIfCancelled(progress);
        }
        if (!brokenFolder.empty() && !isBelow(entry.path, brokenFolder)) {
            brokenFolder.clear();
        }
        const bool selected = selection.contains(entry.path);
        if (!selected && entry.kind == ContentEntryKind::file) {
            continue;
        }
        const auto report = [&](InstalledFileProblem problem) {
            if (selected) {
                checked.push_back(
                    {ordinal, InstalledFileFinding{entry.path, entry.kind, problem}, false, {}, {}});
            }
            if (entry.kind == ContentEntryKind::file) {
                skippedBytes += entry.sizeBytes;
                ++result.filesChecked;
            } else if (brokenFolder.empty()) {
                brokenFolder = entry.path;
            }
        };
        if (!brokenFolder.empty()) {
            report(InstalledFileProblem::missing);
            continue;
        }
        std::error_code error;
        const FileState state = fileStateOf(paths.runtimeDir / utf8Path(entry.path), error);
        std::optional<InstalledFileProblem> problem = judgeState(state, error, recorded, log);
        if (problem == InstalledFileProblem::timeChanged) {
            problem.reset();
        }
        if (problem) {
            report(*problem);
            continue;
        }
        if (entry.kind == ContentEntryKind::folder) {
            continue;
        }
        ++result.filesChecked;
        HashJob job;
        job.ordinal = ordinal;
        job.path = entry.path;
        job.sizeBytes = entry.sizeBytes;
        job.sha256 = entry.sha256;
        job.recordedTicks = recorded.lastWriteTicks;
        job.before = state;
        workers.add(std::move(job), tick);
    }
    workers.finish(tick);
    tick();
    result.bytesHashed = workers.bytesHashed();

    for (CheckedEntry& done : workers.takeResults()) {
        checked.push_back(std::move(done));
    }
    std::sort(checked.begin(), checked.end(),
              [](const CheckedEntry& a, const CheckedEntry& b) { return a.ordinal < b.ordinal; });
    for (CheckedEntry& done : checked) {
        if (!done.warning.empty()) {
            log.warn(done.warning);
        }
        if (done.damaged) {
            result.damaged.push_back(std::move(*done.damaged));
        } else if (done.touched) {
            result.touched.push_back(std::move(done.path));
        }
    }
    return result;
}

} // namespace vev::launcher
