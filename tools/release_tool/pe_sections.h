#pragma once

#include <string>
#include <vector>

namespace vev::tools {

// The names of the sections of a PE image that hold debug information (".debug_*" and the
// compressed ".zdebug_*" of GNU tools), in section-table order. Long names, which GNU tools keep
// in the COFF string table as "/<offset>", are resolved. Bytes that are not a PE image, or whose
// headers point outside the file, have no sections: the answer is then empty.
std::vector<std::string> debugSectionNames(const std::vector<unsigned char>& image);

} // namespace vev::tools
