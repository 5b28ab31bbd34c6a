#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "win32_handles.h"

namespace vev::launcher {

// What CreateProcessW hands back for a started process. Whoever holds it owns both handles.
struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;
};

// One argument in the form the Windows command-line splitter (CommandLineToArgvW and the C
// runtime) reads back as exactly that argument. Quotes only when the argument is empty or holds a
// space, tab, line feed, vertical tab or quotation mark.
std::wstring quoteArgument(std::wstring_view argument);

// The quoted executable path, then each quoted argument after a single space.
std::wstring buildCommandLine(const std::filesystem::path& executable,
                              const std::vector<std::wstring>& arguments);

// Starts executable with arguments in workingDirectory as a detached process (no console, no
// inherited handles, the launcher's own environment). Returns true when the process was created.
// With started null both handles are closed here; on failure GetLastError() goes to errorCode
// when one is given.
bool startDetachedProcess(const std::filesystem::path& executable, const std::vector<std::wstring>& arguments,
                          const std::filesystem::path& workingDirectory, StartedProcess* started = nullptr,
                          DWORD* errorCode = nullptr);

} // namespace vev::launcher
