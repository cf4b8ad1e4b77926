#include "engine/core/Timer.h"

#include "platform/base/Clock.h"

namespace tln::cmn {

Timer::Timer() : m_frequency(1000000), m_startReading(MonotonicMicros()) {}

void Timer::Update() {
  const uint64_t reading = MonotonicMicros();
  // A source that went back (a test's clock) counts as no time.
  const uint64_t ticks = reading > m_startReading ? reading - m_startReading : 0;
  const double now = static_cast<double>(ticks) / static_cast<double>(m_frequency) * 1000.0;
  const double step = m_fixedFrameTime == 0.0 ? now - m_lastReading : m_fixedFrameTime;
  m_curTimeUnscaled += step;
  m_curTime += step * static_cast<double>(m_timeScale);
  m_lastReading = now;
}

void Timer::NextFrame() {
  Update();
  // A scaled frame start of exactly 0 marks the first frame; at time scale 0 every frame
  // therefore counts as a first frame.
  if (m_frameStart == 0.0) {
    m_frameTimeCount = 1;
    m_frameTimePos = 1;
    m_frameTimes[0] = kFirstFrameTime;
    m_lastFrame = kFirstFrameTime;
    m_lastFrameClamped = kFirstFrameTime;
    m_lastFrameUnscaled = kFirstFrameTime;
    m_lastFrameUnscaledClamped = kFirstFrameTime;
  } else {
    m_lastFrame = m_curTime - m_frameStart;
    m_lastFrameUnscaled = m_curTimeUnscaled - m_frameStartUnscaled;
    m_frameTimes[m_frameTimePos] = m_lastFrameUnscaled;
    m_frameTimePos = m_frameTimePos + 1 >= kFrameHistory ? 0 : m_frameTimePos + 1;
    if (m_frameTimeCount < kFrameHistory) ++m_frameTimeCount;
    const double scaled = m_lastFrameUnscaled * static_cast<double>(m_timeScale);
    m_lastFrameClamped = scaled > kMaxFrameTime ? kMaxFrameTime : scaled;
    m_lastFrameUnscaledClamped = m_lastFrameUnscaled > kMaxFrameTime ? kMaxFrameTime : m_lastFrameUnscaled;
  }

  ++m_frame;
  m_framesInWindow += 1.0;
  m_frameStart = m_curTime;
  m_frameStartUnscaled = m_curTimeUnscaled;
  m_frameStartSec = m_curTime / 1000.0;

  if (m_windowStart == 0.0) m_windowStart = m_curTimeUnscaled;
  const double window = m_curTimeUnscaled - m_windowStart;
  if (window > 1000.0) {
    m_rawFps = static_cast<float>(m_framesInWindow) * 1000.0f / static_cast<float>(window);
    m_windowStart = m_curTimeUnscaled;
    m_framesInWindow = 0.0;
  }
}

void Timer::ResetFrameStart(bool reset) {
  if (!reset) return;
  m_frameStart = 0.0;
  m_frameStartUnscaled = 0.0;
}

double Timer::GetCurTime() {
  if (m_fixedFrameTime == 0.0 && !m_noRedundantNotch) Update();
  return m_curTime;
}

double Timer::GetCurTimeUnscaled() {
  if (m_fixedFrameTime == 0.0 && !m_noRedundantNotch) Update();
  return m_curTimeUnscaled;
}

}  // namespace tln::cmn
