#include "update/files/file_copy.h"
#include "update/files/file_copy_platform.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace vev::launcher {

namespace file_copy_platform {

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

} // namespace file_copy_platform

} // namespace vev::launcher
