#include "ui/progress_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include "system_library.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "ui/window_palette.h"
#include "ui/window_procedure.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

constexpr wchar_t windowClassName[] = L"RARIzovezurProgressWindow";
constexpr UINT refreshMessage = WM_APP + 41;
constexpr UINT closeMessage = WM_APP + 42;
constexpr UINT_PTR tickTimerId = 7;
constexpr UINT tickPeriodMilliseconds = 220;
constexpr DWORD readyTimeoutMilliseconds = 5000;
constexpr std::chrono::milliseconds threadEndTimeout{5000};

constexpr int windowWidth = 840;
constexpr int windowHeight = 320;

// Quarter circles, then half circles: one turn in eight ticks.
constexpr wchar_t spinnerGlyphs[8][2] = {L"\u25F4", L"\u25F7", L"\u25F6", L"\u25F5",
                                         L"\u25D0", L"\u25D3", L"\u25D1", L"\u25D2"};

int clampPercent(int percent) {
    return std::clamp(percent, 0, 100);
}

} // namespace

struct ProgressWindow::State {
    std::wstring title;
    std::wstring detail;
    std::int32_t percent = 0;
    std::int32_t activityFrom = 0;
    std::int32_t activityTo = 100;
    bool activityActive = false;
};

struct ProgressWindow::Shared {
    std::atomic<HWND> window{nullptr};
    // Window thread only.
    HWND titleLabel = nullptr;
    HWND detailLabel = nullptr;
    HWND percentLabel = nullptr;
    HWND spinnerLabel = nullptr;
    HWND progressBar = nullptr;
    // Signalled by the window thread once its window exists or has failed. Closed by the
    // constructor once it has seen the signal; after a time-out the thread may still signal it,
    // so it then stays open until this record goes.
    UniqueHandle readyEvent;
    std::mutex stateLock;
    State state;
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> acceptingUpdates{true};
    UniqueGdiObject<HBRUSH> backgroundBrush;
    UniqueGdiObject<HFONT> titleFont;
    UniqueGdiObject<HFONT> detailFont;
    UniqueGdiObject<HFONT> percentFont;
    UniqueGdiObject<HFONT> spinnerFont;
    int spinnerIndex = 0;

    // Read on the main thread: a thread that outlives a close never looks up language tables
    // that the process may be tearing down.
    std::wstring caption;

    // The end of the window thread, for the bounded wait in close.
    std::mutex endLock;
    std::condition_variable endSignal;
    bool threadEnded = false;

    static void run(std::shared_ptr<Shared> shared, HANDLE readyEvent) noexcept;
    static LRESULT dispatch(Shared& shared, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        return shared.handle(window, message, wParam, lParam);
    }

    void runWindow(HANDLE& ready);
    LRESULT handle(HWND self, UINT message, WPARAM wParam, LPARAM lParam);
    void createControls(HWND parent);
    bool controlsExist() const;
    void refresh();
    void creepTick();
    void showPercent(int percent);
    void markThreadEnded();
    bool waitForThreadEnd();
};

void ProgressWindow::Shared::run(std::shared_ptr<Shared> shared, HANDLE readyEvent) noexcept {
    // Cleared once signalled: the constructor closes the event as soon as it has seen the signal.
    HANDLE ready = readyEvent;
    try {
        shared->runWindow(ready);
    } catch (...) {
        // Nothing of the window thread may take the process down: without the window the launcher
        // simply runs without visible progress.
        shared->acceptingUpdates = false;
        shared->window = nullptr;
        if (ready != nullptr) {
            SetEvent(ready);
        }
    }
    shared->markThreadEnded();
}

