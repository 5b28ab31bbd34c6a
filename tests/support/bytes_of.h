#pragma once

#include <string_view>
#include <vector>

namespace vev::launcher::testing {

// A text's bytes as the byte vector that keys, signatures and images are handled in.
inline std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace vev::launcher::testing
