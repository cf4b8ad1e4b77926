#include "engine/core/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"

namespace {

// Atomic: the threaded case moves it on one thread while others read it.
std::atomic<uint64_t> g_micros{0};
uint64_t FakeMicros() { return g_micros.load(); }

// A timer on a clock that moves only when the test says so.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_micros = 5000000;
    m_old = tln::SetClockSource(&FakeMicros);
    m_timer = new tln::cmn::Timer();
  }
  void TearDown() override {
    delete m_timer;
    tln::SetClockSource(m_old);
  }
  static void Advance(double ms) { g_micros += static_cast<uint64_t>(ms * 1000.0); }
  static double ClockMs() { return static_cast<double>(g_micros.load() - 5000000) / 1000.0; }

  tln::cmn::Timer* m_timer = nullptr;
  tln::ClockFn m_old = nullptr;
};

TEST_F(TimerTest, FrameLengthsFollowScaleAndClamp) {
  struct Case {
    float scale;
    double frame;
    double last;          // GetLastFrameTime
    double lastUnscaled;  // GetLastFrameTimeUnscaled
    double scaledStep;    // advance of the scaled frame start
  };
  const Case cases[] = {
      {1.0f, 120, 66, 66, 120}, {0.5f, 40, 20, 40, 20}, {2.0f, 40, 66, 40, 80},
      {1.0f, 50, 50, 50, 50},   {0.25f, 300, 66, 66, 75},
  };
  for (const Case& c : cases) {
    tln::cmn::Timer timer;
    timer.SetTimeScale(c.scale);
    Advance(10);
    timer.NextFrame();
    const double start = timer.GetFrameStartTime();
    const double startUnscaled = timer.GetFrameStartTimeUnscaled();
    Advance(c.frame);
    timer.NextFrame();
    EXPECT_DOUBLE_EQ(timer.GetLastFrameTime(), c.last) << c.scale << " " << c.frame;
    EXPECT_DOUBLE_EQ(timer.GetLastFrameTimeUnscaled(), c.lastUnscaled);
    EXPECT_DOUBLE_EQ(timer.GetFrameTimeHistory(1), c.frame);
    EXPECT_DOUBLE_EQ(timer.GetFrameStartTime() - start, c.scaledStep);
    EXPECT_DOUBLE_EQ(timer.GetFrameStartTimeUnscaled() - startUnscaled, c.frame);
    EXPECT_DOUBLE_EQ(timer.GetFrameStartTimeSec(), timer.GetFrameStartTime() / 1000.0);
    EXPECT_EQ(timer.GetCurFrame(), 2);
  }
}

TEST_F(TimerTest, FirstFrameIsTenMilliseconds) {
  Advance(500);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 10);
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTimeUnscaled(), 10);
  EXPECT_EQ(m_timer->GetFrameTimeHistoryCount(), 1);
  EXPECT_EQ(m_timer->GetFrameTimeHistoryPos(), 1);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(0), 10);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameStartTime(), 500);

  Advance(30);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 30);
  // After a reset the next frame is a first frame again, however long it took.
  m_timer->ResetFrameStart(false);
  Advance(45);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 45);
  m_timer->ResetFrameStart(true);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameStartTime(), 0);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameStartTimeUnscaled(), 0);
  Advance(400);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 10);
  EXPECT_EQ(m_timer->GetFrameTimeHistoryCount(), 1);
  EXPECT_EQ(m_timer->GetCurFrame(), 4);
}

// The first-frame test looks at the scaled frame start, which stays 0 at time scale 0.
TEST_F(TimerTest, TimeScaleZeroMakesEveryFrameAFirstFrame) {
  m_timer->SetTimeScale(0.0f);
  for (int i = 0; i < 3; ++i) {
    Advance(40);
    m_timer->NextFrame();
    EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 10);
    EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTimeUnscaled(), 10);
  }
  EXPECT_DOUBLE_EQ(m_timer->_GetCurTimeUnscaled(), 120);
  EXPECT_DOUBLE_EQ(m_timer->_GetCurTime(), 0);

  // A pause after scaled time has run (time scale 0 later) measures real frames.
  m_timer->SetTimeScale(1.0f);
  Advance(20);
  m_timer->NextFrame();
  m_timer->SetTimeScale(0.0f);
  Advance(35);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTime(), 0);
  EXPECT_DOUBLE_EQ(m_timer->GetLastFrameTimeUnscaled(), 35);
}

