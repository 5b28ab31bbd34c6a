// The demo game client: the entry executable of the test and demo releases. It stands in for the
// real client wherever the launcher's behaviour towards a client is shown or tested, so it records
// exactly how it was started and then behaves as its arguments tell it:
//   --demo-exit=N      exit at once with code N (0 to 4294967295)
//   --demo-stay-ms=N   keep the window up for N ms instead of 6 s
//   --demo-crash       leave a crash description as the real client's crash handler would, then
//                      exit with the access-violation code; wins over --demo-exit
//   --demo-no-packages leave the packages alone: only the running program's own image holds a file
// While it runs it holds the .pak files of its packaged_assets folder open, as a game does.
// Every other argument (the launcher forwards its own, the partner-source options among them) is
// only recorded. Each start appends one JSON line to client-starts.jsonl in the launcher's logs
// folder below LOCALAPPDATA, each ending one to client-exits.jsonl; nothing is written anywhere
// else. A text file demo-release.txt beside the executable names the release it belongs to, when
// the release carries one.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <windows.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "launcher_paths.h"
#include "system_library.h"
#include "ui/text_utils.h"
#include "win32_handles.h"

using namespace vev::launcher;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view exitOption = "--demo-exit=";
constexpr std::string_view stayOption = "--demo-stay-ms=";
constexpr std::string_view crashOption = "--demo-crash";
constexpr std::string_view noPackagesOption = "--demo-no-packages";
constexpr DWORD defaultStayMilliseconds = 6000;
// What Windows reports for a process ended by an unhandled access violation.
constexpr std::uint32_t accessViolationExitCode = 0xC0000005u;
constexpr std::string_view startRecordFileName = "client-starts.jsonl";
// One line per ending, written just before the process returns: tests wait for it before they
// touch the files a running client would hold.
constexpr std::string_view exitRecordFileName = "client-exits.jsonl";
constexpr std::string_view releaseFileName = "demo-release.txt";
constexpr std::string_view demoClientBuild = "1.0.0-demo";
constexpr std::size_t maxReleaseIdBytes = 128;
constexpr wchar_t windowClassName[] = L"VevDemoClientWindow";
constexpr wchar_t windowTitle[] = L"VEV demo client";

struct DemoOptions {
    std::optional<std::uint32_t> exitCode;
    DWORD stayMilliseconds = defaultStayMilliseconds;
    bool crash = false;
    bool holdPackages = true;
};

std::optional<std::uint32_t> parseUnsigned(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// An option with a value that is not a number is treated like any unknown argument: recorded,
// otherwise ignored, so a mistyped test argument shows in the record rather than changing the run.
DemoOptions parseOptions(const std::vector<std::wstring>& arguments) {
    DemoOptions options;
    for (const std::wstring& wide : arguments) {
        const std::string argument = toUtf8(wide);
        if (argument == crashOption) {
            options.crash = true;
        } else if (argument == noPackagesOption) {
            options.holdPackages = false;
        } else if (argument.starts_with(exitOption)) {
            if (const auto code = parseUnsigned(std::string_view(argument).substr(exitOption.size()))) {
                options.exitCode = code;
            }
        } else if (argument.starts_with(stayOption)) {
            if (const auto stay = parseUnsigned(std::string_view(argument).substr(stayOption.size()))) {
                options.stayMilliseconds = *stay < USER_TIMER_MAXIMUM ? *stay : USER_TIMER_MAXIMUM;
            }
        }
    }
    return options;
}

std::string pathText(const fs::path& path) {
    return toUtf8(path.wstring());
}

std::wstring commandLineText() {
    const wchar_t* commandLine = GetCommandLineW();
    return commandLine != nullptr ? std::wstring(commandLine) : std::wstring();
}

std::optional<std::string> releaseBesideExecutable(const fs::path& executable) {
    std::ifstream file(executable.parent_path() / utf8Path(releaseFileName), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    const std::size_t end = line.find_last_not_of(" \t\r\n");
    line.resize(end == std::string::npos ? 0 : end + 1);
    line.erase(0, line.find_first_not_of(" \t\xEF\xBB\xBF"));
    if (line.empty() || line.size() > maxReleaseIdBytes) {
        return std::nullopt;
    }
    return line;
}

std::string dumpJson(const nlohmann::json& document, int indent = -1) {
    // Text from the command line or a file may hold anything; the record must still be written.
    return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string localTimestamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

void throwLastError(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + " '" + pathText(path) + "': " + windowsErrorText(GetLastError()));
}

// One WriteFile on a handle opened for appending: starts running side by side never interleave
// their lines.
void appendLine(const fs::path& path, const std::string& line) {
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        throwLastError("could not open", path);
    }
    const std::string text = line + "\n";
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        throwLastError("could not append to", path);
    }
}

