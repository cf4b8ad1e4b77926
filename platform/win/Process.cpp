/*
 * Reads the process's memory figures by loading /proc/self/status into a stack buffer and picking
 * out named fields, and passes the clock and the sleep on to the base layer. Both memory calls
 * clear the result before they do anything that can fail.
 */
#include "platform/win/Process.h"

#include <fcntl.h>
#include <unistd.h>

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
    // The colon check keeps a name from matching a longer field that starts with it. "VmRSS:
    // 1234 kB" gives 1234 * 1024 = 1263616.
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
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[8192];
  size_t n = 0;
  // One read may return only part of the text, and one byte is kept for the terminator.
  while (n < sizeof text - 1) {
    const ssize_t got = ::read(fd, text + n, sizeof text - 1 - n);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  text[n] = '\0';
  return ParseProcessStatus(text, out);
}

uint32_t TimeGetTime() { return static_cast<uint32_t>(MonotonicMicros() / 1000u); }

void Sleep(unsigned ms) { ClockSleepMs(ms); }

}  // namespace tln::win
