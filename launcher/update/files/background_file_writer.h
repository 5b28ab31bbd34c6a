#pragma once

// Writes a file and feeds its SHA-256 on a thread of its own, while the caller goes on producing
// the bytes that follow. A file put together from chunks that are each checked by their own
// SHA-256 as they are read needs a second digest over the whole file: on one thread the two
// digests and the writes came one after the other; here the file's digest and the writes run
// beside the reading and checking of the next chunks.
//
// The bytes are gathered into blocks and a block goes over whole: every hand-over between the
// threads may wait, and under Wine a wait is a request to the server, so there are few of them
// (one a MiB). Two blocks are in use, one being filled and one being written, and a block is large
// enough for OutputFile to write it straight from it, without a copy into a buffer of its own.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "update/files/file_moves.h"
#include "update/files/sha256.h"

namespace vev::launcher {

class BackgroundFileWriter {
public:
    static constexpr std::size_t blockBytes = 1024 * 1024;

    // `out` and `hasher` are used by the writer's thread until drain() returns or the writer is
    // destroyed; the caller does not touch them in between.
    BackgroundFileWriter(OutputFile& out, Sha256Hasher& hasher);
    // Writes what is gathered and waits for it, without throwing: a file cut short by an error of
    // the caller's keeps everything it was given, which ends where the caller's last append or
    // commit ended.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    // Room for `length` bytes (at most blockBytes) at the end of what is gathered, for the caller to
    // fill in place; what it puts there belongs to the file once commit() says so. nullptr once a
    // write has failed (out.error() says why).
    unsigned char* reserve(std::size_t length);
    void commit(std::size_t length);
    // Appends a copy of `bytes` (of any length); false once a write has failed.
    bool append(std::span<const unsigned char> bytes);
    // Hands over what is gathered and waits until everything is written and hashed; false when a
    // write failed (out.error() says why). This, reserve and append throw what the hasher threw.
    bool drain();

private:
    bool handOver();
    void run();

    OutputFile& out_;
    Sha256Hasher& hasher_;
    std::vector<unsigned char> blocks_[2];
    int filling_ = 0;
    std::size_t filled_ = 0;
    std::size_t reserved_ = 0;
    // The caller's own copy of failed_, so that a write refused once refuses the rest unlocked.
    bool failureSeen_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    // The block handed over and not written yet, if any, and how much of it counts.
    bool busy_ = false;
    int written_ = 0;
    std::size_t writtenLength_ = 0;
    bool failed_ = false;
    // What Sha256Hasher::update threw on the writer's thread; thrown again to the caller.
    std::exception_ptr hashFailure_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace vev::launcher
