#include "ui/message_window.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include <windows.h>

#include "ui/failure_classification.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "ui/window_palette.h"
#include "ui/window_procedure.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

constexpr wchar_t windowClassName[] = L"RARIzovezurMessageWindow";
constexpr wchar_t windowCaption[] = L"VEV Launcher";

constexpr int closeId = IDOK;      // the Close button, also Enter
// IsDialogMessageW turns Esc into a WM_COMMAND with IDCANCEL although no button here has that id,
// so the value must stay the system's.
constexpr int cancelId = IDCANCEL; // Esc
constexpr int toggleId = 1001;
constexpr int copyId = 1002;

// Width and heights are outer sizes with caption and frame, while the control positions are client
// coordinates. The Close button ends at 494 + 104 = 598, flush with the texts, which start at 88
// and are 510 wide.
constexpr int windowWidth = 640;
constexpr int foldedHeight = 310;
constexpr int unfoldedHeight = 480;
constexpr int closeX = 494;
constexpr int foldedCloseY = 228;
// The details box covers 224 to 366, so the button's folded place at 228 would lie under it; 394
// clears the box.
constexpr int unfoldedCloseY = 394;
constexpr int closeWidth = 104;
constexpr int closeHeight = 34;

// Needles of both languages are tried whatever language the heading will have, because the summary
// arrives already worded. Accented and plain spellings need separate needles, since
// containsIgnoreCase folds ASCII letters only.
struct HeadingRule {
    std::array<std::string_view, 3> needles;
    std::string_view portuguese;
    std::string_view other;
};

// In order: the first group the summary mentions wins. A group may have fewer than three needles;
// the empty ones are skipped (an empty needle would match everything).
constexpr std::array<HeadingRule, 6> headingRules{{
    {{"launcher j\xC3\xA1 est\xC3\xA1 aberto", "launcher ja esta aberto", "launcher is already open"},
     "Launcher j\xC3\xA1 est\xC3\xA1 aberto",
     "Launcher is already open"},
    {{"launcher ainda est\xC3\xA1 finalizando", "launcher ainda esta finalizando",
      "launcher is still finishing"},
     "Launcher em uso",
     "Launcher is busy"},
    {{"jogo est\xC3\xA1 aberto", "jogo esta aberto", "game is open"},
     "Atualiza\xC3\xA7\xC3\xA3o adiada",
     "Update deferred"},
    {{"Windows bloqueou", "Windows blocked", ""}, "Inicializa\xC3\xA7\xC3\xA3o bloqueada", "Startup blocked"},
    {{"Windows negou acesso", "Windows denied access", ""}, "Acesso bloqueado", "Access blocked"},
    {{"servidor de atualiza\xC3\xA7\xC3\xA3o", "update server", ""},
     "Falha de conex\xC3\xA3o",
     "Connection failed"},
}};

// Points at string literals, which live as long as the program, so a window can keep a plain
// pointer to one of the two tables below.
struct ButtonTexts {
    const wchar_t* showDetails;
    const wchar_t* hideDetails;
    const wchar_t* copyDetails;
    const wchar_t* copied;
    const wchar_t* close;
};

constexpr ButtonTexts portugueseButtons{L"Mostrar detalhes", L"Ocultar detalhes", L"Copiar detalhes",
                                        L"Copiado", L"Fechar"};
constexpr ButtonTexts englishButtons{L"Show details", L"Hide details", L"Copy details", L"Copied", L"Close"};

// A multi-line edit control breaks lines only at CR LF; a bare LF would run two lines into one.
std::wstring withCarriageReturns(const std::wstring& text) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line feed that already follows a carriage return is left alone: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc". The test for index 0 keeps the look back from reading before the text.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) {
            result += L'\r';
        }
        result += text[i];
    }
    return result;
}

