// Starts a Windows program with a changed environment and returns its exit code. Wine sets
// LOCALAPPDATA, TMP and TEMP from its own profile for a program started from Linux, so the
// end-to-end tests give each scenario its own folders through this helper:
//   env_exec.exe [--answer-messages FILE [--keep-messages-open-until RELEASE]]
//                [--close-progress-after MS] [--wait-for-launchers] [--hold-open PATH]...
//                [NAME=VALUE | -NAME]... -- program.exe [arguments...]
// NAME=VALUE sets (an empty VALUE sets the empty string), -NAME removes a variable.
// --answer-messages plays the player in front of a message window: every message window (or
// message box) the program shows is read into FILE (UTF-8: its caption, then the text of each
// control) and then closed, so a test sees exactly what the player would have read.
// --keep-messages-open-until RELEASE leaves every message window open (recorded as soon as it
// appears) until the file RELEASE exists: the player who reads a message while doing something
// else, such as starting the launcher again.
// --close-progress-after plays the player who gives up waiting: once the program's progress
// window has been visible for MS milliseconds, it is sent WM_CLOSE, as its caption button does.
// --wait-for-launchers follows a launcher that hands over to another launcher (an installed copy,
// a staged update): env_exec returns when no process started from the program and running the
// program's executable name is left, and answers their windows too. The exit code is still the
// program's own.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                        nullptr, nullptr);
    return result;
}

// GetWindowTextW reads only captions across processes; an edit control's text needs WM_GETTEXT.
std::wstring windowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied)) {
        return {};
    }
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The processes whose windows are answered and waited for: the program, and with
// --wait-for-launchers every process it started (all of them share a job object).
struct ProcessFamily {
    HANDLE job = nullptr;
    DWORD programId = 0;
    bool wholeJob = false;

    std::vector<DWORD> members() const {
        std::vector<DWORD> ids;
        if (!wholeJob) {
            ids.push_back(programId);
            return ids;
        }
        std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                      static_cast<DWORD>(buffer.size()), nullptr)) {
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
                ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
            }
        }
        return ids;
    }
    bool contains(DWORD processId) const {
        const std::vector<DWORD> ids = members();
        return std::find(ids.begin(), ids.end(), processId) != ids.end();
    }
};

std::wstring imageName(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[MAX_PATH * 4] = {};
    DWORD size = static_cast<DWORD>(std::size(path));
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        name.assign(path, size);
        const std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) {
            name.erase(0, slash + 1);
        }
        for (wchar_t& c : name) {
            c = static_cast<wchar_t>(towlower(c));
        }
    }
    CloseHandle(process);
    return name;
}

struct MessageAnswerer {
    const ProcessFamily* family = nullptr;
    std::ofstream* record = nullptr;
    // Empty: each window is closed once it is recorded.
    std::wstring releaseFile;
    std::set<HWND> recorded;
    std::set<HWND> closed;

