#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "row_names.h"
#include "ui/message_window.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

using namespace std::chrono_literals;
using testing::clientRect;
using testing::paintedIn;
using testing::waitUntil;
using testing::windowText;

// Must equal the class name that the message window registers: the tests find the window by it,
// and ExhaustedClassAtoms unregisters it.
constexpr wchar_t messageClassName[] = L"RARIzovezurMessageWindow";

// Outer size, caption and borders included. The rectangle starts zeroed, so a failed call gives 0
// by 0 instead of stray values.
SIZE windowSize(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The buffer holds 63 characters and the terminator, and a longer name is cut. It starts zeroed,
// so a failed call gives an empty string.
std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Finds a control by its exact top-left corner, for the labels that the tests do not look up by
// id. Only direct children are walked, the first match wins, and null means that nothing starts at
// that point.
HWND childAt(HWND window, LONG x, LONG y) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        const RECT rect = clientRect(child);
        if (rect.left == x && rect.top == y) {
            return child;
        }
    }
    return nullptr;
}

// The comparison is case-sensitive, so callers pass the spelling that GetClassNameW reports, such
// as "Edit". With several children of one class, the first in the sibling order is returned.
HWND childOfClass(HWND window, const wchar_t* name) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (className(child) == name) {
            return child;
        }
    }
    return nullptr;
}

// The window picks its language itself, so the expected texts have to follow the language of the
// machine that runs the tests.
bool portuguese() {
    return detectUiLanguage() == "pt";
}

