#include "update/install/archive_extraction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <minizip/unzip.h>

#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/install/buffered_zip_input.h"

namespace vev::launcher {

namespace {

// The name buffer includes room for the terminator the library writes after a name that fits.
constexpr std::size_t entryNameBufferSize = 512;
// Release entries run to gigabytes: each goes through this buffer, half a megabyte per write of
// the destination, and the archive is read half a megabyte at a time (BufferedZipInput), so the
// system calls per gigabyte number in the thousands rather than in the hundreds of thousands,
// while the launcher's memory stays small.
constexpr std::size_t copyBufferSize = 512 * 1024;
constexpr std::size_t archiveReadBufferSize = 512 * 1024;

[[noreturn]] void throwExtractionError(const std::string& message) {
    throw std::runtime_error("zip extraction failed: " + message);
}

bool isSeparator(char symbol) {
    return symbol == '/' || symbol == '\\';
}

// "C:" and the like: on Windows the part after it is relative to that drive's current folder, and
// joining such a component onto a path replaces everything before it.
bool hasDrivePrefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':';
}

void createDirectoryTree(const std::filesystem::path& directory) {
    try {
        createDirectoryChain(directory);
    } catch (const std::filesystem::filesystem_error& error) {
        throwExtractionError("could not create directory '" + pathToUtf8(directory) +
                             "': " + error.code().message());
    }
}

// The library looks for the end record only after the first byte of the file, so it refuses the
// one archive that is nothing but that record: the archive with no entries (22 bytes and an
// optional comment). Recognised here by every field, so nothing else passes for empty.
bool isEmptyZipArchive(const std::filesystem::path& archivePath) {
    constexpr std::size_t endRecordSize = 22;
    std::array<unsigned char, endRecordSize> record{};
    std::ifstream in(archivePath, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()))) {
        return false;
    }
    const bool signature = record[0] == 0x50 && record[1] == 0x4b && record[2] == 0x05 && record[3] == 0x06;
    // Disk numbers, entry counts, directory size and offset: all zero.
    for (std::size_t at = 4; at < 20; ++at) {
        if (record[at] != 0) {
            return false;
        }
    }
    const std::uintmax_t commentSize = record[20] | (static_cast<std::uintmax_t>(record[21]) << 8);
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(archivePath, error);
    return signature && !error && fileSize == endRecordSize + commentSize;
}

class ArchiveReader {
public:
    // Null for an archive with no entries that the library could not open.
    explicit ArchiveReader(const std::filesystem::path& archivePath)
        : input_(platformZipFileFunctions(), archiveReadBufferSize) {
        handle_ = unzOpen2_64(archivePath.c_str(), input_.functions());
        if (handle_ == nullptr && !isEmptyZipArchive(archivePath)) {
            throwExtractionError("could not open archive '" + pathToUtf8(archivePath) + "'");
        }
    }
    ~ArchiveReader() {
        if (handle_ != nullptr) {
            unzClose(handle_);
        }
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    unzFile handle() const { return handle_; }
    BufferedZipInput& input() { return input_; }

private:
    BufferedZipInput input_;
    unzFile handle_ = nullptr;
};

// The archive's current entry, opened for reading; closed again on every way out.
class OpenArchiveEntry {
public:
    OpenArchiveEntry(unzFile archive, const std::string& entryText) : archive_(archive) {
        if (unzOpenCurrentFile(archive_) != UNZ_OK) {
            throwExtractionError("could not open archive entry '" + entryText + "'");
        }
    }
    ~OpenArchiveEntry() {
        if (open_) {
            unzCloseCurrentFile(archive_);
        }
    }
    OpenArchiveEntry(const OpenArchiveEntry&) = delete;
    OpenArchiveEntry& operator=(const OpenArchiveEntry&) = delete;

    // The library compares the CRC-32 of what was read with the recorded one here.
    bool closeAndCheck() {
        open_ = false;
        return unzCloseCurrentFile(archive_) == UNZ_OK;
    }

private:
    unzFile archive_;
    bool open_ = true;
};

std::uint64_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t at = count; at > 0; --at) {
        value = (value << 8) | bytes[at - 1];
    }
    return value;
}

// The data of the ZIP64 extra field (header id 1) among the extra fields, or an empty view.
std::basic_string_view<unsigned char> zip64ExtraData(const std::vector<unsigned char>& extra) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint64_t id = littleEndian(extra.data() + at, 2);
        const std::size_t size = static_cast<std::size_t>(littleEndian(extra.data() + at + 2, 2));
        if (at + 4 + size > extra.size()) {
            break;
        }
        if (id == 1) {
            return {extra.data() + at + 4, size};
        }
        at += 4 + size;
    }
    return {};
}

