#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include "row_names.h"
#include "system_library.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"
#include "win32_handles.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

using namespace std::chrono_literals;
using testing::clientRect;
using testing::paintedIn;
using testing::waitUntil;
using testing::windowText;

// Has to equal the class name the window under test registers. With a mismatch
// findProgressControls would find nothing, and the checks that FindWindowW returns nullptr would
// pass without proving that a window is gone.
constexpr wchar_t progressClassName[] = L"RARIzovezurProgressWindow";
// Each glyph is a single UTF-16 unit, so a correct spinner text has length 1. The opening test
// accepts whichever of these is shown, since the spinner may have moved on before it is read.
const std::wstring spinnerGlyphs = L"\u25F4\u25F7\u25F6\u25F5\u25D0\u25D3\u25D1\u25D2";

// The progress window's controls, told apart by their place in the window.
struct ProgressControls {
    HWND window = nullptr;
    HWND title = nullptr;
    HWND detail = nullptr;
    HWND bar = nullptr;
    HWND percent = nullptr;
    HWND spinner = nullptr;

    // SendMessageW blocks until the window's thread answers. A null or destroyed bar also gives 0,
    // the same as an empty bar, so tests assert the handle before they rely on this value.
    int barPosition() const { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }
    std::wstring spinnerGlyph() const { return windowText(spinner); }
};

