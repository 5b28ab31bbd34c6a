#include "scratch_directory.h"

#include <random>
#include <system_error>

namespace vev::launcher::testing {

ScratchDirectory::ScratchDirectory(const std::string& name) {
    // Test programs of both trees may run at once: a random suffix keeps their folders apart.
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("vev-test-" + name + "-" + std::to_string(random()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vev::launcher::testing
