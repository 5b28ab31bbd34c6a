#include "log/append_only_file.h"

#include <system_error>

#include <windows.h>

namespace vev::launcher {

AppendOnlyFile::~AppendOnlyFile() {
    close();
}

bool AppendOnlyFile::open(const std::filesystem::path& path) noexcept {
    close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file as it is
    // at that moment, whoever else appends; the C runtime's append mode only seeks to the end
    // before writing, which another writer can overtake.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = handle;
    return true;
}

bool AppendOnlyFile::append(std::string_view bytes) noexcept {
    if (handle_ == nullptr || bytes.size() > MAXDWORD) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr);
    return ok != FALSE && written == bytes.size();
}

void AppendOnlyFile::close() noexcept {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

bool AppendOnlyFile::isOpen() const {
    return handle_ != nullptr;
}

bool rotateLogFile(const std::filesystem::path& log, const std::filesystem::path& rotated,
                   std::uintmax_t maxBytes) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const std::uintmax_t size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size <= maxBytes) {
        return false;
    }
    return MoveFileExW(log.c_str(), rotated.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

} // namespace vev::launcher
