#pragma once

#include <filesystem>
#include <string>

namespace vev::launcher::testing {

// A fresh, empty directory for one test below the temporary folder; removed with the object.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& name);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vev::launcher::testing
