#include "update/content/local_chunk_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

// A row: the chunk's SHA-256, where its source's name begins in the sources file, its offset in
// that file and its length.
constexpr std::size_t rowBytes = 32 + 8 + 8 + 4;

void putU64(unsigned char* out, std::uint64_t value) {
    for (int index = 0; index < 8; ++index) {
        out[index] = static_cast<unsigned char>(value >> (8 * index));
    }
}

std::uint64_t getU64(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int index = 7; index >= 0; --index) {
        value = (value << 8) | in[index];
    }
    return value;
}

std::uint32_t prefixOf(const Sha256Digest& sha256) {
    return (static_cast<std::uint32_t>(sha256[0]) << 24) | (static_cast<std::uint32_t>(sha256[1]) << 16) |
           (static_cast<std::uint32_t>(sha256[2]) << 8) | static_cast<std::uint32_t>(sha256[3]);
}

} // namespace

LocalChunkTable::LocalChunkTable(const fs::path& folder)
    : rowsFile_(folder / "local-chunks.bin"), sourcesFile_(folder / "local-sources.bin") {
    createDirectoryChain(folder);
    rowsOut_.open(rowsFile_, std::ios::binary | std::ios::trunc);
    sourcesOut_.open(sourcesFile_, std::ios::binary | std::ios::trunc);
    if (!rowsOut_ || !sourcesOut_) {
        throw std::runtime_error("could not create the table of installed chunks in '" + pathToUtf8(folder) +
                                 "'");
    }
}

LocalChunkTable::~LocalChunkTable() = default;

void LocalChunkTable::beginSource(const fs::path& file) {
    const std::string name = pathToUtf8(file);
    const auto length = static_cast<std::uint32_t>(name.size());
    unsigned char header[4];
    std::memcpy(header, &length, 4);
    currentSource_ = sourcesWritten_;
    sourcesOut_.write(reinterpret_cast<const char*>(header), 4);
    sourcesOut_.write(name.data(), static_cast<std::streamsize>(name.size()));
    sourcesWritten_ += 4 + name.size();
}

void LocalChunkTable::add(const Sha256Digest& sha256, std::uint64_t offset, std::uint32_t lengthBytes) {
    if (prefixes_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return; // more chunks than any client has: the rest is fetched
    }
    std::array<unsigned char, rowBytes> row{};
    std::memcpy(row.data(), sha256.data(), 32);
    putU64(row.data() + 32, currentSource_);
    putU64(row.data() + 40, offset);
    std::memcpy(row.data() + 48, &lengthBytes, 4);
    rowsOut_.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    prefixes_.emplace_back(prefixOf(sha256), static_cast<std::uint32_t>(prefixes_.size()));
}

void LocalChunkTable::seal() {
    rowsOut_.close();
    sourcesOut_.close();
    if (rowsOut_.fail() || sourcesOut_.fail()) {
        throw std::runtime_error("could not write the table of installed chunks '" + pathToUtf8(rowsFile_) +
                                 "'");
    }
    std::sort(prefixes_.begin(), prefixes_.end());
    prefixes_.shrink_to_fit();
    rowsIn_.open(rowsFile_, std::ios::binary);
    sourcesIn_.open(sourcesFile_, std::ios::binary);
    if (!rowsIn_ || !sourcesIn_) {
        throw std::runtime_error("could not read the table of installed chunks '" + pathToUtf8(rowsFile_) +
                                 "'");
    }
    sealed_ = true;
}

std::optional<LocalChunkLocation> LocalChunkTable::find(const Sha256Digest& sha256) {
    if (!sealed_) {
        return std::nullopt;
    }
    const std::uint32_t prefix = prefixOf(sha256);
    auto candidate =
        std::lower_bound(prefixes_.begin(), prefixes_.end(), std::make_pair(prefix, std::uint32_t{0}));
    for (; candidate != prefixes_.end() && candidate->first == prefix; ++candidate) {
        std::array<unsigned char, rowBytes> row{};
        rowsIn_.clear();
        rowsIn_.seekg(static_cast<std::streamoff>(std::uint64_t{candidate->second} * rowBytes));
        if (!rowsIn_.read(reinterpret_cast<char*>(row.data()), rowBytes)) {
            return std::nullopt;
        }
        if (std::memcmp(row.data(), sha256.data(), 32) != 0) {
            continue;
        }
        std::uint32_t nameLength = 0;
        sourcesIn_.clear();
        sourcesIn_.seekg(static_cast<std::streamoff>(getU64(row.data() + 32)));
        if (!sourcesIn_.read(reinterpret_cast<char*>(&nameLength), 4)) {
            return std::nullopt;
        }
        std::string name(nameLength, '\0');
        if (!sourcesIn_.read(name.data(), nameLength)) {
            return std::nullopt;
        }
        LocalChunkLocation location;
        location.file = utf8Path(name);
        location.offset = getU64(row.data() + 40);
        std::memcpy(&location.lengthBytes, row.data() + 48, 4);
        return location;
    }
    return std::nullopt;
}

bool LocalChunkTable::read(const LocalChunkLocation& location, const Sha256Digest& sha256,
                           std::vector<unsigned char>& out) {
    out.resize(location.lengthBytes);
    return read(location, sha256, out.data());
}

bool LocalChunkTable::read(const LocalChunkLocation& location, const Sha256Digest& sha256,
                           unsigned char* out) {
    if (!openStream_.is_open() || openFile_ != location.file) {
        openStream_.close();
        openStream_.clear();
        openStream_.open(location.file, std::ios::binary);
        openFile_ = location.file;
    }
    if (!openStream_.is_open()) {
        return false;
    }
    openStream_.clear();
    openStream_.seekg(static_cast<std::streamoff>(location.offset));
    if (!openStream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(location.lengthBytes))) {
        return false;
    }
    Sha256Hasher hasher;
    hasher.update(out, location.lengthBytes);
    const std::vector<unsigned char> digest = hasher.finish();
    return std::equal(digest.begin(), digest.end(), sha256.begin(), sha256.end());
}

} // namespace vev::launcher
