#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "update/files/file_moves.h"

namespace vev::launcher {

// An exclusive hold on a lock file: while it lasts, no other process (and no other hold in this
// one) can take the same file, whatever session or user account it runs in. The file is made when
// the hold is taken and goes again when it ends; on Windows also when the holding process is
// killed (natively a killed holder leaves the file, which then holds nothing).
class FileLock {
public:
    // Takes the hold on path (its folder must exist). When that fails, the hold is not taken and
    // error says why: 32 (ERROR_SHARING_VIOLATION) when another holds it.
    static FileLock tryHold(const std::filesystem::path& path, FileOperationError& error);

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return handle_ != -1; }
    void release() noexcept;

private:
    FileLock(std::filesystem::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
};

} // namespace vev::launcher
