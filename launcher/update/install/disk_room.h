#pragma once

// Room on the disk, checked before an installation writes anything: a release that cannot fit
// fails at once, naming how much room it needs, instead of filling the disk with a download that
// every later start would fetch again. The technical message carries "needed N bytes, free M
// bytes", from which the failure's user text names the amount to free.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vev::launcher {

// The bytes this user may still write on the volume of `folder`, or of the nearest folder above it
// that exists while it does not exist yet (std::filesystem::space, which is
// GetDiskFreeSpaceExW on Windows). Throws std::filesystem::filesystem_error "space".
std::uint64_t freeDiskBytes(const std::filesystem::path& folder);

// Throws std::runtime_error "not enough free disk space for <what>: needed N bytes, free M bytes"
// when `neededBytes` is more than `freeBytes`.
void requireDiskRoom(std::uint64_t neededBytes, std::uint64_t freeBytes, std::string_view what);

// What unpacking the archive takes on the disk: the unpacked size of every entry as its central
// directory gives it, each rounded up to whole 4 KiB clusters. Throws std::runtime_error
// "zip extraction failed: ..." when the archive cannot be read.
std::uint64_t extractedSizeOfArchive(const std::filesystem::path& archive);

// The room the installation of a release archive still needs before its download: the archive
// itself (less what is downloaded already) and, until its directory can be read, as much again
// for the unpacked release, which is at least as large as its archive.
std::uint64_t roomBeforeArchiveDownload(std::uint64_t archiveBytes, std::uint64_t alreadyDownloadedBytes);

} // namespace vev::launcher
