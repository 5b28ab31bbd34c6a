#pragma once

// The chunks that the installed files already hold, so that an update reads them from the disk
// instead of fetching them. A client of any size must fit: the locations live in a table on the
// disk, and memory holds only, per chunk, the first 4 bytes of its SHA-256 and its row in that
// table (8 bytes a chunk: 4 MiB for a 32 GiB client at the 64 KiB average chunk, and only the
// installed files that the update does not reuse whole count). A prefix that matches is
// confirmed with the full SHA-256 of the row, and the bytes read are hashed again before they are
// used: an installed file that changed since it was cut only costs a fetch.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "update/content/content_index.h"

namespace vev::launcher {

// Where an installed chunk lies.
struct LocalChunkLocation {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint32_t lengthBytes = 0;
};

class LocalChunkTable {
public:
    // The table's two files go into `folder` (made anew): the rows and the source file names.
    explicit LocalChunkTable(const std::filesystem::path& folder);
    ~LocalChunkTable();
    LocalChunkTable(const LocalChunkTable&) = delete;
    LocalChunkTable& operator=(const LocalChunkTable&) = delete;

    // The chunks added from now on lie in `file`.
    void beginSource(const std::filesystem::path& file);
    void add(const Sha256Digest& sha256, std::uint64_t offset, std::uint32_t lengthBytes);
    // Ends the additions; find and read work from then on. Throws std::runtime_error when the
    // table could not be written.
    void seal();

    std::uint64_t chunkCount() const { return prefixes_.size(); }
    std::optional<LocalChunkLocation> find(const Sha256Digest& sha256);
    // The chunk's bytes into `out`, only when what is read now has exactly that SHA-256.
    bool read(const LocalChunkLocation& location, const Sha256Digest& sha256,
              std::vector<unsigned char>& out);
    // The same into memory of the caller's with room for location.lengthBytes; what it holds
    // after a false is no chunk.
    bool read(const LocalChunkLocation& location, const Sha256Digest& sha256, unsigned char* out);

private:
    std::filesystem::path rowsFile_;
    std::filesystem::path sourcesFile_;
    std::ofstream rowsOut_;
    std::ofstream sourcesOut_;
    std::ifstream rowsIn_;
    std::ifstream sourcesIn_;
    std::uint64_t currentSource_ = 0;
    std::uint64_t sourcesWritten_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> prefixes_; // hash prefix, row
    bool sealed_ = false;
    // The installed file read last: chunks of one file are mostly read one after the other.
    std::filesystem::path openFile_;
    std::ifstream openStream_;
};

} // namespace vev::launcher
