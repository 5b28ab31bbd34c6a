/* The control of the DLL planting test: an ordinary program that imports shell32 at start, as
 * the launcher would without loading it from System32 at run time. */
#include <windows.h>

#include <shellapi.h>

int wmain(void) {
    int count = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
    return 0;
}