// minizip compares an entry's local header with its central directory record only where the local
// header's 32-bit sizes are not the ZIP64 marker, and never reads the local ZIP64 field. A reader
// that trusts the local header (a streaming one, or a repair tool) would then unpack other bytes
// than the launcher from the same archive: such an entry is refused. Sizes given after the data
// (flag bit 3) are not in the header and are read by the central directory's, as minizip does.
void checkLocalHeaderSizes(unzFile archive, BufferedZipInput& input, const unz_file_info64& central,
                           const std::string& entryText) {
    constexpr std::size_t localHeaderSize = 30;
    constexpr std::uint64_t zip64Marker = 0xFFFFFFFFu;
    // The entry's data follows its local header, name and local extra field.
    const int extraSize = unzGetLocalExtrafield(archive, nullptr, 0);
    const std::uint64_t dataStart = unzGetCurrentFileZStreamPos64(archive);
    std::array<unsigned char, localHeaderSize> header{};
    std::vector<unsigned char> extra(static_cast<std::size_t>(std::max(extraSize, 0)));
    const std::uint64_t headerStart = dataStart - extra.size() - central.size_filename - localHeaderSize;
    if (extraSize < 0 || !input.readAt(headerStart, header.data(), header.size()) ||
        !input.readAt(headerStart + localHeaderSize + central.size_filename, extra.data(), extra.size())) {
        throwExtractionError("could not read the local header of archive entry '" + entryText + "'");
    }
    if ((littleEndian(header.data() + 6, 2) & 8u) != 0) {
        return;
    }
    std::uint64_t compressed = littleEndian(header.data() + 18, 4);
    std::uint64_t size = littleEndian(header.data() + 22, 4);
    if (compressed == zip64Marker || size == zip64Marker) {
        // A local ZIP64 field holds both sizes, the uncompressed one first; a writer that gives
        // only the one it marked gives 8 bytes.
        const auto field = zip64ExtraData(extra);
        if (field.size() >= 16) {
            size = size == zip64Marker ? littleEndian(field.data(), 8) : size;
            compressed = compressed == zip64Marker ? littleEndian(field.data() + 8, 8) : compressed;
        } else if (field.size() >= 8) {
            (size == zip64Marker ? size : compressed) = littleEndian(field.data(), 8);
        }
    }
    if (size != central.uncompressed_size || compressed != central.compressed_size) {
        throwExtractionError("the local header of archive entry '" + entryText +
                             "' gives other sizes than the central directory");
    }
}

// Hashes only when someone asks for the digest: a launcher self-update extracts without one. The
// hash runs on this thread, between the pieces: a second thread that hashes one piece while the
// next is read and written was measured slower under Wine (the hand-over of every piece costs more
// than it saves) and made the launcher's resident memory grow by a thread's worth.
void extractFileEntry(unzFile archive, BufferedZipInput& input, const unz_file_info64& info,
                      const std::string& entryText, const std::filesystem::path& target,
                      std::vector<char>& buffer, ExtractedFiles durability, ExtractedEntry* reported) {
    // Declared before the destination stream, so the stream is closed first on the way out.
    OpenArchiveEntry entry(archive, entryText);
    checkLocalHeaderSizes(archive, input, info, entryText);
    createDirectoryTree(target.parent_path());
    std::optional<OutputFile> opened;
    try {
        opened.emplace(target);
    } catch (const std::exception&) {
        throwExtractionError("could not open destination file '" + pathToUtf8(target) + "'");
    }
    OutputFile& out = *opened;
    std::optional<Sha256Hasher> hasher;
    if (reported != nullptr) {
        hasher.emplace();
    }
    std::uint64_t written = 0;
    // One fixed buffer, never the whole entry in memory.
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            throwExtractionError("could not read archive entry '" + entryText + "'");
        }
        if (count == 0) {
            break;
        }
        if (!out.write(buffer.data(), static_cast<std::size_t>(count))) {
            throwExtractionError("could not write destination file '" + pathToUtf8(target) +
                                 "': " + out.error().text);
        }
        if (hasher) {
            hasher->update(buffer.data(), static_cast<std::size_t>(count));
        }
        written += static_cast<std::uint64_t>(count);
    }
    // The last buffered bytes reach the disk only here; a full disk must not pass for a whole file.
    if ((durability == ExtractedFiles::onDisk && !out.flushToDisk()) || !out.close()) {
        throwExtractionError("could not write destination file '" + pathToUtf8(target) +
                             "': " + out.error().text);
    }
    // The archive's SHA-256 says it is the file the server published, not that its producer
    // compressed every entry correctly: a mismatch means the file just written is not the content.
    if (!entry.closeAndCheck()) {
        throwExtractionError("archive entry failed its CRC check: '" + entryText + "'");
    }
    if (reported != nullptr) {
        const std::vector<unsigned char> digest = hasher->finish();
        std::copy(digest.begin(), digest.end(), reported->sha256.begin());
        reported->sizeBytes = written;
    }
}

