/*
 * Turns a request path into a file below the root and picks its content type. The path is checked
 * twice: segment by segment as text, then again after the file system has resolved its symlinks,
 * because only the resolved path shows where a link leads.
 */
#include "served_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace vev::tools {

namespace {

// Compares whole components, not characters: /srv/www2/a is not inside /srv/www, although the text
// starts the same. The root must have no trailing slash, which would add an empty component that
// matches nothing.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    const auto [rootEnd, candidateEnd] =
        std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return rootEnd == root.end();
}

} // namespace

ServedPath resolveServedPath(const std::filesystem::path& canonicalRoot, std::string_view requestPath) {
    // A NUL would end the path early in the system calls, so the file opened would differ from the
    // path checked.
    if (!requestPath.starts_with('/') || requestPath.find('\0') != std::string_view::npos) {
        return {ServedPathKind::Forbidden, {}};
    }
    std::filesystem::path candidate = canonicalRoot;
    std::size_t begin = 0;
    // "<=" allows the empty last segment of "/a/", where begin equals the size; substr() accepts
    // that position and the segment is skipped.
    while (begin <= requestPath.size()) {
        std::size_t end = requestPath.find('/', begin);
        if (end == std::string_view::npos) {
            end = requestPath.size();
        }
        const std::string_view segment = requestPath.substr(begin, end - begin);
        if (segment == "..") {
            return {ServedPathKind::Forbidden, {}};
        }
        if (!segment.empty() && segment != ".") {
            // A segment holds no slash, so it is never absolute and "/=" cannot replace the root.
            candidate /= std::filesystem::path(std::string(segment));
        }
        begin = end + 1;
    }

    std::error_code error;
    // Also fails for a missing file, a symlink loop or an unreadable folder; all of these answer
    // NotFound.
    const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
    if (error) {
        return {ServedPathKind::NotFound, {}};
    }
    if (!isInside(canonicalRoot, resolved)) {
        return {ServedPathKind::Forbidden, {}};
    }
    // Only regular files: a directory has no listing, and opening a FIFO would hang the request.
    if (!std::filesystem::is_regular_file(resolved, error) || error) {
        return {ServedPathKind::NotFound, {}};
    }
    return {ServedPathKind::File, resolved};
}

std::string contentTypeFor(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types{{
        {".json", "application/json"},
        {".zip", "application/zip"},
        {".txt", "text/plain"},
        {".html", "text/html"},
        {".pem", "application/x-pem-file"},
        {".png", "image/png"},
    }};
    std::string extension = file.extension().string();
    // Makes "A.ZIP" match ".zip". The unsigned char parameter matters because tolower() is
    // undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : types) {
        if (extension == suffix) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

} // namespace vev::tools
