#pragma once

#include <string>
#include <string_view>

#include "log_file_reader.h"

namespace vev::tools {

// For a support engineer: sessions, lines and problems in file order, texts made safe for a
// terminal, and a closing summary.
std::string renderLogText(const LogReadResult& result, std::string_view fileName);

// One JSON document for scripts. Texts that are not valid UTF-8 carry U+FFFD in place of
// the invalid bytes.
std::string renderLogJson(const LogReadResult& result, std::string_view fileName);

} // namespace vev::tools
