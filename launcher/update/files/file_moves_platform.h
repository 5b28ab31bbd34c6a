#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "update/files/file_moves.h"

namespace vev::launcher {

// The calls of file_moves that differ between Windows and the native tree; each platform file
// (file_moves_win32.cpp, file_moves_posix.cpp) defines them with exactly these declarations.
namespace file_moves_platform {
// A rename that never replaces an existing `to`.
FileOperationError rename(const std::filesystem::path& from, const std::filesystem::path& to);
// A rename onto an existing `to`, replacing it in one step and written through to the disk.
FileOperationError renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
FileOperationError probeForMove(const std::filesystem::path& path);
FileOperationError flushToDisk(const std::filesystem::path& path);
// The error a write meets on a full disk.
FileOperationError diskFullError();
bool isCrossVolume(std::uint32_t code);

// A file opened for writing, truncated, or (offset past zero) the existing file positioned at
// offset: -1 and the error when that failed.
std::intptr_t openForWriting(const std::filesystem::path& path, std::uint64_t offset,
                             FileOperationError& error);
FileOperationError writeAll(std::intptr_t handle, const char* data, std::size_t length);
// Forces what was written through handle out to the disk.
FileOperationError flushHandleToDisk(std::intptr_t handle);
FileOperationError closeFile(std::intptr_t handle);
// A file opened for reading beside a writer that may still extend, truncate or remove it: -1
// and the error when that failed.
std::intptr_t openForReadingBesideWriter(const std::filesystem::path& path, FileOperationError& error);
// Reads up to `length` bytes at `offset` without moving any file position; the count read
// (0 at the end of the file), or -1 and the error.
std::int64_t readAt(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t length,
                    FileOperationError& error);

// The Windows code of an errno value, the same in both trees (defined once, in file_moves.cpp):
// the C runtime reports errno values on Windows too, and the messages tell these conditions
// apart by their Windows codes. Every other errno keeps its number (and its own description).
std::uint32_t windowsCodeOfErrno(int value);
} // namespace file_moves_platform

} // namespace vev::launcher
