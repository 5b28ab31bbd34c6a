#pragma once

#include <filesystem>
#include <functional>

namespace vev::launcher {

// The two operations whose order decides what a power cut leaves: a file's bytes are forced out
// to the disk (flush), and a finished file takes the name of the one it replaces (replace). What a
// replace makes visible must have been flushed before it, or the name can survive the cut with
// bytes that never reached the disk.
enum class DurableFileOperation { flush, replace };

// A power cut cannot be made where the tests run; they watch that order instead. From now on
// every flush and every atomic replace reports the file it concerns (the replaced target for a
// replace); an empty function ends it. Not thread-safe: set it before the operations start.
using FileOperationSpy = std::function<void(DurableFileOperation, const std::filesystem::path&)>;
void setFileOperationSpyForTesting(FileOperationSpy spy);

// Called by the file operations themselves, after the operation succeeded.
void noteFileOperation(DurableFileOperation operation, const std::filesystem::path& path);

} // namespace vev::launcher