// An empty optional means that the clipboard could not be opened or held no Unicode text; text of
// length zero comes back as an empty string instead.
std::optional<std::wstring> clipboardText() {
    if (!OpenClipboard(nullptr)) {
        return std::nullopt;
    }
    std::optional<std::wstring> text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* characters = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The characters are copied while the memory is locked. The handle still belongs to
            // the clipboard, so it is unlocked but not freed.
            text = characters;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// The clipboard needs an owner window for SetClipboardData to take the data.
void putOnClipboard(const std::wstring& text) {
    // A message-only window: it is never displayed and exists just to own the clipboard during
    // this call.
    const HWND owner =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // The ASSERT macros return from the enclosing function, which is why this helper returns void.
    // They end the helper, not the test that called it.
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    // Counts the terminator, which CF_UNICODETEXT data must have. With two-byte characters,
    // "before" takes (6 + 1) * 2 = 14 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    // Once this succeeds the system owns the memory, so there is no GlobalFree here.
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();
    DestroyWindow(owner);
}

// A message window is modal on the thread that shows it, so the test shows it on a thread of its
// own and drives it from here.
class ShownMessage {
public:
    // Starts the thread, then polls until the message window is visible or the fallback box
    // exists. With the fallback, or when the wait gives up, window() stays null, so tests check it
    // before they use it.
    ShownMessage(std::string message, MessageKind kind)
        : returned_(std::make_shared<std::atomic<bool>>(false)) {
        // The thread gets its own copies and a share of the flag, and no pointer to this object.
        // It can therefore still set the flag after the destructor has detached it.
        thread_ = std::thread([message = std::move(message), kind, returned = returned_] {
            showMessageWindow(message, kind);
            *returned = true;
        });
        // Shown only after its controls exist. A fallback message box shows no window at all.
        waitUntil([&] {
            window_ = FindWindowW(messageClassName, nullptr);
            return (window_ != nullptr && IsWindowVisible(window_)) ||
                   FindWindowW(L"#32770", L"VEV Launcher");
        });
    }

    // Looks the windows up again on each poll, because one may have appeared after the constructor
    // stopped waiting. The close requests are posted, not sent, so a hung window thread cannot
    // block the test here.
    ~ShownMessage() {
        // Whatever a failed test left open is closed, so the thread can be joined.
        const bool ended = waitUntil([&] {
            if (const HWND window = FindWindowW(messageClassName, nullptr)) {
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
            if (const HWND box = FindWindowW(L"#32770", L"VEV Launcher")) {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            return returned_->load();
        });
        // A std::thread that is still joinable when destroyed terminates the program, so it is
        // joined or detached on both paths. Joining is kept for the case where the flag is set, as
        // it would otherwise wait without end.
        if (ended) {
            thread_.join();
        } else {
            ADD_FAILURE() << "the message window did not return";
            thread_.detach();
        }
    }

    ShownMessage(const ShownMessage&) = delete;
    ShownMessage& operator=(const ShownMessage&) = delete;

    HWND window() const { return window_; }
    HWND control(int id) const { return GetDlgItem(window_, id); }
    bool returned() const { return returned_->load(); }
    // False means that the wait gave up while the window call was still running.
    bool waitForReturn() const {
        return waitUntil([&] { return returned_->load(); });
    }
    DWORD threadId() const { return GetWindowThreadProcessId(window_, nullptr); }
    // GetFocus reports only on the calling thread's own queue, and the window belongs to another
    // thread, so the focus is read through GetGUIThreadInfo. That call needs cbSize filled in; if
    // it fails, the result stays null.
    HWND focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(threadId(), &info);
        return info.hwndFocus;
    }

private:
    std::shared_ptr<std::atomic<bool>> returned_;
    std::thread thread_;
    HWND window_ = nullptr;
};

// These ids must match the ones the window gives its buttons, since GetDlgItem finds them by id.
// The close id has the same value as IDOK.
constexpr int closeId = 1;
constexpr int toggleId = 1001;
constexpr int copyId = 1002;

struct SplitCase {
    const char* message;
    const char* summary;
    const char* details;
};

// GoogleTest prints a parameter through this operator, so a failure shows the message text instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << '"' << c.message << '"';
}

class SplitSummaryAndDetailsTest : public ::testing::TestWithParam<SplitCase> {};

// The split consumes exactly two newlines. In "a\n\n\nb" the first two go and the third stays,
// giving "a" and "\nb". A lone "\n" is no empty line, so it remains in the summary.
TEST_P(SplitSummaryAndDetailsTest, SplitsAtTheFirstEmptyLine) {
    const SummaryAndDetails parts = splitSummaryAndDetails(GetParam().message);
    EXPECT_EQ(parts.summary, GetParam().summary);
    EXPECT_EQ(parts.details, GetParam().details);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitSummaryAndDetailsTest,
    ::testing::Values(SplitCase{"", "", ""}, SplitCase{"\n", "\n", ""}, SplitCase{"one line", "one line", ""},
                      SplitCase{"first\nsecond", "first\nsecond", ""}, SplitCase{"\n\n", "", ""},
                      SplitCase{"text\n\n", "text", ""}, SplitCase{"\n\ndetails", "", "details"},
                      SplitCase{"text\n\nSupport report sent.", "text", "Support report sent."},
                      // Only the first empty line splits; later ones stay in the details.
                      SplitCase{"a\n\nb\n\nc", "a", "b\n\nc"}, SplitCase{"a\n\n\nb", "a", "\nb"},
                      SplitCase{"Launcher diagnostics saved to:\n\nC:\\Users\\p\\diag.txt",
                                "Launcher diagnostics saved to:", "C:\\Users\\p\\diag.txt"}),
    [](const ::testing::TestParamInfo<SplitCase>& row) {
        return testing::rowName(row.index, row.param.message);
    });

// The strings are UTF-8, with non-ASCII letters written as hex escapes so that the source encoding
// does not matter. A hex escape takes in every hex digit that follows it, so a new row with such a
// digit right after an escape must split the literal there.
struct HeadingCase {
    const char* summary;
    MessageKind kind;
    const char* language;
    const char* heading;
};

// The language is printed too, because one summary can appear under two languages: "O jogo
// est\xC3\xA1 aberto." is listed for both "pt" and "pt-BR".
std::ostream& operator<<(std::ostream& out, const HeadingCase& c) {
    return out << '"' << c.summary << "\" (" << c.language << ")";
}

class MessageWindowTitleTest : public ::testing::TestWithParam<HeadingCase> {};

// The rows pin down that matching ignores case, accepts Portuguese with or without accents, and
// does not depend on the language argument, which selects only the heading's language. "O launcher
// ainda esta finalizando" with "en" therefore gives "Launcher is busy". The kind matters only when
// no phrase matches.
TEST_P(MessageWindowTitleTest, FirstMatchingNeedleGroupNamesTheHeading) {
    const HeadingCase& c = GetParam();
    EXPECT_EQ(messageWindowTitle(c.summary, c.kind, c.language), c.heading) << c.summary;
}

constexpr MessageKind error = MessageKind::error;
constexpr MessageKind information = MessageKind::information;

INSTANTIATE_TEST_SUITE_P(
    Table, MessageWindowTitleTest,
    ::testing::Values(
        HeadingCase{"The launcher is already open. Close the other launcher window, then try again.",
                    information, "en", "Launcher is already open"},
        HeadingCase{"O launcher j\xC3\xA1 est\xC3\xA1 aberto. Feche a outra janela e tente novamente.",
                    information, "pt", "Launcher j\xC3\xA1 est\xC3\xA1 aberto"},
        HeadingCase{"o launcher ja esta aberto", error, "pt", "Launcher j\xC3\xA1 est\xC3\xA1 aberto"},
        HeadingCase{"THE LAUNCHER IS ALREADY OPEN", error, "en", "Launcher is already open"},
        HeadingCase{"The launcher is still finishing a check or update. Wait a moment, then try again.",
                    error, "en", "Launcher is busy"},
        HeadingCase{"O launcher ainda est\xC3\xA1 finalizando uma verifica\xC3\xA7\xC3\xA3o.", error, "pt",
                    "Launcher em uso"},
        HeadingCase{"O launcher ainda esta finalizando", error, "en", "Launcher is busy"},
        HeadingCase{"The game is open, so the update waits.", information, "en", "Update deferred"},
        HeadingCase{"O jogo est\xC3\xA1 aberto.", information, "pt", "Atualiza\xC3\xA7\xC3\xA3o adiada"},
        HeadingCase{"O jogo esta aberto.", information, "pt", "Atualiza\xC3\xA7\xC3\xA3o adiada"},
        HeadingCase{"Windows blocked the client.", error, "en", "Startup blocked"},
        HeadingCase{"O Windows bloqueou o cliente.", error, "pt", "Inicializa\xC3\xA7\xC3\xA3o bloqueada"},
        HeadingCase{"Windows denied access during the update. Close VEV, check those items.", error, "en",
                    "Access blocked"},
        HeadingCase{"O Windows negou acesso durante a atualiza\xC3\xA7\xC3\xA3o.", error, "pt",
                    "Acesso bloqueado"},
        HeadingCase{"The launcher could not connect to the update server. Check your internet.", error, "en",
                    "Connection failed"},
        HeadingCase{"O launcher n\xC3\xA3o conseguiu conectar ao servidor de atualiza\xC3\xA7\xC3\xA3o.",
                    error, "pt", "Falha de conex\xC3\xA3o"},
        // The same English text for a Portuguese player still gets the Portuguese heading.
        HeadingCase{"The launcher could not connect to the update server.", error, "pt",
                    "Falha de conex\xC3\xA3o"},
        // Earlier groups win over later ones.
        HeadingCase{"The update server says the launcher is already open.", error, "en",
                    "Launcher is already open"},
        HeadingCase{"Windows denied access; the game is open.", error, "en", "Update deferred"},
        // No needle: the kind decides.
        HeadingCase{
            "The launcher or game is still open or locked, so the update was deferred. Close VEV windows, "
            "then open the launcher again.",
            information, "en", "VEV Launcher"},
        HeadingCase{"The launcher or game is still open or locked, so the update was deferred.", error, "en",
                    "Could not finish"},
        HeadingCase{"Something failed.", error, "pt", "N\xC3\xA3o foi poss\xC3\xADvel concluir"},
        HeadingCase{"Launcher diagnostics saved to:", information, "pt", "VEV Launcher"},
        HeadingCase{"", error, "en", "Could not finish"},
        // Only "pt" is Portuguese.
        HeadingCase{"Something failed.", error, "es", "Could not finish"},
        HeadingCase{"O jogo est\xC3\xA1 aberto.", information, "pt-BR", "Update deferred"}),
    [](const ::testing::TestParamInfo<HeadingCase>& row) {
        // The language goes in front of the summary so that rows sharing a summary are told apart
        // in the test list.
        return testing::rowName(row.index, std::string(row.param.language) + " " + row.param.summary);
    });

// Checks the folded layout first, then unfolds and folds twice to show that the second cycle
// starts from the same state as the first.
TEST(MessageWindowTest, ErrorWithDetailsFoldsAndUnfoldsThem) {
    const std::string summary =
        "The launcher could not connect to the update server. Check your internet, firewall "
        "or proxy, then try again in a few minutes.";
    const std::string details = "An automatic support report could not be sent.\nContact support.";
    ShownMessage shown(summary + "\n\n" + details, MessageKind::error);
    const HWND window = shown.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowText(window), L"VEV Launcher");
    EXPECT_EQ(windowSize(window).cx, 640);
    EXPECT_EQ(windowSize(window).cy, 310);
    RECT placed{};
    GetWindowRect(window, &placed);
    // Centred on the primary screen by its folded size. On a 1920 by 1080 screen that is left
    // (1920 - 640) / 2 = 640 and top (1080 - 310) / 2 = 385.
    EXPECT_EQ(placed.left, (GetSystemMetrics(SM_CXSCREEN) - 640) / 2);
    EXPECT_EQ(placed.top, (GetSystemMetrics(SM_CYSCREEN) - 310) / 2);

    // The labels are identified by position: the mark at (30, 30), the heading at (88, 28) and the
    // summary at (88, 76). Moving one in the layout makes childAt return null here.
    EXPECT_EQ(windowText(childAt(window, 30, 30)), L"!");
    EXPECT_EQ(windowText(childAt(window, 88, 28)),
              portuguese() ? L"Falha de conex\u00E3o" : L"Connection failed");
    EXPECT_EQ(windowText(childAt(window, 88, 76)), toUtf16(summary));

    const HWND toggle = shown.control(toggleId);
    const HWND copy = shown.control(copyId);
    const HWND close = shown.control(closeId);
    const HWND detailsBox = childOfClass(window, L"Edit");
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(close, nullptr);
    ASSERT_NE(detailsBox, nullptr);
    // Polled, because the constructor waits for a visible window and not for the focus, which may
    // arrive a moment later.
    EXPECT_TRUE(waitUntil([&] { return shown.focus() == close; })) << "the keyboard focus is not on Close";
    EXPECT_EQ(windowText(close), portuguese() ? L"Fechar" : L"Close");
    EXPECT_EQ(windowText(copy), portuguese() ? L"Copiar detalhes" : L"Copy details");
    // Shown with CR LF line ends, the one line break a multi-line edit control knows.
    EXPECT_EQ(windowText(detailsBox), L"An automatic support report could not be sent.\r\nContact support.");
    EXPECT_NE(GetWindowLongW(detailsBox, GWL_STYLE) & ES_READONLY, 0);

    const std::wstring showText = portuguese() ? L"Mostrar detalhes" : L"Show details";
    const std::wstring hideText = portuguese() ? L"Ocultar detalhes" : L"Hide details";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(windowText(toggle), showText);
        EXPECT_FALSE(IsWindowVisible(detailsBox));
        EXPECT_FALSE(IsWindowVisible(copy));
        EXPECT_EQ(clientRect(close).left, 494);
        EXPECT_EQ(clientRect(close).top, 228);
        EXPECT_EQ(windowSize(window).cy, 310);

        // SendMessageW returns only after the window's thread has handled the click, so the checks
        // that follow need no waiting.
        SendMessageW(toggle, BM_CLICK, 0, 0);
        EXPECT_EQ(windowText(toggle), hideText);
        EXPECT_TRUE(IsWindowVisible(detailsBox));
        EXPECT_TRUE(IsWindowVisible(copy));
        EXPECT_EQ(clientRect(close).left, 494);
        // Close moves down by 166, from 228 to 394, while the window grows by 170, from 310 to
        // 480. The two distances are separate layout values.
        EXPECT_EQ(clientRect(close).top, 394);
        EXPECT_EQ(clientRect(close).right - clientRect(close).left, 104);
        EXPECT_EQ(clientRect(close).bottom - clientRect(close).top, 34);
        EXPECT_EQ(windowSize(window).cx, 640);
        EXPECT_EQ(windowSize(window).cy, 480);
        // A point above and to the left of the controls looked up here, so it shows the window's
        // own background.
        EXPECT_TRUE(paintedIn(window, 10, 10, RGB(23, 32, 49)));
        // Below the two lines of details: the box's own dark blue.
        EXPECT_TRUE(paintedIn(detailsBox, 20, 120, RGB(31, 41, 61)));
        RECT unfolded{};
        GetWindowRect(window, &unfolded);
        // Unfolding extends the window downwards only: the top-left corner stays where the folded
        // window was centred, and nothing is centred again.
        EXPECT_EQ(unfolded.left, placed.left);
        EXPECT_EQ(unfolded.top, placed.top);

        // Folds again, which the checks at the top of the next round and those after the loop
        // depend on.
        SendMessageW(toggle, BM_CLICK, 0, 0);
    }
    EXPECT_EQ(windowText(toggle), showText);
    EXPECT_EQ(windowSize(window).cy, 310);
    EXPECT_FALSE(shown.returned());
}

