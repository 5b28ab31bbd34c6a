#include "update/transfer/file_hash_follower.h"

#include <stdexcept>
#include <utility>

#include "ui/text_utils.h"
#include "update/files/file_moves_platform.h"

namespace vev::launcher {

namespace {

// One read and hash of this size takes well under a millisecond, so the writer's rewindTo never
// waits long; it is small beside the megabyte a network read brings.
constexpr std::size_t pieceSize = 256 * 1024;

} // namespace

FileHashFollower::FileHashFollower(std::filesystem::path path) : path_(std::move(path)) {}

FileHashFollower::~FileHashFollower() {
    closeInput();
}

void FileHashFollower::extendedTo(std::uint64_t bytes) noexcept {
    written_.store(bytes, std::memory_order_release);
}

void FileHashFollower::rewindTo(std::uint64_t offset) noexcept {
    const std::lock_guard lock(mutex_);
    written_.store(offset, std::memory_order_release);
    if (hashed_ > offset || failed_) {
        try {
            restart();
        } catch (const std::exception&) {
            failed_ = true; // finishHex starts over again and reports it
        }
    }
}

bool FileHashFollower::hashSomeMore() noexcept {
    const std::lock_guard lock(mutex_);
    if (failed_) {
        return false;
    }
    return hashPiece(written_.load(std::memory_order_acquire), nullptr) == Step::hashed;
}

std::string FileHashFollower::finishHex(std::uint64_t size) {
    const std::lock_guard lock(mutex_);
    // A piece that failed on the follower's thread is read once more here, from the start, so that
    // its failure (or a passing hiccup's end) is this call's own.
    if (failed_ || hashed_ > size) {
        restart();
    }
    std::string failure;
    for (;;) {
        const Step step = hashPiece(size, &failure);
        if (step == Step::failed) {
            closeInput();
            throw std::runtime_error(failure);
        }
        if (step == Step::nothing) {
            break;
        }
    }
    closeInput();
    return hash_.finishHex();
}

FileHashFollower::Step FileHashFollower::hashPiece(std::uint64_t upTo, std::string* failure) {
    if (hashed_ >= upTo) {
        return Step::nothing;
    }
    try {
        if (input_ == -1) {
            FileOperationError error;
            input_ = file_moves_platform::openForReadingBesideWriter(path_, error);
            if (input_ == -1) {
                throw std::runtime_error("could not open '" + pathToUtf8(path_) + "'");
            }
            buffer_.resize(pieceSize);
        }
        const std::uint64_t left = upTo - hashed_;
        const std::size_t wanted = left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
        FileOperationError error;
        const std::int64_t count =
            file_moves_platform::readAt(input_, hashed_, buffer_.data(), wanted, error);
        // A file shorter than what was written to it has been cut behind the writer's back.
        if (count <= 0) {
            throw std::runtime_error("could not read '" + pathToUtf8(path_) + "'");
        }
        hash_.update(buffer_.data(), static_cast<std::size_t>(count));
        hashed_ += static_cast<std::uint64_t>(count);
        return Step::hashed;
    } catch (const std::exception& error) {
        failed_ = true;
        if (failure != nullptr) {
            *failure = error.what();
        }
        return Step::failed;
    }
}

void FileHashFollower::restart() {
    // Read afresh: the writer may be about to replace the file by a new one of the same name.
    closeInput();
    hashed_ = 0;
    failed_ = true;
    hash_ = Sha256Hasher();
    failed_ = false;
}

void FileHashFollower::closeInput() {
    if (input_ != -1) {
        file_moves_platform::closeFile(input_);
        input_ = -1;
    }
}

} // namespace vev::launcher