// One per call, on the caller's stack; the window reaches it through its user-data slot.
struct MessageWindowState {
    std::wstring heading;
    std::wstring summary;
    std::wstring details;
    MessageKind kind = MessageKind::error;
    // Starts false to match the details box and the copy button, which are created hidden.
    bool detailsVisible = false;
    bool running = true;
    const ButtonTexts* buttons = &englishButtons;
    // Set in WM_CREATE and cleared in WM_DESTROY, so a value other than null after the message
    // loop means the window still exists.
    HWND window = nullptr;
    // The control handles are not owned: Windows destroys child windows with their parent. One
    // stays null if its creation failed, and the three for the details also when there are none.
    HWND glyph = nullptr;
    HWND headingLabel = nullptr;
    HWND summaryLabel = nullptr;
    HWND toggleButton = nullptr;
    HWND copyButton = nullptr;
    HWND closeButton = nullptr;
    HWND detailsBox = nullptr;
    // The controls and the painting code only borrow these brushes and fonts, so they may be freed
    // only after the window is destroyed.
    UniqueGdiObject<HBRUSH> backgroundBrush;
    UniqueGdiObject<HBRUSH> detailsBrush;
    UniqueGdiObject<HFONT> headingFont;
    UniqueGdiObject<HFONT> summaryFont;
    UniqueGdiObject<HFONT> glyphFont;
    UniqueGdiObject<HFONT> buttonFont;
    UniqueGdiObject<HFONT> detailsFont;
};

