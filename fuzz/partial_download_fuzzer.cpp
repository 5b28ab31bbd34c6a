// A download resumed at a later start: the record kept beside the partial file (on the player's
// disk, damaged by a killed launcher or anything else) and the server's answer to the request for
// the rest (its status and Content-Range, ETag and Last-Modified headers). Only an answer that
// fits the part exactly may be appended to it.
//
// Input: the record file's text, then optionally "\n--answer--\n" and five lines: the status, the
// Content-Range, the ETag, the Last-Modified header and the size of the partial file (none when
// the line is not a number).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "update/transfer/partial_download.h"

namespace {

using namespace vev::launcher;

constexpr std::string_view answerSeparator = "\n--answer--\n";
constexpr std::string_view downloadUrl = "http://127.0.0.1:47613/releases/client-1.4.0.zip";
constexpr std::uint64_t downloadSize = 1000;
constexpr std::string_view downloadSha256 =
    "abababababababababababababababababababababababababababababababab";

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (result.size() < 5) {
        const std::size_t end = text.find('\n');
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    result.resize(5);
    return result;
}

template <typename Number> std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Whether a Content-Range header names exactly the rest of the download after `offset`: "bytes
// first-last/complete" (the complete length a number or "*") in plain decimal, read here apart
// from the code under test.
bool namesTheRest(std::string_view header, std::uint64_t offset) {
    static const std::regex form(R"(bytes ([0-9]+)-([0-9]+)/([0-9]+|\*))");
    std::match_results<std::string_view::const_iterator> match;
    if (header.size() > 128 || !std::regex_match(header.begin(), header.end(), match, form)) {
        return false;
    }
    const auto text = [&](int group) {
        return std::string_view(&*match[group].first, match[group].length());
    };
    const std::optional<std::uint64_t> first = number<std::uint64_t>(text(1));
    const std::optional<std::uint64_t> last = number<std::uint64_t>(text(2));
    const std::optional<std::uint64_t> complete = number<std::uint64_t>(text(3));
    return first == offset && last == downloadSize - 1 && (text(3) == "*" || complete == downloadSize);
}

// An answer's validator that contradicts the one the record holds (either side may be empty).
bool contradicts(std::string_view held, std::string_view answered) {
    return !held.empty() && !answered.empty() && held != answered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vev::fuzz::inputText(data, size);
    const std::size_t separator = input.find(answerSeparator);
    const std::filesystem::path target = vev::fuzz::scratchDirectory() / "client-1.4.0.zip";
    vev::fuzz::writeFile(partialDownloadRecordPath(target), input.substr(0, separator));
    const std::optional<PartialDownloadRecord> record = readPartialDownloadRecord(target);

    const std::vector<std::string_view> answerLines =
        lines(separator == std::string_view::npos ? std::string_view()
                                                  : input.substr(separator + answerSeparator.size()));
    const std::optional<std::uint64_t> partialSize = number<std::uint64_t>(answerLines[4]);
    const ResumePoint point = resumePointFor(record, partialSize, downloadUrl, downloadSize, downloadSha256);
    if (point.offset > 0) {
        if (!record || record->url != downloadUrl || record->expectedSizeBytes != downloadSize ||
            !partialSize || point.offset > *partialSize || point.offset > downloadSize) {
            vev::fuzz::fail("a resume point past zero for a part that does not belong to the download");
        }
        if (point.ifRange.empty() ||
            (point.ifRange != record->etag && point.ifRange != record->lastModified)) {
            vev::fuzz::fail("a resume point past zero without one of the record's validators");
        }
    }
    // The transfer asks again only while bytes are missing.
    if (!record || point.offset >= downloadSize) {
        return 0;
    }
    const DownloadAnswer answer{number<int>(answerLines[0]).value_or(0), std::string(answerLines[1]),
                                std::string(answerLines[2]), std::string(answerLines[3])};
    const ResumeDecision decision = judgeDownloadAnswer(answer, point, downloadSize, *record);
    // Appended exactly when the answer is the rest of the same version of the file.
    const bool fits =
        point.offset > 0 && answer.status == 206 && namesTheRest(answer.contentRange, point.offset) &&
        !contradicts(record->etag, answer.etag) && !contradicts(record->lastModified, answer.lastModified);
    if ((decision == ResumeDecision::Append) != fits) {
        vev::fuzz::fail(fits ? "the rest of the part's own file was not appended to it"
                             : "bytes appended to a part from an answer that is not the rest of it");
    }
    if ((decision == ResumeDecision::StartOver) != (answer.status == 200)) {
        vev::fuzz::fail("a part replaced by an answer that is not the whole file, or the whole file refused");
    }
    // A request for the rest is never refused for good: what does not fit starts the file over.
    if (decision == ResumeDecision::Refuse && point.offset > 0) {
        vev::fuzz::fail(
            "a refused request for the rest keeps its part, to be asked for again at every start");
    }
    return 0;
}