// The clipboard gets the details with their plain "\n", although the edit box displays them with
// CR LF. The summary is not copied.
TEST(MessageWindowTest, CopyPutsExactlyTheDetailsOnTheClipboard) {
    const std::string details =
        "C:\\Users\\jo\xC3\xA3o\\AppData\\Local\\Temp\\rar-izovezur-startup-fallback.log";
    ShownMessage shown("The launcher failed.\n\nFirst line\n" + details, MessageKind::error);
    ASSERT_NE(shown.window(), nullptr);
    // Known text goes in first, so the final comparison cannot pass on something an earlier test
    // left behind.
    putOnClipboard(L"before");
    const HWND copy = shown.control(copyId);
    ASSERT_NE(copy, nullptr);
    // The copy button is hidden while the details are folded, so they are unfolded first, as a
    // user would have to do.
    SendMessageW(shown.control(toggleId), BM_CLICK, 0, 0);
    SendMessageW(copy, BM_CLICK, 0, 0);
    EXPECT_EQ(clipboardText(), L"First line\n" + toUtf16(details));
    EXPECT_EQ(windowText(copy), portuguese() ? L"Copiado" : L"Copied");
}

// A failed copy must leave both the foreign clipboard text and the button's label as they were, so
// the window does not report a copy that did not happen.
TEST(MessageWindowTest, CopyWhileTheClipboardIsBusyChangesNothing) {
    ShownMessage shown("The launcher failed.\n\nthe details", MessageKind::error);
    ASSERT_NE(shown.window(), nullptr);
    putOnClipboard(L"someone else's text");
    const HWND copy = shown.control(copyId);
    ASSERT_NE(copy, nullptr);
    SendMessageW(shown.control(toggleId), BM_CLICK, 0, 0);
    // Held open by this thread, the clipboard cannot be opened by the window's thread.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Sent, not posted, so the whole click is handled while this thread still holds the clipboard.
    SendMessageW(copy, BM_CLICK, 0, 0);
    // Released before the check, because clipboardText opens the clipboard itself.
    CloseClipboard();
    EXPECT_EQ(clipboardText(), L"someone else's text");
    EXPECT_EQ(windowText(copy), portuguese() ? L"Copiar detalhes" : L"Copy details");
}

