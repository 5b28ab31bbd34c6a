#include "update/files/file_lock.h"

#include <utility>

#include "update/files/file_lock_platform.h"

namespace vev::launcher {

FileLock FileLock::tryHold(const std::filesystem::path& path, FileOperationError& error) {
    error = {};
    const std::intptr_t handle = file_lock_platform::hold(path, error);
    if (handle == -1) {
        return {};
    }
    return FileLock(path, handle);
}

FileLock::~FileLock() {
    release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void FileLock::release() noexcept {
    if (handle_ != -1) {
        file_lock_platform::release(path_, std::exchange(handle_, -1));
    }
}

} // namespace vev::launcher
