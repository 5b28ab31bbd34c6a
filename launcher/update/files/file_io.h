#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

// Replaces target with content through "<target>.tmp", flushed to the disk, and an atomic rename:
// the target holds either its old or its new content, never a part, even after a power cut.
// Throws std::runtime_error "could not write '<tmp>': ", "could not flush '<tmp>': " or "could not
// atomically replace '<target>': " followed by the system's error text (ERROR_DISK_FULL (112): ...
// on a full disk); the temporary file is gone then.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);
// The last step of that for a file written under a temporary name of its own (one too large to
// build in memory first), already flushed to the disk: renames it over target in one step.
// Throws std::runtime_error "could not atomically replace '<target>': " + the system's error
// text; the temporary file is gone then.
void replaceFileAtomically(const std::filesystem::path& temporary, const std::filesystem::path& target);

// The whole file in memory, byte for byte (no newline translation): for the small files of the
// launcher's own state, never for a release archive.
std::string readTextFile(const std::filesystem::path& path);
std::vector<unsigned char> readBinaryFile(const std::filesystem::path& path);

std::uint64_t fileSizeBytes(const std::filesystem::path& path);

} // namespace vev::launcher