// A single newline does not separate details, so both lines form the summary. The toggle, the copy
// button and the edit box are then not created at all, rather than created hidden.
TEST(MessageWindowTest, MessageWithoutDetailsHasNoDetailControls) {
    ShownMessage shown("The launcher could not write the updated files.\nClose VEV windows and try again.",
                       MessageKind::error);
    const HWND window = shown.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowText(childAt(window, 88, 28)),
              portuguese() ? L"N\u00E3o foi poss\u00EDvel concluir" : L"Could not finish");
    EXPECT_EQ(windowText(childAt(window, 88, 76)),
              L"The launcher could not write the updated files.\nClose VEV windows and try again.");
    EXPECT_EQ(shown.control(toggleId), nullptr);
    EXPECT_EQ(shown.control(copyId), nullptr);
    EXPECT_EQ(childOfClass(window, L"Edit"), nullptr);
    ASSERT_NE(shown.control(closeId), nullptr);
    // A toggle command without the controls changes nothing.
    SendMessageW(window, WM_COMMAND, toggleId, 0);
    EXPECT_EQ(windowSize(window).cy, 310);
    EXPECT_EQ(clientRect(shown.control(closeId)).top, 228);
}

// The details contain "launcher is already open", which would select that heading if they were
// searched. The summary alone matches nothing, so the information kind gives "VEV Launcher".
TEST(MessageWindowTest, HeadingComesFromTheSummaryOnly) {
    ShownMessage shown(
        "Launcher diagnostics saved to:\n\nC:\\update server\\launcher is already open\\diag.txt",
        MessageKind::information);
    const HWND window = shown.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowText(childAt(window, 30, 30)), L"i");
    EXPECT_EQ(windowText(childAt(window, 88, 28)), L"VEV Launcher");
    EXPECT_EQ(windowText(childAt(window, 88, 76)), L"Launcher diagnostics saved to:");
    EXPECT_EQ(windowText(childOfClass(window, L"Edit")),
              L"C:\\update server\\launcher is already open\\diag.txt");
}