void ProgressWindow::Shared::runWindow(HANDLE& ready) {
    const auto initCommonControls =
        systemFunction<decltype(&InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
    if (initCommonControls != nullptr) {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
        initCommonControls(&controls);
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &ownedWindowProcedure<Shared, &Shared::dispatch>;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = backgroundBrush.get();
    windowClass.lpszClassName = windowClassName;
    // A failed registration shows as a failed window creation below.
    RegisterClassExW(&windowClass);

    const int x = (GetSystemMetrics(SM_CXSCREEN) - windowWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - windowHeight) / 2;
    const HWND created =
        CreateWindowExW(WS_EX_DLGMODALFRAME, windowClassName, caption.c_str(), WS_CAPTION | WS_SYSMENU, x, y,
                        windowWidth, windowHeight, nullptr, nullptr, instance, this);
    window = created;
    if (created != nullptr) {
        ShowWindow(created, SW_SHOW);
        UpdateWindow(created);
    } else {
        acceptingUpdates = false;
    }
    if (ready != nullptr) {
        SetEvent(std::exchange(ready, nullptr));
    }
    if (created == nullptr) {
        return;
    }
    // A close that came before the handle was published posted nothing: this thread sees its flag
    // instead. (Both sides use sequentially consistent atomics, so at least one of them notices
    // the other.)
    if (closeRequested) {
        DestroyWindow(created);
    } else {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    window = nullptr;
}

LRESULT ProgressWindow::Shared::handle(HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        createControls(self);
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(self, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush.get());
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        const auto context = reinterpret_cast<HDC>(wParam);
        SetBkMode(context, TRANSPARENT);
        SetTextColor(context,
                     reinterpret_cast<HWND>(lParam) == detailLabel ? bodyTextColour : accentTextColour);
        return reinterpret_cast<LRESULT>(backgroundBrush.get());
    }
    case WM_TIMER:
        if (wParam == tickTimerId) {
            if (spinnerLabel != nullptr) {
                spinnerIndex = (spinnerIndex + 1) % 8;
                SetWindowTextW(spinnerLabel, spinnerGlyphs[spinnerIndex]);
            }
            creepTick();
        }
        return 0;
    case refreshMessage:
        refresh();
        return 0;
    case WM_CLOSE:
        // The player closed the window: that is the cancel.
        cancelRequested = true;
        acceptingUpdates = false;
        DestroyWindow(self);
        return 0;
    case closeMessage:
        DestroyWindow(self);
        return 0;
    case WM_DESTROY:
        KillTimer(self, tickTimerId);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(self, message, wParam, lParam);
    }
}

void ProgressWindow::Shared::createControls(HWND parent) {
    titleFont.reset(createFont(L"Trebuchet MS", 22, FW_BOLD));
    detailFont.reset(createFont(L"Trebuchet MS", 17, FW_NORMAL));
    percentFont.reset(createFont(L"Trebuchet MS", 24, FW_BOLD));
    spinnerFont.reset(createFont(L"Segoe UI Symbol", 25, FW_BOLD));

    std::wstring title;
    std::wstring detail;
    {
        const std::lock_guard lock(stateLock);
        title = state.title;
        detail = state.detail;
    }
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto child = [&](const wchar_t* className, const wchar_t* text, DWORD style, int x, int y,
                           int width, int height, HFONT font) {
        const HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                             height, parent, nullptr, instance, nullptr);
        if (control != nullptr) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        return control;
    };
    titleLabel = child(L"STATIC", title.c_str(), SS_LEFT, 24, 24, 790, 38, titleFont.get());
    detailLabel =
        child(L"STATIC", detail.c_str(), SS_LEFT | SS_EDITCONTROL, 24, 82, 790, 92, detailFont.get());
    progressBar = child(PROGRESS_CLASSW, nullptr, PBS_SMOOTH, 24, 206, 670, 32, nullptr);
    percentLabel = child(L"STATIC", L"0%", SS_RIGHT, 704, 200, 64, 42, percentFont.get());
    spinnerLabel =
        child(L"STATIC", spinnerGlyphs[spinnerIndex], SS_CENTER, 774, 200, 24, 42, spinnerFont.get());

    if (progressBar != nullptr) {
        // Without visual styles the bar is drawn in the classic style, which honours the colours
        // below. Windows gives that to a program without a Common Controls 6 manifest; Wine themes
        // even these controls unless the window opts out.
        if (const auto setWindowTheme =
                systemFunction<decltype(&SetWindowTheme)>(L"uxtheme.dll", "SetWindowTheme")) {
            // A class list naming no class; the empty list that Windows also takes is refused by Wine.
            setWindowTheme(progressBar, L" ", L" ");
        }
        SendMessageW(progressBar, PBM_SETRANGE32, 0, 100);
        SendMessageW(progressBar, PBM_SETBARCOLOR, 0, barColour);
        SendMessageW(progressBar, CCM_SETBKCOLOR, 0, barBackgroundColour);
    }
    SetTimer(parent, tickTimerId, tickPeriodMilliseconds, nullptr);
    refresh();
}

bool ProgressWindow::Shared::controlsExist() const {
    return titleLabel != nullptr && detailLabel != nullptr && percentLabel != nullptr &&
           progressBar != nullptr;
}

void ProgressWindow::Shared::refresh() {
    if (!controlsExist() || spinnerLabel == nullptr) {
        return;
    }
    std::wstring title;
    std::wstring detail;
    int percent = 0;
    {
        const std::lock_guard lock(stateLock);
        title = state.title;
        detail = state.detail;
        percent = state.percent;
    }
    SetWindowTextW(titleLabel, title.c_str());
    SetWindowTextW(detailLabel, detail.c_str());
    SetWindowTextW(spinnerLabel, spinnerGlyphs[spinnerIndex]);
    showPercent(percent);
}