// The entry's name as the components that resolveArchiveEntryPath keeps, joined by '/'.
std::string normalisedEntryText(std::string_view entryText) {
    std::string normalised;
    std::size_t start = 0;
    while (start <= entryText.size()) {
        std::size_t end = start;
        while (end < entryText.size() && !isSeparator(entryText[end])) {
            ++end;
        }
        const std::string_view component = entryText.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (!normalised.empty()) {
            normalised += '/';
        }
        normalised += component;
    }
    return normalised;
}

} // namespace

std::filesystem::path resolveArchiveEntryPath(const std::filesystem::path& destinationRoot,
                                              const std::filesystem::path& entryPath) {
    // ZIP names are read with both separators in both trees: the archives are made for Windows,
    // where a backslash separates as much as a slash, and the native tools must refuse the same names.
    const std::string entryText = pathUtf8Text(entryPath);
    if (entryPath.has_root_name() || entryPath.has_root_directory() ||
        (!entryText.empty() && isSeparator(entryText.front())) || hasDrivePrefix(entryText)) {
        throwExtractionError("archive entry cannot use absolute paths: '" + entryText + "'");
    }
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= entryText.size()) {
        std::size_t end = start;
        while (end < entryText.size() && !isSeparator(entryText[end])) {
            ++end;
        }
        const std::string_view component = std::string_view(entryText).substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        // Refused even where the path would come back inside the root ("a/../b"): a name that
        // climbs is never one a release packer wrote.
        if (component == "..") {
            throwExtractionError("archive entry escapes destination root: '" + entryText + "'");
        }
        const std::filesystem::path part = utf8Path(component);
        if (hasDrivePrefix(component) || part.has_root_path()) {
            throwExtractionError("archive entry cannot use absolute paths: '" + entryText + "'");
        }
        relative /= part;
    }
    if (relative.empty()) {
        throwExtractionError("archive entry resolves to an empty path");
    }
    return destinationRoot / relative;
}

void extractZipArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destinationRoot,
                       ExtractedFiles durability, const ExtractedEntryObserver& observer,
                       const ExtractedEntrySelection& selected) {
    ArchiveReader archive(archivePath);
    if (archive.handle() == nullptr) {
        createDirectoryTree(destinationRoot);
        return;
    }
    // minizip adds what it takes for bytes before the archive to every offset, modulo 2^64: a ZIP64
    // central directory said to lie past the end of the file comes round to an offset inside it,
    // and so do the entries' offsets made to fit it. The first entry's record is where the
    // directory starts.
    std::error_code sizeError;
    const std::uintmax_t archiveSize = std::filesystem::file_size(archivePath, sizeError);
    if (sizeError || unzGetOffset64(archive.handle()) >= archiveSize) {
        throwExtractionError("the central directory of archive '" + pathToUtf8(archivePath) +
                             "' lies past its end");
    }
    unz_global_info64 globalInfo{};
    if (unzGetGlobalInfo64(archive.handle(), &globalInfo) != UNZ_OK) {
        throwExtractionError("could not read archive metadata");
    }
    createDirectoryTree(destinationRoot);
    const std::uint64_t entryCount = globalInfo.number_entry;
    if (entryCount == 0) {
        return;
    }
    if (unzGoToFirstFile(archive.handle()) != UNZ_OK) {
        throwExtractionError("could not position archive at the first entry");
    }
    std::array<char, entryNameBufferSize> nameBuffer{};
    std::vector<char> copyBuffer(copyBufferSize);
    for (std::uint64_t index = 0; index < entryCount; ++index) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive.handle(), &info, nameBuffer.data(),
                                    static_cast<uLong>(nameBuffer.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            throwExtractionError("could not read current file info");
        }
        // The library copies what fits and leaves a name that does not fit unterminated: such a
        // name is refused by its recorded length, before its truncated bytes are ever looked at.
        if (info.size_filename >= nameBuffer.size()) {
            throwExtractionError("archive entry name is too long (" + std::to_string(info.size_filename) +
                                 " bytes)");
        }
        const std::string entryText(nameBuffer.data());
        // On Windows this conversion throws for a name that is not UTF-8.
        const std::filesystem::path entryPath = utf8Path(entryText);
        const std::filesystem::path target = resolveArchiveEntryPath(destinationRoot, entryPath);
        ExtractedEntry reported;
        reported.path = normalisedEntryText(entryText);
        // An entry not wanted is neither written nor reported; its name was checked all the same.
        if (!selected || selected(reported.path)) {
            if (!entryText.empty() && isSeparator(entryText.back())) {
                createDirectoryTree(target);
                reported.isFolder = true;
            } else {
                extractFileEntry(archive.handle(), archive.input(), info, entryText, target, copyBuffer,
                                 durability, observer ? &reported : nullptr);
            }
            if (observer) {
                observer(reported);
            }
        }
        if (index + 1 < entryCount && unzGoToNextFile(archive.handle()) != UNZ_OK) {
            throwExtractionError("could not advance to the next archive entry");
        }
    }
}

} // namespace vev::launcher
