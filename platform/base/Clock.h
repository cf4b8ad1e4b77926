#pragma once
// The clocks the engine reads: the monotonic clock of the frame timer, the local calendar
// time of the log's dates, the processor's cycle counter of the profilers, and the sleep the
// cycle calibration waits with. Tests replace each of them with a source of their own.
#include <atomic>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tln {

using ClockFn = uint64_t (*)();

// Microseconds since an arbitrary fixed point, never going back.
uint64_t MonotonicMicros();
// Milliseconds of the same clock.
double MonotonicMs();

// Installs another source (null restores the system's monotonic clock); returns the old one.
ClockFn SetClockSource(ClockFn fn);

// The local date and time of "now", as localtime_r gives it.
using LocalTimeFn = void (*)(std::tm* out);
void LocalTimeNow(std::tm* out);
// Null restores the system's local time; returns the old source.
LocalTimeFn SetLocalTimeSource(LocalTimeFn fn);

// Raw cycle counter (the time-stamp counter on x86). Null restores the processor's counter;
// returns the old source (null when it was the processor's).
using CycleFn = uint64_t (*)();
CycleFn SetCycleSource(CycleFn fn);

namespace clock_detail {
extern std::atomic<CycleFn> g_cycleSource;
uint64_t FallbackCycles();
}  // namespace clock_detail

// Inline: profilers read it around every measured block.
inline uint64_t ReadCycleCounter() {
  const CycleFn fn = clock_detail::g_cycleSource.load(std::memory_order_relaxed);
  if (fn) return fn();
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return clock_detail::FallbackCycles();
#endif
}

// Sleeps through the replaceable source (null restores the system's sleep).
using SleepFn = void (*)(unsigned ms);
void ClockSleepMs(unsigned ms);
SleepFn SetSleepSource(SleepFn fn);

}  // namespace tln
