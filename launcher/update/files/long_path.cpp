#include "update/files/long_path.h"

#include <vector>

namespace vev::launcher {

namespace {

bool isSeparator(wchar_t symbol) {
    return symbol == L'\\' || symbol == L'/';
}

bool isAsciiLetter(wchar_t symbol) {
    return (symbol >= L'a' && symbol <= L'z') || (symbol >= L'A' && symbol <= L'Z');
}

// The components of text, cleaned as Windows cleans a path before it looks at the disk. Nothing
// climbs above the root: ".." at the root stays at the root.
std::vector<std::wstring_view> cleanComponents(std::wstring_view text) {
    std::vector<std::wstring_view> components;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        std::wstring_view component = text.substr(start, end - start);
        start = end + 1;
        if (component == L"..") {
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        // "name." and "name " name the file "name"; a component of dots and spaces alone names
        // nothing (".", "...").
        while (!component.empty() && (component.back() == L'.' || component.back() == L' ')) {
            component.remove_suffix(1);
        }
        if (!component.empty()) {
            components.push_back(component);
        }
    }
    return components;
}

std::wstring joined(std::wstring result, const std::vector<std::wstring_view>& components) {
    for (std::size_t index = 0; index < components.size(); ++index) {
        if (index > 0) {
            result += L'\\';
        }
        result += components[index];
    }
    return result;
}

} // namespace

std::wstring extendedLengthPath(std::wstring_view path) {
    // "\\?\", "\\.\" and "\??\" already name the object the way the system does.
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
        (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3])) {
        return std::wstring(path);
    }
    if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') {
        return std::wstring(path);
    }
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
        std::wstring root = L"\\\\?\\";
        root += path[0];
        root += L":\\";
        return joined(std::move(root), cleanComponents(path.substr(3)));
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share: both stay whatever ".." follows them.
        std::vector<std::wstring_view> share;
        std::wstring_view rest = path.substr(2);
        for (int part = 0; part < 2; ++part) {
            while (!rest.empty() && isSeparator(rest.front())) {
                rest.remove_prefix(1);
            }
            std::size_t length = 0;
            while (length < rest.size() && !isSeparator(rest[length])) {
                ++length;
            }
            if (length == 0) {
                // Not a whole \\server\share prefix: nothing the prefix would name better.
                return std::wstring(path);
            }
            share.push_back(rest.substr(0, length));
            rest.remove_prefix(length);
        }
        std::wstring result = L"\\\\?\\UNC\\";
        result += share[0];
        result += L'\\';
        result += share[1];
        const std::vector<std::wstring_view> below = cleanComponents(rest);
        if (!below.empty()) {
            result = joined(result + L'\\', below);
        }
        return result;
    }
    return std::wstring(path);
}

std::wstring extendedLengthPath(const std::filesystem::path& path) {
    return extendedLengthPath(std::wstring_view(path.wstring()));
}

} // namespace vev::launcher
