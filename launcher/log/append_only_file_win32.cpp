#include "log/append_only_file.h"

#include <cstdint>
#include <cwctype>
#include <system_error>

#include <windows.h>

namespace vev::launcher {

namespace {

// Windows appends a FILE_APPEND_DATA write at the end of the file as one step. Wine, where the
// launcher also runs (and its tests do), emulates that with a size query and a positioned write,
// so two writers can still land on the same offset. Every writer of one file therefore also
// takes a mutex named after the file around each write; the name is per session ("Local\") and
// made from the lower-cased absolute path, as one file has one name for all its writers.
std::wstring appendLockName(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty()) {
        absolute = path;
    }
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const wchar_t unit : absolute.wstring()) {
        hash ^= static_cast<std::uint64_t>(std::towlower(unit));
        hash *= 1099511628211ull;
    }
    std::wstring name = L"Local\\vev-log-append-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name.push_back(L"0123456789abcdef"[(hash >> shift) & 0xF]);
    }
    return name;
}

// How long a write waits for another writer's; past it, the write goes ahead unguarded.
constexpr DWORD appendLockWaitMilliseconds = 5000;

} // namespace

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
    try {
        appendLock_ = CreateMutexW(nullptr, FALSE, appendLockName(path).c_str());
    } catch (...) {
        // Without the mutex the writes still append; only Wine's emulation is then unguarded.
    }
    return true;
}

bool AppendOnlyFile::append(std::string_view bytes) noexcept {
    if (handle_ == nullptr || bytes.size() > MAXDWORD) {
        return false;
    }
    // An abandoned mutex (a writer ended while holding it) is ours now, as a normal wait's is.
    const DWORD wait = appendLock_ != nullptr
                           ? WaitForSingleObject(static_cast<HANDLE>(appendLock_), appendLockWaitMilliseconds)
                           : WAIT_FAILED;
    const bool locked = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    DWORD written = 0;
    const BOOL ok = WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr);
    if (locked) {
        ReleaseMutex(static_cast<HANDLE>(appendLock_));
    }
    return ok != FALSE && written == bytes.size();
}

void AppendOnlyFile::close() noexcept {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    if (appendLock_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(appendLock_));
        appendLock_ = nullptr;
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
