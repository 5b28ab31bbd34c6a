#include "update/files/file_copy.h"
#include "update/files/file_copy_platform.h"

#include <windows.h>

#include "update/files/long_path.h"

namespace vev::launcher {

namespace file_copy_platform {

// Not std::filesystem::copy_file: MinGW's libstdc++ refuses to overwrite any existing file (it
// reports EEXIST, errno 17, even when nothing holds the target), and its codes are errno values,
// while the player's message depends on the Windows code (32 and 33 for a file held by another
// process, 5 for denied access).
bool copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       int& errorCode) {
    if (CopyFileW(extendedLengthPath(source).c_str(), extendedLengthPath(target).c_str(), FALSE) != FALSE) {
        return true;
    }
    errorCode = static_cast<int>(GetLastError());
    return false;
}

} // namespace file_copy_platform

} // namespace vev::launcher
