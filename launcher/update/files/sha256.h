#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

std::vector<unsigned char> sha256Digest(std::string_view bytes);
std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes);
std::string toLowerHex(const std::vector<unsigned char>& bytes);
// Hashes the file in fixed-size chunks: memory does not grow with the file.
std::string sha256FileHex(const std::filesystem::path& path);

} // namespace vev::launcher