TEST_F(TimerTest, HistoryKeepsTwentyFrames) {
  Advance(10);
  m_timer->NextFrame();
  for (int i = 1; i <= 24; ++i) {
    Advance(i);
    m_timer->NextFrame();
  }
  EXPECT_EQ(m_timer->GetFrameTimeHistoryCount(), 20);
  // 25 frames filled slots 0 .. 19 and then 0 .. 4.
  EXPECT_EQ(m_timer->GetFrameTimeHistoryPos(), 5);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(4), 24);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(0), 20);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(5), 5);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(-1), 0);
  EXPECT_DOUBLE_EQ(m_timer->GetFrameTimeHistory(20), 0);
}

TEST_F(TimerTest, FixedFrameTimeIgnoresTheClock) {
  m_timer->SetFixedFrameTime(40);
  EXPECT_DOUBLE_EQ(m_timer->GetFixedFrameTime(), 40);
  m_timer->SetTimeScale(0.5f);
  for (int i = 1; i <= 3; ++i) {
    Advance(i * 7);
    m_timer->NextFrame();
    EXPECT_DOUBLE_EQ(m_timer->_GetCurTimeUnscaled(), 40.0 * i);
    EXPECT_DOUBLE_EQ(m_timer->_GetCurTime(), 20.0 * i);
    EXPECT_EQ(m_timer->GetCurFrame(), i);
    Advance(100);
    EXPECT_DOUBLE_EQ(m_timer->GetCurTime(), 20.0 * i);
    EXPECT_DOUBLE_EQ(m_timer->GetCurTimeUnscaled(), 40.0 * i);
  }
  // Back to real time: the clock's reading since the last update counts.
  m_timer->SetFixedFrameTime(0);
  m_timer->SetTimeScale(1.0f);
  const double before = m_timer->_GetCurTimeUnscaled();
  Advance(15);
  m_timer->NextFrame();
  // The last update was the third frame; 100 + 15 ms have passed since.
  EXPECT_DOUBLE_EQ(m_timer->_GetCurTimeUnscaled() - before, 115);
}

TEST_F(TimerTest, CurrentTimeGettersRefreshUnlessNotchesAreOff) {
  Advance(25);
  EXPECT_DOUBLE_EQ(m_timer->GetCurTime(), 25);
  Advance(5);
  EXPECT_DOUBLE_EQ(m_timer->GetCurTimeUnscaled(), 30);
  m_timer->SetNoRedundantNotch(true);
  Advance(50);
  EXPECT_DOUBLE_EQ(m_timer->GetCurTime(), 30);
  EXPECT_DOUBLE_EQ(m_timer->GetCurTimeUnscaled(), 30);
  m_timer->NextFrame();
  EXPECT_DOUBLE_EQ(m_timer->GetCurTime(), 80);
}

TEST_F(TimerTest, FramesPerSecondAfterMoreThanOneSecond) {
  // The window opens at the first frame: 30 frames from 10 ms to 1011 ms.
  Advance(10);
  m_timer->NextFrame();
  for (int i = 1; i < 29; ++i) {
    Advance(34);
    m_timer->NextFrame();
  }
  EXPECT_FLOAT_EQ(m_timer->GetRawFPS(), 0.0f);
  Advance(1001 - 28 * 34);
  m_timer->NextFrame();
  EXPECT_NEAR(m_timer->GetRawFPS(), 29.97f, 0.005f);
  m_timer->SetTimeScale(2.0f);
  EXPECT_FLOAT_EQ(m_timer->GetFPS(), 2.0f * m_timer->GetRawFPS());
  // The next window closes only after more than a second: 2 frames in 1002 ms.
  const float fps = m_timer->GetRawFPS();
  Advance(999);
  m_timer->NextFrame();
  EXPECT_FLOAT_EQ(m_timer->GetRawFPS(), fps);
  Advance(3);
  m_timer->NextFrame();
  EXPECT_NEAR(m_timer->GetRawFPS(), 2000.0f / 1002.0f, 1e-4f);
}

TEST_F(TimerTest, CompensateFrameSubtracts) {
  for (int i = 0; i < 5; ++i) {
    Advance(10);
    m_timer->NextFrame();
  }
  m_timer->CompensateFrame(3);
  EXPECT_EQ(m_timer->GetCurFrame(), 2);
}

