/*
 * Derives scaled and unscaled time from one anchor plus the clock's advance, and from those times
 * the frame lengths, a frame history and a frame rate. A reading goes from ReadClockMs through
 * UpdateAnchor or a refreshing getter into RecordReading, and ScaledAt or UnscaledAt turns it into
 * a time. The setters build a changed anchor and publish it with StoreAnchor; LoadAnchor gives
 * readers one consistent set. Stepping, setting and assigning belong to a single thread, because
 * the anchor's count and the frame figures are updated by separate loads and stores.
 */
#include "engine/core/Timer.h"

#include <thread>

#include "platform/base/Clock.h"

namespace tln::cmn {

namespace {
// The clock counts microseconds: a multiplication per reading instead of a division.
constexpr double kMsPerTick = 0.001;
}  // namespace

Timer::Timer() : m_startReading(MonotonicMicros()) {}

Timer::Timer(const Timer& other) : ITimer() { CopyFrom(other); }

Timer& Timer::operator=(const Timer& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// The start is subtracted in whole microseconds before the conversion, so a large clock value
// costs no precision: 1,500 ticks past the start give 1.5 ms.
inline double Timer::ReadClockMs() const {
  const uint64_t reading = MonotonicMicros();
  const uint64_t start = m_startReading.load(std::memory_order_relaxed);
  // A source that went back (a test's clock) counts as no time.
  const int64_t ticks = reading > start ? static_cast<int64_t>(reading - start) : 0;
  return static_cast<double>(ticks) * kMsPerTick;
}

inline Timer::Anchor Timer::LoadAnchor() const {
  // Each field load acquires what the writer released after making the count odd, so a
  // read that saw any new field also sees the count move and starts again.
  for (;;) {
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    Anchor a;
    a.reading = m_anchorReading.load(std::memory_order_acquire);
    a.unscaled = m_anchorUnscaled.load(std::memory_order_acquire);
    a.scaled = m_anchorScaled.load(std::memory_order_acquire);
    a.scale = m_timeScale.load(std::memory_order_acquire);
    a.fixed = m_fixedFrameTime.load(std::memory_order_acquire);
    a.notch = m_noRedundantNotch.load(std::memory_order_acquire);
    // An even count that is unchanged after the loads means no write overlapped them. A reader
    // that saw 4 and then 5 or 6 tries again, and so does one that began at 5, in the middle of a
    // write.
    if (!(before & 1u) && m_sequence.load(std::memory_order_relaxed) == before) return a;
    std::this_thread::yield();
  }
}

// The count goes from 4 to 5, the fields follow, then it becomes 6. It is loaded and stored in
// separate steps, so two writers at once could leave an even count over mixed fields.
void Timer::StoreAnchor(const Anchor& a) {
  const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
  m_sequence.store(sequence + 1, std::memory_order_relaxed);
  m_anchorReading.store(a.reading, std::memory_order_release);
  m_anchorUnscaled.store(a.unscaled, std::memory_order_release);
  m_anchorScaled.store(a.scaled, std::memory_order_release);
  m_timeScale.store(a.scale, std::memory_order_release);
  m_fixedFrameTime.store(a.fixed, std::memory_order_release);
  m_noRedundantNotch.store(a.notch, std::memory_order_release);
  m_sequence.store(sequence + 2, std::memory_order_release);
}

inline void Timer::RecordReading(double now) {
  // The latest reading wins, whichever thread recorded it last: the stored times never go
  // back.
  double last = m_lastReading.load(std::memory_order_relaxed);
  // A failed exchange reloads last, so the loop ends once now is stored or a reading at least as
  // late is there.
  while (now > last && !m_lastReading.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
  }
}

Timer::Anchor Timer::AnchorAtLastReading() const {
  Anchor a = LoadAnchor();
  const double last = m_lastReading.load(std::memory_order_relaxed);
  a.unscaled = a.UnscaledAt(last);
  a.scaled = a.ScaledAt(last);
  if (last > a.reading) a.reading = last;
  return a;
}

// In real time the anchor stays as it is and just the reading is recorded. With a fixed length of
// 16 and a scale of 0.5, a call adds 16 to the unscaled and 8 to the scaled time, however much
// clock time has passed.
inline double Timer::UpdateAnchor(Anchor& anchor) {
  const double now = ReadClockMs();
  anchor = LoadAnchor();
  if (anchor.fixed != 0.0) {
    // A fixed frame length advances the times by exactly that much per update.
    anchor.unscaled += anchor.fixed;
    anchor.scaled += anchor.fixed * static_cast<double>(anchor.scale);
    anchor.reading = now;
    StoreAnchor(anchor);
  }
  RecordReading(now);
  return now;
}

void Timer::Update() {
  Anchor anchor;
  UpdateAnchor(anchor);
}

void Timer::NextFrame() {
  Anchor anchor;
  const double now = UpdateAnchor(anchor);
  const double curTime = anchor.ScaledAt(now);
  const double curTimeUnscaled = anchor.UnscaledAt(now);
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
    const double unscaled = curTimeUnscaled - m_frameStartUnscaled;
    m_lastFrame = curTime - m_frameStart;
    m_lastFrameUnscaled = unscaled;
    const int pos = m_frameTimePos;
    m_frameTimes[pos] = unscaled;
    // The history is a ring: slot 19 is followed by slot 0, which then holds the oldest length.
    m_frameTimePos = pos + 1 >= kFrameHistory ? 0 : pos + 1;
    if (m_frameTimeCount < kFrameHistory) m_frameTimeCount += 1;
    // This applies the current scale to the whole frame, while m_lastFrame, a difference of scaled
    // times, keeps the share run at an earlier scale. A 100 ms frame at scale 0.5 reports 50
    // scaled and, clamped, 66 unscaled.
    const double scaled = unscaled * static_cast<double>(anchor.scale);
    m_lastFrameClamped = scaled > kMaxFrameTime ? kMaxFrameTime : scaled;
    m_lastFrameUnscaledClamped = unscaled > kMaxFrameTime ? kMaxFrameTime : unscaled;
  }

  m_frame += 1;
  m_framesInWindow += 1.0;
  m_frameStart = curTime;
  m_frameStartUnscaled = curTimeUnscaled;
  m_frameStartSec = curTime / 1000.0;

  if (m_windowStart == 0.0) m_windowStart = curTimeUnscaled;
  const double window = curTimeUnscaled - m_windowStart;
  // The rate is renewed once more than a second of unscaled time has gone by, so the time scale
  // does not bend it: 61 frames in 1,016 ms give about 60.04.
  if (window > 1000.0) {
    m_rawFps = static_cast<float>(m_framesInWindow) * 1000.0f / static_cast<float>(window);
    m_windowStart = curTimeUnscaled;
    m_framesInWindow = 0.0;
  }
}

// Clears just the frame starts; the next NextFrame then restarts the history, while the frame
// counter and the rate window run on.
void Timer::ResetFrameStart(bool reset) {
  if (!reset) return;
  m_frameStart = 0.0;
  m_frameStartUnscaled = 0.0;
}

// Time up to the last reading keeps the old scale. With 1,000 ms run at scale 1, setting 0.5 gives
// 1,050 at reading 1,100; changing the scale without moving the anchor would give 550, a jump
// back.
void Timer::SetTimeScale(float scale) {
  Anchor a = AnchorAtLastReading();
  a.scale = scale;
  StoreAnchor(a);
}

void Timer::SetFixedFrameTime(unsigned ms) { SetFixedFrameTimeMs(static_cast<double>(ms)); }

void Timer::SetFixedFrameTimeMs(double ms) {
  Anchor a = AnchorAtLastReading();
  a.fixed = ms;
  StoreAnchor(a);
}

void Timer::SetNoRedundantNotch(bool on) {
  Anchor a = LoadAnchor();
  a.notch = on;
  StoreAnchor(a);
}

void Timer::CompensateFrame(int n) {
  m_frame -= n;
}

double Timer::GetCurTime() {
  // The clock first: an anchor published after this reading adds nothing to it.
  const double now = ReadClockMs();
  const Anchor a = LoadAnchor();
  if (a.fixed != 0.0 || a.notch) return a.ScaledAt(m_lastReading.load(std::memory_order_relaxed));
  RecordReading(now);
  return a.ScaledAt(now);
}

double Timer::GetCurTimeUnscaled() {
  const double now = ReadClockMs();
  const Anchor a = LoadAnchor();
  if (a.fixed != 0.0 || a.notch) return a.UnscaledAt(m_lastReading.load(std::memory_order_relaxed));
  RecordReading(now);
  return a.UnscaledAt(now);
}

double Timer::_GetCurTime() const { return LoadAnchor().ScaledAt(m_lastReading.load(std::memory_order_relaxed)); }

double Timer::_GetCurTimeUnscaled() const {
  return LoadAnchor().UnscaledAt(m_lastReading.load(std::memory_order_relaxed));
}

// The anchor is published under this timer's own count, so readers of the target still notice the
// write. The start reading must come along too, since the anchor and the last reading are
// milliseconds counted from it.
void Timer::CopyFrom(const Timer& other) {
  StoreAnchor(other.LoadAnchor());
  m_lastReading.store(other.m_lastReading.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_startReading.store(other.m_startReading.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_frameTimePos = other.m_frameTimePos;
  m_frameTimeCount = other.m_frameTimeCount;
  for (int i = 0; i < kFrameHistory; ++i) m_frameTimes[i] = other.m_frameTimes[i];
  m_frameStart = other.m_frameStart;
  m_lastFrame = other.m_lastFrame;
  m_lastFrameClamped = other.m_lastFrameClamped;
  m_lastFrameUnscaledClamped = other.m_lastFrameUnscaledClamped;
  m_frameStartUnscaled = other.m_frameStartUnscaled;
  m_lastFrameUnscaled = other.m_lastFrameUnscaled;
  m_rawFps = other.m_rawFps;
  m_frame = other.m_frame;
  m_framesInWindow = other.m_framesInWindow;
  m_windowStart = other.m_windowStart;
  m_frameStartSec = other.m_frameStartSec;
}

}  // namespace tln::cmn
