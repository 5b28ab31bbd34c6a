#include "update/files/hard_link.h"

#include <windows.h>

#include "ui/text_utils.h"
#include "update/files/long_path.h"

namespace vev::launcher {

FileOperationError createHardLink(const std::filesystem::path& existing, const std::filesystem::path& link) {
    if (CreateHardLinkW(extendedLengthPath(link).c_str(), extendedLengthPath(existing).c_str(), nullptr) !=
        FALSE) {
        return {};
    }
    const DWORD code = GetLastError();
    return {code == 0 ? static_cast<DWORD>(ERROR_GEN_FAILURE) : code, windowsErrorText(code)};
}

} // namespace vev::launcher