TEST_F(TimerTest, CopyTakesTheWholeState) {
  m_timer->SetTimeScale(0.5f);
  Advance(10);
  m_timer->NextFrame();
  Advance(40);
  m_timer->NextFrame();
  m_timer->SetFixedFrameTime(25);
  m_timer->SetNoRedundantNotch(true);

  tln::cmn::Timer copy(*m_timer);
  tln::cmn::Timer assigned;
  assigned = *m_timer;
  for (tln::cmn::Timer* t : {&copy, &assigned}) {
    EXPECT_DOUBLE_EQ(t->_GetCurTime(), 25);
    EXPECT_DOUBLE_EQ(t->_GetCurTimeUnscaled(), 50);
    EXPECT_DOUBLE_EQ(t->GetLastFrameTime(), 20);
    EXPECT_DOUBLE_EQ(t->GetFrameStartTimeUnscaled(), 50);
    EXPECT_DOUBLE_EQ(t->GetFrameTimeHistory(1), 40);
    EXPECT_EQ(t->GetFrameTimeHistoryCount(), 2);
    EXPECT_EQ(t->GetCurFrame(), 2);
    EXPECT_FLOAT_EQ(t->GetTimeScale(), 0.5f);
    EXPECT_DOUBLE_EQ(t->GetFixedFrameTime(), 25);
    // The copy steps on its own, from the same start reading.
    t->NextFrame();
    EXPECT_DOUBLE_EQ(t->_GetCurTimeUnscaled(), 75);
    EXPECT_DOUBLE_EQ(t->_GetCurTime(), 37.5);
  }
  EXPECT_DOUBLE_EQ(m_timer->_GetCurTimeUnscaled(), 50);
  // Back on the clock, the copy counts from the source's start as well.
  copy.SetFixedFrameTime(0);
  copy.SetNoRedundantNotch(false);
  Advance(5);
  EXPECT_DOUBLE_EQ(copy.GetCurTimeUnscaled(), 80);
}

// The input and sound threads read the timer while the main thread steps it and changes its
// scale. Run under ThreadSanitizer as well (build/tsan): every access must be race-free. Here
// the readers' refreshes must neither lose nor count twice any of the clock's time, and the
// unscaled time each reader sees never goes back.
TEST_F(TimerTest, ReadersOnOtherThreadsWhileTheMainThreadSteps) {
  constexpr int kFrames = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  const auto reader = [&](bool refreshing) {
    double previous = 0.0;
    int lastFrame = 0;
    while (!done.load()) {
      const double unscaled = refreshing ? m_timer->GetCurTimeUnscaled() : m_timer->_GetCurTimeUnscaled();
      const double scaled = refreshing ? m_timer->GetCurTime() : m_timer->_GetCurTime();
      const double last = m_timer->GetLastFrameTime();
      const int frame = m_timer->GetCurFrame();
      const float fps = m_timer->GetFPS();
      if (unscaled < previous || scaled < 0.0 || last < 0.0 || last > 66.0 || frame < lastFrame || fps < 0.0f) {
        ++failures;
      }
      previous = unscaled;
      lastFrame = frame;
      m_timer->GetTimeScale();
      m_timer->GetFrameStartTime();
      m_timer->GetFrameStartTimeSec();
      m_timer->GetFrameStartTimeUnscaled();
      m_timer->GetLastFrameTimeUnscaled();
      m_timer->GetFixedFrameTime();
      m_timer->GetFrameTimeHistory(frame % tln::cmn::Timer::kFrameHistory);
    }
  };
  std::vector<std::thread> readers;
  readers.emplace_back(reader, true);
  readers.emplace_back(reader, false);
  std::thread stepper([&] {
    for (int i = 1; i <= kFrames; ++i) {
      g_micros += 1000 + static_cast<uint64_t>(i % 7);
      if (i % 100 == 0) m_timer->SetTimeScale(i % 200 == 0 ? 1.0f : 0.5f);
      m_timer->NextFrame();
    }
    done = true;
  });
  stepper.join();
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m_timer->GetCurFrame(), kFrames);
  // However the refreshes interleaved, the unscaled time is the clock's.
  EXPECT_NEAR(m_timer->GetCurTimeUnscaled(), ClockMs(), 1e-6);
}

}  // namespace