void writeWholeFile(const fs::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) {
        throw std::runtime_error("could not write '" + pathText(path) + "'");
    }
}

struct StartRecord {
    std::wstring commandLine;
    std::vector<std::wstring> arguments;
    fs::path workingDirectory;
    fs::path executable;
    DWORD processId = 0;
    std::string startedAtUtc;
    std::optional<std::string> releaseId;
};

std::string startRecordLine(const StartRecord& record) {
    nlohmann::json arguments = nlohmann::json::array();
    for (const std::wstring& argument : record.arguments) {
        arguments.push_back(toUtf8(argument));
    }
    nlohmann::json line = {
        {"commandLine", toUtf8(record.commandLine)},
        {"arguments", std::move(arguments)},
        {"workingDirectory", pathText(record.workingDirectory)},
        {"executablePath", pathText(record.executable)},
        {"processId", record.processId},
        {"startedAtUtc", record.startedAtUtc},
    };
    if (record.releaseId) {
        line["releaseId"] = *record.releaseId;
    }
    return dumpJson(line);
}

// What the real client's crash handler leaves for the launcher: a crash log and a session log in
// the logs folder, and the description naming both in the pending crash reports folder. The
// description appears under its final name only once it is complete, so a launcher starting at
// the same moment never reads half of it.
void writeCrashDescription(const LauncherPaths& paths, const StartRecord& record) {
    fs::create_directories(paths.logsDir);
    fs::create_directories(paths.pendingCrashReportsDir);
    const std::string stamp = utcFileTimestamp() + "-" + std::to_string(record.processId);
    const fs::path crashLog = fs::absolute(paths.logsDir / utf8Path("crash-" + stamp + ".log"));
    const fs::path sessionLog = fs::absolute(paths.logsDir / utf8Path("session-info-" + stamp + ".log"));
    const std::string release = record.releaseId.value_or("unknown");

    writeWholeFile(crashLog, "vuzazurav demo client crash (simulated by --demo-crash)\n"
                             "exception: EXCEPTION_ACCESS_VIOLATION (0xC0000005)\n"
                             "module: vuzazurav.exe+0x1234\n"
                             "process: " +
                                 std::to_string(record.processId) + "\nrelease: " + release + "\n");
    writeWholeFile(sessionLog, "session started " + record.startedAtUtc + "\nprocess: " +
                                   std::to_string(record.processId) + "\nrelease: " + release +
                                   "\ncommand line: " + toUtf8(record.commandLine) + "\n");

    nlohmann::json description = {
        {"event", "client_crash"},
        {"crashLogPath", pathText(crashLog)},
        {"sessionInfoLogPath", pathText(sessionLog)},
        {"releaseChannel", "beta"},
        {"build", demoClientBuild},
        {"exceptionName", "EXCEPTION_ACCESS_VIOLATION"},
        {"exceptionCode", "0xC0000005"},
        {"moduleName", "vuzazurav.exe"},
        {"moduleRva", "0x1234"},
        {"processId", record.processId},
        {"createdAtLocal", localTimestamp()},
    };
    if (record.releaseId) {
        description["releaseId"] = *record.releaseId;
    }
    const fs::path target = paths.pendingCrashReportsDir / utf8Path("crash-" + stamp + ".json");
    const fs::path partial = target.wstring() + L".partial";
    writeWholeFile(partial, dumpJson(description, 2));
    if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throwLastError("could not move crash description to", target);
    }
}

