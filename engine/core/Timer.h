#pragma once
// The frame timer: game time in milliseconds from the monotonic clock, with a time scale,
// an optional fixed frame length (demo playback), and per frame the frame length, a frame
// counter and a frames-per-second figure.
//
// One thread (the main thread) steps and sets it; the input and sound threads read it while
// it does, so every getter, the refreshing ones included, may be called from any thread.
// The current times are not summed step by step but derived from an anchor (the times at one
// clock reading, the scale and the fixed frame length) plus the clock's advance since that
// reading: a refreshing getter reads the anchor and the clock and records its reading, and
// changes nothing else. The stepping thread publishes a new anchor through a sequence count
// (readers retry while it is being written); every other field is read on its own, without
// a lock.
#include <atomic>
#include <cstdint>

#include "core/ITimer.h"

namespace tln::cmn {

// Plug-ins read it through ITimer, its only base.
class Timer final : public ITimer {
 public:
  // Frames the frame-time history keeps.
  static constexpr int kFrameHistory = 20;
  // Longest frame the clamped frame lengths report, in milliseconds.
  static constexpr double kMaxFrameTime = 66.0;
  // Length given to the first frame after construction or ResetFrameStart (true).
  static constexpr double kFirstFrameTime = 10.0;

  Timer();
  // Copies the whole state; the copy counts as setting the target.
  Timer(const Timer& other);
  Timer& operator=(const Timer& other);

  // Reads the clock and advances the scaled and unscaled times.
  void Update();
  // Once per frame: derives the frame lengths, the frame counter and the rate.
  void NextFrame();
  // True: the next NextFrame behaves as the first frame.
  void ResetFrameStart(bool reset);

  // Refresh the clock first, unless a fixed frame time is set or redundant notches are off.
  double GetCurTime();
  double GetCurTimeUnscaled();
  // The times at the last update, not refreshed.
  double _GetCurTime() const override;
  double _GetCurTimeUnscaled() const;

  float GetFPS() const { return GetTimeScale() * GetRawFPS(); }
  float GetRawFPS() const { return m_rawFps; }
  double GetFrameStartTime() const { return m_frameStart; }
  double GetFrameStartTimeSec() const { return m_frameStartSec; }
  double GetFrameStartTimeUnscaled() const { return m_frameStartUnscaled; }
  double GetLastFrameTime() const { return m_lastFrameClamped; }
  double GetLastFrameTimeUnscaled() const { return m_lastFrameUnscaledClamped; }
  float GetTimeScale() const { return m_timeScale.load(std::memory_order_acquire); }
  void SetTimeScale(float scale);
  void SetFixedFrameTime(unsigned ms);
  // The same in fractions of a millisecond (demo playback replays recorded float steps).
  void SetFixedFrameTimeMs(double ms);
  double GetFixedFrameTime() const { return m_fixedFrameTime.load(std::memory_order_acquire); }
  void SetNoRedundantNotch(bool on);
  int GetCurFrame() const { return m_frame; }
  void CompensateFrame(int n);

  // The unscaled, unclamped lengths of the last frames: slot index (0 .. kFrameHistory - 1),
  // 0 outside; the count of valid slots; the slot the next frame fills.
  double GetFrameTimeHistory(int index) const {
    return index >= 0 && index < kFrameHistory ? static_cast<double>(m_frameTimes[index]) : 0.0;
  }
  int GetFrameTimeHistoryCount() const { return m_frameTimeCount; }
  int GetFrameTimeHistoryPos() const { return m_frameTimePos; }

 private:
  // A frame figure: other threads read it while the stepping thread writes it. Each access
  // is one relaxed atomic load or store, which costs what a plain one does; compound updates
  // are a load and a store, which only the stepping thread makes.
  template <typename T>
  class Field {
   public:
    constexpr Field() : m_value(T()) {}
    Field(const Field&) = delete;
    Field& operator=(const Field& other) { return *this = static_cast<T>(other); }
    Field& operator=(T value) {
      m_value.store(value, std::memory_order_relaxed);
      return *this;
    }
    operator T() const { return m_value.load(std::memory_order_relaxed); }
    Field& operator+=(T value) { return *this = static_cast<T>(*this) + value; }
    Field& operator-=(T value) { return *this = static_cast<T>(*this) - value; }

   private:
    std::atomic<T> m_value;
  };

  // What the current times are derived from, read as one consistent set.
  struct Anchor {
    double reading;   // clock milliseconds at which the times below held
    double unscaled;  // unscaled time then
    double scaled;    // scaled time then
    float scale;
    double fixed;     // fixed frame length, 0 = real time
    bool notch;       // no-redundant-notch: the getters do not refresh
    // Unscaled and scaled times at a later clock reading: a fixed frame length stops the
    // clock's part; a reading before the anchor's (a racing reader's) adds nothing.
    double UnscaledAt(double ms) const { return fixed == 0.0 && ms > reading ? unscaled + (ms - reading) : unscaled; }
    double ScaledAt(double ms) const {
      return fixed == 0.0 && ms > reading ? scaled + (ms - reading) * static_cast<double>(scale) : scaled;
    }
  };

  // Milliseconds of the clock since construction.
  double ReadClockMs() const;
  Anchor LoadAnchor() const;
  // The stepping thread's side: publishes a new anchor.
  void StoreAnchor(const Anchor& anchor);
  // The anchor moved to the last update's reading, so that a change of scale or fixed
  // length applies from there on, as a step summed at the next update would.
  Anchor AnchorAtLastReading() const;
  // Records a clock reading as the last update's, unless a later one is there already.
  void RecordReading(double now);
  // Update, giving the anchor it left and the reading it made.
  double UpdateAnchor(Anchor& anchor);
  void CopyFrom(const Timer& other);

  // The anchor, published through a sequence count (odd while it is being written).
  std::atomic<uint32_t> m_sequence{0};
  std::atomic<double> m_anchorReading{0.0};
  std::atomic<double> m_anchorUnscaled{0.0};
  std::atomic<double> m_anchorScaled{0.0};
  std::atomic<float> m_timeScale{1.0f};
  std::atomic<double> m_fixedFrameTime{0.0};
  std::atomic<bool> m_noRedundantNotch{false};
  // The clock reading of the last update (frame step or refreshing getter).
  std::atomic<double> m_lastReading{0.0};

  Field<int> m_frameTimePos;
  Field<int> m_frameTimeCount;
  Field<double> m_frameTimes[kFrameHistory];
  Field<double> m_frameStart;
  Field<double> m_lastFrame;
  Field<double> m_lastFrameClamped;
  Field<double> m_lastFrameUnscaledClamped;
  Field<double> m_frameStartUnscaled;
  Field<double> m_lastFrameUnscaled;
  Field<float> m_rawFps;
  Field<int> m_frame;
  Field<double> m_framesInWindow;
  Field<double> m_windowStart;
  Field<double> m_frameStartSec;

  // Clock reading at construction: times count from it. Kept per timer so that a second
  // timer (tests, tools) does not move the kernel's timer; a copy assignment replaces it.
  std::atomic<uint64_t> m_startReading{0};
};

}  // namespace tln::cmn
