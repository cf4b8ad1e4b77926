/*
 * Each clock read or sleep goes through an atomic function pointer that a setter can swap while
 * other threads call it. For time, date and sleep, a null argument puts the system function back,
 * so those pointers are never null and are called unchecked. The cycle source differs: null stays
 * stored and tells the reader to use the built-in counter.
 */
#include "platform/base/Clock.h"

#include <cerrno>

namespace tln {
namespace {

uint64_t SystemMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The log asks for the date on every line; the conversion is redone only when the second
// changes (per thread, so no lock is needed).
void SystemLocalTime(std::tm* out) {
  thread_local time_t cachedSecond = static_cast<time_t>(-1);
  thread_local std::tm cached{};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cachedSecond) {
    // A failed conversion gives an all-zero date, kept until the second changes.
    if (!localtime_r(&ts.tv_sec, &cached)) cached = std::tm{};
    cachedSecond = ts.tv_sec;
  }
  *out = cached;
}

void SystemSleep(unsigned ms) {
  // nanosleep needs the nanoseconds below one second, so 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  // An interrupted nanosleep writes the time left back into ts, so the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::atomic<ClockFn> g_clock{&SystemMicros};
std::atomic<LocalTimeFn> g_localTime{&SystemLocalTime};
std::atomic<SleepFn> g_sleep{&SystemSleep};

}  // namespace

namespace clock_detail {

std::atomic<CycleFn> g_cycleSource{nullptr};

uint64_t FallbackCycles() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace clock_detail

uint64_t MonotonicMicros() { return g_clock.load(std::memory_order_acquire)(); }

double MonotonicMs() { return static_cast<double>(MonotonicMicros()) / 1000.0; }

ClockFn SetClockSource(ClockFn fn) { return g_clock.exchange(fn ? fn : &SystemMicros, std::memory_order_acq_rel); }

void LocalTimeNow(std::tm* out) {
  if (out) g_localTime.load(std::memory_order_acquire)(out);
}

LocalTimeFn SetLocalTimeSource(LocalTimeFn fn) {
  return g_localTime.exchange(fn ? fn : &SystemLocalTime, std::memory_order_acq_rel);
}

CycleFn SetCycleSource(CycleFn fn) { return clock_detail::g_cycleSource.exchange(fn, std::memory_order_acq_rel); }

void ClockSleepMs(unsigned ms) { g_sleep.load(std::memory_order_acquire)(ms); }

SleepFn SetSleepSource(SleepFn fn) { return g_sleep.exchange(fn ? fn : &SystemSleep, std::memory_order_acq_rel); }

}  // namespace tln
