#include "update/files/background_file_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace vev::launcher {

BackgroundFileWriter::BackgroundFileWriter(OutputFile& out, Sha256Hasher& hasher)
    : out_(out), hasher_(hasher) {
    blocks_[0].resize(blockBytes);
    thread_ = std::thread([this] { run(); });
}

BackgroundFileWriter::~BackgroundFileWriter() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (filled_ > 0 && !failed_ && !hashFailure_) {
            busy_ = true;
            written_ = filling_;
            writtenLength_ = filled_;
        }
    }
    changed_.notify_all();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

unsigned char* BackgroundFileWriter::reserve(std::size_t length) {
    if (failureSeen_ || (filled_ + length > blockBytes && !handOver())) {
        return nullptr;
    }
    reserved_ = length;
    return blocks_[filling_].data() + filled_;
}

void BackgroundFileWriter::commit(std::size_t length) {
    filled_ += std::min(length, reserved_);
    reserved_ = 0;
}

bool BackgroundFileWriter::append(std::span<const unsigned char> bytes) {
    if (failureSeen_) {
        return false;
    }
    while (!bytes.empty()) {
        if (filled_ == blockBytes && !handOver()) {
            return false;
        }
        const std::size_t take = std::min(bytes.size(), blockBytes - filled_);
        std::memcpy(blocks_[filling_].data() + filled_, bytes.data(), take);
        filled_ += take;
        bytes = bytes.subspan(take);
    }
    return true;
}

bool BackgroundFileWriter::drain() {
    if (!handOver()) {
        return false;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (hashFailure_) {
        std::rethrow_exception(hashFailure_);
    }
    failureSeen_ = failed_;
    return !failed_;
}

// Waits for the block before to be written, then gives the one filled to the writer's thread and
// goes on filling the other.
bool BackgroundFileWriter::handOver() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (hashFailure_) {
            std::rethrow_exception(hashFailure_);
        }
        if (failed_) {
            failureSeen_ = true;
            return false;
        }
        if (filled_ == 0) {
            return true;
        }
        busy_ = true;
        written_ = filling_;
        writtenLength_ = filled_;
    }
    changed_.notify_all();
    filling_ = 1 - filling_;
    filled_ = 0;
    if (blocks_[filling_].empty()) {
        blocks_[filling_].resize(blockBytes);
    }
    return true;
}

void BackgroundFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        if (!busy_) {
            return;
        }
        const unsigned char* data = blocks_[written_].data();
        const std::size_t length = writtenLength_;
        lock.unlock();
        const bool ok = out_.write(reinterpret_cast<const char*>(data), length);
        std::exception_ptr hashFailure;
        if (ok) {
            try {
                hasher_.update(data, length);
            } catch (...) {
                hashFailure = std::current_exception();
            }
        }
        lock.lock();
        failed_ = failed_ || !ok;
        if (hashFailure && !hashFailure_) {
            hashFailure_ = hashFailure;
        }
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace vev::launcher
