#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vev::launcher::testing {

// A fresh, empty directory for one test below the test program's temporary folder; removed with
// the object.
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

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::wstring name, std::optional<std::wstring> value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::optional<std::wstring> environmentVariable(const std::wstring& name);

std::string readWholeFile(const std::filesystem::path& path);

} // namespace vev::launcher::testing
