#include "command_line.h"

namespace vev::launcher {

namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isDiagnosticsSwitch(std::string_view utf8Argument) {
    while (!utf8Argument.empty() && isWhitespace(utf8Argument.front())) {
        utf8Argument.remove_prefix(1);
    }
    while (!utf8Argument.empty() && isWhitespace(utf8Argument.back())) {
        utf8Argument.remove_suffix(1);
    }
    return equalsIgnoringAsciiCase(utf8Argument, diagnoseSwitch) ||
           equalsIgnoringAsciiCase(utf8Argument, diagnosticsSwitch);
}

} // namespace vev::launcher
