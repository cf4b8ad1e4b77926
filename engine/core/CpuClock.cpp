/*
 * Estimates the processor clock by counting timestamp ticks across a sleep and dividing by the
 * time the monotonic clock says has passed. MeasureCpuClock drives the steps through a
 * CpuClockPlatform, which supplies the counters, the sleep and the scheduling calls. Scheduling is
 * saved, raised for the measurement and then restored. A result of 0 means that no figure could be
 * obtained.
 */
#include "engine/core/CpuClock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace tln {

bool CpuClockPlatform::HasTimestampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Bit 4 of EDX in CPUID leaf 1 is the processor's flag for the timestamp counter.
  return (edx & (1u << 4)) != 0;
#else
  return false;
#endif
}

bool CpuClockPlatform::GetCounterFrequency(int64_t* ticksPerSecond) {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  // The monotonic clock counts nanoseconds.
  if (ticksPerSecond) *ticksPerSecond = 1000000000;
  return true;
}

int64_t CpuClockPlatform::ReadCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before the multiplication so that it is done in 64 bits even where
  // time_t is narrower.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint64_t CpuClockPlatform::ReadTimestamp() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID is run for its serialising effect, not its result: earlier instructions finish before
  // the timestamp is read.
  __get_cpuid(0, &eax, &ebx, &ecx, &edx);
  return __rdtsc();
#else
  return 0;
#endif
}

void CpuClockPlatform::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

CpuSchedulingState CpuClockPlatform::SaveScheduling() {
  CpuSchedulingState state;
  // A successful getpriority need not clear errno, so an old error would otherwise look like a
  // failure here.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  // -1 is a valid priority: only errno tells a failure.
  if (errno == 0) {
    state.hasNice = true;
    state.nice = nice;
  }
  sched_param param{};
  int policy = 0;
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
    state.hasPolicy = true;
    state.policy = policy;
    state.priority = param.sched_priority;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) state.cpus.push_back(cpu);
    }
  }
  return state;
}

// Changes only those settings that were saved successfully, so RestoreScheduling has a value to
// put back for each.
void CpuClockPlatform::RaiseForMeasurement(const CpuSchedulingState& saved) {
  // Without the privilege to raise, each call is refused and the measurement runs as it is.
  if (saved.hasNice) setpriority(PRIO_PROCESS, 0, -20);
  if (saved.hasPolicy) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // sched_get_priority_max gives -1 on failure, which must not be passed on as a priority.
    if (param.sched_priority >= 0) pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }
  if (!saved.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pinning to one CPU from the allowed set keeps both timestamp reads on the same core's
    // counter.
    CPU_SET(saved.cpus.front(), &set);
    sched_setaffinity(0, sizeof(set), &set);
  }
}

void CpuClockPlatform::RestoreScheduling(const CpuSchedulingState& saved) {
  if (!saved.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : saved.cpus) {
      if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
    }
    sched_setaffinity(0, sizeof(set), &set);
  }
  if (saved.hasPolicy) {
    sched_param param{};
    param.sched_priority = saved.priority;
    pthread_setschedparam(pthread_self(), saved.policy, &param);
  }
  if (saved.hasNice) setpriority(PRIO_PROCESS, 0, saved.nice);
}

CpuClockPlatform& DefaultCpuClockPlatform() {
  static CpuClockPlatform platform;
  return platform;
}

int64_t CpuClockMhz(uint64_t timestampTicks, int64_t counterTicks, int64_t frequency) {
  if (counterTicks <= 0 || frequency <= 0) return 0;
  const double seconds = static_cast<double>(counterTicks) / static_cast<double>(frequency);
  const double hz = static_cast<double>(timestampTicks) / seconds;
  // The negated comparison also rejects NaN. The upper limit lies just below the int64_t maximum
  // of about 9.22e18, keeping the cast below defined.
  if (!(hz >= 0.0) || hz >= 9.2e18) return 0;
  // Rounds down to whole MHz. For example, 300000000 timestamp ticks over 100000000 counter ticks
  // at 1000000000 per second are 0.1 s, so 3e9 Hz and a result of 3000.
  return static_cast<int64_t>(hz) / 1000000;
}

int64_t MeasureCpuClock(int milliseconds) { return MeasureCpuClock(milliseconds, DefaultCpuClockPlatform()); }

int64_t MeasureCpuClock(int milliseconds, CpuClockPlatform& platform) {
  // Both capability checks come before any scheduling change, so these early returns have nothing
  // to restore.
  if (!platform.HasTimestampCounter()) return 0;
  int64_t frequency = 0;
  if (!platform.GetCounterFrequency(&frequency) || frequency <= 0) return 0;

  const CpuSchedulingState saved = platform.SaveScheduling();
  platform.RaiseForMeasurement(saved);
  // The counter is read before the timestamp here and again after the sleep; with the same order
  // at both ends, the two intervals cover nearly the same span.
  const int64_t counter0 = platform.ReadCounter();
  const uint64_t stamp0 = platform.ReadTimestamp();
  platform.SleepMs(milliseconds);
  // The elapsed time is measured, not taken from the milliseconds argument, since a sleep may last
  // longer than asked.
  const int64_t counter1 = platform.ReadCounter();
  const uint64_t stamp1 = platform.ReadTimestamp();
  // Restoring comes before the readings are judged, so the rejecting return below also leaves the
  // scheduling put back.
  platform.RestoreScheduling(saved);

  // A counter that went back gives no figure rather than a wrapped one.
  if (stamp1 < stamp0 || counter1 <= counter0) return 0;
  return CpuClockMhz(stamp1 - stamp0, counter1 - counter0, frequency);
}

}  // namespace tln