// Takes one snapshot without waiting. Handles stay null for controls that are not there, so a
// window caught while it is still being built gives a partly filled result.
ProgressControls findProgressControls() {
    ProgressControls controls;
    controls.window = FindWindowW(progressClassName, nullptr);
    if (controls.window == nullptr) {
        return controls;
    }
    for (HWND child = GetWindow(controls.window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const RECT rect = clientRect(child);
        // The match is exact, on the top left corner only. Moving a control in the window's layout
        // needs the same change here, or its handle stays null and the tests' assertions on it
        // fail.
        const auto at = [&](LONG x, LONG y) { return rect.left == x && rect.top == y; };
        if (at(24, 24)) {
            controls.title = child;
        } else if (at(24, 82)) {
            controls.detail = child;
        } else if (at(24, 206)) {
            controls.bar = child;
        } else if (at(704, 200)) {
            controls.percent = child;
        } else if (at(774, 200)) {
            controls.spinner = child;
        }
    }
    return controls;
}

// Waits for the window of a ProgressWindow that has just been constructed.
ProgressControls progressControls() {
    // The spinner stands for the complete set of controls: once it is found, the snapshot is taken
    // as finished. The result of the wait is not checked, so after a timeout the last snapshot is
    // returned and callers must assert the handles they need.
    ProgressControls controls;
    waitUntil([&] {
        controls = findProgressControls();
        return controls.spinner != nullptr;
    });
    return controls;
}

// Waits until the spinner has moved on the given number of times, so that that many ticks have
// passed, while the percentage stays where it is.
void expectPercentHeldForTicks(const ProgressControls& controls, int percent, int ticks) {
    // Ticks are counted by glyph changes seen while polling. Two ticks between two polls count as
    // one, so the count can fall behind the real number but not run ahead of it, and the
    // percentage is watched for at least the time asked for.
    std::wstring glyph = controls.spinnerGlyph();
    int seen = 0;
    std::vector<int> moved;
    const bool ticked = waitUntil([&] {
        // Strays are collected instead of asserted at once, so that a bar which leaves the value
        // and comes back is still reported after the wait.
        if (const int position = controls.barPosition(); position != percent) {
            moved.push_back(position);
        }
        const std::wstring now = controls.spinnerGlyph();
        if (now != glyph) {
            glyph = now;
            ++seen;
        }
        return seen >= ticks;
    });
    EXPECT_TRUE(ticked) << "the spinner stopped after " << seen << " ticks";
    // moved.front() is evaluated only when the expectation fails, which is when the vector has an
    // element; on success the message is not built.
    EXPECT_TRUE(moved.empty()) << "the bar left " << percent << " for " << moved.front();
    EXPECT_EQ(windowText(controls.percent), std::to_wstring(percent) + L"%");
}

// The expected texts follow the language detected on the machine running the test. Anything other
// than "pt" expects the English texts.
bool portuguese() {
    return detectUiLanguage() == "pt";
}

TEST(ProgressWindowTest, OpensCentredWithTheInitialTexts) {
    ProgressWindow progress;
    EXPECT_TRUE(progress.isAcceptingUpdates());
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.window, nullptr);
    ASSERT_NE(controls.title, nullptr);
    ASSERT_NE(controls.detail, nullptr);
    ASSERT_NE(controls.bar, nullptr);
    ASSERT_NE(controls.percent, nullptr);

    EXPECT_EQ(windowText(controls.window),
              portuguese() ? L"VEV Launcher - Atualizando" : L"VEV Launcher - Updating");
    EXPECT_EQ(windowText(controls.title),
              portuguese() ? L"Preparando atualiza\u00E7\u00E3o..." : L"Preparing update...");
    EXPECT_EQ(windowText(controls.detail),
              portuguese() ? L"Inicializando launcher" : L"Initializing launcher");
    EXPECT_EQ(windowText(controls.percent), L"0%");
    EXPECT_EQ(controls.barPosition(), 0);
    const std::wstring glyph = controls.spinnerGlyph();
    EXPECT_EQ(glyph.size(), 1u);
    EXPECT_NE(spinnerGlyphs.find(glyph), std::wstring::npos) << "not a spinner glyph";

    RECT window{};
    GetWindowRect(controls.window, &window);
    EXPECT_EQ(window.right - window.left, 840);
    EXPECT_EQ(window.bottom - window.top, 320);
    // Centring uses the whole primary screen, with integer division: on 1920 x 1080 the window's
    // left edge is (1920 - 840) / 2 = 540 and its top is (1080 - 320) / 2 = 380.
    EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - 840) / 2);
    EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - 320) / 2);
    const LONG style = GetWindowLongW(controls.window, GWL_STYLE);
    // Of the bits in the mask, only the caption and the system menu may be set: the window can be
    // closed, but not minimized, maximized or resized. WS_CAPTION is itself made of two bits, so
    // the masked value is compared as a whole.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
              WS_CAPTION | WS_SYSMENU);

    wchar_t className[64] = {};
    GetClassNameW(controls.bar, className, 64);
    EXPECT_STREQ(className, L"msctls_progress32");
    // TRUE asks for the lower limit and FALSE for the upper one. The limits 0 and 100 are what
    // lets the other tests read the bar's position directly as a percentage.
    EXPECT_EQ(SendMessageW(controls.bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(controls.bar, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(controls.bar, PBM_GETBARCOLOR, 0, 0)), RGB(196, 153, 54));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(controls.bar, PBM_GETBKCOLOR, 0, 0)), RGB(45, 54, 76));
    // Drawn in the classic style: a themed bar would ignore both colours.
    const auto getWindowTheme = systemFunction<decltype(&GetWindowTheme)>(L"uxtheme.dll", "GetWindowTheme");
    ASSERT_NE(getWindowTheme, nullptr);
    EXPECT_EQ(getWindowTheme(controls.bar), nullptr);
    const RECT bar = clientRect(controls.bar);
    EXPECT_EQ(bar.right - bar.left, 670);
    EXPECT_EQ(bar.bottom - bar.top, 32);
}

