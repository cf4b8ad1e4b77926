/*
 * Gathers start-up facts from system calls, the /proc/self/exe link and the CPUID instruction. A
 * fact that cannot be had comes back as an empty text, zeros or false, so callers need no error
 * path. Error messages go to standard error and into one unlocked list for the process.
 */
#include "platform/win/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tln::win {

std::string GetWorkingDirectory() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof path) ? std::string(path) : std::string();
}

std::string GetExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the text is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

OsVersion ParseOsRelease(const char* release) {
  OsVersion version;
  if (!release) return version;
  int* parts[3] = {&version.major, &version.minor, &version.build};
  const char* p = release;
  for (int i = 0; i < 3; ++i) {
    // Insisting on a digit keeps strtol from accepting spaces or a sign. "6.1.0-13-amd64" stops at
    // the dash after 6, 1, 0, and "6.x" gives 6, 0, 0.
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    *parts[i] = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return version;
}

OsVersion GetOsVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return OsVersion{};
  return ParseOsRelease(name.release);
}

std::string GetCpuVendor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return std::string();
  char vendor[13] = {};
  // CPUID leaf 0 spreads the text over EBX, EDX and ECX in that order, four characters each; the
  // thirteenth byte stays zero and ends the string.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  return vendor;
#else
  return std::string();
#endif
}

bool CpuHasMmx() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d & bit_MMX) != 0;
#else
  return false;
#endif
}

namespace {

std::vector<std::pair<std::string, std::string>>& Shown() {
  static std::vector<std::pair<std::string, std::string>> shown;
  return shown;
}

}  // namespace

void ShowErrorMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  Shown().emplace_back(text, caption);
}

const std::vector<std::pair<std::string, std::string>>& ShownErrorMessages() { return Shown(); }

void ClearShownErrorMessages() { Shown().clear(); }

}  // namespace tln::win
