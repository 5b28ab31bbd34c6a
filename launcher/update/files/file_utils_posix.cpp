#include "update/files/file_utils.h"
#include "update/files/file_utils_platform.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

namespace vev::launcher {

namespace file_utils_platform {

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode);

namespace {

// The player's messages are chosen by Windows error code; the conditions that mean the same on
// Linux take the same code, every other errno keeps its own number, whose text the system error
// category gives here.
int windowsStyleErrorCode(int errnoValue) {
    switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EROFS:
        return 5; // ERROR_ACCESS_DENIED
    case EBUSY:
    case ETXTBSY:
        return 32; // ERROR_SHARING_VIOLATION
    default:
        return errnoValue;
    }
}

} // namespace

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path);
bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second);
EntryKind entryKind(const std::filesystem::path& path, std::error_code& error);
std::error_code removeEntry(const std::filesystem::path& path, EntryKind kind);
bool isAccessDenied(const std::error_code& error);

// rename(2) replaces an existing target in one step, as MoveFileExW does on Windows.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode) {
    std::error_code error;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) {
        return true;
    }
    errorCode = windowsStyleErrorCode(error.value());
    return false;
}

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second) {
    return first == second;
}

EntryKind entryKind(const std::filesystem::path& path, std::error_code& error) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        error.clear();
        return EntryKind::absent;
    }
    if (error) {
        return EntryKind::absent;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
        std::error_code ignored;
        return std::filesystem::is_directory(path, ignored) ? EntryKind::directoryLink : EntryKind::fileLink;
    }
    return status.type() == std::filesystem::file_type::directory ? EntryKind::directory : EntryKind::file;
}

// remove(3) takes a file, a link (itself) or an empty folder alike.
std::error_code removeEntry(const std::filesystem::path& path, EntryKind) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return error;
}

bool isAccessDenied(const std::error_code& error) {
    return error == std::errc::permission_denied;
}

} // namespace file_utils_platform

// Linux has no read-only attribute; the owner's write permission is what a read-only file lacks.
void clearReadOnlyAttribute(const std::filesystem::path& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IWUSR) != 0) {
        return;
    }
    ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR);
}

} // namespace vev::launcher
