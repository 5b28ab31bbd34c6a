#include "update/files/file_lock.h"
#include "update/files/file_lock_platform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/text_utils.h"
#include "update/files/file_moves_platform.h"

namespace vev::launcher::file_lock_platform {

namespace {

FileOperationError errnoError(int value) {
    const std::uint32_t code = file_moves_platform::windowsCodeOfErrno(value);
    return {code, composeWindowsErrorText(code, std::strerror(value))};
}

} // namespace

std::intptr_t hold(const std::filesystem::path& path, FileOperationError& error) {
    // flock holds per open file description, so a second hold in this process conflicts as well.
    // A holder removes the file before it lets go: whoever locked the old file just then finds
    // the name gone (or another file under it) and tries again with the file the name has now.
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errnoError(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int value = errno;
            ::close(fd);
            // The lock conditions mean what a sharing violation means on Windows.
            error = errnoError(value == EWOULDBLOCK ? EBUSY : value);
            return -1;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
}

void release(const std::filesystem::path& path, std::intptr_t handle) noexcept {
    ::unlink(path.c_str());
    ::close(static_cast<int>(handle));
}

} // namespace vev::launcher::file_lock_platform
