#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

// Replaces target with content through "<target>.tmp" and an atomic rename: the target holds
// either its old or its new content, never a part.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

// The whole file in memory, byte for byte (no newline translation): for the small files of the
// launcher's own state, never for a release archive.
std::string readTextFile(const std::filesystem::path& path);
std::vector<unsigned char> readBinaryFile(const std::filesystem::path& path);

std::uint64_t fileSizeBytes(const std::filesystem::path& path);

} // namespace vev::launcher
