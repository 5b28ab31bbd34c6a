#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vev::launcher::testing {

// The name of a table row whose own text is what it tests, for the ctest line and gtest's output:
// the row's number (names must be unique), then the text's ASCII letters and digits, each run of
// other bytes as one '_', at most 48 characters of it.
inline std::string rowName(std::size_t index, std::string_view text) {
    std::string name = "row" + std::to_string(index);
    bool gap = true;
    for (const char c : text) {
        if (name.size() >= 48 + 6) {
            break;
        }
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            if (gap) {
                name += '_';
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

} // namespace vev::launcher::testing
