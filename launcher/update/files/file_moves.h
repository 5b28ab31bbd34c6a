#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vev::launcher {

// How one file system call failed: the Windows error code (natively, the errno value mapped to the
// Windows code of the same meaning where there is one) and the text every message carries, with
// the code's English symbolic name first ("ERROR_SHARING_VIOLATION (32): ..."), so that the
// failure is recognised whatever the display language. Empty when the call succeeded.
struct FileOperationError {
    std::uint32_t code = 0;
    std::string text;

    explicit operator bool() const { return code != 0; }
};

// The same text for a library error code.
std::string fileErrorText(const std::error_code& error);

// Renames from to `to`, which must not exist yet; from may be a file or a folder. The release
// swap moves whole folders this way: on one volume a rename neither copies nor needs any space.
FileOperationError renameEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the file from over the file `to`, which it replaces in one step (written through to the
// disk): `to` holds the old file or the new one, never neither.
FileOperationError replaceEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the code says that a rename cannot cross the volumes of its two paths.
bool isCrossVolumeError(std::uint32_t code);

// Moves from to `to` (which must not exist): by renaming, and only where that cannot be done
// because the two lie on different volumes, by copying (links as links) and removing the source.
FileOperationError moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Asks for the right to rename or remove the entry at path (nothing is changed). On Windows a
// file another process holds without allowing deletion, or a folder held open, refuses it at
// once: the error then is 32, 33 or 5. A regular file is also asked for write access, which a
// running program's image (or a file held without write sharing) refuses with 32, although it
// could be renamed; a read-only file passes. Natively nothing holds files that way and this
// always succeeds for an existing entry.
FileOperationError probeEntryForMove(const std::filesystem::path& path);

// Forces what was written to the file out to the disk.
FileOperationError flushFileToDisk(const std::filesystem::path& path);

// Replaces target with a copy of source so that target is always either the old or the complete
// new file, even when the process is killed or the disk fills: the copy goes to a temporary name
// beside target, `prepare` may change that copy, it is flushed to the disk and renamed over
// target. A target that cannot be replaced because it is a running program is renamed aside
// first ("<name>.old", "<name>.old-2", ...; removed again when it can be). The copy, its flush and
// the rename are each retried for about five seconds (a scanner holds a fresh executable for a
// moment, a closing program its file), then describeFileUpdateError's text is thrown.
template <typename Prepare>
void replaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         Prepare&& prepare);
void replaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes the "<name>.old*" files a replacement left beside target, where nothing holds them
// any more. Never throws.
void removeReplacedFileLeftovers(const std::filesystem::path& target) noexcept;

// Removes the copy ("<name>.new") that a replacement of target cut short by a kill left beside it;
// true when there was one and it went. Only while no replacement of target can be running (the
// launcher's own files: under the launcher update lock). Never throws.
bool removeInterruptedReplacement(const std::filesystem::path& target) noexcept;

namespace detail {
std::filesystem::path copyForReplacement(const std::filesystem::path& source,
                                         const std::filesystem::path& target);
void finishReplacement(const std::filesystem::path& copy, const std::filesystem::path& target);
} // namespace detail

template <typename Prepare>
void replaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         Prepare&& prepare) {
    const std::filesystem::path copy = detail::copyForReplacement(source, target);
    prepare(copy);
    detail::finishReplacement(copy, target);
}

// Writes a new file, reporting the system's reason when a write fails (a full disk above all),
// which a standard stream does not tell. Buffered: small chunks cost no system call each.
class OutputFile {
public:
    // Creates or truncates path; with an offset past zero, opens the existing file and writes on
    // from there (a download that resumes). Throws std::runtime_error
    // "could not create '<path>': <text>".
    explicit OutputFile(const std::filesystem::path& path, std::uint64_t offset = 0);
    // The same without throwing: when the file cannot be opened, isOpen() is false and openError
    // says why.
    OutputFile(const std::filesystem::path& path, std::uint64_t offset, FileOperationError& openError);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return handle_ != -1; }
    // False once a write has failed; error() then says why.
    bool write(const char* data, std::size_t length);
    // Writes what is buffered and forces everything written so far out to the disk, so that a
    // rename that follows cannot outlive the bytes in a power cut; false when that failed.
    bool flushToDisk();
    // Writes what is buffered and closes the file; false when that failed.
    bool close();
    // How many bytes the file holds so far (the offset it was opened at included); what is still
    // in the buffer is not counted.
    std::uint64_t bytesInFile() const { return written_; }
    const FileOperationError& error() const { return error_; }

private:
    bool flushBuffer();
    bool writeThrough(const char* data, std::size_t length);

    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
    std::string buffer_;
    std::uint64_t written_ = 0;
    FileOperationError error_;
};

// For tests: from now on, writes through OutputFile to files below `directory` fail as on a
// full disk once `bytesBefore` bytes have reached a file; nothing stops it. Not thread-safe.
void injectDiskFullForTesting(const std::optional<std::filesystem::path>& directory,
                              std::uint64_t bytesBefore = 0);

} // namespace vev::launcher
