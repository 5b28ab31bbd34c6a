/*
 * Asks Windows for the running executable's path and for the per-user data folder from which the
 * layout is built.
 */
#include "launcher_paths.h"

#include <stdexcept>
#include <string>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "system_library.h"
#include "win32_handles.h"

namespace vev::launcher {

std::filesystem::path currentExecutablePath() {
    // Paths may exceed MAX_PATH; a result that fills the buffer may have been cut, so grow and ask again.
    std::wstring buffer(260, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::runtime_error("could not resolve launcher executable path");
        }
        // A cut result returns the buffer size. With 260 units, lengths up to 258 are accepted;
        // anything longer is asked for again with 520.
        if (length < buffer.size() - 1) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path localAppDataDirectory() {
    const DWORD needed = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    // The size includes the terminator: 0 means not set, 1 means set but empty.
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), needed);
        // The variable can change between the two calls; a value that no longer fits returns at
        // least needed and falls through to the known folder.
        if (length > 0 && length < needed) {
            value.resize(length);
            return std::filesystem::path(value);
        }
    }
    const auto getKnownFolderPath =
        systemFunction<decltype(&SHGetKnownFolderPath)>(L"shell32.dll", "SHGetKnownFolderPath");
    if (getKnownFolderPath == nullptr) {
        throw std::runtime_error("could not resolve LOCALAPPDATA");
    }
    wchar_t* folder = nullptr;
    const HRESULT result = getKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    // Owned before the result is checked, because the buffer must be freed even when the call
    // fails.
    const UniqueWindowsMemory<wchar_t, CoTaskMemFree> owned(folder);
    if (FAILED(result) || folder == nullptr) {
        throw std::runtime_error("could not resolve LOCALAPPDATA");
    }
    return std::filesystem::path(folder);
}

LauncherPaths resolveLauncherPaths() {
    return launcherPathsBelow(localAppDataDirectory());
}

} // namespace vev::launcher
