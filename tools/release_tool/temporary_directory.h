#pragma once

#include <filesystem>

namespace vev::tools {

// A new, private directory below the system's temporary directory (TMPDIR), removed with what it
// holds when the object goes. The release checks unpack a release and keep a log there.
class TemporaryDirectory {
public:
    // Throws RefusedInput when the directory cannot be made.
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vev::tools
