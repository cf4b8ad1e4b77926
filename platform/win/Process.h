#pragma once
// The process's memory figures and the millisecond clock and sleep of the Windows calls the
// diagnostics use. The clock and the sleep go through the base layer's replaceable sources
// (platform/base/Clock.h), so tests drive them.
#include <cstdint>

namespace tln::win {

struct ProcessMemory {
  uint64_t workingSetBytes = 0;  // resident set (VmRSS)
  uint64_t pageFileBytes = 0;    // private memory: anonymous resident plus swapped (RssAnon + VmSwap)
};

// Reads /proc/self/status; false (out zeroed) when it cannot be read.
bool GetProcessMemoryInfo(ProcessMemory* out);
// Parses the text of a status file the same way (a missing field counts 0).
bool ParseProcessStatus(const char* text, ProcessMemory* out);

// Milliseconds of the monotonic clock, wrapping at 2^32 as timeGetTime does.
uint32_t TimeGetTime();
void Sleep(unsigned ms);

}  // namespace tln::win
