#include "ui/failure_classification.h"

#include <algorithm>
#include <initializer_list>

namespace vev::launcher {

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [text](std::string_view needle) { return containsIgnoreCase(text, needle); });
}

} // namespace

bool containsIgnoreCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    return found != text.end();
}

bool isAnotherLauncherInstanceText(std::string_view message) {
    return containsAny(message, {"another launcher instance", "timed out waiting for another launcher instance"});
}

} // namespace vev::launcher
