#include "temporary_directory.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "system_error_text.h"
#include "tool_arguments.h"

namespace vev::tools {

TemporaryDirectory::TemporaryDirectory() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        throw RefusedInput("cannot find the temporary directory: " + error.message());
    }
    // mkdtemp makes it with mode 0700 under a name no one else holds.
    std::string name = (base / "vev-release-tool-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw RefusedInput("cannot create a temporary directory in " + base.string() + ": " +
                           systemError(errno));
    }
    path_ = name;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vev::tools