    bool mayClose() const {
        return releaseFile.empty() || GetFileAttributesW(releaseFile.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

struct ProgressCloser {
    const ProcessFamily* family = nullptr;
    DWORD closeAfterMs = 0;
    ULONGLONG firstSeen = 0;
    bool closed = false;
};

BOOL CALLBACK closeProgressWindow(HWND window, LPARAM parameter) {
    auto* closer = reinterpret_cast<ProgressCloser*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (closer->closed || !closer->family->contains(owner) || !IsWindowVisible(window) ||
        className(window) != L"RARIzovezurProgressWindow") {
        return TRUE;
    }
    const ULONGLONG now = GetTickCount64();
    if (closer->firstSeen == 0) {
        closer->firstSeen = now;
    }
    if (now - closer->firstSeen >= closer->closeAfterMs) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        closer->closed = true;
    }
    return TRUE;
}

BOOL CALLBACK recordChild(HWND child, LPARAM parameter) {
    auto* record = reinterpret_cast<std::ofstream*>(parameter);
    *record << "  " << utf8(className(child)) << ": " << utf8(windowText(child)) << "\n";
    return TRUE;
}

BOOL CALLBACK answerWindow(HWND window, LPARAM parameter) {
    auto* answerer = reinterpret_cast<MessageAnswerer*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const std::wstring name = className(window);
    if (!answerer->family->contains(owner) || !IsWindowVisible(window) ||
        (name != L"RARIzovezurMessageWindow" && name != L"#32770") || answerer->closed.count(window)) {
        return TRUE;
    }
    if (answerer->recorded.insert(window).second) {
        *answerer->record << "window " << utf8(name) << ": " << utf8(windowText(window)) << "\n";
        EnumChildWindows(window, recordChild, reinterpret_cast<LPARAM>(answerer->record));
        answerer->record->flush();
    }
    if (answerer->mayClose()) {
        answerer->closed.insert(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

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
    std::wstring answerFile;
    std::wstring releaseFile;
    long closeProgressAfterMs = -1;
    bool waitForLaunchers = false;
    // Files or folders another program holds open while the program runs, sharing reading and
    // writing but not deletion: as a game or a tool that keeps something of the client open.
    std::vector<HANDLE> held;
    for (; index < argc; ++index) {
        const std::wstring item = argv[index];
        if (item == L"--hold-open" && index + 1 < argc) {
            // A folder opens only with backup semantics; a file takes the flag as well.
            const HANDLE file = CreateFileW(argv[++index], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                std::fwprintf(stderr, L"env_exec: could not open %ls: %lu\n", argv[index], GetLastError());
                return 120;
            }
            held.push_back(file);
            continue;
        }
        if (item == L"--answer-messages" && index + 1 < argc) {
            answerFile = argv[++index];
            continue;
        }
        if (item == L"--keep-messages-open-until" && index + 1 < argc) {
            releaseFile = argv[++index];
            continue;
        }
        if (item == L"--wait-for-launchers") {
            waitForLaunchers = true;
            continue;
        }
        if (item == L"--close-progress-after" && index + 1 < argc) {
            closeProgressAfterMs = std::wcstol(argv[++index], nullptr, 10);
            continue;
        }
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
        std::fwprintf(stderr, L"usage: env_exec.exe [--answer-messages FILE] [NAME=VALUE|-NAME]... -- "
                              L"program [arguments...]\n");
        return 120;
    }
    std::wstring commandLine = quoteForCommandLine(argv[index]);
    for (int i = index + 1; i < argc; ++i) {
        commandLine += L" " + quoteForCommandLine(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ProcessFamily family;
    family.wholeJob = waitForLaunchers;
    if (waitForLaunchers) {
        family.job = CreateJobObjectW(nullptr, nullptr);
        if (family.job == nullptr) {
            std::fwprintf(stderr, L"env_exec: CreateJobObjectW failed with %lu\n", GetLastError());
            return 121;
        }
    }
    if (!CreateProcessW(argv[index], commandLine.data(), nullptr, nullptr, FALSE,
                        waitForLaunchers ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &process)) {
        std::fwprintf(stderr, L"env_exec: CreateProcessW failed with %lu\n", GetLastError());
        return 121;
    }
    family.programId = process.dwProcessId;
    if (waitForLaunchers) {
        // Every process the program starts joins the job, detached or not.
        if (!AssignProcessToJobObject(family.job, process.hProcess)) {
            std::fwprintf(stderr, L"env_exec: AssignProcessToJobObject failed with %lu\n", GetLastError());
            TerminateProcess(process.hProcess, 121);
            return 121;
        }
        ResumeThread(process.hThread);
    }
    const std::wstring launcherImage = imageName(process.dwProcessId);
    // Still running: the program itself, or (with --wait-for-launchers) any process of the job
    // with the program's executable name, such as a launcher it handed over to. Other programs it
    // started (a game client) are not waited for.
    const auto running = [&] {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            return true;
        }
        if (!waitForLaunchers) {
            return false;
        }
        for (DWORD member : family.members()) {
            if (member != process.dwProcessId && imageName(member) == launcherImage) {
                return true;
            }
        }
        return false;
    };
    std::ofstream record;
    if (!answerFile.empty()) {
        record.open(answerFile.c_str(), std::ios::binary | std::ios::app);
    }
    MessageAnswerer answerer{&family, &record, releaseFile, {}, {}};
    ProgressCloser closer{&family, static_cast<DWORD>(closeProgressAfterMs < 0 ? 0 : closeProgressAfterMs), 0,
                          closeProgressAfterMs < 0};
    // A window appears some time after the program decided to show it: look every 100 ms.
    while (running()) {
        if (!answerFile.empty()) {
            EnumWindows(answerWindow, reinterpret_cast<LPARAM>(&answerer));
        }
        if (!closer.closed) {
            EnumWindows(closeProgressWindow, reinterpret_cast<LPARAM>(&closer));
        }
        Sleep(100);
    }
    for (const HANDLE file : held) {
        CloseHandle(file);
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
