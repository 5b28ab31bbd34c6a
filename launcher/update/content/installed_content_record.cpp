#include "update/content/installed_content_record.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "log/logger.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/output_file_buffer.h"
#include "update/files/path_comparison.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view filesRecordFormat = "vev-installed-files";
constexpr std::string_view filesRecordVersion = "1";
// A path as long as the index allows and three numbers: a longer line is no line of this record,
// and a damaged file never makes the reader hold more than this.
constexpr std::size_t maximumPathBytes = 4096;
constexpr std::size_t maximumLineBytes = maximumPathBytes + 64;

// The reason alone; the callers put the prefix their interface names before it.
class RecordFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fault(const std::string& why) {
    throw RecordFault(why);
}

// A path from the records for a message: valid UTF-8 and short.
std::string shown(std::string_view text) {
    constexpr std::size_t shownBytes = 160;
    std::string out = validUtf8(text.substr(0, utf8PrefixLength(text, shownBytes)));
    if (text.size() > shownBytes) {
        out += "...";
    }
    return "'" + out + "'";
}

// Tells whether a path of the records lies in the launcher's own part of the app folder. Every
// reserved path is an entry directly in root, so the first segment decides, and the records list
// their paths in order, so the paths of one first segment come together: the answers for the last
// one (the entry itself, and what lies below it) are kept, and the file system is asked once per
// top-level name rather than once per file.
class LauncherOwnPaths {
public:
    explicit LauncherOwnPaths(const LauncherPaths& paths) : paths_(paths), reserved_(paths) {}

    bool contains(std::string_view path) {
        const std::string_view segment = path.substr(0, path.find('/'));
        if (!answer_.known || answer_.segment != segment) {
            // What lies below a name resolves as the name itself does, plus the rest.
            const fs::path resolved = comparablePath(paths_.runtimeDir / utf8Path(segment));
            // A reserved file counts only as itself; a reserved folder with what it holds.
            answer_.itself = reserved_.isInReserved(resolved);
            answer_.below = reserved_.isInReserved(resolved / "x");
            answer_.segment = segment;
            answer_.known = true;
        }
        return segment.size() < path.size() ? answer_.below : answer_.itself;
    }

private:
    struct Answer {
        std::string segment;
        bool itself = false;
        bool below = false;
        bool known = false;
    };
    const LauncherPaths& paths_;
    ReservedRuntimePaths reserved_;
    Answer answer_;
};

// Why path is not one an installation can have put below the app folder, or empty when it is: a
// plain relative '/'-separated path of valid UTF-8 without control characters, "." or ".."
// segments, drive or stream colons, and outside the launcher's own files and folders.
std::string pathFault(LauncherOwnPaths& launcherOwn, std::string_view path) {
    if (path.empty()) {
        return "it is empty";
    }
    if (path.size() > maximumPathBytes) {
        return "it is longer than " + std::to_string(maximumPathBytes) + " bytes";
    }
    if (validUtf8(path) != path) {
        return "it is not valid UTF-8";
    }
    if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return "it holds a control character";
    }
    if (path.find_first_of("\\:") != std::string_view::npos) {
        return "it holds a backslash or a ':'";
    }
    if (path.front() == '/') {
        return "it begins with '/'";
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return "it has an empty, '.' or '..' segment";
        }
        start = end + 1;
    }
    if (launcherOwn.contains(path)) {
        return "it is one of the launcher's own paths";
    }
    return {};
}

// Decimal without sign or leading zeros, at most `limit`.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t limit) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The fields of a line split at each tab.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::string stateLine(const InstalledFileState& state) {
    if (state.kind == ContentEntryKind::folder) {
        return "d\t0\t0\t" + state.path + "\n";
    }
    return "f\t" + std::to_string(state.sizeBytes) + "\t" + std::to_string(state.lastWriteTicks) + "\t" +
           state.path + "\n";
}

void removeFile(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        throw std::runtime_error("could not remove '" + pathToUtf8(file) + "': " + fileErrorText(error));
    }
}

fs::path temporaryOf(const fs::path& record) {
    fs::path temporary = record;
    temporary += ".tmp";
    return temporary;
}

void finishFile(OutputFile& out, const fs::path& file) {
    if (!out.flushToDisk() || !out.close()) {
        throw std::runtime_error("could not write '" + pathToUtf8(file) + "': " + out.error().text);
    }
}

