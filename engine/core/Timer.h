#pragma once
// The frame timer: game time in milliseconds from the monotonic clock, with a time scale,
// an optional fixed frame length (demo playback), and per frame the frame length, a frame
// counter and a frames-per-second figure. It belongs to the main thread.
#include <cstdint>

namespace tln::cmn {

class Timer {
 public:
  // Frames the frame-time history keeps.
  static constexpr int kFrameHistory = 20;
  // Longest frame the clamped frame lengths report, in milliseconds.
  static constexpr double kMaxFrameTime = 66.0;
  // Length given to the first frame after construction or ResetFrameStart (true).
  static constexpr double kFirstFrameTime = 10.0;

  Timer();
  Timer(const Timer&) = default;
  Timer& operator=(const Timer&) = default;

  // Reads the clock and advances the scaled and unscaled times.
  void Update();
  // Once per frame: derives the frame lengths, the frame counter and the rate.
  void NextFrame();
  // True: the next NextFrame behaves as the first frame.
  void ResetFrameStart(bool reset);

  // Refresh the clock first, unless a fixed frame time is set or redundant notches are off.
  double GetCurTime();
  double GetCurTimeUnscaled();
  // The stored times, not refreshed.
  double _GetCurTime() const { return m_curTime; }
  double _GetCurTimeUnscaled() const { return m_curTimeUnscaled; }

  float GetFPS() const { return m_timeScale * m_rawFps; }
  float GetRawFPS() const { return m_rawFps; }
  double GetFrameStartTime() const { return m_frameStart; }
  double GetFrameStartTimeSec() const { return m_frameStartSec; }
  double GetFrameStartTimeUnscaled() const { return m_frameStartUnscaled; }
  double GetLastFrameTime() const { return m_lastFrameClamped; }
  double GetLastFrameTimeUnscaled() const { return m_lastFrameUnscaledClamped; }
  float GetTimeScale() const { return m_timeScale; }
  void SetTimeScale(float scale) { m_timeScale = scale; }
  void SetFixedFrameTime(unsigned ms) { m_fixedFrameTime = static_cast<double>(ms); }
  double GetFixedFrameTime() const { return m_fixedFrameTime; }
  void SetNoRedundantNotch(bool on) { m_noRedundantNotch = on; }
  int GetCurFrame() const { return m_frame; }
  void CompensateFrame(int n) { m_frame -= n; }

  // The unscaled, unclamped lengths of the last frames: slot index (0 .. kFrameHistory - 1),
  // 0 outside; the count of valid slots; the slot the next frame fills.
  double GetFrameTimeHistory(int index) const {
    return index >= 0 && index < kFrameHistory ? m_frameTimes[index] : 0.0;
  }
  int GetFrameTimeHistoryCount() const { return m_frameTimeCount; }
  int GetFrameTimeHistoryPos() const { return m_frameTimePos; }

 private:
  double m_curTime = 0.0;
  double m_lastReading = 0.0;
  double m_curTimeUnscaled = 0.0;
  int m_frameTimePos = 0;
  int m_frameTimeCount = 0;
  double m_frameTimes[kFrameHistory] = {};
  double m_frameStart = 0.0;
  double m_lastFrame = 0.0;
  double m_lastFrameClamped = 0.0;
  double m_lastFrameUnscaledClamped = 0.0;
  double m_frameStartUnscaled = 0.0;
  double m_lastFrameUnscaled = 0.0;
  float m_rawFps = 0.0f;
  int m_frame = 0;
  double m_framesInWindow = 0.0;
  double m_windowStart = 0.0;
  double m_frameStartSec = 0.0;
  float m_timeScale = 1.0f;
  double m_fixedFrameTime = 0.0;
  bool m_noRedundantNotch = false;
  // Ticks per second of the clock; the clock counts microseconds.
  int64_t m_frequency = 0;
  // Clock reading at construction: times count from it. Kept per timer so that a second
  // timer (tests, tools) does not move the kernel's timer.
  uint64_t m_startReading = 0;
};

}  // namespace tln::cmn