void ProgressWindow::Shared::creepTick() {
    int percent = 0;
    {
        const std::lock_guard lock(stateLock);
        if (!state.activityActive) {
            return;
        }
        const int from = clampPercent(state.activityFrom);
        const int to = clampPercent(state.activityTo);
        const int current = state.percent;
        if (to <= from) {
            state.activityActive = false;
            state.percent = std::max(current, to);
        } else if (current < from) {
            state.percent = from;
        } else if (current < to - 1) {
            state.percent = current + 1;
        } else {
            // Hold one short of the end: reaching it is for the step that really finishes.
            state.percent = to - 1;
        }
        percent = state.percent;
    }
    if (controlsExist()) {
        showPercent(percent);
    }
}

void ProgressWindow::Shared::showPercent(int percent) {
    SetWindowTextW(percentLabel, (std::to_wstring(percent) + L"%").c_str());
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void ProgressWindow::Shared::markThreadEnded() {
    {
        const std::lock_guard lock(endLock);
        threadEnded = true;
    }
    endSignal.notify_all();
}

bool ProgressWindow::Shared::waitForThreadEnd() {
    std::unique_lock lock(endLock);
    return endSignal.wait_for(lock, threadEndTimeout, [this] { return threadEnded; });
}

ProgressWindow::ProgressWindow() : shared_(std::make_shared<Shared>()) {
    Shared& shared = *shared_;
    shared.state.title = toUtf16(uiText(UiTextId::preparingUpdateTitle));
    shared.state.detail = toUtf16(uiText(UiTextId::initializingLauncher));
    shared.caption = toUtf16(uiText(UiTextId::progressWindowCaption));
    shared.backgroundBrush.reset(CreateSolidBrush(backgroundColour));
    shared.readyEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    windowThread_ = std::thread(&Shared::run, shared_, shared.readyEvent.get());

    const bool ready = shared.readyEvent && WaitForSingleObject(shared.readyEvent.get(),
                                                                readyTimeoutMilliseconds) == WAIT_OBJECT_0;
    if (!ready) {
        // The launcher goes on without visible progress.
        shared.acceptingUpdates = false;
    } else {
        shared.readyEvent.reset();
    }
}

ProgressWindow::~ProgressWindow() {
    try {
        close();
    } catch (...) {
        // Only a close on the window thread itself throws; a destructor must not end the process
        // for it.
    }
    if (windowThread_.joinable()) {
        windowThread_.detach();
    }
}

void ProgressWindow::setStage(std::string_view title, std::string_view detail, int percent) {
    Shared& shared = *shared_;
    if (!shared.acceptingUpdates) {
        return;
    }
    {
        const std::lock_guard lock(shared.stateLock);
        shared.state.title = toUtf16(title);
        shared.state.detail = toUtf16(detail);
        shared.state.percent = clampPercent(percent);
        shared.state.activityActive = false;
    }
    if (const HWND window = shared.window) {
        PostMessageW(window, refreshMessage, 0, 0);
    }
}

void ProgressWindow::setActivity(std::string_view title, std::string_view detail, int fromPercent,
                                 int toPercent) {
    Shared& shared = *shared_;
    if (!shared.acceptingUpdates) {
        return;
    }
    int from = clampPercent(fromPercent);
    int to = clampPercent(toPercent);
    if (to < from) {
        std::swap(from, to);
    }
    {
        const std::lock_guard lock(shared.stateLock);
        shared.state.title = toUtf16(title);
        shared.state.detail = toUtf16(detail);
        shared.state.percent = std::clamp(shared.state.percent, from, to);
        shared.state.activityFrom = from;
        shared.state.activityTo = to;
        shared.state.activityActive = true;
    }
    if (const HWND window = shared.window) {
        PostMessageW(window, refreshMessage, 0, 0);
    }
}

bool ProgressWindow::isCancelRequested() const noexcept {
    return shared_->cancelRequested;
}

bool ProgressWindow::isAcceptingUpdates() const noexcept {
    return shared_->acceptingUpdates;
}

void ProgressWindow::close() {
    // Checked before the one close is spent: a refused call must leave the real one to come.
    if (windowThread_.joinable() && windowThread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    bool expected = false;
    if (!shared_->closeRequested.compare_exchange_strong(expected, true)) {
        return;
    }
    if (const HWND window = shared_->window) {
        PostMessageW(window, closeMessage, 0, 0);
    }
    if (!windowThread_.joinable()) {
        return;
    }
    if (shared_->waitForThreadEnd()) {
        windowThread_.join();
    } else {
        // The thread is stuck in the window system. It holds its own reference to everything it
        // uses and, once free, sees closeRequested and ends; or the process ends before.
        windowThread_.detach();
    }
}

} // namespace vev::launcher
