#include "update/install/release_repair.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/content_assembly.h"
#include "update/content/content_plan.h"
#include "update/content/content_update.h"
#include "update/content/installed_content_record.h"
#include "update/content/pack_fetch.h"
#include "update/files/file_copy.h"
#include "update/files/file_lock.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/hard_link.h"
#include "update/install/archive_extraction.h"
#include "update/install/disk_room.h"
#include "update/install/release_swap.h"
#include "update/manifest/release_id.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

// The log line names this many entries, and how many more there are.
constexpr std::size_t namedInLog = 10;
constexpr std::uint64_t clusterBytes = 4096;
constexpr std::string_view asidePrefix = "repair-aside";

std::uint64_t inClusters(std::uint64_t bytes) {
    return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

// The repair's own folders: the index, plan and chunk table (or the archive) in the download
// folder, and the files it builds below releasesDir, where they are one rename from their places.
// Neither is an update's: "<releaseId>.content" keeps what an update fetched for a later start,
// and a repair keeps nothing.
struct RepairFolders {
    fs::path work;
    fs::path built;
};

RepairFolders repairFoldersOf(const LauncherPaths& paths, const std::string& releaseId) {
    return {paths.downloadsDir / utf8Path(releaseId + ".repair"),
            paths.releasesDir / utf8Path(releaseId + ".repair")};
}

void removeRepairFolders(const RepairFolders& folders, Logger& log) {
    for (const fs::path* folder : {&folders.work, &folders.built}) {
        if (const std::error_code error = removeTree(*folder)) {
            log.warn("could not remove '" + pathToUtf8(*folder) + "': " + fileErrorText(error));
        }
    }
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// What the installed record says of each entry to repair, in record order: the damaged ones, and
// everything the record has below a damaged folder (nothing can be there while the folder is not
// one). A damaged path the record does not name is refused: a repair never touches what the
// installation did not put there.
std::vector<ContentEntry> recordedEntries(const LauncherPaths& paths, const std::string& releaseId,
                                          const std::vector<InstalledFileFinding>& damaged) {
    checkInstalledContentRecord(paths, releaseId);
    std::set<std::string> wanted;
    std::set<std::string> folders;
    for (const InstalledFileFinding& finding : damaged) {
        wanted.insert(finding.path);
    }
    std::vector<ContentEntry> entries;
    InstalledContentReader reader(paths);
    ContentEntry entry;
    InstalledFileState state;
    while (reader.next(entry, state)) {
        bool below = false;
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos && !below;
             slash = entry.path.find('/', slash + 1)) {
            below = folders.contains(entry.path.substr(0, slash));
        }
        const bool named = wanted.erase(entry.path) > 0;
        if (!below && !named) {
            continue;
        }
        if (entry.kind == ContentEntryKind::folder) {
            folders.insert(entry.path);
        }
        entry.chunks.clear();
        entries.push_back(entry);
    }
    if (!wanted.empty()) {
        throw std::runtime_error("the repair of release " + releaseId + " names '" + *wanted.begin() +
                                 "', which the installed record does not");
    }
    return entries;
}

struct BuiltFiles {
    bool fromArchive = false;
    std::uint64_t fetchedBytes = 0;
    std::string fetchedText;
};

// The damaged files assembled into folders.built from the chunks of what the disk holds at their
// paths and from the packs. Throws what the content path throws.
BuiltFiles buildFromContent(const LauncherPaths& paths, const ReleaseManifest& manifest,
                            const std::vector<ContentEntry>& files, const ReleaseInstallOptions& options,
                            const RepairFolders& folders, Logger& log, ProgressReporter& progress) {
    ContentUpdateSettings settings = options.content;
    if (!settings.link) {
        settings.link = createHardLink;
    }
    if (!settings.freeBytes) {
        settings.freeBytes = [](const fs::path& folder) -> std::uint64_t {
            std::error_code error;
            const fs::space_info space = fs::space(folder, error);
            return error ? 0 : static_cast<std::uint64_t>(space.available);
        };
    }
    // The installed record is the release's index itself when the installation took it whole from
    // the content path: then it is not fetched again (for a large client it is much of what a
    // repair fetches).
    const fs::path indexFile = folders.work / "index.cidx";
    bool recordIsIndex = false;
    const ContentIndexHeader header = fetchContentIndex(paths, manifest, settings, indexFile, progress,
                                                        installedContentIndexPath(paths), &recordIsIndex);
    PackFetcher fetcher(paths, manifest.contentIndexUrl, header, settings.retry, settings.limits, log,
                        progress);
    {
        // The plan's table keeps the last damaged file it read open: it goes before the file is
        // replaced, which Windows refuses while it is open.
        ContentPlan plan(paths, indexFile, folders.work, files, progress);
        requireDiskRoom(plan.totals().bytesToWrite, freeDiskBytes(paths.runtimeDir),
                        "the repair of release " + manifest.releaseId);
        const ContentUpdateRecord base{manifest.releaseId, manifest.contentIndexSha256Hex, {}, {}, 0};
        const ContentAssemblyInputs inputs{paths, indexFile,    folders.work,  folders.built,
                                           base,  std::nullopt, settings.link, settings.freeBytes};
        assembleContent(inputs, plan, fetcher, log, progress);
    }
    BuiltFiles built;
    built.fetchedBytes = (recordIsIndex ? 0 : manifest.contentIndexSizeBytes) + fetcher.bytesReceived();
    built.fetchedText = (recordIsIndex ? "the installed record as the index, " : "the index, ") +
                        std::to_string(fetcher.bytesReceived()) + " bytes of chunks in " +
                        counted(fetcher.requestCount(), "request", "requests");
    return built;
}

// The damaged files taken from the release archive (a verified one kept in the download
// folder, else downloaded into the repair's folder), each checked against the record.
BuiltFiles buildFromArchive(const LauncherPaths& paths, const ReleaseManifest& manifest,
                            const std::vector<ContentEntry>& files, const RepairFolders& folders, Logger& log,
                            ProgressReporter& progress) {
    BuiltFiles built;
    built.fromArchive = true;
    fs::path archive = paths.downloadsDir / utf8Path(manifest.releaseId + ".zip");
    if (isVerifiedReleaseArchive(archive, manifest)) {
        log.info("using the verified archive already downloaded for release " + manifest.releaseId);
    } else {
        std::uint64_t unpacked = 0;
        for (const ContentEntry& file : files) {
            unpacked += inClusters(file.sizeBytes);
        }
        archive = folders.work / utf8Path(manifest.releaseId + ".zip");
        requireDiskRoom(manifest.zipSizeBytes + unpacked, freeDiskBytes(paths.runtimeDir),
                        "the repair of release " + manifest.releaseId);
        downloadArchive(paths, manifest, archive, log, progress);
        built.fetchedBytes = manifest.zipSizeBytes;
    }
    built.fetchedText = built.fetchedBytes == 0 ? "a verified archive kept from before" : "the archive";
    progress.setActivity(uiText(UiTextId::extractingFiles), uiText(UiTextId::preparingFiles), 70, 82);
    throwIfCancelled(progress);

    std::set<std::string> wanted;
    for (const ContentEntry& file : files) {
        wanted.insert(file.path);
    }
    // A later duplicate of a name overwrites the earlier file, and so it replaces what was seen.
    std::map<std::string, ExtractedEntry> extracted;
    extractZipArchive(
        archive, folders.built, ExtractedFiles::onDisk,
        [&](const ExtractedEntry& entry) { extracted[entry.path] = entry; },
        [&](const std::string& path) { return wanted.contains(path); });
    throwIfCancelled(progress);
    for (const ContentEntry& file : files) {
        const auto found = extracted.find(file.path);
        if (found == extracted.end() || found->second.isFolder) {
            throw std::runtime_error("the archive of release " + manifest.releaseId + " has no file '" +
                                     file.path + "'");
        }
        if (found->second.sizeBytes != file.sizeBytes || found->second.sha256 != file.sha256) {
            throw std::runtime_error("the archive of release " + manifest.releaseId + " gives '" + file.path +
                                     "' other content than the installed record");
        }
    }
    return built;
}

// A part of the client that cannot be put in place: the text of any file of an update that cannot
// be written, busy when another process holds it.
[[noreturn]] void throwPlaceFailure(const fs::path& target, const FileOperationError& error) {
    const std::string message = describeFileUpdateError(target, static_cast<int>(error.code));
    if (isFileBusy(static_cast<int>(error.code))) {
        throw RuntimeInstallBusy(message);
    }
    throw std::runtime_error(message);
}

// Puts the built entries in place, one rename each, with what stands in their way moved into
// tmpDir and removed there.
class Placement {
public:
    Placement(const LauncherPaths& paths, const fs::path& built, Logger& log)
        : paths_(paths), built_(built), log_(log) {}

    void place(const ContentEntry& entry) {
        const fs::path target = paths_.runtimeDir / utf8Path(entry.path);
        clearAncestors(entry.path);
        std::error_code error;
        const EntryKind kind = entryKindOf(target, error);
        if (error) {
            throw std::runtime_error("could not read the state of '" + pathToUtf8(target) +
                                     "': " + fileErrorText(error));
        }
        if (entry.kind == ContentEntryKind::folder) {
            if (kind != EntryKind::directory) {
                if (kind != EntryKind::absent) {
                    moveAside(target);
                }
                createDirectoryChain(target);
            }
            return;
        }
        if (kind == EntryKind::directory || kind == EntryKind::directoryLink) {
            moveAside(target);
        }
        createParentDirectories(target);
        const fs::path source = built_ / utf8Path(entry.path);
        if (const FileOperationError flushed = flushFileToDisk(source)) {
            throw std::runtime_error("could not write '" + pathToUtf8(source) + "': " + flushed.text);
        }
        if (kind == EntryKind::file || kind == EntryKind::fileLink) {
            // A running program's image, or a file held without write sharing, refuses to be
            // written though it could be renamed away: asked first, as an update asks, so that a
            // running client is told as such.
            if (const FileOperationError held = probeEntryForMove(target);
                held && isFileBusy(static_cast<int>(held.code))) {
                throwPlaceFailure(target, held);
            }
            if (const FileOperationError replaced = replaceEntry(source, target)) {
                throwPlaceFailure(target, replaced);
            }
        } else if (const FileOperationError moved = renameEntry(source, target)) {
            throwPlaceFailure(target, moved);
        }
    }

private:
    // A folder on the way to the entry that is a file or a link now: it goes, and the folders are
    // made anew. A link is moved as itself, so nothing is ever put where it points.
    void clearAncestors(const std::string& path) {
        fs::path ancestor = paths_.runtimeDir;
        for (std::size_t start = 0, slash = path.find('/'); slash != std::string::npos;
             start = slash + 1, slash = path.find('/', start)) {
            ancestor /= utf8Path(path.substr(start, slash - start));
            std::error_code error;
            const EntryKind kind = entryKindOf(ancestor, error);
            if (error) {
                throw std::runtime_error("could not read the state of '" + pathToUtf8(ancestor) +
                                         "': " + fileErrorText(error));
            }
            if (kind == EntryKind::absent) {
                return;
            }
            if (kind != EntryKind::directory) {
                moveAside(ancestor);
                return;
            }
        }
    }

    void moveAside(const fs::path& entry) {
        createDirectoryChain(paths_.tmpDir);
        fs::path aside;
        for (int suffix = 1;; ++suffix) {
            aside = paths_.tmpDir / utf8Path(std::string(asidePrefix) + "-" + std::to_string(suffix));
            if (!entryExists(aside)) {
                break;
            }
        }
        if (const FileOperationError error = renameEntry(entry, aside)) {
            throwPlaceFailure(entry, error);
        }
        if (const std::error_code error = removeTree(aside)) {
            log_.warn("could not remove '" + pathToUtf8(aside) + "': " + fileErrorText(error));
        }
    }

    const LauncherPaths& paths_;
    const fs::path& built_;
    Logger& log_;
};

// What an earlier repair could not remove from tmpDir (a file held at the time).
void removeEarlierAsides(const LauncherPaths& paths) {
    if (!pathExists(paths.tmpDir)) {
        return;
    }
    for (const fs::path& entry : topLevelEntries(paths.tmpDir)) {
        if (pathToUtf8(entry.filename()).starts_with(asidePrefix)) {
            removeTree(entry);
        }
    }
}

} // namespace

