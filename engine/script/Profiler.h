#pragma once
// Profilers: how long named parts of the frame take, in whole milliseconds of the
// processor's cycle counter, calibrated once against the monotonic clock. A ProfilerStack
// owns the named entries; engine code and scripts add, start and stop them.
#include <atomic>
#include <cstdint>

#include "engine/script/Scriptable.h"
#include "platform/base/Clock.h"

namespace tln {

namespace profiler_detail {
extern std::atomic<int64_t> g_cyclesPerMs;
int64_t Calibrate();
}  // namespace profiler_detail

// Cycles per millisecond, measured on the first call (about 100 ms) and cached; at least 1.
inline int64_t GetCpuCyclesPerMs() {
  const int64_t cached = profiler_detail::g_cyclesPerMs.load(std::memory_order_acquire);
  return cached ? cached : profiler_detail::Calibrate();
}

// The raw cycle counter.
inline void ReadCpuTimestamp(uint64_t* out) {
  if (out) *out = ReadCycleCounter();
}

// Cycle counter / cycles per millisecond, as a signed division. The counter is read after
// the first call's calibration, so that first reading does not hold the calibration's time.
inline int64_t GetCpuTimeMs() {
  const int64_t perMs = GetCpuCyclesPerMs();
  return static_cast<int64_t>(ReadCycleCounter()) / perMs;
}

class Profiler : public IScriptable {
 public:
  // Named "default", limit 0, flag 0.
  Profiler();
  ~Profiler() override;
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  TLN_DECLARE_CLASS()

  // Start stamp = the CPU time in milliseconds (its low 32 bits).
  void Start() { m_startStamp = static_cast<int>(static_cast<uint32_t>(GetCpuTimeMs())); }
  // Adds the time since the last Start to both totals and returns it. Every call counts
  // from that same Start.
  int Stop() {
    const uint32_t elapsed = static_cast<uint32_t>(GetCpuTimeMs()) - static_cast<uint32_t>(m_startStamp);
    // Wrapping sums: a long-running total never overflows into undefined behaviour.
    m_total = static_cast<int>(static_cast<uint32_t>(m_total) + elapsed);
    m_secondTotal = static_cast<int>(static_cast<uint32_t>(m_secondTotal) + elapsed);
    return static_cast<int>(elapsed);
  }

  // Start of a frame: the frame time (the first total) and the start stamp are 0.
  void StartFrame() {
    m_total = 0;
    m_startStamp = 0;
  }
  // End of a frame: the frame time joins the history of the last frames (as many as the
  // average frame count, at most kMaxHistory; the oldest leave first), and the current value
  // becomes the history's mean. False when the history cannot be allocated: the current
  // value is then the frame time alone.
  bool EndFrame();

  const char* GetName() const { return m_name ? m_name : ""; }
  unsigned char GetFlag() const { return m_flag; }
  double GetLimit() const { return m_limit; }
  int GetTotal() const { return m_total; }
  int GetSecondTotal() const { return m_secondTotal; }
  // Consumers of the figures reset the totals independently.
  void ResetTotal() { m_total = 0; }
  void ResetSecondTotal() { m_secondTotal = 0; }
  int GetStartStamp() const { return m_startStamp; }
  int GetAverageFrames() const { return m_averageFrames; }
  void SetAverageFrames(int frames) { m_averageFrames = frames; }

  // The frame times the history holds, oldest first: sample 0 .. GetHistoryCount() - 1
  // (0 outside).
  unsigned GetHistoryCount() const { return m_historyCount; }
  uint32_t GetHistorySample(unsigned index) const {
    return index < m_historyCount ? m_history[(m_historyFirst + index) % kMaxHistory] : 0;
  }
  // The mean frame time over the history, in milliseconds.
  double GetCurrentValue() const { return m_current; }

  // The longest history: as many samples as the overlay's graph has room for across the
  // interface's 1024 units, 2.56 units apart. Larger average frame counts keep this many.
  static constexpr unsigned kMaxHistory = 400;

  // Script methods: false when the object is not a profiler (the call is then rejected).
  static bool StartCountdown(IScriptable* self);
  static bool EndCountdown(IScriptable* self);
  // The frame count is truncated to an integer, saturating; NaN gives 0.
  static bool SetAverageVal(IScriptable* self, double frames);

 private:
  friend class ProfilerStack;
  // False when the name's block cannot be allocated.
  bool SetName(const char* name);

  char* m_name = nullptr;
  unsigned char m_flag = 0;
  int m_total = 0;
  int m_startStamp = 0;
  int m_averageFrames = 30;
  int m_secondTotal = 0;
  double m_limit = 0.0;
  // Allocated at the first frame's end; a ring of kMaxHistory samples.
  uint32_t* m_history = nullptr;
  unsigned m_historyFirst = 0;
  unsigned m_historyCount = 0;
  uint64_t m_historySum = 0;
  double m_current = 0.0;
};

// Starts the profiler on construction and adds its time on destruction; a null profiler
// (an index GetProfiler refused) measures nothing.
class ProfilerScope {
 public:
  explicit ProfilerScope(Profiler* profiler) : m_profiler(profiler) {
    if (m_profiler) m_profiler->Start();
  }
  ~ProfilerScope() {
    if (m_profiler) m_profiler->Stop();
  }
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  Profiler* m_profiler;
};

class ProfilerStack : public IScriptable {
 public:
  static constexpr unsigned kAddFailed = 0xFFFF;

  ProfilerStack() = default;
  ~ProfilerStack() override;
  ProfilerStack(const ProfilerStack&) = delete;
  ProfilerStack& operator=(const ProfilerStack&) = delete;

  TLN_DECLARE_CLASS()

  // Appends a profiler and returns its index (the count before the call), or kAddFailed
  // when memory runs out (nothing is added then).
  unsigned AddProfiler(const char* name, int averageFrames, double limit, int flag);
  // Null when the index is not below the count.
  Profiler* GetProfiler(unsigned index) const { return index < m_count ? m_entries[index] : nullptr; }
  unsigned GetCount() const { return m_count; }
  // Every profiler's StartFrame, then (after the frame) every profiler's EndFrame.
  void StartFrame();
  void EndFrame();

  // Script methods. "AddProfiler" (name): average 30, limit 10, flag 0; false when the
  // object is not a profiler stack. "GetProfiler" (index, truncated): null (nil) for an
  // index out of range or a wrong object.
  static bool ScriptAddProfiler(IScriptable* self, const char* name, unsigned* index);
  static Profiler* ScriptGetProfiler(IScriptable* self, double index);

 private:
  Profiler** m_entries = nullptr;
  unsigned m_capacity = 0;
  unsigned m_count = 0;
};

}  // namespace tln
