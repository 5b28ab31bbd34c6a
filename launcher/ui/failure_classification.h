#pragma once

#include <string_view>

namespace vev::launcher {

// Failures are recognised by substrings of their English messages. Only ASCII letters are folded,
// so UTF-8 text (Portuguese Windows messages) compares byte for byte. An empty needle is found
// in every text.
bool containsIgnoreCase(std::string_view text, std::string_view needle);

bool isAnotherLauncherInstanceText(std::string_view message);

} // namespace vev::launcher
