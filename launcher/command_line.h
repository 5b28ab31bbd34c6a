#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

inline constexpr std::string_view diagnoseSwitch = "--diagnose";
inline constexpr std::string_view diagnosticsSwitch = "--diagnostics";

// An argument selects the diagnostics mode when, with leading and trailing white space removed
// and ASCII letters lower-cased, it is "--diagnose" or "--diagnostics". Players type it by hand
// into shortcut properties, so case and stray spaces must not matter; a value ("--diagnose=x")
// makes it a different argument.
bool isDiagnosticsSwitch(std::string_view utf8Argument);

#ifdef _WIN32
// Splits a command line the way Windows does and drops the program name. Throws
// std::runtime_error "CommandLineToArgvW failed: " + the Windows error text.
std::vector<std::wstring> splitCommandLine(const wchar_t* commandLine);

bool hasDiagnosticsSwitch(const std::vector<std::wstring>& arguments);
#endif

} // namespace vev::launcher