enum class CloseBy { escape, enter, captionButton, closeButton };

// The result also serves as the test name suffix, where GoogleTest accepts only letters, digits
// and underscores. The last return covers values outside the enum.
const char* closeByName(CloseBy way) {
    switch (way) {
    case CloseBy::escape:
        return "escape";
    case CloseBy::enter:
        return "enter";
    case CloseBy::captionButton:
        return "captionButton";
    case CloseBy::closeButton:
        return "closeButton";
    }
    return "unknown";
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the enum's number.
void PrintTo(CloseBy way, std::ostream* out) {
    *out << closeByName(way);
}

class MessageWindowCloseTest : public ::testing::TestWithParam<CloseBy> {};

// Each way of closing must both destroy the window and let the blocked call return.
TEST_P(MessageWindowCloseTest, EndsTheWindowAndReturns) {
    ShownMessage shown("The game is open, so the update waits.\n\nSupport report sent.",
                       MessageKind::information);
    const HWND window = shown.window();
    ASSERT_NE(window, nullptr);
    // Keys go to the control with the keyboard focus, Close.
    ASSERT_TRUE(waitUntil([&] { return shown.focus() == shown.control(closeId); }));
    switch (GetParam()) {
    case CloseBy::escape:
        // Posted so that the key passes through the message loop of the window's thread; a sent
        // message would go straight to the button. The wait above matters here too, since
        // PostMessageW with a null window posts to the calling thread's own queue.
        PostMessageW(shown.focus(), WM_KEYDOWN, VK_ESCAPE, 0);
        break;
    case CloseBy::enter:
        PostMessageW(shown.focus(), WM_KEYDOWN, VK_RETURN, 0);
        break;
    case CloseBy::captionButton:
        // The system command that a click on the caption's close button produces.
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case CloseBy::closeButton:
        PostMessageW(shown.control(closeId), BM_CLICK, 0, 0);
        break;
    }
    EXPECT_TRUE(shown.waitForReturn());
    EXPECT_FALSE(IsWindow(window));
}

INSTANTIATE_TEST_SUITE_P(Ways, MessageWindowCloseTest,
                         ::testing::Values(CloseBy::escape, CloseBy::enter, CloseBy::captionButton,
                                           CloseBy::closeButton),
                         [](const ::testing::TestParamInfo<CloseBy>& row) {
                             return std::string(closeByName(row.param));
                         });

// Uses a bare thread instead of ShownMessage, because a message queue belongs to one thread and
// the check for the quit message has to run on the thread that showed the window, after the call
// returns.
TEST(MessageWindowTest, AQuitMessageEndsTheWindowAndIsLeftForTheCallersLoop) {
    std::atomic<bool> returned{false};
    std::atomic<bool> leftOpen{false};
    std::atomic<bool> quitRequeued{false};
    std::thread shower([&] {
        showMessageWindow("The launcher is already open.", MessageKind::information);
        leftOpen = FindWindowW(messageClassName, nullptr) != nullptr;
        MSG quit{};
        // The exit code must survive as well: 7 is posted below, and 7 has to come back out of the
        // queue.
        quitRequeued = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.wParam == 7;
        // Set last, so the other two results are already stored when the test sees this flag.
        returned = true;
    });
    HWND window = nullptr;
    // An EXPECT and not an ASSERT: returning early would destroy a joinable thread and end the
    // whole program.
    EXPECT_TRUE(waitUntil([&] { return (window = FindWindowW(messageClassName, nullptr)) != nullptr; }));
    if (window != nullptr) {
        PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 7, 0);
    }
    const bool ended = waitUntil([&] { return returned.load(); });
    // If the quit message did not end the window, it is closed the usual way so that the join can
    // finish.
    if (!ended && window != nullptr) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // The thread holds references to the locals above, so it must end before they go out of scope.
    shower.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(leftOpen) << "the window outlived the call that owns its state";
    EXPECT_TRUE(quitRequeued);
}