TEST(ProgressWindowTest, SetStageShowsBothTextsAndTheClampedPercentage) {
    struct StageCase {
        const char* title;
        const char* detail;
        int percent;
        const wchar_t* shownTitle;
        const wchar_t* shownDetail;
        int shownPercent;
    };
    // The rows run in order on one window, so each must replace what the row before left behind.
    // 150 is clamped to 100 and -5 to 0, which also takes the bar backwards, and the empty detail
    // must clear the earlier text. Titles go in as UTF-8 and are read back as UTF-16.
    const StageCase cases[] = {
        {"Downloading update", "512.3 MB / 1.2 GB", 41, L"Downloading update", L"512.3 MB / 1.2 GB", 41},
        {"Baixando atualiza\xC3\xA7\xC3\xA3o", "0 B / 1.2 GB", 150, L"Baixando atualiza\u00E7\u00E3o",
         L"0 B / 1.2 GB", 100},
        {"Checking files", "", -5, L"Checking files", L"", 0},
    };
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.bar, nullptr);
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.title);
        progress.setStage(c.title, c.detail, c.percent);
        // Only the title is polled; the other three values are read once, right after it. That
        // relies on a stage being applied as a whole before its title can be read back.
        EXPECT_TRUE(waitUntil([&] { return windowText(controls.title) == c.shownTitle; }));
        EXPECT_EQ(windowText(controls.detail), c.shownDetail);
        EXPECT_EQ(windowText(controls.percent), std::to_wstring(c.shownPercent) + L"%");
        EXPECT_EQ(controls.barPosition(), c.shownPercent);
    }
}

TEST(ProgressWindowTest, PaintsInItsColours) {
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.bar, nullptr);
    // At 50 the 670 pixel wide bar is filled to about x = 335, so the sample at x = 100 lies well
    // inside the filled part and the one at x = 600 well inside the empty part.
    progress.setStage("Downloading update", "512.3 MB / 1.2 GB", 50);
    ASSERT_TRUE(waitUntil([&] { return controls.barPosition() == 50; }));
    EXPECT_TRUE(paintedIn(controls.window, 10, 10, RGB(23, 32, 49)));
    // The classic bar in the launcher's colours: filled up to the middle, the rest empty.
    EXPECT_TRUE(paintedIn(controls.bar, 100, 16, RGB(196, 153, 54)));
    EXPECT_TRUE(paintedIn(controls.bar, 600, 16, RGB(45, 54, 76)));
}

// One row of the creep table: the starting value, the range passed to setActivity and the two
// values the bar must enter at and stop at. In the table the bar stops one below the upper bound,
// except where both bounds are equal.
struct CreepCase {
    int shownBefore;
    int from;
    int to;
    // The bar moves into the range at once, at this value, ...
    int first;
    // ... and creeps one step per tick to this value, where it stays.
    int held;
};

// "20 then 70..82": the bar's value before, and the range asked for.
std::string creepText(const CreepCase& c) {
    return std::to_string(c.shownBefore) + " then " + std::to_string(c.from) + ".." + std::to_string(c.to);
}

// GoogleTest uses this to print the parameter of a failing row; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CreepCase& c) {
    return out << "from " << c.shownBefore << " to range " << c.from << ".." << c.to;
}

class ProgressWindowCreepTest : public ::testing::TestWithParam<CreepCase> {};

