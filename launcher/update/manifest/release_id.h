#pragma once

#include <string_view>

namespace vev::launcher {

// A release id names folders that are removed with everything in them (the staging of a release,
// of a launcher update). A signed manifest still comes from outside: an id such as "..", "a/b" or
// "C:\x" would point those removals at other folders, so only a plain folder name that Windows
// keeps as written (no trailing dot or space, which it drops) and that names no device (CON, NUL,
// COM1, LPT1, ... with any extension, in any case) is taken. Throws
// "release id is not a valid folder name: '<id>'".
void requirePlainReleaseId(std::string_view releaseId);

} // namespace vev::launcher
