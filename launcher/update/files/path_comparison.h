#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vev::launcher {

// The two path tests compare paths as the file system does. On Windows names are compared
// ordinally without regard to letter case, and an existing path is named as the file system names
// it, so another spelling of a folder, or a junction or link to it, is the same path; natively
// (case-sensitive names) links are resolved. Never throw.
bool isSamePath(const std::filesystem::path& first, const std::filesystem::path& second);
// True when candidate is base or lies below it (whole components: "app-old" is not inside "app").
bool isPathInside(const std::filesystem::path& candidate, const std::filesystem::path& base);
// The components of candidate below base (none when it is base), or nothing when it is not inside.
std::optional<std::vector<std::filesystem::path>> componentsBelow(const std::filesystem::path& candidate,
                                                                  const std::filesystem::path& base);

// The form in which the path tests compare: absolute, lexically normal, without a trailing
// separator, and its longest existing leading part as the file system names it. For many tests
// against the same paths, work the form out once and compare with the two functions below, which
// touch no disk.
std::filesystem::path comparablePath(const std::filesystem::path& path);
bool isSameComparablePath(const std::filesystem::path& first, const std::filesystem::path& second);
bool isComparablePathInside(const std::filesystem::path& candidate, const std::filesystem::path& base);

} // namespace vev::launcher
