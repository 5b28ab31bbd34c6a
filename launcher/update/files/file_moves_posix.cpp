#include "update/files/file_moves.h"
#include "update/files/file_moves_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

FileOperationError errnoError(int value) {
    const std::uint32_t code = file_moves_platform::windowsCodeOfErrno(value);
    return {code, composeWindowsErrorText(code, std::strerror(value))};
}

FileOperationError lastErrno() {
    return errnoError(errno != 0 ? errno : EIO);
}

} // namespace

std::string fileErrorText(const std::error_code& error) {
    return composeWindowsErrorText(file_moves_platform::windowsCodeOfErrno(error.value()), error.message());
}

namespace file_moves_platform {

FileOperationError rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) would replace an existing file: the link-then-unlink pair cannot do folders, so
    // the test comes first (one launcher works on the folder at a time).
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        return errnoError(EEXIST);
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return lastErrno();
    }
    return {};
}

FileOperationError renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return lastErrno();
    }
    return {};
}

FileOperationError probeForMove(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return lastErrno();
    }
    return {};
}

FileOperationError flushToDisk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return lastErrno();
    }
    const bool synced = ::fsync(fd) == 0;
    const FileOperationError error = synced ? FileOperationError{} : lastErrno();
    ::close(fd);
    return error;
}

FileOperationError diskFullError() {
    return errnoError(ENOSPC);
}

bool isCrossVolume(std::uint32_t code) {
    return code == 17;
}

std::intptr_t openForWriting(const std::filesystem::path& path, std::uint64_t offset,
                             FileOperationError& error) {
    const int fd = ::open(
        path.c_str(), offset == 0 ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = lastErrno();
        return -1;
    }
    if (offset != 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = lastErrno();
        ::close(fd);
        return -1;
    }
    return fd;
}

FileOperationError writeAll(std::intptr_t handle, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(static_cast<int>(handle), data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastErrno();
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return {};
}

FileOperationError flushHandleToDisk(std::intptr_t handle) {
    if (::fsync(static_cast<int>(handle)) != 0) {
        return lastErrno();
    }
    return {};
}

std::intptr_t openForReadingBesideWriter(const std::filesystem::path& path, FileOperationError& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastErrno();
        return -1;
    }
    return fd;
}

std::int64_t readAt(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t length,
                    FileOperationError& error) {
    for (;;) {
        const ssize_t count = ::pread(static_cast<int>(handle), data, length, static_cast<off_t>(offset));
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            error = lastErrno();
            return -1;
        }
    }
}

FileOperationError closeFile(std::intptr_t handle) {
    if (::close(static_cast<int>(handle)) != 0) {
        return lastErrno();
    }
    return {};
}

} // namespace file_moves_platform

} // namespace vev::launcher
