#include "update/files/file_state.h"

#include <windows.h>

#include "update/files/long_path.h"

namespace vev::launcher {

namespace {

bool isNotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_PATHNAME || code == ERROR_DIRECTORY;
}

} // namespace

// The attributes the folder's entry holds, read without opening the file: the same size and time
// a folder listing gives, so a check that lists whole folders compares with what was recorded
// here.
FileState fileStateOf(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(extendedLengthPath(path).c_str(), GetFileExInfoStandard, &data) == FALSE) {
        const DWORD code = GetLastError();
        if (!isNotFound(code)) {
            error = std::error_code(static_cast<int>(code), std::system_category());
        }
        return {};
    }
    FileState state;
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        state.kind = directory ? EntryKind::directoryLink : EntryKind::fileLink;
    } else {
        state.kind = directory ? EntryKind::directory : EntryKind::file;
    }
    if (state.kind == EntryKind::file) {
        state.sizeBytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    state.lastWriteTicks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
    return state;
}

} // namespace vev::launcher