TEST_P(ProgressWindowCreepTest, MovesIntoTheRangeThenCreepsAndHolds) {
    const CreepCase& c = GetParam();
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.bar, nullptr);
    // Brings the bar to a known value first. The test must see it there before setActivity, or a
    // late change from 0 could be mistaken for part of the creeping.
    progress.setStage("Installing files", "", c.shownBefore);
    ASSERT_TRUE(waitUntil([&] { return controls.barPosition() == c.shownBefore; }));

    progress.setActivity("Applying update", "client files", c.from, c.to);
    EXPECT_TRUE(waitUntil([&] { return windowText(controls.title) == L"Applying update"; }));
    EXPECT_EQ(windowText(controls.detail), L"client files");

    // Every value seen after the update is in [first, held] (in either order) and they move
    // towards held without ever turning back: no creeping up from the old value.
    std::vector<int> seen;
    const bool reached = waitUntil([&] {
        const int now = controls.barPosition();
        // Readings of the old value are skipped until the bar first leaves it; after that a return
        // to it is recorded and fails the range check. Repeats are dropped because polling can be
        // faster than the ticks: 20, 20, 70, 70, 71 leaves 70, 71. For the row starting at 99 the
        // first value recorded is 98.
        if (now != c.shownBefore || !seen.empty()) {
            if (seen.empty() || seen.back() != now) {
                seen.push_back(now);
            }
        }
        return now == c.held;
    });
    ASSERT_TRUE(reached) << "the bar did not reach " << c.held;
    const int low = std::min(c.first, c.held);
    const int high = std::max(c.first, c.held);
    for (const int value : seen) {
        EXPECT_GE(value, low);
        EXPECT_LE(value, high);
    }
    if (c.first <= c.held) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    } else {
        // Sorted when read from the back means the values never rose, which is the case of a bar
        // that enters at the upper bound and steps down.
        EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    }
    // Applies to the rows 70 to 81 and 83 to 89. The other rows move by one step at most, too few
    // to demand three different readings.
    if (c.held - c.first >= 5) {
        // Seen on its way, not in one jump.
        EXPECT_GE(seen.size(), 3u);
    }
    // Reaching the value once is not enough: three more ticks must pass without the bar going on
    // to the end of the range.
    expectPercentHeldForTicks(controls, c.held, 3);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ProgressWindowCreepTest,
                         ::testing::Values(CreepCase{20, 70, 82, 70, 81},
                                           // Swapped bounds are the same range.
                                           CreepCase{20, 90, 83, 83, 89},
                                           // Already at the end of the range: one step back.
                                           CreepCase{99, 97, 99, 99, 98},
                                           // Equal bounds: held at the bound itself.
                                           CreepCase{50, 100, 100, 100, 100},
                                           // Bounds outside 0..100 are clamped first.
                                           CreepCase{50, -20, 3, 3, 2}, CreepCase{10, 98, 250, 98, 99}),
                         [](const ::testing::TestParamInfo<CreepCase>& row) {
                             return testing::rowName(row.index, creepText(row.param));
                         });

TEST(ProgressWindowTest, SetStageStopsTheCreeping) {
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.bar, nullptr);
    progress.setActivity("Extracting files", "", 10, 60);
    // Two steps past the entry value of 10 show that the creeping is really under way before it is
    // stopped.
    ASSERT_TRUE(waitUntil([&] { return controls.barPosition() >= 12; }));
    // 30 lies inside the range 10..60, so creeping that had not been stopped would carry the bar
    // on to 31 and fail the check that follows.
    progress.setStage("Download complete", "", 30);
    ASSERT_TRUE(waitUntil([&] { return controls.barPosition() == 30; }));
    expectPercentHeldForTicks(controls, 30, 3);
}

TEST(ProgressWindowTest, ClosingTheWindowRequestsTheCancelAndDropsLaterUpdates) {
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.window, nullptr);
    EXPECT_FALSE(progress.isCancelRequested());

    // Posted, not sent, so the message goes through the window thread's own queue and this thread
    // goes on at once; hence the waits that follow.
    PostMessageW(controls.window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return progress.isCancelRequested(); }));
    // Waited for separately, since the cancel flag may already be visible while the window still
    // exists.
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(controls.window); }));
    EXPECT_FALSE(progress.isAcceptingUpdates());

    progress.setStage("Installing files", "", 50);
    progress.setActivity("Installing files", "", 60, 70);
    EXPECT_EQ(FindWindowW(progressClassName, nullptr), nullptr);
    // A close by the program after the user's own close must return normally and must not take
    // back the cancel request.
    progress.close();
    EXPECT_TRUE(progress.isCancelRequested());
}

