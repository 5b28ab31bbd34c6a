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

// The same for the full check and repair of the installed game files.
inline constexpr std::string_view repairSwitch = "--repair";
bool isRepairSwitch(std::string_view utf8Argument);

// The arguments without the repair switch: what the client receives (the switch is the launcher's
// alone), and what a launcher this run starts receives once the repair is done.
std::vector<std::wstring> withoutRepairSwitch(std::vector<std::wstring> arguments);

#ifdef _WIN32
// Splits a command line the way Windows does and drops the program name. Throws
// std::runtime_error "CommandLineToArgvW failed: " + the Windows error text.
std::vector<std::wstring> splitCommandLine(const wchar_t* commandLine);

bool hasDiagnosticsSwitch(const std::vector<std::wstring>& arguments);
bool hasRepairSwitch(const std::vector<std::wstring>& arguments);
#endif

} // namespace vev::launcher
