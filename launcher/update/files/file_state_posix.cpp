#include "update/files/file_state.h"

#include <cerrno>

#include <sys/stat.h>

namespace vev::launcher {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the offset between the two clocks' epochs.
constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
constexpr std::int64_t ticksPerSecond = 10'000'000;

} // namespace

FileState fileStateOf(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            error = std::error_code(errno, std::generic_category());
        }
        return {};
    }
    FileState state;
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        state.kind = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? EntryKind::directoryLink
                                                                                 : EntryKind::fileLink;
    } else {
        state.kind = S_ISDIR(status.st_mode) ? EntryKind::directory : EntryKind::file;
    }
    if (state.kind == EntryKind::file) {
        state.sizeBytes = static_cast<std::uint64_t>(status.st_size);
    }
    state.lastWriteTicks =
        (static_cast<std::int64_t>(status.st_mtim.tv_sec) + secondsFrom1601To1970) * ticksPerSecond +
        static_cast<std::int64_t>(status.st_mtim.tv_nsec) / 100;
    return state;
}

} // namespace vev::launcher
