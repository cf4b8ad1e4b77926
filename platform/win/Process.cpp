#include "platform/win/Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/Clock.h"

namespace tln::win {

namespace {

// "Name:   1234 kB" -> bytes; 0 when the line is not there.
uint64_t FieldBytes(const char* text, const char* name) {
  const size_t n = std::strlen(name);
  for (const char* line = text; line && *line;) {
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      const unsigned long long kb = std::strtoull(line + n + 1, nullptr, 10);
      return static_cast<uint64_t>(kb) * 1024u;
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return 0;
}

}  // namespace

bool ParseProcessStatus(const char* text, ProcessMemory* out) {
  if (!out) return false;
  *out = ProcessMemory();
  if (!text) return false;
  out->workingSetBytes = FieldBytes(text, "VmRSS");
  out->pageFileBytes = FieldBytes(text, "RssAnon") + FieldBytes(text, "VmSwap");
  return true;
}

bool GetProcessMemoryInfo(ProcessMemory* out) {
  if (!out) return false;
  *out = ProcessMemory();
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return false;
  char text[8192];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  return ParseProcessStatus(text, out);
}

uint32_t TimeGetTime() { return static_cast<uint32_t>(MonotonicMicros() / 1000u); }

void Sleep(unsigned ms) { ClockSleepMs(ms); }

}  // namespace tln::win
