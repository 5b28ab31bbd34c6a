#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "update/files/sha256.h"

namespace vev::launcher {

// SHA-256 of a file that another thread is still writing, read back from the file just behind
// the writer. A download is hashed by a second thread while the network and the disk keep the
// first one busy, so its check is ready moments after its last byte instead of after a second
// pass over a multi-GiB archive; and the digest is still that of the bytes in the file, kept
// parts of an earlier run included.
//
// One writer thread calls extendedTo and rewindTo; one follower thread calls hashSomeMore; once
// the follower thread is done, the writer thread calls finishHex.
class FileHashFollower {
public:
    explicit FileHashFollower(std::filesystem::path path);
    ~FileHashFollower();
    FileHashFollower(const FileHashFollower&) = delete;
    FileHashFollower& operator=(const FileHashFollower&) = delete;

    // The file's first `bytes` bytes are written and stay as they are until the next rewindTo.
    void extendedTo(std::uint64_t bytes) noexcept;
    // Before the writer truncates the file or writes again from `offset`: the bytes from there on
    // will change. Waits for a piece being hashed; when more than `offset` bytes were hashed the
    // hash starts again from the beginning of the file.
    void rewindTo(std::uint64_t offset) noexcept;
    // Hashes one piece of the written bytes not hashed yet; false when there was nothing to do
    // (or reading failed, which finishHex then meets again).
    bool hashSomeMore() noexcept;
    // The digest of the file's first `size` bytes as lower-case hex, reading what is still to be
    // hashed. Throws std::runtime_error "could not open '<path>'", "could not read '<path>'" or
    // "SHA-256 digest failed".
    std::string finishHex(std::uint64_t size);

private:
    enum class Step { hashed, nothing, failed };
    Step hashPiece(std::uint64_t upTo, std::string* failure);
    void restart();
    void closeInput();

    const std::filesystem::path path_;
    std::atomic<std::uint64_t> written_{0};

    std::mutex mutex_; // guards everything below
    Sha256Hasher hash_;
    std::uint64_t hashed_ = 0;
    bool failed_ = false;
    std::intptr_t input_ = -1;
    std::vector<char> buffer_;
};

} // namespace vev::launcher