// Fills the window station's atom table with classes of the test's own, so that registering the
// message window's class fails (ERROR_NOT_ENOUGH_MEMORY) until the object goes.
class ExhaustedClassAtoms {
public:
    ExhaustedClassAtoms() {
        // The class of earlier windows would otherwise be found as already registered.
        UnregisterClassW(messageClassName, GetModuleHandleW(nullptr));
        // An atom has 16 bits, so at most 65536 values exist and 70000 names cannot all be
        // registered. The loop is expected to stop at the first failure.
        for (int i = 0; i < 70000; ++i) {
            std::wstring name = L"vev-test-filler-" + std::to_wstring(i);
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof(windowClass);
            windowClass.lpfnWndProc = &DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = name.c_str();
            if (RegisterClassExW(&windowClass) == 0) {
                exhausted_ = true;
                break;
            }
            // Stored only after a successful registration, so the destructor unregisters just the
            // classes added here.
            names_.push_back(std::move(name));
        }
    }
    // Gives the atoms back, so that message windows shown later in the same process can register
    // their class again.
    ~ExhaustedClassAtoms() {
        for (const std::wstring& name : names_) {
            UnregisterClassW(name.c_str(), GetModuleHandleW(nullptr));
        }
    }
    ExhaustedClassAtoms(const ExhaustedClassAtoms&) = delete;
    ExhaustedClassAtoms& operator=(const ExhaustedClassAtoms&) = delete;

