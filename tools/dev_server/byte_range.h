#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vev::tools {

enum class RangeKind {
    Whole,        // no usable Range header: the whole body, 200
    Partial,      // one satisfiable range: 206 with Content-Range
    Unsatisfiable // 416 with "Content-Range: bytes */length"
};

struct RangeAnswer {
    RangeKind kind = RangeKind::Whole;
    std::uint64_t first = 0; // inclusive, for Partial
    std::uint64_t last = 0;  // inclusive, for Partial
};

// What a file response of `length` bytes answers to a Range header. Only a single "bytes="
// range is honoured; several ranges, other units or an empty range are ignored (the whole
// body), which a server may always do. The end of a range past the body is clamped to it.
RangeAnswer answerRange(std::string_view header, std::uint64_t length);

// What a file answer carries so that a client can resume it: a strong ETag made of the file's
// modification time (in nanoseconds) and size, as nginx makes one, and Last-Modified as an HTTP
// date. Rewriting the file changes both.
struct FileValidators {
    std::string etag;         // e.g. "\"17f3a2b4c5d6e7f8-30d40\""
    std::string lastModified; // e.g. "Sun, 06 Nov 1994 08:49:37 GMT"
};
FileValidators fileValidators(std::uint64_t size, std::int64_t modifiedSeconds,
                              std::int64_t modifiedNanoseconds);

// Whether an If-Range header lets the Range apply: it names the current ETag (a weak one never
// matches) or is exactly the current Last-Modified date. Otherwise the whole body is sent.
bool ifRangeMatches(std::string_view header, const FileValidators& validators);

} // namespace vev::tools
