#include "command_line.h"

#include <algorithm>
#include <stdexcept>

#include <windows.h>

#include <shellapi.h>

#include "system_library.h"
#include "ui/text_utils.h"
#include "win32_handles.h"

namespace vev::launcher {

std::vector<std::wstring> splitCommandLine(const wchar_t* commandLine) {
    int count = 0;
    const auto commandLineToArgv =
        systemFunction<decltype(&CommandLineToArgvW)>(L"shell32.dll", "CommandLineToArgvW");
    wchar_t** const argv = commandLineToArgv != nullptr ? commandLineToArgv(commandLine, &count) : nullptr;
    if (argv == nullptr) {
        throw std::runtime_error("CommandLineToArgvW failed: " + windowsErrorText(GetLastError()));
    }
    const UniqueWindowsMemory<wchar_t*, LocalFree> owned(argv);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

bool hasDiagnosticsSwitch(const std::vector<std::wstring>& arguments) {
    for (const std::wstring& argument : arguments) {
        if (isDiagnosticsSwitch(toUtf8(argument))) {
            return true;
        }
    }
    return false;
}

bool hasRepairSwitch(const std::vector<std::wstring>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::wstring& argument) { return isRepairSwitch(toUtf8(argument)); });
}

} // namespace vev::launcher