    bool exhausted() const { return exhausted_; }

private:
    std::vector<std::wstring> names_;
    bool exhausted_ = false;
};

// The dialog and static classes are provided by the system, so a message box still works when no
// new class can be registered. The box must hold the summary, the empty line and the details
// together.
TEST(MessageWindowFallbackTest, UnregistrableClassShowsTheWholeTextInAMessageBoxWithTheKindsIcon) {
    struct FallbackCase {
        MessageKind kind;
        // An integer resource id cast to a pointer, not readable text, so it must not be printed
        // as a string.
        const wchar_t* icon;
    };
    const FallbackCase cases[] = {{MessageKind::error, IDI_ERROR},
                                  {MessageKind::information, IDI_INFORMATION}};
    const std::string message =
        "O launcher n\xC3\xA3o conseguiu conectar.\n\nRelat\xC3\xB3rio enviado ao suporte.";
    // Declared outside the loop so that the table stays full for both kinds and is freed only
    // after each ShownMessage has ended.
    const ExhaustedClassAtoms atoms;
    ASSERT_TRUE(atoms.exhausted());
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.kind == MessageKind::error ? "error" : "information");
        ShownMessage shown(message, c.kind);
        EXPECT_EQ(shown.window(), nullptr);
        HWND box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = FindWindowW(L"#32770", L"VEV Launcher")) != nullptr; }));
        std::wstring text;
        HICON icon = nullptr;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (className(child) != L"Static") {
                continue;
            }
            // The icon and the text are both static controls, and the style's type bits tell them
            // apart. Other children, such as the OK button, were skipped above.
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            } else if (!windowText(child).empty()) {
                text = windowText(child);
            }
        }
        EXPECT_EQ(text, toUtf16(message));
        // LoadIconW with a null instance returns a shared system icon, so comparing handles is
        // enough to tell which icon is displayed.
        EXPECT_EQ(icon, LoadIconW(nullptr, c.icon));
        EXPECT_FALSE(shown.returned());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        // The box has to be gone before the next case, because it is searched for by class and
        // title and the old one would match.
        EXPECT_TRUE(shown.waitForReturn());
    }
}

} // namespace
} // namespace vev::launcher