void debuggerLine(const std::string& text) {
    OutputDebugStringW(toUtf16("vuzazurav demo client: " + text + "\n").c_str());
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A small window with the program's name and its release, up for stayMilliseconds or until it is
// closed; either way the client ends normally.
int showWindow(HINSTANCE instance, DWORD stayMilliseconds, const std::optional<std::string>& releaseId) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = windowClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        throw std::runtime_error("could not register the window class: " + windowsErrorText(GetLastError()));
    }
    HWND window =
        CreateWindowExW(0, windowClassName, windowTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                        CW_USEDEFAULT, CW_USEDEFAULT, 360, 140, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        throw std::runtime_error("could not create the window: " + windowsErrorText(GetLastError()));
    }
    std::wstring text = windowTitle;
    if (releaseId) {
        text += L"\r\nrelease " + toUtf16(*releaseId);
    }
    HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 20, 330,
                                 60, window, nullptr, instance, nullptr);
    if (label != nullptr) {
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetTimer(window, 1, stayMilliseconds, nullptr);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

std::vector<UniqueHandle> openPackagesBeside(const fs::path& executable) {
    std::vector<UniqueHandle> packages;
    std::error_code error;
    for (fs::directory_iterator entry(executable.parent_path() / "packaged_assets", error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".pak") {
            UniqueHandle file(CreateFileW(entry->path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file) {
                packages.push_back(std::move(file));
            }
        }
    }
    return packages;
}

int runDemoClient(HINSTANCE instance) {
    restrictDllSearchToSystem32();
    StartRecord record;
    record.commandLine = commandLineText();
    try {
        record.arguments = splitCommandLine(record.commandLine.c_str());
    } catch (const std::exception& error) {
        debuggerLine(error.what());
    }
    const DemoOptions options = parseOptions(record.arguments);

    std::optional<LauncherPaths> paths;
    try {
        record.executable = currentExecutablePath();
        record.workingDirectory = fs::current_path();
        record.processId = GetCurrentProcessId();
        record.startedAtUtc = utcTimestamp();
        record.releaseId = releaseBesideExecutable(record.executable);
        paths = launcherPathsBelow(localAppDataDirectory());
        fs::create_directories(paths->logsDir);
        appendLine(paths->logsDir / utf8Path(startRecordFileName), startRecordLine(record));
    } catch (const std::exception& error) {
        // A record that cannot be written shows by its absence; the client still does what it was
        // asked, so the launcher's side of the run stays the same.
        debuggerLine(std::string("could not record the start: ") + error.what());
    }

    // Like a real game, the client keeps its packages open while it runs (read sharing only), so a
    // launcher that tries to replace them meets what it meets on a player's machine.
    const std::vector<UniqueHandle> openPackages =
        options.holdPackages ? openPackagesBeside(record.executable) : std::vector<UniqueHandle>{};
    const std::uint32_t exitCode = [&]() -> std::uint32_t {
        if (options.crash) {
            try {
                if (paths) {
                    writeCrashDescription(*paths, record);
                }
            } catch (const std::exception& error) {
                debuggerLine(std::string("could not write the crash description: ") + error.what());
            }
            // Only the exit code of a crash: the demo never really crashes.
            return accessViolationExitCode;
        }
        if (options.exitCode) {
            return *options.exitCode;
        }
        return static_cast<std::uint32_t>(showWindow(instance, options.stayMilliseconds, record.releaseId));
    }();
    if (paths) {
        try {
            const nlohmann::json line = {
                {"processId", record.processId}, {"exitCode", exitCode}, {"endedAtUtc", utcTimestamp()}};
            appendLine(paths->logsDir / utf8Path(exitRecordFileName), line.dump());
        } catch (const std::exception& error) {
            debuggerLine(std::string("could not record the exit: ") + error.what());
        }
    }
    return static_cast<int>(exitCode);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return runDemoClient(instance);
    } catch (const std::exception& error) {
        debuggerLine(error.what());
    } catch (...) {
        debuggerLine("unknown exception");
    }
    return 1;
}
