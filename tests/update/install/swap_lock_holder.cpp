// Started by the release swap tests as "the launcher in another session of the same user": takes
// the swap's lock file as a launcher does, tells the test through a ready event that it holds
// it, and keeps it until the test's go event (or until it is killed).
//   swap_lock_holder LOCK_FILE READY_EVENT GO_EVENT
// Exit codes: 0 done, 2 bad arguments, 3 the lock was not taken, 4 the events could not be used,
// 5 no go within two minutes.
#include <windows.h>

#include "update/files/file_lock.h"
#include "win32_handles.h"

using vev::launcher::FileLock;
using vev::launcher::FileOperationError;
using vev::launcher::UniqueHandle;

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!ready || !go) {
        return 4;
    }
    FileOperationError error;
    const FileLock lock = FileLock::tryHold(argv[1], error);
    if (!lock.held()) {
        return 3;
    }
    if (!SetEvent(ready.get())) {
        return 4;
    }
    if (WaitForSingleObject(go.get(), 120000) != WAIT_OBJECT_0) {
        return 5;
    }
    return 0;
}
