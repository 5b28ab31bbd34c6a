/*
 * Walks through the text one UTF-8 sequence at a time: a malformed byte or a control character is
 * escaped, and any other sequence is appended unchanged. Each step removes at least one byte, so
 * the loop ends for any input. The helpers read the first byte unchecked and rely on the loop to
 * call them only while text is left.
 */
#include "printable_text.h"

#include <cstdint>

namespace vev::tools {
namespace {

// Length of the well-formed UTF-8 sequence at the start of text (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
    // char may be signed; without the cast a byte such as 0xC3 would compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Bounds for the second byte, narrowed below for four leads: after 0xE0, for example, 0x80 to
    // 0x9F would be an overlong form, and after 0xED, 0xA0 and up a surrogate.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // Has to come before the reads below; a sequence cut off by the end of the text counts as
    // malformed.
    if (text.size() < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void appendHexEscape(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, which some terminals obey as well).
bool isControl(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

} // namespace

std::string printableText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            appendHexEscape(out, static_cast<unsigned char>(bytes[0]));
            // Only one byte goes, so valid text right after it is still found: the bytes E2 82 41
            // become "\xe2\x82A".
            bytes.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = bytes.substr(0, length);
        if (isControl(sequence)) {
            for (const char c : sequence) {
                appendHexEscape(out, static_cast<unsigned char>(c));
            }
        } else {
            out += sequence;
        }
        bytes.remove_prefix(length);
    }
    return out;
}

} // namespace vev::tools
