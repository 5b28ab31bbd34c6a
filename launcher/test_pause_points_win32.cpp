/*
 * Compares the given point with an environment variable and, on a match, writes a marker file and
 * sleeps without end. Unless VEV_TEST_PAUSE_POINTS is defined, it compiles to a plain return of
 * false.
 */
#include "test_pause_points.h"

#include <windows.h>

#include <string>

#include "ui/text_utils.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

#ifdef VEV_TEST_PAUSE_POINTS
std::wstring environmentValue(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    // The first call counts the closing zero and the second does not: "swap" gives 5, then 4. A
    // value that grew in between becomes an empty string.
    value.resize(length < needed ? length : 0);
    return value;
}
#endif

} // namespace

bool pauseAtTestPoint([[maybe_unused]] std::string_view point) {
#ifdef VEV_TEST_PAUSE_POINTS
    if (toUtf8(environmentValue(L"VEV_TEST_PAUSE_AT")) != point) {
        return false;
    }
    const std::wstring marker = environmentValue(L"VEV_TEST_PAUSE_MARKER");
    if (!marker.empty()) {
        // The handle closes at the end of this block, before the endless sleep.
        const UniqueHandle file(CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        const std::string text(point);
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    for (;;) {
        Sleep(INFINITE);
    }
#else
    return false;
#endif
}

} // namespace vev::launcher
