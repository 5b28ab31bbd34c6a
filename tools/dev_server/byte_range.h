#pragma once

#include <cstdint>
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

} // namespace vev::tools
