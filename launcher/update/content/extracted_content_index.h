#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "update/content/content_index.h"
#include "update/manifest/release_manifest.h"

namespace vev::launcher {

class Logger;

// The content index of a release installed from its archive alone, gathered while the archive is
// extracted: each file's path, size and SHA-256 (no chunk list: nothing was cut), and every folder,
// named in the archive or holding a file. An archive lists its entries in any order, so they are
// kept (about a hundred bytes each) and sorted when the index is written.
class ExtractedContentIndex {
public:
    // Paths as the extraction reports them; a later report of a path replaces the earlier one, as
    // the later entry of an archive overwrites the earlier file.
    void addFile(std::string path, std::uint64_t sizeBytes, const Sha256Digest& sha256);
    void addFolder(const std::string& path);

    // Writes the index to file (sorting what was gathered first): the manifest's channel, releaseId and
    // archive, the default chunking, no packs, the entries in ascending path byte order. Throws
    // std::runtime_error for a failed write and what ContentIndexWriter throws (a path the index cannot
    // hold).
    void write(const std::filesystem::path& file, const ReleaseManifest& manifest);

    // After the swap has recorded the release: writes the index into downloadsDir (where the clean
    // after the installation removes it) and keeps it, with each entry's state on disk, as the
    // installed release's record (writeInstalledContentRecord). Never throws; a failure logs the
    // same WARN as writeInstalledContentRecord and leaves no record.
    void record(const LauncherPaths& paths, const ReleaseManifest& manifest, Logger& log) noexcept;

private:
    void addFolderChain(std::string_view folder);

    struct File {
        std::string path;
        std::uint64_t sizeBytes = 0;
        Sha256Digest sha256{};
    };
    std::vector<File> files_;
    // Distinct folders only: few, whatever the number of files.
    std::set<std::string> folders_;
};

// downloadsDir \ (releaseId + ".extracted.cidx").
std::filesystem::path extractedContentIndexPath(const LauncherPaths& paths, const std::string& releaseId);

} // namespace vev::launcher
