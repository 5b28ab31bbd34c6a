#include "update/transfer/partial_download.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ui/text_utils.h"
#include "update/files/file_io.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A weak ETag ("W/...") says two versions are equivalent, not byte for byte the same: it may not
// join two pieces of a file.
bool isStrongEtag(std::string_view etag) {
    return !etag.empty() && !etag.starts_with("W/");
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "bytes first-last/complete" with the complete length given or "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete;
};

std::optional<ContentRange> parseContentRange(std::string_view header) {
    constexpr std::string_view unit = "bytes ";
    if (!header.starts_with(unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    const std::size_t dash = header.find('-');
    const std::size_t slash = header.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> first = parseDecimal(header.substr(0, dash));
    const std::optional<std::uint64_t> last = parseDecimal(header.substr(dash + 1, slash - dash - 1));
    const std::string_view completeText = header.substr(slash + 1);
    if (!first || !last) {
        return std::nullopt;
    }
    ContentRange range{*first, *last, std::nullopt};
    if (completeText != "*") {
        range.complete = parseDecimal(completeText);
        if (!range.complete) {
            return std::nullopt;
        }
    }
    return range;
}

bool differs(std::string_view held, std::string_view answered) {
    return !held.empty() && !answered.empty() && held != answered;
}

} // namespace

fs::path partialDownloadRecordPath(const fs::path& target) {
    fs::path record = target;
    record += ".partial.json";
    return record;
}

void writePartialDownloadRecord(const fs::path& target, const PartialDownloadRecord& record) {
    const json document = {{"url", record.url},
                           {"expectedSizeBytes", record.expectedSizeBytes},
                           {"expectedSha256Hex", record.expectedSha256Hex},
                           {"etag", record.etag},
                           {"lastModified", record.lastModified}};
    // Texts from the server are stored as received; a byte that is not UTF-8 is replaced rather
    // than failing the download over its record.
    writeFileAtomically(partialDownloadRecordPath(target),
                        document.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<PartialDownloadRecord> readPartialDownloadRecord(const fs::path& target) {
    try {
        const fs::path path = partialDownloadRecordPath(target);
        std::error_code error;
        if (!fs::is_regular_file(path, error)) {
            return std::nullopt;
        }
        const json document = json::parse(readTextFile(path), nullptr, false);
        if (!document.is_object()) {
            return std::nullopt;
        }
        PartialDownloadRecord record;
        record.url = document.at("url").get<std::string>();
        // Only a whole number the writer could have written: the JSON library would cast a
        // fraction or a negative number into a size, and a number past the range of uint64 has
        // no value in it at all.
        const json& expectedSize = document.at("expectedSizeBytes");
        if (!expectedSize.is_number_unsigned()) {
            return std::nullopt;
        }
        record.expectedSizeBytes = expectedSize.get<std::uint64_t>();
        record.expectedSha256Hex = document.at("expectedSha256Hex").get<std::string>();
        record.etag = document.at("etag").get<std::string>();
        record.lastModified = document.at("lastModified").get<std::string>();
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void removePartialDownloadRecord(const fs::path& target) noexcept {
    try {
        std::error_code ignored;
        fs::remove(partialDownloadRecordPath(target), ignored);
    } catch (...) {
    }
}

void discardPartialDownload(const fs::path& target) noexcept {
    try {
        std::error_code ignored;
        fs::remove(target, ignored);
    } catch (...) {
    }
    removePartialDownloadRecord(target);
}

std::optional<fs::path> findPartialDownload(const fs::path& directory) noexcept {
    try {
        std::error_code error;
        for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code ignored;
            if (entry->is_regular_file(ignored) &&
                fs::is_regular_file(partialDownloadRecordPath(entry->path()), ignored)) {
                return entry->path();
            }
        }
    } catch (...) {
    }
    return std::nullopt;
}

ResumePoint resumePointFor(const std::optional<PartialDownloadRecord>& record,
                           std::optional<std::uint64_t> partialSizeBytes, std::string_view url,
                           std::uint64_t expectedSizeBytes, std::string_view expectedSha256Hex) {
    if (!record || !partialSizeBytes || *partialSizeBytes == 0 || *partialSizeBytes > expectedSizeBytes) {
        return {};
    }
    if (record->url != url || record->expectedSizeBytes != expectedSizeBytes ||
        !equalsIgnoringAsciiCase(record->expectedSha256Hex, expectedSha256Hex)) {
        return {};
    }
    // If-Range takes one validator; the ETag names the version exactly, a date only to the second.
    if (isStrongEtag(record->etag)) {
        return {*partialSizeBytes, record->etag};
    }
    if (!record->lastModified.empty()) {
        return {*partialSizeBytes, record->lastModified};
    }
    // Without a validator nothing tells whether the server still has the version the part is of.
    return {};
}

ResumeDecision judgeDownloadAnswer(const DownloadAnswer& answer, const ResumePoint& point,
                                   std::uint64_t expectedSizeBytes, const PartialDownloadRecord& record) {
    if (answer.status == 200) {
        return ResumeDecision::StartOver;
    }
    if (point.offset == 0) {
        // The whole file was asked for: anything but 200 is the failure it always was.
        return ResumeDecision::Refuse;
    }
    if (answer.status != 206) {
        // 416: the server's file is not as long as the part, so the part is of something else.
        // Any other status refuses the ranged request itself (a web application firewall's
        // 400 or 403, a 412 for an If-Range it no longer takes): kept, the part would be asked
        // for in the same way at every start and the file never come. Without it the whole
        // file is asked for, and a refusal of that is the failure it always was.
        return ResumeDecision::Discard;
    }
    const std::optional<ContentRange> range = parseContentRange(answer.contentRange);
    if (!range || range->first != point.offset || range->last + 1 != expectedSizeBytes ||
        (range->complete && *range->complete != expectedSizeBytes)) {
        return ResumeDecision::Discard;
    }
    // A server that ignored If-Range would send the rest of a newer version.
    if (differs(record.etag, answer.etag) || differs(record.lastModified, answer.lastModified)) {
        return ResumeDecision::Discard;
    }
    return ResumeDecision::Append;
}

} // namespace vev::launcher
