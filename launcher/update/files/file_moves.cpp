#include "update/files/file_moves.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "update/files/file_copy.h"
#include "update/files/file_copy_platform.h"
#include "update/files/file_moves_platform.h"
#include "update/files/file_operation_spy.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t outputBufferSize = 256 * 1024;
constexpr int replaceAttempts = 25;
constexpr std::chrono::milliseconds replaceRetryPause{200};

struct InjectedDiskFull {
    fs::path directory;
    std::uint64_t bytesBefore = 0;
};
std::optional<InjectedDiskFull> injectedDiskFull;

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    fs::path result = path;
    result += utf8Path(suffix);
    return result;
}

FileOperationError errorOf(const std::error_code& error) {
    return {error.value() != 0 ? static_cast<std::uint32_t>(error.value()) : 1u, fileErrorText(error)};
}

// One entry of a tree being copied: a folder is made, a file copied, a link copied as a link.
FileOperationError copyOneEntry(const fs::path& from, const fs::path& to, EntryKind kind) {
    std::error_code error;
    switch (kind) {
    case EntryKind::directory:
        try {
            createDirectoryChain(to);
        } catch (const fs::filesystem_error& failure) {
            return errorOf(failure.code());
        }
        return {};
    case EntryKind::file: {
        int code = 0;
        if (!file_copy_platform::copyFileReplacing(from, to, code)) {
            return {static_cast<std::uint32_t>(code != 0 ? code : 1),
                    fileErrorText(std::error_code(code, std::system_category()))};
        }
        return {};
    }
    case EntryKind::fileLink:
    case EntryKind::directoryLink:
        fs::copy_symlink(from, to, error);
        return error ? errorOf(error) : FileOperationError{};
    case EntryKind::absent:
        break;
    }
    return {};
}

FileOperationError copyTree(const fs::path& from, const fs::path& to) {
    std::error_code kindError;
    const EntryKind rootKind = entryKindOf(from, kindError);
    if (kindError) {
        return errorOf(kindError);
    }
    FileOperationError failed = copyOneEntry(from, to, rootKind);
    if (!failed && rootKind == EntryKind::directory) {
        try {
            walkTree(from, [&](const TreeEntry& entry) {
                failed = copyOneEntry(entry.path, to / entry.path.lexically_relative(from), entry.kind);
                return failed ? WalkStep::stop : WalkStep::goOn;
            });
        } catch (const fs::filesystem_error& failure) {
            failed = errorOf(failure.code());
        }
    }
    if (failed) {
        removeTree(to);
    }
    return failed;
}

} // namespace

FileOperationError renameEntry(const fs::path& from, const fs::path& to) {
    return file_moves_platform::rename(from, to);
}

FileOperationError replaceEntry(const fs::path& from, const fs::path& to) {
    return file_moves_platform::renameReplacing(from, to);
}

bool isCrossVolumeError(std::uint32_t code) {
    return file_moves_platform::isCrossVolume(code);
}

FileOperationError moveEntry(const fs::path& from, const fs::path& to) {
    FileOperationError error = renameEntry(from, to);
    if (!error || !isCrossVolumeError(error.code)) {
        return error;
    }
    // A folder linked to another volume: the one case where the bytes have to be copied.
    if (FileOperationError copyError = copyTree(from, to)) {
        return copyError;
    }
    if (const std::error_code removeError = removeTree(from)) {
        // Both copies would count as the entry: the copy goes, the source stays where it was.
        removeTree(to);
        return {static_cast<std::uint32_t>(removeError.value()), fileErrorText(removeError)};
    }
    return {};
}

FileOperationError probeEntryForMove(const fs::path& path) {
    return file_moves_platform::probeForMove(path);
}

FileOperationError flushFileToDisk(const fs::path& path) {
    FileOperationError error = file_moves_platform::flushToDisk(path);
    if (!error) {
        noteFileOperation(DurableFileOperation::flush, path);
    }
    return error;
}

