/*
 * Appends records through one O_APPEND descriptor and moves an oversized log aside by renaming it;
 * a descriptor_ of -1 means closed.
 */
#include "log/append_only_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vev::launcher {

AppendOnlyFile::~AppendOnlyFile() {
    close();
}

bool AppendOnlyFile::open(const std::filesystem::path& path) noexcept {
    // Closing first means a failed open leaves the object closed, not still writing to the earlier
    // file.
    close();
    // O_APPEND: the position and the write are one step for the kernel, as FILE_APPEND_DATA is on
    // Windows.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return false;
    }
    descriptor_ = descriptor;
    return true;
}

bool AppendOnlyFile::append(std::string_view bytes) noexcept {
    if (descriptor_ < 0) {
        return false;
    }
    ssize_t written = 0;
    // Only an interrupted call that wrote nothing is repeated. A short write is not continued,
    // since another writer's record could land before the second part.
    do {
        written = ::write(descriptor_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

void AppendOnlyFile::close() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

bool AppendOnlyFile::isOpen() const {
    return descriptor_ >= 0;
}

bool rotateLogFile(const std::filesystem::path& log, const std::filesystem::path& rotated,
                   std::uintmax_t maxBytes) noexcept {
    struct stat status {};
    // A log of exactly maxBytes stays, and a directory or device under that name is never moved.
    if (::stat(log.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) <= maxBytes) {
        return false;
    }
    return std::rename(log.c_str(), rotated.c_str()) == 0;
}

} // namespace vev::launcher
