/*
 * Decides whether one argument asks for diagnostics: a view is trimmed at both ends without
 * copying, then compared with the two accepted spellings.
 */
#include "command_line.h"

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

bool isDiagnosticsSwitch(std::string_view utf8Argument) {
    // White space alone shrinks to empty and matches neither switch.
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
