// Shows one state of the launcher's windows with the real window code, for screenshots:
//   ui_preview.exe STATE READY_FILE STOP_FILE
// STATE is progress, error, error-details or information. Once the window is on screen and
// painted, the tool writes its screen rectangle ("left top width height") to READY_FILE; it closes
// the window when STOP_FILE appears (or after two minutes, so a broken script leaves nothing
// behind). The language follows the user's locale, as in the launcher.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <windows.h>

#include "command_line.h"
#include "system_library.h"
#include "ui/message_window.h"
#include "ui/progress_window.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"

using namespace vev::launcher;

namespace {

constexpr auto stopFileLimit = std::chrono::minutes(2);
// Time for the last repaint to reach the screen once the window holds its texts.
constexpr DWORD settleMilliseconds = 500;

bool portuguese() {
    return detectUiLanguage() == "pt";
}

template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

HWND waitForWindow(const wchar_t* className) {
    HWND window = nullptr;
    waitUntil(
        [&] {
            window = FindWindowW(className, nullptr);
            return window != nullptr && IsWindowVisible(window);
        },
        std::chrono::seconds(30));
    return window;
}

void writeReadyFile(const std::filesystem::path& path, HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const std::filesystem::path partial = path.wstring() + L".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << rect.left << ' ' << rect.top << ' ' << (rect.right - rect.left) << ' '
             << (rect.bottom - rect.top) << '\n';
    }
    // Renamed into place, so the script never reads half a line.
    std::error_code ignored;
    std::filesystem::rename(partial, path, ignored);
}

void waitForStopFile(const std::filesystem::path& path) {
    waitUntil(
        [&] {
            std::error_code ignored;
            return std::filesystem::exists(path, ignored);
        },
        stopFileLimit);
}

std::wstring windowText(HWND window) {
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

int showProgress(const std::filesystem::path& readyFile, const std::filesystem::path& stopFile) {
    ProgressWindow progress;
    const std::string title(uiText(UiTextId::downloadingUpdate));
    progress.setStage(title, "512.3 MB / 1.2 GB", 41);
    const HWND window = waitForWindow(L"RARIzovezurProgressWindow");
    if (window == nullptr) {
        return 1;
    }
    // The update is posted to the window thread: wait until the title label (at 24, 24) shows it.
    const HWND titleLabel = ChildWindowFromPointEx(window, POINT{30, 30}, CWP_ALL);
    waitUntil([&] { return windowText(titleLabel) == toUtf16(title); }, std::chrono::seconds(5));
    Sleep(settleMilliseconds);
    writeReadyFile(readyFile, window);
    waitForStopFile(stopFile);
    progress.close();
    return 0;
}

std::string errorMessage() {
    // The entry point's fallback after a standard exception: the player's text, then the
    // technical message and the fallback file in the details.
    const std::string intro = portuguese() ? "O launcher falhou antes de concluir o diagn\xC3\xB3stico "
                                             "normal. Tente abrir novamente. Se continuar, "
                                             "envie o arquivo de diagn\xC3\xB3stico abaixo ao suporte."
                                           : "The launcher failed before normal diagnostics completed. Try "
                                             "opening it again. If it continues, send "
                                             "the diagnostic file below to support.";
    return intro + "\n\nlauncher failed before normal diagnostics completed: create_directories: "
                   "ERROR_ACCESS_DENIED (5): "
                   "Access is denied.\nFallback diagnostic: C:\\users\\player\\AppData\\Local\\Temp\\"
                   "rar-izovezur-startup-fallback.log";
}

std::string informationMessage() {
    return portuguese() ? "O launcher j\xC3\xA1 est\xC3\xA1 aberto. Feche a outra janela e tente novamente."
                        : "The launcher is already open. Close the other launcher window, then try again.";
}

int showMessage(std::string_view message, MessageKind kind, bool unfold,
                const std::filesystem::path& readyFile, const std::filesystem::path& stopFile) {
    // The window is modal on this thread; a helper thread drives it.
    std::thread driver([&] {
        const HWND window = waitForWindow(L"RARIzovezurMessageWindow");
        if (window == nullptr) {
            return;
        }
        if (unfold) {
            // The command the "Show details" button sends. (A BM_CLICK from this thread would do the
            // same, but Wine then draws the caption as inactive.)
            SendMessageW(window, WM_COMMAND, 1001, 0);
        }
        Sleep(settleMilliseconds);
        writeReadyFile(readyFile, window);
        waitForStopFile(stopFile);
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    showMessageWindow(message, kind);
    driver.join();
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    restrictDllSearchToSystem32();
    try {
        const std::vector<std::wstring> arguments = splitCommandLine(GetCommandLineW());
        if (arguments.size() != 3) {
            MessageBoxW(
                nullptr,
                L"usage: ui_preview.exe progress|error|error-details|information READY_FILE STOP_FILE",
                L"ui_preview", MB_ICONINFORMATION);
            return 2;
        }
        const std::wstring& state = arguments[0];
        const std::filesystem::path readyFile(arguments[1]);
        const std::filesystem::path stopFile(arguments[2]);
        if (state == L"progress") {
            return showProgress(readyFile, stopFile);
        }
        if (state == L"error" || state == L"error-details") {
            return showMessage(errorMessage(), MessageKind::error, state == L"error-details", readyFile,
                               stopFile);
        }
        if (state == L"information") {
            return showMessage(informationMessage(), MessageKind::information, false, readyFile, stopFile);
        }
        return 2;
    } catch (...) {
        return 1;
    }
}
