#pragma once

#include <windows.h>

namespace vev::launcher {

// The window procedure of a window whose creation parameter is its owner: the owner's pointer is
// kept in the window's user data at WM_NCCREATE, and every later message goes to Handle with it.
// Messages before that, and any exception, end in DefWindowProcW: an exception must not unwind
// through the window system's frames.
template <typename Owner, LRESULT (*Handle)(Owner&, HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK ownedWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        return Handle(*owner, window, message, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace vev::launcher
