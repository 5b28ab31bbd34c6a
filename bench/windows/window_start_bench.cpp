// Times how long the progress window takes to be shown (its construction waits for that) and to
// close again, and prints the process's peak working set: the launcher's start-up time
// and the memory floor of a process with the window under Wine:
//   scripts/wine-run.sh --state build/wine build/win64/bench/windows/window_start_bench.exe
// The exit code is 0 when the window was shown and 1 when it could not be.

#include <windows.h>

#include <chrono>
#include <cstdio>

#include "peak_working_set.h"
#include "ui/progress_window.h"
#include "ui/ui_language.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int wmain() {
    vev::launcher::detectUiLanguage();
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    {
        vev::launcher::ProgressWindow window;
        std::printf("shown after:        %.1f ms\n", millisecondsSince(start));
        window.setStage("Checking for updates", "Connecting", 10);
        shown = window.isAcceptingUpdates();
        window.close();
    }
    std::printf("closed after:       %.1f ms\n", millisecondsSince(start));
    std::printf("peak working set:   %.1f MiB\n", peakWorkingSetMib());
    return shown ? 0 : 1;
}
