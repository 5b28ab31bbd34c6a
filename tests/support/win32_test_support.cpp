#include "win32_test_support.h"

#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>

namespace vev::launcher::testing {

std::optional<std::wstring> environmentVariable(const std::wstring& name) {
    const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::wstring();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), needed);
    value.resize(length);
    return value;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, std::optional<std::wstring> value)
    : name_(std::move(name)), previous_(environmentVariable(name_)) {
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT clientRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

::testing::AssertionResult paintedIn(HWND window, int x, int y, COLORREF colour) {
    COLORREF seen = CLR_INVALID;
    const bool painted = waitUntil([&] {
        const HDC context = GetDC(window);
        seen = GetPixel(context, x, y);
        ReleaseDC(window, context);
        return seen == colour;
    });
    if (painted) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << std::hex << seen << ", not " << colour;
}

} // namespace vev::launcher::testing
