#pragma once

#include <string>
#include <system_error>

namespace vev::tools {

// The text of an errno value, as the tools' messages carry it after what failed and on which path.
inline std::string systemError(int code) {
    return std::error_code(code, std::generic_category()).message();
}

} // namespace vev::tools
