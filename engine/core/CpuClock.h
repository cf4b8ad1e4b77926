#pragma once
// The processor clock of the start-up report: time-stamp ticks counted against the
// monotonic clock over a short sleep, with the measuring thread raised and bound to one
// processor meanwhile. Everything it changes is put back exactly as it was.
#include <cstdint>
#include <vector>

namespace tln {

// The calling thread's scheduling as a whole: what the measurement changes and restores.
// A part whose reading failed is marked unknown and is then neither changed nor restored.
struct CpuSchedulingState {
  bool hasNice = false;
  int nice = 0;  // the process's priority
  bool hasPolicy = false;
  int policy = 0;  // the thread's scheduling policy and priority
  int priority = 0;
  std::vector<int> cpus;  // the processors the thread may run on (empty: unknown)

  bool operator==(const CpuSchedulingState&) const = default;
};

// What the measurement asks of the machine. The default operations are the real ones;
// tests give their own.
class CpuClockPlatform {
 public:
  virtual ~CpuClockPlatform() = default;
  // Whether the processor has a time-stamp counter.
  virtual bool HasTimestampCounter();
  // Ticks per second of the reference counter; false when there is none.
  virtual bool GetCounterFrequency(int64_t* ticksPerSecond);
  virtual int64_t ReadCounter();
  // Serialises the processor, then reads the time-stamp counter.
  virtual uint64_t ReadTimestamp();
  virtual void SleepMs(int ms);
  virtual CpuSchedulingState SaveScheduling();
  // Best effort: highest process and thread priority, bound to the state's first
  // processor. Refusals (no privilege) are ignored.
  virtual void RaiseForMeasurement(const CpuSchedulingState& saved);
  // Puts back every known part of the state.
  virtual void RestoreScheduling(const CpuSchedulingState& saved);
};

// The real machine.
CpuClockPlatform& DefaultCpuClockPlatform();

// Processor clock in MHz, or 0 when it cannot be measured (then nothing is changed).
int64_t MeasureCpuClock(int milliseconds);
int64_t MeasureCpuClock(int milliseconds, CpuClockPlatform& platform);

// MHz from the two differences: ticks / (counter ticks / frequency) / 1000000, 0 when a
// figure is unusable.
int64_t CpuClockMhz(uint64_t timestampTicks, int64_t counterTicks, int64_t frequency);

}  // namespace tln
