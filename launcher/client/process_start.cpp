#include "client/process_start.h"

#include <cstddef>
#include <utility>

namespace vev::launcher {

namespace {

bool needsQuoting(std::wstring_view argument) {
    // A carriage return alone does not split an argument, so it does not force quotes.
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

} // namespace

std::wstring quoteArgument(std::wstring_view argument) {
    if (argument.empty()) {
        return L"\"\"";
    }
    if (!needsQuoting(argument)) {
        return std::wstring(argument);
    }
    std::wstring quoted;
    quoted.reserve(argument.size() + 2);
    quoted.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        if (unit == L'"') {
            // Every backslash before a quotation mark is escaped, then the mark itself.
            quoted.append(2 * backslashes + 1, L'\\');
        } else {
            // Backslashes before anything else are taken literally by the splitter.
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(unit);
        backslashes = 0;
    }
    // Trailing backslashes are doubled, or the last of them would escape the closing mark.
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring buildCommandLine(const std::filesystem::path& executable,
                              const std::vector<std::wstring>& arguments) {
    std::wstring commandLine = quoteArgument(executable.wstring());
    for (const std::wstring& argument : arguments) {
        commandLine.push_back(L' ');
        commandLine += quoteArgument(argument);
    }
    return commandLine;
}

bool startDetachedProcess(const std::filesystem::path& executable, const std::vector<std::wstring>& arguments,
                          const std::filesystem::path& workingDirectory, StartedProcess* started,
                          DWORD* errorCode) {
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring commandLine = buildCommandLine(executable, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    // No application name: the executable is the command line's first element, which is how the
    // started program sees it. Nothing of the launcher's is inherited but its environment, and the
    // child has no console, so the launcher can end while the child goes on.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, nullptr, workingDirectory.c_str(),
                        &startup, &information)) {
        const DWORD error = GetLastError();
        if (errorCode != nullptr) {
            *errorCode = error;
        }
        return false;
    }
    StartedProcess result;
    result.process.reset(information.hProcess);
    result.thread.reset(information.hThread);
    result.processId = information.dwProcessId;
    result.threadId = information.dwThreadId;
    if (started != nullptr) {
        *started = std::move(result);
    }
    return true;
}

} // namespace vev::launcher
