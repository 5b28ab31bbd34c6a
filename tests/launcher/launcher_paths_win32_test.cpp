/*
 * Checks on Windows where the launcher finds the local application data folder and its own
 * executable. LOCALAPPDATA wins when it holds a value, the known folder of the shell is the
 * fallback, and resolveLauncherPaths builds its tree below the result. The expected fallback and
 * executable path are asked from the Windows API directly.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironmentVariable;
using testing::ScratchDirectory;

std::wstring knownLocalAppData() {
    wchar_t* folder = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)));
    std::wstring result = folder != nullptr ? folder : L"";
    // The shell allocates the string, so it is freed here once copied; a null pointer is allowed.
    CoTaskMemFree(folder);
    return result;
}

TEST(LocalAppDataTest, SetValueIsTakenUnchangedEvenWhenItIsNoDirectory) {
    const std::wstring value = L"Q:\\no such\\place\\\u00E7";
    ScopedEnvironmentVariable variable(L"LOCALAPPDATA", value);
    EXPECT_EQ(localAppDataDirectory().wstring(), value);
    const LauncherPaths paths = resolveLauncherPaths();
    EXPECT_EQ(paths.root.wstring(), value + L"\\ridadeduz-udozizi\\app");
    EXPECT_EQ(paths.logFile.wstring(), value + L"\\ridadeduz-udozizi\\app\\logs\\rar-izovezur.elog");
    EXPECT_EQ(paths.launcherExe.wstring(), value + L"\\ridadeduz-udozizi\\app\\launcher\\RARIzovezur.exe");
}

TEST(LocalAppDataTest, EmptyOrUnsetFallsBackToTheKnownFolder) {
    const std::wstring known = knownLocalAppData();
    ASSERT_FALSE(known.empty());
    {
        ScopedEnvironmentVariable variable(L"LOCALAPPDATA", std::wstring());
        EXPECT_EQ(localAppDataDirectory().wstring(), known);
    }
    {
        ScopedEnvironmentVariable variable(L"LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(localAppDataDirectory().wstring(), known);
    }
}

TEST(CurrentExecutablePathTest, IsTheRunningProgram) {
    std::wstring buffer(32768, L'\0');
    // The call returns the length without the terminator, which cuts the buffer down to the path
    // itself.
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_EQ(currentExecutablePath().wstring(), buffer);
}

} // namespace
} // namespace vev::launcher
