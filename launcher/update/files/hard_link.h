#pragma once

#include <filesystem>

#include "update/files/file_moves.h"

namespace vev::launcher {

// Makes `link` (which must not exist) a second name of the file `existing`, on the same volume:
// the file's bytes are not copied and take no more room. A volume that has no links (FAT, some
// network shares) refuses it with its error; so does a link to another volume.
FileOperationError createHardLink(const std::filesystem::path& existing, const std::filesystem::path& link);

} // namespace vev::launcher
