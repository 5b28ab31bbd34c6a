#include "update/files/file_moves.h"
#include "update/files/file_moves_platform.h"

#include <windows.h>

#include "ui/text_utils.h"
#include "update/files/long_path.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

FileOperationError lastError() {
    const DWORD code = GetLastError();
    return {code == 0 ? static_cast<DWORD>(ERROR_GEN_FAILURE) : code, windowsErrorText(code)};
}

} // namespace

std::string fileErrorText(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        return windowsErrorText(static_cast<std::uint32_t>(error.value()));
    }
    return composeWindowsErrorText(file_moves_platform::windowsCodeOfErrno(error.value()), error.message());
}

namespace file_moves_platform {

FileOperationError rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(),
                    MOVEFILE_WRITE_THROUGH) != FALSE) {
        return {};
    }
    return lastError();
}

FileOperationError renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(extendedLengthPath(from).c_str(), extendedLengthPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) {
        return {};
    }
    return lastError();
}

FileOperationError probeForMove(const std::filesystem::path& path) {
    // DELETE is the right a rename needs. Every sharing mode is offered, so the open fails only
    // when a handle someone else holds refuses deletion (a file held without FILE_SHARE_DELETE,
    // 32) or the entry is otherwise closed to it (a folder open in another process, 5). Links are
    // opened as themselves: a rename moves the link, never what it points at.
    const UniqueHandle handle(CreateFileW(
        extendedLengthPath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return lastError();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle.get(), &information) == FALSE ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return {};
    }
    // A running program and its DLLs allow deletion, so they pass the open above and could be
    // renamed away under the program; but their mapped images refuse to be opened for writing,
    // and so does a file another process holds without FILE_SHARE_WRITE. Only that refusal (32,
    // 33) counts: a read-only file, or one the player may not write, refuses with 5 and still
    // moves like any other.
    const UniqueHandle writer(CreateFileW(extendedLengthPath(path).c_str(), FILE_WRITE_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!writer) {
        const FileOperationError error = lastError();
        if (error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION) {
            return error;
        }
    }
    return {};
}

FileOperationError flushToDisk(const std::filesystem::path& path) {
    const UniqueHandle handle(CreateFileW(extendedLengthPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle || FlushFileBuffers(handle.get()) == FALSE) {
        return lastError();
    }
    return {};
}

FileOperationError diskFullError() {
    return {ERROR_DISK_FULL, windowsErrorText(ERROR_DISK_FULL)};
}

bool isCrossVolume(std::uint32_t code) {
    return code == ERROR_NOT_SAME_DEVICE;
}

std::intptr_t openForWriting(const std::filesystem::path& path, std::uint64_t offset,
                             FileOperationError& error) {
    const HANDLE handle =
        CreateFileW(extendedLengthPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    offset == 0 ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return -1;
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (offset != 0 && SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) == FALSE) {
        error = lastError();
        CloseHandle(handle);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

FileOperationError writeAll(std::intptr_t handle, const char* data, std::size_t length) {
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (WriteFile(reinterpret_cast<HANDLE>(handle), data, chunk, &written, nullptr) == FALSE) {
            return lastError();
        }
        if (written == 0) {
            return diskFullError();
        }
        data += written;
        length -= written;
    }
    return {};
}

FileOperationError flushHandleToDisk(std::intptr_t handle) {
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) == FALSE) {
        return lastError();
    }
    return {};
}

std::intptr_t openForReadingBesideWriter(const std::filesystem::path& path, FileOperationError& error) {
    // Every sharing mode: the writer's handle stays open, may truncate the file (CREATE_ALWAYS)
    // and a failed download removes it while this handle is still open.
    const HANDLE handle =
        CreateFileW(extendedLengthPath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

std::int64_t readAt(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t length,
                    FileOperationError& error) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD count = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(handle), data, wanted, &count, &position) == FALSE) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = lastError();
        return -1;
    }
    return static_cast<std::int64_t>(count);
}

FileOperationError closeFile(std::intptr_t handle) {
    if (CloseHandle(reinterpret_cast<HANDLE>(handle)) == FALSE) {
        return lastError();
    }
    return {};
}

} // namespace file_moves_platform

} // namespace vev::launcher
