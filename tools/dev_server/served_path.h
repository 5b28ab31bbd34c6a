#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vev::tools {

enum class ServedPathKind {
    File,     // a regular file inside the root
    NotFound, // nothing there, or a directory (there are no listings) or a special file
    Forbidden // the path leaves the root: a ".." segment, or a symlink pointing outside
};

struct ServedPath {
    ServedPathKind kind = ServedPathKind::NotFound;
    std::filesystem::path file; // the resolved file, for File
};

// Maps a decoded request path ("/releases/1.0/client.zip") to a file below `canonicalRoot`,
// which must already be canonical. Empty and "." segments are skipped; any ".." segment is
// refused rather than resolved, so no spelling of a path climbs out. Symlinks are followed, and
// their target must lie inside the root too.
ServedPath resolveServedPath(const std::filesystem::path& canonicalRoot, std::string_view requestPath);

// Content-Type for a served file, by its extension.
std::string contentTypeFor(const std::filesystem::path& file);

} // namespace vev::tools
