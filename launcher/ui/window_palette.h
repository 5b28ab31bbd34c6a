#pragma once

#include <windows.h>

namespace vev::launcher {

// The look the launcher's windows share: a dark blue ground, gold accents and light text, so the
// progress window and the message window that may follow it read as one program.
inline constexpr COLORREF backgroundColour = RGB(23, 32, 49);
inline constexpr COLORREF accentTextColour = RGB(224, 187, 100);
inline constexpr COLORREF bodyTextColour = RGB(214, 220, 232);
// The message window's details box, a shade lighter than the ground.
inline constexpr COLORREF detailsBackgroundColour = RGB(31, 41, 61);
// The progress bar drawn in the classic style.
inline constexpr COLORREF barColour = RGB(196, 153, 54);
inline constexpr COLORREF barBackgroundColour = RGB(45, 54, 76);

// The windows' fonts, by face, height in pixels and weight, smoothed with ClearType.
inline HFONT createFont(const wchar_t* face, int pixelHeight, int weight) {
    return CreateFontW(-pixelHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

} // namespace vev::launcher