namespace file_moves_platform {

std::uint32_t windowsCodeOfErrno(int value) {
    switch (value) {
    case EACCES:
    case EPERM:
    case EROFS:
        return 5; // ERROR_ACCESS_DENIED
    case EBUSY:
    case ETXTBSY:
        return 32; // ERROR_SHARING_VIOLATION
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case EXDEV:
        return 17; // ERROR_NOT_SAME_DEVICE
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case EEXIST:
    case ENOTEMPTY:
        return 183; // ERROR_ALREADY_EXISTS
    default:
        return static_cast<std::uint32_t>(value);
    }
}

} // namespace file_moves_platform

namespace detail {

fs::path copyForReplacement(const fs::path& source, const fs::path& target) {
    createDirectoryChain(target.parent_path());
    const fs::path copy = withSuffix(target, ".new");
    // An antivirus scanner opens a fresh executable, without sharing, the moment it appears (a
    // copy a killed run left, rewritten here, as well): it lets go within a few seconds.
    int copyError = 0;
    for (int attempt = 0; attempt < replaceAttempts; ++attempt) {
        clearReadOnlyAttribute(copy);
        if (file_copy_platform::copyFileReplacing(source, copy, copyError)) {
            // The copy carries the source's attributes, read-only included; the rename must not.
            clearReadOnlyAttribute(copy);
            return copy;
        }
        std::this_thread::sleep_for(replaceRetryPause);
    }
    throw std::runtime_error(describeFileUpdateError(target, copyError));
}

void finishReplacement(const fs::path& copy, const fs::path& target) {
    // Only a flushed copy may take the target's name: a crash right after the rename must not
    // leave a name whose bytes never reached the disk. The flush opens the copy for writing, which
    // a scanner looking at the new file refuses for a moment, as it refuses the copy.
    FileOperationError flushError;
    for (int attempt = 0; attempt < replaceAttempts; ++attempt) {
        if (!(flushError = flushFileToDisk(copy))) {
            break;
        }
        std::this_thread::sleep_for(replaceRetryPause);
    }
    if (flushError) {
        throw std::runtime_error(describeFileUpdateError(target, static_cast<int>(flushError.code)));
    }
    clearReadOnlyAttribute(target);
    FileOperationError error;
    for (int attempt = 0; attempt < replaceAttempts; ++attempt) {
        error = file_moves_platform::renameReplacing(copy, target);
        if (!error) {
            removeReplacedFileLeftovers(target);
            return;
        }
        if (isFileBusy(static_cast<int>(error.code))) {
            // A running program cannot be replaced, but it can be renamed: it runs on from the
            // other name, and the target's name takes the new file. Between the two renames the
            // name is free for a moment; the old file stays beside it until it is let go.
            for (int suffix = 1; suffix < 100; ++suffix) {
                const fs::path aside =
                    withSuffix(target, suffix == 1 ? std::string(".old") : ".old-" + std::to_string(suffix));
                std::error_code ignored;
                if (fs::exists(fs::symlink_status(aside, ignored))) {
                    continue;
                }
                if (file_moves_platform::rename(target, aside)) {
                    break;
                }
                if (!file_moves_platform::rename(copy, target)) {
                    removeReplacedFileLeftovers(target);
                    return;
                }
                // The new file could not follow: the old one takes its name back.
                file_moves_platform::rename(aside, target);
                break;
            }
        }
        std::this_thread::sleep_for(replaceRetryPause);
    }
    throw std::runtime_error(describeFileUpdateError(target, static_cast<int>(error.code)));
}

} // namespace detail

void replaceFileWithCopy(const fs::path& source, const fs::path& target) {
    replaceFileWithCopy(source, target, [](const fs::path&) {});
}