std::string describeMismatch(const ContentEntry& entry, const FileState& state) {
    const bool wantFolder = entry.kind == ContentEntryKind::folder;
    if (state.kind == EntryKind::absent) {
        return shown(entry.path) + " is missing";
    }
    if (wantFolder && state.kind != EntryKind::directory) {
        return shown(entry.path) + " is not a folder";
    }
    if (!wantFolder && state.kind != EntryKind::file) {
        return shown(entry.path) + " is not a file";
    }
    return shown(entry.path) + " is " + std::to_string(state.sizeBytes) + " bytes, not " +
           std::to_string(entry.sizeBytes);
}

// The entry as the disk shows it now, which must be of the index's kind (a file of its size).
FileState stateAsIndexed(const LauncherPaths& paths, const ContentEntry& entry) {
    std::error_code error;
    const FileState state = fileStateOf(paths.runtimeDir / utf8Path(entry.path), error);
    if (error) {
        throw std::runtime_error("could not read the state of " + shown(entry.path) + ": " +
                                 fileErrorText(error));
    }
    const EntryKind expected =
        entry.kind == ContentEntryKind::folder ? EntryKind::directory : EntryKind::file;
    if (state.kind != expected || (expected == EntryKind::file && state.sizeBytes != entry.sizeBytes)) {
        throw std::runtime_error(describeMismatch(entry, state));
    }
    return state;
}

bool matches(const ContentEntry& entry, const InstalledFileState& state) {
    return entry.path == state.path && entry.kind == state.kind &&
           (entry.kind == ContentEntryKind::folder || entry.sizeBytes == state.sizeBytes);
}

// What checkInstalledContentRecord checks, with the reason alone in a RecordFault.
InstalledContentRecord checkRecordPair(const LauncherPaths& paths, std::string_view releaseId) {
    const fs::path indexFile = installedContentIndexPath(paths);
    const fs::path filesFile = installedFilesRecordPath(paths);
    for (const fs::path* file : {&indexFile, &filesFile}) {
        if (!entryExists(*file)) {
            fault(pathToUtf8(file->filename()) + " is missing");
        }
    }
    std::optional<ContentIndexReader> index;
    std::optional<InstalledFilesReader> files;
    try {
        index.emplace(indexFile);
        files.emplace(paths, filesFile);
    } catch (const std::exception& error) {
        fault(error.what());
    }
    if (index->header().releaseId != releaseId) {
        fault("it names release " + shown(index->header().releaseId) + ", not " + shown(releaseId));
    }
    if (files->releaseId() != releaseId) {
        fault(pathToUtf8(filesFile.filename()) + " names release " + shown(files->releaseId()) + ", not " +
              shown(releaseId));
    }
    LauncherOwnPaths launcherOwn(paths);
    InstalledContentRecord record;
    record.header = index->header();
    ContentEntry entry;
    InstalledFileState state;
    try {
        for (;;) {
            const bool more = index->next(entry);
            if (more) {
                if (const std::string why = pathFault(launcherOwn, entry.path); !why.empty()) {
                    fault("the index names " + shown(entry.path) + ": " + why);
                }
            }
            const bool moreStates = files->next(state);
            if (!more && !moreStates) {
                break;
            }
            if (!more || !moreStates) {
                fault("the two records list different entries");
            }
            if (!matches(entry, state)) {
                fault("the two records disagree at " + shown(entry.path));
            }
            ++(entry.kind == ContentEntryKind::folder ? record.folderCount : record.fileCount);
        }
    } catch (const RecordFault&) {
        throw;
    } catch (const std::exception& error) {
        fault(error.what());
    }
    return record;
}

} // namespace

fs::path installedContentIndexPath(const LauncherPaths& paths) {
    return paths.root / utf8Path(installedContentIndexFileName);
}

fs::path installedFilesRecordPath(const LauncherPaths& paths) {
    return paths.root / utf8Path(installedFilesRecordFileName);
}

struct InstalledFilesReader::Impl {
    LauncherOwnPaths launcherOwn;
    std::ifstream in;
    std::string line;
    std::string lastPath;
    std::uint64_t count = 0;
    std::uint64_t lineNumber = 0;
    bool ended = false;

    Impl(const LauncherPaths& paths, const fs::path& file) : launcherOwn(paths), in(file, std::ios::binary) {
        if (!in.is_open()) {
            fail("could not open '" + pathToUtf8(file) + "'");
        }
    }

    [[noreturn]] static void fail(const std::string& why) {
        throw std::runtime_error("installed files record error: " + why);
    }

