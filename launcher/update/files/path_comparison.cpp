#include "update/files/path_comparison.h"

#include "update/files/path_comparison_platform.h"

namespace vev::launcher {

namespace {

// "\\?\C:\x" and "\\?\UNC\server\share\x" are the long-path spellings of "C:\x" and
// "\\server\share\x"; the final names Windows gives back use them.
std::filesystem::path withoutLongPathPrefix(const std::filesystem::path& path) {
    const std::filesystem::path::string_type& text = path.native();
    using Char = std::filesystem::path::value_type;
    static constexpr Char longPrefix[] = {'\\', '\\', '?', '\\', 0};
    static constexpr Char uncPrefix[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\', 0};
    if (text.starts_with(uncPrefix)) {
        return std::filesystem::path::string_type(2, Char('\\')) + text.substr(8);
    }
    if (text.starts_with(longPrefix)) {
        return text.substr(4);
    }
    return path;
}

// "a\b\" names the same folder as "a\b"; a root keeps its separator.
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

bool componentsMatch(std::filesystem::path::const_iterator& candidatePart,
                     const std::filesystem::path::const_iterator candidateEnd,
                     const std::filesystem::path& base) {
    // Whole components, not text: "app-old" does not lie inside "app".
    for (const std::filesystem::path& basePart : base) {
        if (candidatePart == candidateEnd ||
            !path_comparison_platform::sameComponentName(*candidatePart, basePart)) {
            return false;
        }
        ++candidatePart;
    }
    return true;
}

} // namespace

std::filesystem::path comparablePath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(withoutLongPathPrefix(path), error);
    if (error) {
        full = withoutLongPathPrefix(path);
    }
    // Windows itself resolves "." and ".." in the text before it looks at the disk, so "link\.."
    // is the folder holding the link, whatever the link points to.
    full = withoutTrailingSeparator(full.lexically_normal());
    // The longest leading part that exists is named as the file system names it; the rest, which
    // does not exist yet, stays as written and is compared by the platform's rule for names.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path existing = full;;) {
        if (const std::optional<std::filesystem::path> named =
                path_comparison_platform::finalPathName(existing)) {
            std::filesystem::path resolved = withoutTrailingSeparator(withoutLongPathPrefix(*named));
            for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
                resolved /= *part;
            }
            return resolved;
        }
        if (!existing.has_relative_path()) {
            return full;
        }
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
}

bool isSameComparablePath(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto firstPart = first.begin();
    return componentsMatch(firstPart, first.end(), second) && firstPart == first.end();
}

bool isComparablePathInside(const std::filesystem::path& candidate, const std::filesystem::path& base) {
    auto candidatePart = candidate.begin();
    return componentsMatch(candidatePart, candidate.end(), base);
}

std::optional<std::vector<std::filesystem::path>> componentsBelow(const std::filesystem::path& candidate,
                                                                  const std::filesystem::path& base) {
    const std::filesystem::path candidateForm = comparablePath(candidate);
    auto candidatePart = candidateForm.begin();
    if (!componentsMatch(candidatePart, candidateForm.end(), comparablePath(base))) {
        return std::nullopt;
    }
    return std::vector<std::filesystem::path>(candidatePart, candidateForm.end());
}

bool isSamePath(const std::filesystem::path& first, const std::filesystem::path& second) {
    return isSameComparablePath(comparablePath(first), comparablePath(second));
}

bool isPathInside(const std::filesystem::path& candidate, const std::filesystem::path& base) {
    return isComparablePathInside(comparablePath(candidate), comparablePath(base));
}

} // namespace vev::launcher