void removeReplacedFileLeftovers(const fs::path& target) noexcept {
    try {
        const std::string prefix = pathUtf8Text(target.filename()) + ".old";
        std::error_code error;
        for (fs::directory_iterator entry(target.parent_path(), error), end; !error && entry != end;
             entry.increment(error)) {
            if (pathUtf8Text(entry->path().filename()).starts_with(prefix)) {
                std::error_code ignored;
                clearReadOnlyAttribute(entry->path());
                fs::remove(entry->path(), ignored);
            }
        }
    } catch (const std::exception&) {
        // Only a name without a UTF-8 form gets here; such a file is left where it is.
    }
}

bool removeInterruptedReplacement(const fs::path& target) noexcept {
    try {
        const fs::path copy = withSuffix(target, ".new");
        if (!entryExists(copy)) {
            return false;
        }
        clearReadOnlyAttribute(copy);
        return !removeTree(copy);
    } catch (const std::exception&) {
        // A copy whose state cannot be read stays; the next replacement writes over it.
        return false;
    }
}

OutputFile::OutputFile(const fs::path& path, std::uint64_t offset) : path_(path), written_(offset) {
    FileOperationError error;
    handle_ = file_moves_platform::openForWriting(path, offset, error);
    if (handle_ == -1) {
        throw std::runtime_error("could not create '" + pathToUtf8(path) + "': " + error.text);
    }
}

OutputFile::OutputFile(const fs::path& path, std::uint64_t offset, FileOperationError& openError)
    : path_(path), written_(offset) {
    handle_ = file_moves_platform::openForWriting(path, offset, openError);
}

OutputFile::~OutputFile() {
    if (handle_ != -1) {
        file_moves_platform::closeFile(handle_);
    }
}

bool OutputFile::write(const char* data, std::size_t length) {
    if (error_) {
        return false;
    }
    // A chunk as large as the buffer goes to the file straight from the caller's memory: no copy,
    // and a buffer never touched costs no memory. Smaller ones are gathered first: under Wine every
    // WriteFile has a cost of its own, so a download written chunk by chunk as the network hands
    // the chunks over (often 64 to 200 KiB each) was three times slower.
    if (length >= outputBufferSize) {
        return flushBuffer() && writeThrough(data, length);
    }
    if (buffer_.size() + length > outputBufferSize && !flushBuffer()) {
        return false;
    }
    if (buffer_.capacity() < outputBufferSize) {
        buffer_.reserve(outputBufferSize);
    }
    buffer_.append(data, length);
    return true;
}

bool OutputFile::flushBuffer() {
    if (buffer_.empty()) {
        return true;
    }
    const bool written = writeThrough(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

bool OutputFile::writeThrough(const char* data, std::size_t length) {
    bool full = false;
    if (injectedDiskFull && isPathInside(path_, injectedDiskFull->directory)) {
        const std::uint64_t room =
            written_ < injectedDiskFull->bytesBefore ? injectedDiskFull->bytesBefore - written_ : 0;
        if (length > room) {
            length = static_cast<std::size_t>(room);
            full = true;
        }
    }
    error_ = file_moves_platform::writeAll(handle_, data, length);
    if (!error_ && full) {
        error_ = file_moves_platform::diskFullError();
    }
    if (!error_) {
        written_ += length;
    }
    return !error_;
}

bool OutputFile::flushToDisk() {
    if (handle_ == -1 || !flushBuffer()) {
        return false;
    }
    error_ = file_moves_platform::flushHandleToDisk(handle_);
    if (error_) {
        return false;
    }
    noteFileOperation(DurableFileOperation::flush, path_);
    return true;
}

bool OutputFile::close() {
    if (handle_ == -1) {
        return !error_;
    }
    flushBuffer();
    const FileOperationError closeError = file_moves_platform::closeFile(handle_);
    handle_ = -1;
    if (!error_ && closeError) {
        error_ = closeError;
    }
    return !error_;
}

void injectDiskFullForTesting(const std::optional<fs::path>& directory, std::uint64_t bytesBefore) {
    if (directory) {
        injectedDiskFull = InjectedDiskFull{*directory, bytesBefore};
    } else {
        injectedDiskFull.reset();
    }
}

} // namespace vev::launcher
