#pragma once

// A download that stopped before its end (a lost connection, a cancel, a killed launcher) keeps
// what it received, and beside it a small record of what that part belongs to. The next attempt
// for the same file asks the server only for the rest, and only when the record, the part and
// the server's answer all say that the rest fits what is already there; anything doubtful starts
// over from zero. The final size and hash checks of the whole file stay as they are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vev::launcher {

// What the part belongs to: the file the manifest named and the version of it the server sent.
struct PartialDownloadRecord {
    std::string url;
    std::uint64_t expectedSizeBytes = 0;
    std::string expectedSha256Hex;
    std::string etag; // the server's validators, as it sent them ("" when it sent none)
    std::string lastModified;

    bool operator==(const PartialDownloadRecord&) const = default;
};

// "<target>.partial.json", beside the partial file.
std::filesystem::path partialDownloadRecordPath(const std::filesystem::path& target);

// Replaces the record of `target` atomically, so a launcher killed while writing it leaves either
// the old record or the new one. Throws what writeFileAtomically throws.
void writePartialDownloadRecord(const std::filesystem::path& target, const PartialDownloadRecord& record);

// The record of `target`; nullopt when there is none, or when it cannot be read as a record (a
// damaged record only costs the resume).
std::optional<PartialDownloadRecord> readPartialDownloadRecord(const std::filesystem::path& target);

// Removes the partial file and its record. Never throws; what cannot be removed is left for the
// download cache cleaning.
void discardPartialDownload(const std::filesystem::path& target) noexcept;
void removePartialDownloadRecord(const std::filesystem::path& target) noexcept;

// The first file directly in `directory` that has a record beside it (a download that an earlier
// start did not finish), or nullopt. Never throws.
std::optional<std::filesystem::path> findPartialDownload(const std::filesystem::path& directory) noexcept;

// What the next attempt asks for.
struct ResumePoint {
    std::uint64_t offset = 0; // bytes kept; 0 asks for the whole file
    std::string ifRange;      // the validator that the server must still have for the rest to fit
};

// Where a download of `url` with the expected size and SHA-256 (hex, any letter case) can go on
// from, given the record and the size of the partial file (nullopt when there is no file). Only a
// record for exactly this URL, size and hash, with a validator of the server's, and a part no
// longer than the whole file gives a point past zero. An offset equal to the expected size means
// every byte is there and only the checks are left.
ResumePoint resumePointFor(const std::optional<PartialDownloadRecord>& record,
                           std::optional<std::uint64_t> partialSizeBytes, std::string_view url,
                           std::uint64_t expectedSizeBytes, std::string_view expectedSha256Hex);

// The headers of an answer that decide what becomes of the part.
struct DownloadAnswer {
    int status = 0;
    std::string contentRange;
    std::string etag;
    std::string lastModified;
};

enum class ResumeDecision {
    Append,    // 206 for exactly the rest of the same version: write on after the kept bytes
    StartOver, // 200: the whole file comes; write it from zero
    Discard,   // an answer that does not fit the part, or any refusal of a ranged request (anything
               // but 200, 206 or 416 included): drop the part, ask again for the whole file
    Refuse,    // a status other than 200 to a request for the whole file: the request fails
};

// How the answer to a request from `point` is taken. `record` is the part's record (only read
// when the point is past zero).
ResumeDecision judgeDownloadAnswer(const DownloadAnswer& answer, const ResumePoint& point,
                                   std::uint64_t expectedSizeBytes, const PartialDownloadRecord& record);

} // namespace vev::launcher
