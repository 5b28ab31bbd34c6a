#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system_error_text.h"
#include "unique_fd.h"

namespace vev::tools {

// Creates path, which must not exist yet, with mode from the first moment, and fills it through
// fill(fd), which returns why it could not write or "" when it did. The tools write their keys
// this way: O_EXCL makes the refusal to overwrite race-free and refuses a planted symbolic link
// as well; the mode is given to open() itself, so the file never exists with wider permissions,
// and set again with fchmod() because open() would narrow it further by the umask; the content
// is synced before it counts as written. A failure throws Error ("cannot create PATH: REASON",
// "cannot set the permissions of PATH: REASON", "cannot write PATH: REASON") and leaves no file.
template <typename Error, typename Fill>
void writeNewFile(const std::filesystem::path& path, mode_t mode, Fill fill) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) {
        const int error = errno;
        throw Error("cannot create " + path.string() + ": " + systemError(error));
    }
    const auto fail = [&](const std::string& what, const std::string& reason) {
        ::unlink(path.c_str());
        throw Error(what + " " + path.string() + ": " + reason);
    };
    if (::fchmod(fd.get(), mode) != 0) {
        fail("cannot set the permissions of", systemError(errno));
    }
    const std::string unwritten = fill(fd.get());
    if (!unwritten.empty()) {
        fail("cannot write", unwritten);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        fail("cannot write", systemError(errno));
    }
}

} // namespace vev::tools
