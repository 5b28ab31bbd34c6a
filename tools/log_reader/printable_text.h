#pragma once

#include <string>
#include <string_view>

namespace vev::tools {

// Log lines and header texts come from the player's machine: before they reach a support
// engineer's terminal, control characters and bytes that are not UTF-8 become "\xNN", so a
// line can neither move the cursor nor hide what follows it. Valid UTF-8 stays as it is.
std::string printableText(std::string_view bytes);

} // namespace vev::tools
