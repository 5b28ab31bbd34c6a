/* Stands in for a DLL an attacker leaves beside the launcher in a download folder. When Windows
 * loads it, it appends its own file name to the file named by VEV_PLANTED_MARKER, so a test can
 * tell whether it was loaded, and ends the process with exit code 77: it is no real system DLL, so
 * the process could not go on sensibly anyway. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[1024];
        wchar_t self[1024];
        DWORD length = GetEnvironmentVariableW(L"VEV_PLANTED_MARKER", marker, 1024);
        DWORD selfLength = GetModuleFileNameW(instance, self, 1024);
        if (length > 0 && length < 1024) {
            HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, self, selfLength * (DWORD)sizeof(wchar_t), &written, NULL);
                WriteFile(file, L"\n", (DWORD)sizeof(wchar_t), &written, NULL);
                CloseHandle(file);
            }
        }
        TerminateProcess(GetCurrentProcess(), 77);
    }
    return TRUE;
}