    [[noreturn]] void failAtLine(const std::string& why) const {
        fail("line " + std::to_string(lineNumber) + ": " + why);
    }

    // The next line without its newline; false at the end of the file. A last line without a
    // newline is a cut one.
    bool readLine() {
        line.clear();
        std::streambuf& buffer = *in.rdbuf();
        for (;;) {
            const std::streambuf::int_type c = buffer.sbumpc();
            if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
                if (!line.empty()) {
                    ++lineNumber;
                    failAtLine("it is cut short");
                }
                return false;
            }
            const char symbol = std::streambuf::traits_type::to_char_type(c);
            if (symbol == '\n') {
                ++lineNumber;
                return true;
            }
            if (line.size() == maximumLineBytes) {
                ++lineNumber;
                failAtLine("it is longer than " + std::to_string(maximumLineBytes) + " bytes");
            }
            line += symbol;
        }
    }
};

InstalledFilesReader::InstalledFilesReader(const LauncherPaths& paths, const fs::path& file)
    : impl_(std::make_unique<Impl>(paths, file)) {
    if (!impl_->readLine()) {
        Impl::fail("it is empty");
    }
    const std::vector<std::string_view> fields = fieldsOf(impl_->line);
    if (fields.size() != 3 || fields[0] != filesRecordFormat) {
        impl_->failAtLine("it is not an installed files record");
    }
    if (fields[1] != filesRecordVersion) {
        impl_->failAtLine("version " + shown(fields[1]) + " is not supported");
    }
    const std::string_view releaseId = fields[2];
    if (releaseId.empty() || validUtf8(releaseId) != releaseId ||
        std::ranges::any_of(releaseId, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        impl_->failAtLine("the releaseId is empty or not plain text");
    }
    releaseId_ = std::string(releaseId);
}

InstalledFilesReader::~InstalledFilesReader() = default;

bool InstalledFilesReader::next(InstalledFileState& state) {
    Impl& impl = *impl_;
    if (impl.ended) {
        return false;
    }
    if (!impl.readLine()) {
        Impl::fail("the end line is missing");
    }
    const std::vector<std::string_view> fields = fieldsOf(impl.line);
    if (fields.size() == 2 && fields[0] == "end") {
        const std::optional<std::uint64_t> count =
            parseNumber(fields[1], std::numeric_limits<std::uint64_t>::max());
        if (!count || *count != impl.count) {
            impl.failAtLine("the end line does not count the " + std::to_string(impl.count) + " entries");
        }
        if (impl.readLine() || impl.in.rdbuf()->sgetc() != std::streambuf::traits_type::eof()) {
            impl.failAtLine("something follows the end line");
        }
        impl.ended = true;
        return false;
    }
    if (fields.size() != 4 || (fields[0] != "f" && fields[0] != "d")) {
        impl.failAtLine("it is not an entry");
    }
    const std::optional<std::uint64_t> size =
        parseNumber(fields[1], std::numeric_limits<std::uint64_t>::max());
    const std::optional<std::uint64_t> ticks =
        parseNumber(fields[2], static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!size || !ticks) {
        impl.failAtLine("its size or time is not a number");
    }
    const bool folder = fields[0] == "d";
    if (folder && (*size != 0 || *ticks != 0)) {
        impl.failAtLine("a folder has a size or time");
    }
    const std::string_view path = fields[3];
    if (const std::string why = pathFault(impl.launcherOwn, path); !why.empty()) {
        impl.failAtLine("path " + shown(path) + ": " + why);
    }
    // The index's order, so both are read side by side, and no path comes twice.
    if (impl.count > 0 && !(impl.lastPath < path)) {
        impl.failAtLine("path " + shown(path) + " is out of order");
    }
    impl.lastPath = path;
    ++impl.count;
    state.kind = folder ? ContentEntryKind::folder : ContentEntryKind::file;
    state.path = path;
    state.sizeBytes = *size;
    state.lastWriteTicks = static_cast<std::int64_t>(*ticks);
    return true;
}

InstalledContentRecord checkInstalledContentRecord(const LauncherPaths& paths, std::string_view releaseId) {
    try {
        return checkRecordPair(paths, releaseId);
    } catch (const RecordFault& error) {
        throw std::runtime_error(std::string("installed content record error: ") + error.what());
    }
}

std::optional<InstalledContentRecord> readInstalledContentRecord(const LauncherPaths& paths,
                                                                 std::string_view releaseId, Logger& log) {
    try {
        // Neither file: an installation by a launcher before these records, or none at all.
        if (!entryExists(installedContentIndexPath(paths)) && !entryExists(installedFilesRecordPath(paths))) {
            return std::nullopt;
        }
        return checkRecordPair(paths, releaseId);
    } catch (const std::exception& error) {
        log.warn(std::string("installed content record not used: ") + error.what());
        return std::nullopt;
    }
}

InstalledContentReader::InstalledContentReader(const LauncherPaths& paths)
    : index_(installedContentIndexPath(paths)), files_(paths, installedFilesRecordPath(paths)) {}

InstalledContentReader::~InstalledContentReader() = default;

const ContentIndexHeader& InstalledContentReader::header() const {
    return index_.header();
}

bool InstalledContentReader::next(ContentEntry& entry, InstalledFileState& state) {
    const bool more = index_.next(entry);
    const bool moreStates = files_.next(state);
    if (more != moreStates || (more && !matches(entry, state))) {
        throw std::runtime_error("installed content record error: the two records disagree" +
                                 (more ? " at " + shown(entry.path) : std::string()));
    }
    return more;
}

void discardInstalledContentRecord(const LauncherPaths& paths) {
    // The files record first: an index alone is no record either.
    removeFile(installedFilesRecordPath(paths));
    removeFile(installedContentIndexPath(paths));
}

namespace {

// What writeInstalledContentRecord does but the clean-up after a failure. Sets release to the
// index's releaseId once it is known.
void writeRecordPair(const LauncherPaths& paths, const fs::path& indexFile, const fs::path& indexTemporary,
                     const fs::path& filesTemporary, std::string& release) {
    LauncherOwnPaths launcherOwn(paths);
    // What the swap put in place: the entries outside the launcher's own paths (it skipped those),
    // counted first, since the index announces its number of entries up front.
    const auto keeps = [&](const ContentEntry& entry) { return !launcherOwn.contains(entry.path); };
    ContentIndexHeader header;
    {
        ContentIndexReader counting(indexFile);
        header = counting.header();
        release = header.releaseId;
        header.entryCount = 0;
        ContentEntry entry;
        while (counting.next(entry)) {
            header.entryCount += keeps(entry) ? 1 : 0;
        }
    }
    // Whatever cuts this short from here on leaves no pair rather than a mixed one.
    discardInstalledContentRecord(paths);
    ContentIndexReader index(indexFile);
    OutputFile indexOut(indexTemporary);
    OutputFile filesOut(filesTemporary);
    const auto failedWrite = [](const fs::path& file, const OutputFile& out) {
        return std::runtime_error("could not write '" + pathToUtf8(file) + "': " + out.error().text);
    };
    const auto writeLine = [&](const std::string& line) {
        if (!filesOut.write(line.data(), line.size())) {
            throw failedWrite(filesTemporary, filesOut);
        }
    };
    OutputFileBuffer indexBuffer(indexOut);
    std::ostream indexStream(&indexBuffer);
    try {
        ContentIndexWriter writer(indexStream, header);
        writeLine(std::string(filesRecordFormat) + "\t" + std::string(filesRecordVersion) + "\t" +
                  header.releaseId + "\n");
        std::uint64_t count = 0;
        ContentEntry entry;
        while (index.next(entry)) {
            if (!keeps(entry)) {
                continue;
            }
            if (const std::string why = pathFault(launcherOwn, entry.path); !why.empty()) {
                throw std::runtime_error("the index names " + shown(entry.path) + ": " + why);
            }
            const FileState state = stateAsIndexed(paths, entry);
            writer.add(entry);
            InstalledFileState recorded;
            recorded.kind = entry.kind;
            recorded.path = entry.path;
            if (entry.kind == ContentEntryKind::file) {
                recorded.sizeBytes = state.sizeBytes;
                recorded.lastWriteTicks = state.lastWriteTicks;
            }
            writeLine(stateLine(recorded));
            ++count;
        }
        writeLine("end\t" + std::to_string(count) + "\n");
        writer.finish();
    } catch (const std::exception&) {
        // The writer knows only that its stream failed; the file knows why.
        if (indexOut.error()) {
            throw failedWrite(indexTemporary, indexOut);
        }
        throw;
    }
    // The index first: until the files record follows it, there is no pair.
    finishFile(indexOut, indexTemporary);
    replaceFileAtomically(indexTemporary, installedContentIndexPath(paths));
    finishFile(filesOut, filesTemporary);
    replaceFileAtomically(filesTemporary, installedFilesRecordPath(paths));
}

} // namespace

void writeInstalledContentRecord(const LauncherPaths& paths, const fs::path& indexFile,
                                 Logger& log) noexcept {
    const fs::path indexRecord = installedContentIndexPath(paths);
    const fs::path filesRecord = installedFilesRecordPath(paths);
    const fs::path indexTemporary = temporaryOf(indexRecord);
    const fs::path filesTemporary = temporaryOf(filesRecord);
    try {
        std::string release = pathToUtf8(indexFile.filename());
        try {
            writeRecordPair(paths, indexFile, indexTemporary, filesTemporary, release);
        } catch (const std::exception& error) {
            std::error_code ignored;
            fs::remove(indexTemporary, ignored);
            fs::remove(filesTemporary, ignored);
            fs::remove(filesRecord, ignored);
            fs::remove(indexRecord, ignored);
            log.warn("could not record the installed content of release " + release + ": " + error.what());
        }
    } catch (...) {
        // Only the log line itself can get here; the installation stands whatever happens.
    }
}

namespace {

// What refreshInstalledFileStates does but the clean-up after a failure.
void rewriteFileStates(const LauncherPaths& paths, const std::vector<std::string>& recordPaths,
                       const fs::path& temporary) {
    const fs::path indexFile = installedContentIndexPath(paths);
    const fs::path filesFile = installedFilesRecordPath(paths);
    for (const fs::path* file : {&indexFile, &filesFile}) {
        if (!entryExists(*file)) {
            throw std::runtime_error(pathToUtf8(file->filename()) + " is missing");
        }
    }
    std::vector<std::string> named = recordPaths;
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::vector<bool> met(named.size(), false);

    // The readers and the new file are closed before the rename: Windows replaces no file that is
    // open.
    {
        ContentIndexReader index(indexFile);
        InstalledFilesReader files(paths, filesFile);
        if (index.header().releaseId != files.releaseId()) {
            throw std::runtime_error("the two records name releases " + shown(index.header().releaseId) +
                                     " and " + shown(files.releaseId()));
        }
        OutputFile out(temporary);
        const auto writeLine = [&](const std::string& line) {
            if (!out.write(line.data(), line.size())) {
                throw std::runtime_error("could not write '" + pathToUtf8(temporary) +
                                         "': " + out.error().text);
            }
        };
        writeLine(std::string(filesRecordFormat) + "\t" + std::string(filesRecordVersion) + "\t" +
                  files.releaseId() + "\n");
        std::uint64_t count = 0;
        ContentEntry entry;
        InstalledFileState state;
        for (;;) {
            const bool more = index.next(entry);
            const bool moreStates = files.next(state);
            if (!more && !moreStates) {
                break;
            }
            if (more != moreStates || !matches(entry, state)) {
                throw std::runtime_error("the two records disagree" +
                                         (more ? " at " + shown(entry.path) : std::string()));
            }
            const auto at = std::lower_bound(named.begin(), named.end(), state.path);
            if (at != named.end() && *at == state.path) {
                met[static_cast<std::size_t>(at - named.begin())] = true;
                const FileState now = stateAsIndexed(paths, entry);
                if (entry.kind == ContentEntryKind::file) {
                    state.sizeBytes = now.sizeBytes;
                    state.lastWriteTicks = now.lastWriteTicks;
                }
            }
            writeLine(stateLine(state));
            ++count;
        }
        for (std::size_t at = 0; at < named.size(); ++at) {
            if (!met[at]) {
                throw std::runtime_error(shown(named[at]) + " is not in the record");
            }
        }
        writeLine("end\t" + std::to_string(count) + "\n");
        finishFile(out, temporary);
    }
    replaceFileAtomically(temporary, filesFile);
}

} // namespace

void refreshInstalledFileStates(const LauncherPaths& paths, const std::vector<std::string>& recordPaths,
                                Logger& log) noexcept {
    if (recordPaths.empty()) {
        return;
    }
    const fs::path temporary = temporaryOf(installedFilesRecordPath(paths));
    try {
        try {
            rewriteFileStates(paths, recordPaths, temporary);
        } catch (const std::exception& error) {
            // A record that no longer tells the truth about one entry would send the next check
            // or update astray for it: no record is what is left.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            fs::remove(installedFilesRecordPath(paths), ignored);
            fs::remove(installedContentIndexPath(paths), ignored);
            log.warn(std::string("could not update the installed files record: ") + error.what());
        }
    } catch (...) {
        // Only the log line itself can get here.
    }
}

} // namespace vev::launcher
