#include "update/install/disk_room.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include <minizip/unzip.h>

#include "launcher_paths.h"
#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/install/buffered_zip_input.h"

namespace vev::launcher {

namespace {

constexpr std::uint64_t clusterBytes = 4096;

[[noreturn]] void failToRead(const std::filesystem::path& archive, std::string_view why) {
    throw std::runtime_error("zip extraction failed: could not read the directory of archive '" +
                             pathToUtf8(archive) + "': " + std::string(why));
}

} // namespace

std::uint64_t freeDiskBytes(const std::filesystem::path& folder) {
    // A first installation asks before the folder exists: the volume is that of the nearest folder
    // above it that does (the one the installation will create it in).
    std::filesystem::path existing = folder;
    std::error_code probe;
    while (!std::filesystem::exists(existing, probe) && existing.has_parent_path() &&
           existing.parent_path() != existing) {
        existing = existing.parent_path();
    }
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(existing, error);
    if (error) {
        throw std::filesystem::filesystem_error("space", folder, error);
    }
    return static_cast<std::uint64_t>(space.available);
}

void requireDiskRoom(std::uint64_t neededBytes, std::uint64_t freeBytes, std::string_view what) {
    if (neededBytes <= freeBytes) {
        return;
    }
    throw std::runtime_error(std::string(failure_phrases::notEnoughFreeDiskSpace) + " for " +
                             std::string(what) + ": " + std::string(failure_phrases::diskRoomNeeded) +
                             std::to_string(neededBytes) + std::string(failure_phrases::diskRoomFree) +
                             std::to_string(freeBytes) + " bytes");
}

std::uint64_t extractedSizeOfArchive(const std::filesystem::path& archive) {
    zlib_filefunc64_def functions = platformZipFileFunctions();
    const unzFile zip = unzOpen2_64(archive.c_str(), &functions);
    if (zip == nullptr) {
        // An archive of no entries at all, or none minizip can open: extraction says which.
        return 0;
    }
    std::uint64_t total = 0;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzClose(zip);
            failToRead(archive, "an entry cannot be read");
        }
        const std::uint64_t clusters = (info.uncompressed_size + clusterBytes - 1) / clusterBytes;
        total += std::max<std::uint64_t>(clusters, 1) * clusterBytes;
        status = unzGoToNextFile(zip);
    }
    unzClose(zip);
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        failToRead(archive, "the entry list is damaged");
    }
    return total;
}

std::uint64_t roomBeforeArchiveDownload(std::uint64_t archiveBytes, std::uint64_t alreadyDownloadedBytes) {
    return archiveBytes - std::min(alreadyDownloadedBytes, archiveBytes) + archiveBytes;
}

} // namespace vev::launcher
