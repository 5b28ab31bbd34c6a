#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_directory.h"

namespace vev::launcher::testing {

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
