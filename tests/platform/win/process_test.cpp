// The process's memory figures from the status file, and the millisecond clock and sleep
// through the base layer's sources.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/base/Clock.h"
#include "platform/win/Process.h"

namespace tln::win {
namespace {

TEST(ProcessMemory, WorkingSetAndPrivateMemoryFromTheStatusText) {
  const struct {
    const char* text;
    uint64_t workingSet;
    uint64_t pageFile;
  } cases[] = {
      {"Name:\tcorvex\nVmRSS:\t  2048 kB\nRssAnon:\t  1024 kB\nVmSwap:\t     8 kB\n", 2048u * 1024, 1032u * 1024},
      {"VmSwap:\t 4 kB\nVmRSS:\t 1 kB\n", 1024, 4096},
      // A field name that only starts like one is not it.
      {"VmRSSX:\t 9 kB\nRssAnonymous: 9 kB\n", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    ProcessMemory m;
    EXPECT_TRUE(ParseProcessStatus(c.text, &m)) << c.text;
    EXPECT_EQ(m.workingSetBytes, c.workingSet) << c.text;
    EXPECT_EQ(m.pageFileBytes, c.pageFile) << c.text;
  }
  ProcessMemory m;
  EXPECT_FALSE(ParseProcessStatus(nullptr, &m));
  // This process has a resident set.
  ASSERT_TRUE(GetProcessMemoryInfo(&m));
  EXPECT_GT(m.workingSetBytes, 0u);
}

std::atomic<uint64_t> g_micros{0};
uint64_t Now() { return g_micros.load(); }
void Slept(unsigned ms) { g_micros += ms * 1000ull; }

TEST(ProcessClock, MillisecondsWrapAndSleepGoesThroughItsSource) {
  const ClockFn oldClock = SetClockSource(&Now);
  const SleepFn oldSleep = SetSleepSource(&Slept);
  g_micros = 4294967295ull * 1000ull;
  EXPECT_EQ(TimeGetTime(), 4294967295u);
  Sleep(2);
  EXPECT_EQ(TimeGetTime(), 1u);
  SetSleepSource(oldSleep);
  SetClockSource(oldClock);
}

}  // namespace
}  // namespace tln::win
