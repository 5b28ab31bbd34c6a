#include "update/files/path_comparison_platform.h"

#include <system_error>

namespace vev::launcher::path_comparison_platform {

std::optional<std::filesystem::path> finalPathName(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

bool sameComponentName(const std::filesystem::path& first, const std::filesystem::path& second) {
    return first == second;
}

} // namespace vev::launcher::path_comparison_platform
