#include "update/files/file_moves_platform.h"
#include "update/files/hard_link.h"

#include <system_error>

namespace vev::launcher {

FileOperationError createHardLink(const std::filesystem::path& existing, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_hard_link(existing, link, error);
    if (!error) {
        return {};
    }
    return {file_moves_platform::windowsCodeOfErrno(error.value()), fileErrorText(error)};
}

} // namespace vev::launcher
