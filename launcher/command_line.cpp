#include "command_line.h"

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view withoutSurroundingSpace(std::string_view utf8Argument) {
    while (!utf8Argument.empty() && isWhitespace(utf8Argument.front())) {
        utf8Argument.remove_prefix(1);
    }
    while (!utf8Argument.empty() && isWhitespace(utf8Argument.back())) {
        utf8Argument.remove_suffix(1);
    }
    return utf8Argument;
}

} // namespace

bool isDiagnosticsSwitch(std::string_view utf8Argument) {
    const std::string_view argument = withoutSurroundingSpace(utf8Argument);
    return equalsIgnoringAsciiCase(argument, diagnoseSwitch) ||
           equalsIgnoringAsciiCase(argument, diagnosticsSwitch);
}

bool isRepairSwitch(std::string_view utf8Argument) {
    return equalsIgnoringAsciiCase(withoutSurroundingSpace(utf8Argument), repairSwitch);
}

std::vector<std::wstring> withoutRepairSwitch(std::vector<std::wstring> arguments) {
    std::erase_if(arguments, [](const std::wstring& argument) { return isRepairSwitch(toUtf8(argument)); });
    return arguments;
}

} // namespace vev::launcher
