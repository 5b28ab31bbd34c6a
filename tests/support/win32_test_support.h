#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "scratch_directory.h"

namespace vev::launcher::testing {

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::wstring name, std::optional<std::wstring> value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::optional<std::wstring> environmentVariable(const std::wstring& name);

std::string readWholeFile(const std::filesystem::path& path);

// Polls until the condition holds; false when it still does not after the limit. The windows under
// test run their message loops on threads of their own, so what they show is waited for.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

// The whole text of a window or control.
std::wstring windowText(HWND window);

// A control's rectangle in the client coordinates of its parent, where the window placed it.
RECT clientRect(HWND control);

// Waits until the pixel at client (x, y) of the window has been painted in the colour.
::testing::AssertionResult paintedIn(HWND window, int x, int y, COLORREF colour);

// Makes link a directory junction to target (FSCTL_SET_REPARSE_POINT), or failing that a folder
// symbolic link. False when the system makes neither: Wine 8 answers the junction with
// ERROR_NOT_SUPPORTED and reports a symbolic link made without making one, so the result is
// checked by the reparse-point attribute.
bool makeDirectoryJunction(const std::filesystem::path& link, const std::filesystem::path& target);

} // namespace vev::launcher::testing
