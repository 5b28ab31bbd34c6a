#pragma once

#include <windows.h>

#include <psapi.h>

// The process's peak working set in MiB (under Wine, its peak resident memory), or -1 when the
// system does not say.
inline double peakWorkingSetMib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}
