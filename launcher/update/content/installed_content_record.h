#pragma once

// What an installation keeps of the release it installed, so that the next update can reuse the
// installed files and a later check can tell whether they are still as installed: two files in
// the app folder root, both among the launcher's reserved paths (the swap neither moves nor
// replaces them, and a release's own entry of either name is skipped as the launcher's own).
//
// - installed-content.cidx: the installed release's content index (content_index.h), limited to
//   the entries the installation put in place. For a release installed from its archive alone it
//   is built while the archive is extracted: every file with its size and SHA-256 and no chunk
//   list, no packs, the default chunking parameters.
// - installed-files.tsv: for every entry of that index, in the same order, what the file system
//   showed of it right after the swap. Text, one record per line, fields separated by one tab:
//     vev-installed-files<TAB>1<TAB><releaseId>
//     f<TAB><size><TAB><lastWriteTicks><TAB><path>    a file
//     d<TAB>0<TAB>0<TAB><path>                         a folder (its time changes with what the
//                                                      client writes into it, so it is not kept)
//     end<TAB><number of entry lines>
//   Numbers are decimal without sign or leading zeros; the path is the index's.
//
// Both name the release; a pair that names another release than current.json, or that is damaged
// in any way, is no record at all: the next update then fetches what it cannot confirm, and writes
// a new pair.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "update/content/content_index.h"
#include "update/files/file_state.h"

namespace vev::launcher {

class Logger;

// root \ installedContentIndexFileName and root \ installedFilesRecordFileName (launcher_paths.h).
std::filesystem::path installedContentIndexPath(const LauncherPaths& paths);
std::filesystem::path installedFilesRecordPath(const LauncherPaths& paths);

// One entry of the files record: a file's size and last-write time as the installation left it
// (lastWriteTicks as fileStateOf reports it: 100 ns ticks since 1601-01-01 UTC), or a folder.
struct InstalledFileState {
    ContentEntryKind kind = ContentEntryKind::file;
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::int64_t lastWriteTicks = 0;
    bool operator==(const InstalledFileState&) const = default;
};

// Reads installed-files.tsv line by line; memory holds one line. Throws std::runtime_error
// "installed files record error: " + what is wrong (not the format, a malformed or overlong line,
// a path that is not a plain relative '/'-separated path, one that names a launcher reserved path
// of `paths`, entries out of ascending path byte order, a missing or wrong end line, anything
// after it). A thrown error means the whole record is unusable, whatever was read before it.
// `paths` must outlive the reader.
class InstalledFilesReader {
public:
    InstalledFilesReader(const LauncherPaths& paths, const std::filesystem::path& file);
    ~InstalledFilesReader();
    InstalledFilesReader(const InstalledFilesReader&) = delete;
    InstalledFilesReader& operator=(const InstalledFilesReader&) = delete;

    const std::string& releaseId() const { return releaseId_; }
    // The next entry, or false once the end line and the end of the file have been checked.
    bool next(InstalledFileState& state);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string releaseId_;
};

// A pair of records checked end to end (both read once, in a stream): the index reads as a content
// index, both name `releaseId`, the files record lists exactly the index's entries in its order
// with the same kind (and a file's size), and no path leaves the app folder or lies in a reserved
// path.
struct InstalledContentRecord {
    ContentIndexHeader header;
    std::uint64_t fileCount = 0;
    std::uint64_t folderCount = 0;
};

// Throws std::runtime_error "installed content record error: " + why when the pair is missing
// (either file), names another release, or fails any check above.
InstalledContentRecord checkInstalledContentRecord(const LauncherPaths& paths, std::string_view releaseId);

// The checked pair, or none. No record at all (neither file there) is none without a word; any
// other reason logs WARN "installed content record not used: " + the reason after the prefix of
// checkInstalledContentRecord (for example "it names release 5, not 6"). `releaseId` is
// current.json's.
std::optional<InstalledContentRecord> readInstalledContentRecord(const LauncherPaths& paths,
                                                                 std::string_view releaseId, Logger& log);

// Reads a checked pair side by side: each index entry with its recorded state. Throws what the two
// readers throw, and "installed content record error: ..." when the files no longer agree (they
// changed since they were checked).
class InstalledContentReader {
public:
    explicit InstalledContentReader(const LauncherPaths& paths);
    ~InstalledContentReader();
    InstalledContentReader(const InstalledContentReader&) = delete;
    InstalledContentReader& operator=(const InstalledContentReader&) = delete;

    const ContentIndexHeader& header() const;
    bool next(ContentEntry& entry, InstalledFileState& state);

private:
    ContentIndexReader index_;
    InstalledFilesReader files_;
};

// Removes both records (the files record first), so that none is left to describe a client that
// is no longer there. Nothing there is no error; throws std::runtime_error "could not remove
// '<file>': " + the system's text.
void discardInstalledContentRecord(const LauncherPaths& paths);

// Called right after the swap's record() (current.json names the release now): reads the index
// at indexFile (the release's own, fetched or built while extracting), and the state of each of
// its entries below runtimeDir (one attribute read per entry, nothing hashed), and writes both
// records, each through a temporary file flushed to the disk and renamed over the record. The old
// pair is removed first, so whatever cuts this short leaves no pair at all rather than a mixed
// one. Entries in reserved paths (which the swap skipped) are left out of both. Never throws: an
// index that cannot be read, an entry missing on disk or of another kind or size than the index
// says, or a failed write logs WARN "could not record the installed content of release " + the
// header's releaseId (or indexFile's name when not even that could be read) + ": " + the reason,
// and leaves no record; the installation stands.
void writeInstalledContentRecord(const LauncherPaths& paths, const std::filesystem::path& indexFile,
                                 Logger& log) noexcept;

// Rewrites the files record with the state the disk shows now for each of `recordPaths` (record
// paths, in record order): files whose bytes were found whole although their time was touched,
// and entries a repair put back. Every other line stays as it is. Written through a temporary file
// flushed to the disk and renamed over the record. Never throws: a record that cannot be read or
// written, or a named entry that is not on the disk as its kind, logs WARN "could not update the
// installed files record: " + the reason and removes the pair (the next update writes a new one).
void refreshInstalledFileStates(const LauncherPaths& paths, const std::vector<std::string>& recordPaths,
                                Logger& log) noexcept;

} // namespace vev::launcher