TEST(ProgressWindowTest, CloseEndsTheWindowWithoutCancelAndOnlyTheFirstCallActs) {
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.window, nullptr);
    progress.close();
    // close waits for the window thread, so the window is gone when it returns.
    EXPECT_FALSE(IsWindow(controls.window));
    EXPECT_FALSE(progress.isCancelRequested());
    // A second close and a late stage must both return without effect; in particular, neither may
    // bring a new window up.
    progress.close();
    progress.setStage("Completed", "", 100);
    EXPECT_EQ(FindWindowW(progressClassName, nullptr), nullptr);
}

TEST(ProgressWindowTest, DestructionClosesTheWindow) {
    // Declared outside the block so that the handle value outlives the ProgressWindow. IsWindow
    // may be asked about a handle whose window is already destroyed.
    HWND window = nullptr;
    {
        ProgressWindow progress;
        window = progressControls().window;
        ASSERT_NE(window, nullptr);
    }
    EXPECT_FALSE(IsWindow(window));
}

// close on the window thread itself is refused, without spending the one close that acts.
std::atomic<ProgressWindow*> closeOnWindowThread{nullptr};
// Written by the hook on the window thread and read by the test thread, hence atomic.
std::atomic<bool> refusedAsDeadlock{false};

// A WH_GETMESSAGE hook runs on the thread that is fetching the message, which is how the test gets
// close called on the window thread itself.
LRESULT CALLBACK closeFromGetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        // The exchange takes the pointer and clears it in one step, so close is tried once however
        // many messages pass through the hook.
        if (ProgressWindow* target = closeOnWindowThread.exchange(nullptr)) {
            try {
                target->close();
            } catch (const std::system_error& error) {
                // The exception is caught here because it must not unwind through the system code
                // that called the hook. If close returned normally instead, the flag would stay
                // false and the test would fail.
                refusedAsDeadlock = error.code() == std::errc::resource_deadlock_would_occur;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(ProgressWindowTest, CloseOnTheWindowThreadIsRefusedAndLeavesTheWindowOpen) {
    ProgressWindow progress;
    const ProgressControls controls = progressControls();
    ASSERT_NE(controls.window, nullptr);
    const DWORD windowThread = GetWindowThreadProcessId(controls.window, nullptr);
    // No module handle is needed, because both the hook procedure and the hooked thread belong to
    // this process. Before a target is set, the hook only passes messages on.
    const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &closeFromGetMessageHook, nullptr, windowThread);
    ASSERT_NE(hook, nullptr);
    refusedAsDeadlock = false;
    // Set after the result flag has been cleared: from here on the next message of the window
    // thread can trigger the close, and a later reset could wipe out its result.
    closeOnWindowThread = &progress;
    // WM_NULL does nothing in the window, but it makes an idle message loop fetch a message and so
    // run the hook.
    PostMessageW(controls.window, WM_NULL, 0, 0);
    EXPECT_TRUE(waitUntil([] { return closeOnWindowThread.load() == nullptr; }));
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(refusedAsDeadlock);

    // The window still takes updates, and the real close still ends it.
    progress.setStage("Still here", "", 5);
    EXPECT_TRUE(waitUntil([&] { return windowText(controls.title) == L"Still here"; }));
    progress.close();
    EXPECT_FALSE(IsWindow(controls.window));
    EXPECT_FALSE(progress.isCancelRequested());
}

// A class of the test's own under the progress window's class name: the window thread's
// registration then fails as already existing and its CreateWindowExW runs this procedure. That
// is how a test gets a window system that refuses or stalls the window (an unusable DISPLAY does
// not: Wine still creates windows then).
class ProgressClassStandIn {
public:
    explicit ProgressClassStandIn(WNDPROC procedure) {
        // Removes a registration an earlier ProgressWindow in this process may have left. If there
        // is none the call just fails. If a window of the class still exists, the old class stays,
        // the registration below fails and registered() reports it.
        UnregisterClassW(progressClassName, GetModuleHandleW(nullptr));
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = progressClassName;
        registered_ = RegisterClassExW(&windowClass) != 0;
    }
    ~ProgressClassStandIn() { UnregisterClassW(progressClassName, GetModuleHandleW(nullptr)); }
    // A copy would unregister the shared class name a second time, possibly while the first object
    // still relies on it.
    ProgressClassStandIn(const ProgressClassStandIn&) = delete;
    ProgressClassStandIn& operator=(const ProgressClassStandIn&) = delete;

    bool registered() const { return registered_; }

private:
    bool registered_ = false;
};

LRESULT CALLBACK refuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Returning FALSE from WM_NCCREATE makes CreateWindowExW destroy the window and return a null
    // handle.
    if (message == WM_NCCREATE) {
        return FALSE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(ProgressWindowTest, WithoutAWindowUpdatesAreDroppedAndCloseStillEndsTheThread) {
    const ProgressClassStandIn standIn(&refuseCreation);
    ASSERT_TRUE(standIn.registered());
    ProgressWindow progress;
    // Checked without polling: the constructor must already know that creation failed when it
    // returns. A failed window is not a cancel by the user either, as the last line of the test
    // checks.
    EXPECT_FALSE(progress.isAcceptingUpdates());
    progress.setStage("Downloading update", "", 40);
    progress.setActivity("Applying update", "", 70, 82);
    EXPECT_EQ(FindWindowW(progressClassName, nullptr), nullptr);
    progress.close();
    EXPECT_FALSE(progress.isCancelRequested());
}

// Shared with stallCreation through globals, because a window procedure takes no argument of the
// test's own. The gate must exist before the ProgressWindow is constructed, since the window
// thread waits on it during creation.
UniqueHandle creationGate;
std::atomic<DWORD> stalledThread{0};
std::atomic<int> destroyedStandIns{0};

LRESULT CALLBACK stallCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // Stored before the wait, so that the test can open the thread while it is stalled. The
        // wait is limited to 60 s, so the thread does not hang for good if the test stops before
        // it opens the gate.
        stalledThread = GetCurrentThreadId();
        WaitForSingleObject(creationGate.get(), 60000);
    } else if (message == WM_DESTROY) {
        ++destroyedStandIns;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(ProgressWindowTest, AStalledWindowThreadIsNotWaitedForAndEndsOnItsOwnLater) {
    // A manual-reset event, closed at first: once set it stays open, so the stalled thread gets
    // through even if it reaches the wait later.
    creationGate.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(creationGate);
    stalledThread = 0;
    destroyedStandIns = 0;
    const ProgressClassStandIn standIn(&stallCreation);
    ASSERT_TRUE(standIn.registered());

    UniqueHandle windowThread;
    {
        ProgressWindow progress; // gives up on its window after 5 s
        EXPECT_FALSE(progress.isAcceptingUpdates());
        ASSERT_NE(stalledThread.load(), 0u);
        // The test needs a handle of its own to wait on the thread after the ProgressWindow is
        // gone. It is opened while the thread is stalled, so the id still belongs to that thread.
        // SYNCHRONIZE is the right that waiting needs.
        windowThread.reset(OpenThread(SYNCHRONIZE, FALSE, stalledThread));
        ASSERT_TRUE(windowThread);
        progress.setStage("Downloading update", "", 40);
        progress.close();
        // A timeout of 0 only asks for the state: WAIT_TIMEOUT means the thread is still running
        // although close has returned.
        EXPECT_EQ(WaitForSingleObject(windowThread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "close returned only because the thread ended";
        progress.close();
    }
    // The ProgressWindow is gone; the thread it let go creates its window now, sees the close
    // and ends on its own.
    SetEvent(creationGate.get());
    EXPECT_EQ(WaitForSingleObject(windowThread.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Exactly one destroyed window shows that the creation did go through after the gate opened
    // and that the thread then took its window down, rather than ending without one.
    EXPECT_EQ(destroyedStandIns.load(), 1);
    EXPECT_EQ(FindWindowW(progressClassName, nullptr), nullptr);
}

} // namespace
} // namespace vev::launcher
