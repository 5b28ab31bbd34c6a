#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_directory.h"

namespace vev::tools {

// Where the release zip takes ZIP64 fields. minizip writes an offset of 4 GiB or more, and more
// than 65,535 entries, in ZIP64 fields and end records by itself; an entry's sizes it can only
// give ZIP64 fields when told so before the entry's data, as the local header needs room for them.
// Every other entry stays as a zip without ZIP64 has it, byte for byte.
struct ReleaseZipLimits {
    // A file of this many bytes, or one deflate could make this long, has its sizes in ZIP64 fields.
    std::uint64_t zip64FileBytes = 0xFFFFFFFFu;
};

struct PackedRelease {
    std::size_t entryCount = 0;
    std::uint64_t sizeBytes = 0;
    std::string sha256Hex;
    // The SHA-256 of the bytes packed for the entry executable, when packReleaseZip was given one.
    std::string entryExecutableSha256Hex;
};

class TemporaryZip;

// A zip written in whole beside its target under a temporary name, not yet in place, so that it
// can be checked first: publish() renames it onto the target. One that is never published is
// removed when the object goes, and the target stays as it was.
class StagedZip {
public:
    StagedZip(std::unique_ptr<TemporaryZip> temporary, std::filesystem::path target, PackedRelease packed);
    StagedZip(StagedZip&&) noexcept;
    StagedZip& operator=(StagedZip&&) noexcept;
    ~StagedZip();

    // Where the complete zip is until it is published.
    const std::filesystem::path& path() const;
    const PackedRelease& packed() const { return packed_; }
    // Throws RefusedInput when the rename fails.
    void publish();

private:
    std::unique_ptr<TemporaryZip> temporary_;
    std::filesystem::path target_;
    PackedRelease packed_;
};

// Writes the client directory into a release zip at zipFile: the entries in the directory's
// order, every file deflated, every entry with the same fixed time (1980-01-01 00:00) and no
// attributes of the machine that packed it, so the same tree always gives the same bytes. The zip
// is written beside zipFile under a temporary name and renamed onto it when it is complete; on any
// failure zipFile is left as it was and the temporary file is removed. Files are streamed.
//
// entryExecutable, when not empty, is the name of a file entry: its content is hashed as it is
// packed, so the hash is that of the bytes the zip holds.
//
// Throws RefusedInput, before anything is written, when zipFile would lie inside the client
// directory or is a directory, or entryExecutable names no file entry; later when a file cannot be
// read or the zip cannot be written.
PackedRelease packReleaseZip(const ClientDirectory& client, const std::filesystem::path& zipFile,
                             std::string_view entryExecutable = {}, const ReleaseZipLimits& limits = {});
// The same, staged: the zip is complete and hashed, but not yet at zipFile.
StagedZip stageReleaseZip(const ClientDirectory& client, const std::filesystem::path& zipFile,
                          std::string_view entryExecutable = {}, const ReleaseZipLimits& limits = {});

// The zip writer under packReleaseZip, for entries that do not come from one directory (the
// launcher bootstrap package): the same format, the same temporary file and rename.
// entries must be sorted by name. When expectedSha256Hex is not empty, the bytes packed for
// hashedEntry must have that SHA-256, or nothing is renamed into place: a file that changed after
// it was checked is refused rather than published under the checked file's hash.
PackedRelease packZipEntries(const std::vector<ClientEntry>& entries, const std::filesystem::path& zipFile,
                             std::string_view hashedEntry, std::string_view expectedSha256Hex = {},
                             const ReleaseZipLimits& limits = {});
StagedZip stageZipEntries(const std::vector<ClientEntry>& entries, const std::filesystem::path& zipFile,
                          std::string_view hashedEntry, std::string_view expectedSha256Hex = {},
                          const ReleaseZipLimits& limits = {});

} // namespace vev::tools
