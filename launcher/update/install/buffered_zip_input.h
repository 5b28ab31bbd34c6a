#pragma once

#include <cstddef>
#include <cstdint>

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

    // Reads `size` bytes at `offset` of the archive open through functions() (the one opened
    // last), through the same buffer, so that a record minizip reads but does not hand out can be
    // checked without a system call of its own. minizip's file position stays where it was. False
    // when no archive is open or the bytes are not all there.
    bool readAt(std::uint64_t offset, void* into, std::size_t size);

private:
    friend struct BufferedZipStreams;

    zlib_filefunc64_def underlying_;
    std::size_t bufferSize_;
    zlib_filefunc64_def functions_{};
    void* openStream_ = nullptr;
};

} // namespace vev::launcher
