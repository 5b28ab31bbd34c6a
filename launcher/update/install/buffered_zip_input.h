#pragma once

#include <cstddef>

#include <minizip/ioapi.h>

namespace vev::launcher {

// The platform's own minizip file functions: on Windows by wide path (the ANSI code page cannot
// name every folder a player may have), elsewhere through fopen64.
zlib_filefunc64_def platformZipFileFunctions();

// Read access to a zip archive for minizip through one large buffer. minizip reads an entry's
// data in pieces of 16 KiB and moves the file position before each of them, even when the piece
// follows the last one; on Windows (and under Wine) each of those is a system call of its own.
// Here the archive is read in pieces of `bufferSize` bytes, and a seek within or just past the
// buffered bytes costs no system call. The archive is only read: writes fail.
//
// Opening through functions() opens the file with `underlying` (the platform's minizip file
// functions). This object must outlive every archive opened through it.
class BufferedZipInput {
public:
    BufferedZipInput(const zlib_filefunc64_def& underlying, std::size_t bufferSize);
    BufferedZipInput(const BufferedZipInput&) = delete;
    BufferedZipInput& operator=(const BufferedZipInput&) = delete;

    // For unzOpen2_64.
    zlib_filefunc64_def* functions() { return &functions_; }

    const zlib_filefunc64_def& underlying() const { return underlying_; }
    std::size_t bufferSize() const { return bufferSize_; }

private:
    zlib_filefunc64_def underlying_;
    std::size_t bufferSize_;
    zlib_filefunc64_def functions_{};
};

} // namespace vev::launcher
