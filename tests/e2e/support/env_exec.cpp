// Starts a Windows program with a changed environment and returns its exit code. Wine sets
// LOCALAPPDATA, TMP and TEMP from its own profile for a program started from Linux, so the
// end-to-end tests give each scenario its own folders through this helper:
//   env_exec.exe [NAME=VALUE | -NAME]... -- program.exe [arguments...]
// NAME=VALUE sets (an empty VALUE sets the empty string), -NAME removes a variable.
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quoteForCommandLine(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int index = 1;
    for (; index < argc; ++index) {
        const std::wstring item = argv[index];
        if (item == L"--") {
            ++index;
            break;
        }
        if (!item.empty() && item[0] == L'-') {
            SetEnvironmentVariableW(item.c_str() + 1, nullptr);
            continue;
        }
        const std::size_t equals = item.find(L'=');
        if (equals == std::wstring::npos || equals == 0) {
            std::fwprintf(stderr, L"env_exec: not an assignment: %ls\n", item.c_str());
            return 120;
        }
        SetEnvironmentVariableW(item.substr(0, equals).c_str(), item.substr(equals + 1).c_str());
    }
    if (index >= argc) {
        std::fwprintf(stderr, L"usage: env_exec.exe [NAME=VALUE|-NAME]... -- program [arguments...]\n");
        return 120;
    }
    std::wstring commandLine = quoteForCommandLine(argv[index]);
    for (int i = index + 1; i < argc; ++i) {
        commandLine += L" " + quoteForCommandLine(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[index], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fwprintf(stderr, L"env_exec: CreateProcessW failed with %lu\n", GetLastError());
        return 121;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