// Runs inside WM_CREATE. The fonts come first because each control is given its font right after
// creation, and WM_SETFONT does not pass on ownership.
void createControls(MessageWindowState& state, HWND window) {
    state.headingFont.reset(createFont(L"Trebuchet MS", 22, FW_BOLD));
    state.summaryFont.reset(createFont(L"Trebuchet MS", 16, FW_NORMAL));
    state.glyphFont.reset(createFont(L"Trebuchet MS", 30, FW_BOLD));
    state.buttonFont.reset(createFont(L"Segoe UI", 15, FW_NORMAL));
    state.detailsFont.reset(createFont(L"Consolas", 14, FW_NORMAL));

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto child = [&](DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, int x,
                           int y, int width, int height, int id, HFONT font) {
        // For a child window the menu argument carries the control id, which comes back in the low
        // word of wParam with WM_COMMAND. Labels use 0.
        const HWND control =
            CreateWindowExW(exStyle, className, text, WS_CHILD | style, x, y, width, height, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (control != nullptr) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        return control;
    };
    const bool error = state.kind == MessageKind::error;
    state.glyph = child(0, L"STATIC", error ? L"!" : L"i", WS_VISIBLE | SS_CENTER, 30, 30, 42, 46, 0,
                        state.glyphFont.get());
    state.headingLabel = child(0, L"STATIC", state.heading.c_str(), WS_VISIBLE | SS_LEFT, 88, 28, 510, 38, 0,
                               state.headingFont.get());
    // SS_EDITCONTROL wraps the summary as a multi-line edit control would; text beyond the 92
    // pixels of height is not shown.
    state.summaryLabel = child(0, L"STATIC", state.summary.c_str(), WS_VISIBLE | SS_LEFT | SS_EDITCONTROL, 88,
                               76, 510, 92, 0, state.summaryFont.get());
    // Tab stops, so that the keyboard moves between the buttons as in any dialog.
    if (!state.details.empty()) {
        // The order of creation is the tab order: toggle, copy, details, Close. Hidden controls
        // are passed over.
        state.toggleButton =
            child(0, L"BUTTON", state.buttons->showDetails, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 88, 180,
                  132, 32, toggleId, state.buttonFont.get());
        state.copyButton = child(0, L"BUTTON", state.buttons->copyDetails, WS_TABSTOP | BS_PUSHBUTTON, 230,
                                 180, 132, 32, copyId, state.buttonFont.get());
        // The edit control copies its text during creation, so the converted temporary string need
        // not live longer than this call.
        state.detailsBox = child(WS_EX_CLIENTEDGE, L"EDIT", withCarriageReturns(state.details).c_str(),
                                 WS_TABSTOP | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL, 88,
                                 224, 510, 142, 0, state.detailsFont.get());
    }
    state.closeButton = child(0, L"BUTTON", state.buttons->close, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              closeX, foldedCloseY, closeWidth, closeHeight, closeId, state.buttonFont.get());
}

void toggleDetails(MessageWindowState& state) {
    if (state.detailsBox == nullptr || state.toggleButton == nullptr) {
        return;
    }
    state.detailsVisible = !state.detailsVisible;
    const bool visible = state.detailsVisible;
    ShowWindow(state.detailsBox, visible ? SW_SHOW : SW_HIDE);
    if (state.copyButton != nullptr) {
        ShowWindow(state.copyButton, visible ? SW_SHOW : SW_HIDE);
    }
    SetWindowTextW(state.toggleButton, visible ? state.buttons->hideDetails : state.buttons->showDetails);
    if (state.closeButton != nullptr) {
        SetWindowPos(state.closeButton, nullptr, closeX, visible ? unfoldedCloseY : foldedCloseY, closeWidth,
                     closeHeight, SWP_NOZORDER);
    }
    // The top left corner stays where it is, so the window grows downwards from 310 to 480 pixels
    // and shrinks back the same way.
    SetWindowPos(state.window, nullptr, 0, 0, windowWidth, visible ? unfoldedHeight : foldedHeight,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Copies the details with their own line breaks, not the edit control's converted text.
// OpenClipboard fails while another window has the clipboard open; then nothing changes and the
// button keeps its label.
void copyDetails(MessageWindowState& state) {
    if (state.details.empty() || !OpenClipboard(state.window)) {
        return;
    }
    bool placed = false;
    // Emptying also makes this window the clipboard's owner, and has to happen before new data is
    // set.
    EmptyClipboard();
    // CF_UNICODETEXT needs the terminating null, hence the extra character: "abc" takes (3 + 1) *
    // 2 = 8 bytes.
    const std::size_t bytes = (state.details.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = GlobalLock(memory)) {
            std::memcpy(target, state.details.c_str(), bytes);
            GlobalUnlock(memory);
            // From here on the clipboard owns the memory.
            placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        // Ownership passes only when SetClipboardData succeeds; after a failed lock or a refused
        // handle the block is still ours to free.
        if (!placed) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    if (placed && state.copyButton != nullptr) {
        SetWindowTextW(state.copyButton, state.buttons->copied);
    }
}

LRESULT handleMessage(MessageWindowState& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // WM_CREATE arrives before CreateWindowExW returns, so the handle is recorded here for the
        // toggle and copy code.
        state.window = window;
        createControls(state, window);
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, state.backgroundBrush.get());
        // The window class has no background brush, so the fill above is the only one; a nonzero
        // result tells Windows that erasing is done.
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        const auto context = reinterpret_cast<HDC>(wParam);
        const auto control = reinterpret_cast<HWND>(lParam);
        // Without details detailsBox is null, and the second test keeps a null control from
        // matching it.
        if (control == state.detailsBox && control != nullptr) {
            // A read-only edit control asks with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT.
            SetBkColor(context, detailsBackgroundColour);
            SetTextColor(context, bodyTextColour);
            return reinterpret_cast<LRESULT>(state.detailsBrush.get());
        }
        SetBkMode(context, TRANSPARENT);
        const bool accent = control == state.glyph || control == state.headingLabel;
        SetTextColor(context, accent ? accentTextColour : bodyTextColour);
        // Windows paints the control's background with the returned brush but does not take it
        // over; the state still frees it.
        return reinterpret_cast<LRESULT>(state.backgroundBrush.get());
    }
    case WM_CTLCOLOREDIT: {
        const auto context = reinterpret_cast<HDC>(wParam);
        SetBkColor(context, detailsBackgroundColour);
        SetTextColor(context, bodyTextColour);
        return reinterpret_cast<LRESULT>(state.detailsBrush.get());
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case closeId:
        case cancelId:
            // DestroyWindow delivers WM_DESTROY before it returns, so running is already false
            // when the message loop tests it next.
            DestroyWindow(window);
            return 0;
        case toggleId:
            toggleDetails(state);
            return 0;
        case copyId:
            copyDetails(state);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // No PostQuitMessage here: the loop ends through this flag, and a WM_QUIT left in the
        // queue would end the caller's own message loop.
        state.running = false;
        state.window = nullptr;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool registerWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &ownedWindowProcedure<MessageWindowState, handleMessage>;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = windowClassName;
    // The class stays registered after the first window; later windows reuse it.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

SummaryAndDetails splitSummaryAndDetails(std::string_view message) {
    const std::size_t emptyLine = message.size() >= 2 ? message.find("\n\n") : std::string_view::npos;
    if (emptyLine == std::string_view::npos) {
        return {std::string(message), {}};
    }
    // Only the first empty line splits, and its two line feeds are dropped: "A\n\nB\n\nC" gives
    // "A" and "B\n\nC". A message ending in the empty line has empty details and so gets no
    // details buttons.
    return {std::string(message.substr(0, emptyLine)), std::string(message.substr(emptyLine + 2))};
}

std::string messageWindowTitle(std::string_view summary, MessageKind kind, std::string_view language) {
    const bool portuguese = language == "pt";
    // Rules come before the kind, so an information message can also get a heading such as "Update
    // deferred". A summary naming both the open game and the update server gets that one too, its
    // group being earlier.
    for (const HeadingRule& rule : headingRules) {
        for (const std::string_view needle : rule.needles) {
            if (!needle.empty() && containsIgnoreCase(summary, needle)) {
                return std::string(portuguese ? rule.portuguese : rule.other);
            }
        }
    }
    if (kind == MessageKind::error) {
        return portuguese ? "N\xC3\xA3o foi poss\xC3\xADvel concluir" : "Could not finish";
    }
    return "VEV Launcher";
}

std::string messageWindowTitle(std::string_view summary, MessageKind kind) {
    return messageWindowTitle(summary, kind, detectUiLanguage());
}

void showMessageWindow(std::string_view message, MessageKind kind) {
    const SummaryAndDetails parts = splitSummaryAndDetails(message);
    MessageWindowState state;
    // Only the summary is searched for needles; words in the details cannot change the heading.
    state.heading = toUtf16(messageWindowTitle(parts.summary, kind));
    state.summary = toUtf16(parts.summary);
    state.details = toUtf16(parts.details);
    state.kind = kind;
    state.buttons = detectUiLanguage() == "pt" ? &portugueseButtons : &englishButtons;
    state.backgroundBrush.reset(CreateSolidBrush(backgroundColour));
    state.detailsBrush.reset(CreateSolidBrush(detailsBackgroundColour));

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND window = nullptr;
    if (registerWindowClass(instance)) {
        // Centres the folded window on the primary screen: at 1920 by 1080 it lands at (1920 -
        // 640) / 2 = 640 and (1080 - 310) / 2 = 385.
        const int x = (GetSystemMetrics(SM_CXSCREEN) - windowWidth) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - foldedHeight) / 2;
        window = CreateWindowExW(WS_EX_DLGMODALFRAME, windowClassName, windowCaption, WS_CAPTION | WS_SYSMENU,
                                 x, y, windowWidth, foldedHeight, nullptr, nullptr, instance, &state);
    }
    if (window == nullptr) {
        MessageBoxW(nullptr, toUtf16(message).c_str(), windowCaption,
                    kind == MessageKind::error ? MB_ICONERROR : MB_ICONINFORMATION);
        return;
    }

    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);
    // The keyboard focus goes to Close once the window is shown: set while the window is still
    // hidden (during WM_CREATE), it activates the window before it can become the foreground
    // window, and Wine then keeps drawing the caption as inactive.
    if (state.closeButton != nullptr) {
        SetFocus(state.closeButton);
    }

    MSG msg;
    BOOL got = TRUE;
    // The flag is tested before each wait: closing the window posts no WM_QUIT, so one more
    // GetMessageW could block with nothing left to close.
    while (state.running) {
        got = GetMessageW(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 a failure, after which msg holds nothing to dispatch.
        if (got == 0 || got == -1) {
            break;
        }
        // Handles Tab, Enter and Esc as in a dialog. A message it has processed must not be
        // dispatched a second time.
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (state.window != nullptr) {
        // The loop ended under a WM_QUIT meant for the caller's own loop: the window must not
        // outlive the state it points to, and the quit goes back into the queue.
        DestroyWindow(state.window);
        // Only a real WM_QUIT is posted again, with its exit code; after a failed GetMessageW
        // there is none to pass on.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
        }
    }
}

} // namespace vev::launcher
