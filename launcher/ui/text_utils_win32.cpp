/*
 * Supplies the Windows side of the text helpers: conversion between UTF-16 and UTF-8, system error
 * descriptions and the current UTC time. Each conversion asks the system for the size first and
 * then fills a string of that size. Error texts and time stamps are fetched here, but their final
 * layout comes from the portable functions, so it can be used without Windows.
 */
#include "ui/text_utils.h"

#include <climits>

#include <windows.h>

#include "win32_handles.h"

namespace vev::launcher {

std::string toUtf8(std::wstring_view text) {
    // The API takes int lengths and treats a length of zero as an error, so both cases return
    // early with an empty string.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int inputLength = static_cast<int>(text.size());
    // Passing the length explicitly means no terminator is needed in the view or counted in the
    // result. With flags 0 an invalid unit is replaced instead of failing the call, and CP_UTF8
    // requires the last two arguments to be null.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(length), '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, result.data(), length, nullptr, nullptr);
    // A failed second call yields an empty string rather than one filled with zero characters.
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::wstring toUtf16(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int inputLength = static_cast<int>(text.size());
    // Leaving out MB_ERR_INVALID_CHARS lets malformed bytes through as U+FFFD; with it, the whole
    // conversion would fail.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, result.data(), length);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    // The path's own UTF-16 text through the converter that replaces, never the library's
    // u8string, which throws for a lone surrogate that NTFS accepts in a name.
    return toUtf8(path.native());
}

std::string windowsErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
    // IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are supplied for
    // them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocates the message with LocalAlloc, so LocalFree must release it; ownership is
    // taken before the conversion, which can throw.
    const UniqueWindowsMemory<wchar_t, LocalFree> owned(buffer);
    std::string description;
    if (length > 0 && buffer != nullptr) {
        description = toUtf8(std::wstring_view(buffer, length));
    }
    return composeWindowsErrorText(code, description);
}

UtcTime currentUtcTime() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // Fills the fields by position, so the order must follow UtcTime; the weekday and milliseconds
    // are dropped.
    return UtcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string utcTimestamp() {
    return formatUtcTimestamp(currentUtcTime());
}

std::string utcFileTimestamp() {
    return formatUtcFileTimestamp(currentUtcTime());
}

} // namespace vev::launcher
