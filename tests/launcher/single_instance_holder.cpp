// Started by the single-instance tests as "the other launcher": takes the named mutex, tells the test
// through a ready event that it holds it, and waits for the test's go event. Then it releases the
// mutex ("release") or ends without releasing it ("abandon"), as a killed launcher would.
//   single_instance_holder MUTEX READY_EVENT GO_EVENT release|abandon
// Exit codes: 0 done, 2 bad arguments, 3 the mutex was not taken, 4 the events could not be used,
// 5 no go within two minutes.
#include <string_view>

#include <windows.h>

#include "win32_handles.h"

using vev::launcher::UniqueHandle;

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        return 2;
    }
    const std::wstring_view mode = argv[4];
    if (mode != L"release" && mode != L"abandon") {
        return 2;
    }
    UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!ready || !go) {
        return 4;
    }
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, argv[1]));
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        return 3;
    }
    if (!SetEvent(ready.get())) {
        return 4;
    }
    if (WaitForSingleObject(go.get(), 120000) != WAIT_OBJECT_0) {
        return 5;
    }
    if (mode == L"release") {
        ReleaseMutex(mutex.get());
    }
    // "abandon": the process ends while its thread owns the mutex, which leaves it abandoned.
    return 0;
}