ReleaseRepairResult repairInstalledFiles(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                         const std::vector<InstalledFileFinding>& damaged,
                                         const ReleaseInstallOptions& options, Logger& log,
                                         ProgressReporter& progress) {
    ReleaseRepairResult result;
    if (damaged.empty()) {
        return result;
    }
    requirePlainReleaseId(manifest.releaseId);
    const std::vector<ContentEntry> entries = recordedEntries(paths, manifest.releaseId, damaged);
    std::vector<ContentEntry> files;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(files),
                 [](const ContentEntry& entry) { return entry.kind == ContentEntryKind::file; });
    log.info("repairing " + counted(entries.size(), "file", "files") + " of release " + manifest.releaseId +
             ": " + namedList(entries, namedInLog, [](const ContentEntry& entry) { return entry.path; }));

    const RepairFolders folders = repairFoldersOf(paths, manifest.releaseId);
    std::vector<std::string> placed;
    try {
        // Nothing of an earlier repair is taken: what it built was for other damage.
        removeTreeOrThrow(folders.work);
        removeTreeOrThrow(folders.built);
        removeEarlierAsides(paths);
        createDirectoryChain(folders.work);
        createDirectoryChain(folders.built);

        BuiltFiles built;
        bool content = !files.empty() && contentMembersOf(manifest) != ContentMembers::none;
        if (content) {
            try {
                built = buildFromContent(paths, manifest, files, options, folders, log, progress);
            } catch (const LauncherCancelled&) {
                throw;
            } catch (const ContentTransferFailed&) {
                // The archive would come over the same broken way.
                throw;
            } catch (const std::exception& error) {
                log.warn("content repair of release " + manifest.releaseId + " not used: " + error.what() +
                         "; repairing from the archive");
                removeTreeOrThrow(folders.work);
                removeTreeOrThrow(folders.built);
                createDirectoryChain(folders.work);
                createDirectoryChain(folders.built);
                if (options.contentRefused) {
                    options.contentRefused(error.what());
                }
                content = false;
            }
        }
        if (!content && !files.empty()) {
            built = buildFromArchive(paths, manifest, files, folders, log, progress);
        }
        result.fromArchive = built.fromArchive;

        progress.setActivity(uiText(UiTextId::applyingUpdate), uiText(UiTextId::installingFiles), 91, 97);
        // The last point a cancel stops at: from here on the client changes.
        throwIfCancelled(progress);
        {
            const FileLock lock = holdReleaseSwapLock(paths);
            Placement placement(paths, folders.built, log);
            for (const ContentEntry& entry : entries) {
                placement.place(entry);
                placed.push_back(entry.path);
            }
        }
        refreshInstalledFileStates(paths, placed, log);
        log.info("repaired " + counted(placed.size(), "file", "files") + " of release " + manifest.releaseId +
                 (built.fromArchive ? " from its archive"
                  : files.empty()   ? ""
                                    : " from its content") +
                 "; fetched " + std::to_string(built.fetchedBytes) + " bytes" +
                 (built.fetchedText.empty() ? "" : " (" + built.fetchedText + ")"));
    } catch (...) {
        // What was put in place stays repaired, and the record says so.
        refreshInstalledFileStates(paths, placed, log);
        removeRepairFolders(folders, log);
        throw;
    }
    removeRepairFolders(folders, log);
    result.repaired = std::move(placed);
    return result;
}

} // namespace vev::launcher
