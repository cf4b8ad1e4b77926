#include "engine/script/Profiler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "platform/base/Clock.h"

namespace {

// A fake machine: the clock moves only when slept on, and the cycle counter runs at
// g_rate cycles per microsecond of it (3000 cycles per millisecond by default).
uint64_t g_micros = 0;
uint64_t g_rate = 3;
int g_sleeps = 0;
uint64_t FakeMicros() { return g_micros; }
uint64_t FakeCycles() { return g_micros * g_rate; }
void FakeSleep(unsigned ms) {
  ++g_sleeps;
  g_micros += ms * 1000u;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_micros = 1000000;
    g_rate = 3;
    g_sleeps = 0;
    m_oldClock = tln::SetClockSource(&FakeMicros);
    m_oldCycles = tln::SetCycleSource(&FakeCycles);
    m_oldSleep = tln::SetSleepSource(&FakeSleep);
  }
  void TearDown() override {
    tln::SetClockSource(m_oldClock);
    tln::SetCycleSource(m_oldCycles);
    tln::SetSleepSource(m_oldSleep);
  }
  static void AdvanceMs(int ms) { g_micros += static_cast<uint64_t>(ms) * 1000u; }

  tln::ClockFn m_oldClock = nullptr;
  tln::CycleFn m_oldCycles = nullptr;
  tln::SleepFn m_oldSleep = nullptr;
};

TEST_F(ProfilerTest, CalibratesOnceAgainstTheClock) {
  const int64_t first = tln::GetCpuCyclesPerMs();
  // Every test here runs on the same fake machine, whichever calibrated first.
  EXPECT_EQ(first, 3000);
  EXPECT_TRUE(g_sleeps == 0 || g_sleeps == 100) << g_sleeps;
  const int sleeps = g_sleeps;
  g_rate = 5;
  EXPECT_EQ(tln::GetCpuCyclesPerMs(), first);
  EXPECT_EQ(g_sleeps, sleeps);
  g_micros = 30000000;
  EXPECT_EQ(tln::GetCpuTimeMs(), 30000 * 5 / 3);
  uint64_t stamp = 0;
  tln::ReadCpuTimestamp(&stamp);
  EXPECT_EQ(stamp, 150000000u);
}

TEST_F(ProfilerTest, StopAddsTheTimeSinceTheSameStart) {
  tln::Profiler p;
  EXPECT_STREQ(p.GetName(), "default");
  p.Start();
  AdvanceMs(7);
  EXPECT_EQ(p.Stop(), 7);
  AdvanceMs(2);
  EXPECT_EQ(p.Stop(), 9);
  EXPECT_EQ(p.GetTotal(), 16);
  EXPECT_EQ(p.GetSecondTotal(), 16);
  p.ResetTotal();
  {
    tln::ProfilerScope scope(&p);
    AdvanceMs(4);
  }
  EXPECT_EQ(p.GetTotal(), 4);
  EXPECT_EQ(p.GetSecondTotal(), 20);
  // A profiler that GetProfiler refused measures nothing.
  { tln::ProfilerScope none(nullptr); }
}

TEST_F(ProfilerTest, StampsKeepTheirLowThirtyTwoBits) {
  tln::Profiler p;
  // CPU time just below 2^32 ms: the stop stamp wraps, the elapsed time does not.
  g_micros = (uint64_t{1} << 32) * 1000u - 3000u;
  p.Start();
  AdvanceMs(5);
  EXPECT_EQ(p.Stop(), 5);
}

// One frame of a profiler: measured for ms, then closed.
void RunFrame(tln::Profiler& p, int ms) {
  p.StartFrame();
  p.Start();
  g_micros += static_cast<uint64_t>(ms) * 1000u;
  p.Stop();
  p.EndFrame();
}

std::vector<uint32_t> History(const tln::Profiler& p) {
  std::vector<uint32_t> out;
  for (unsigned i = 0; i < p.GetHistoryCount(); ++i) out.push_back(p.GetHistorySample(i));
  return out;
}

TEST_F(ProfilerTest, FramesFoldIntoAHistoryOfTheAverageFrameCount) {
  tln::Profiler p;
  p.SetAverageFrames(3);
  EXPECT_EQ(p.GetHistoryCount(), 0u);
  EXPECT_DOUBLE_EQ(p.GetCurrentValue(), 0.0);
  for (int ms : {4, 5, 6, 7}) RunFrame(p, ms);
  EXPECT_EQ(History(p), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_DOUBLE_EQ(p.GetCurrentValue(), 6.0);
  EXPECT_EQ(p.GetHistorySample(3), 0u);
  // The start of a frame clears the frame figure and the stamp, not the running total.
  p.Start();
  p.StartFrame();
  EXPECT_EQ(p.GetTotal(), 0);
  EXPECT_EQ(p.GetStartStamp(), 0);
  EXPECT_EQ(p.GetSecondTotal(), 22);

  struct Case {
    int averageFrames;
    int frameMs;
    std::vector<uint32_t> history;
  };
  // Each row runs one more frame after changing the count.
  const Case cases[] = {
      {4, 8, {5, 6, 7, 8}},
      {2, 9, {8, 9}},  // shrunk: the oldest leave at once
      {0, 3, {3}},     // none asked for: the frame alone
      {-5, 2, {2}},
      {2, 1, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.averageFrames);
    p.SetAverageFrames(c.averageFrames);
    RunFrame(p, c.frameMs);
    EXPECT_EQ(History(p), c.history);
    double sum = 0.0;
    for (uint32_t v : c.history) sum += v;
    EXPECT_DOUBLE_EQ(p.GetCurrentValue(), sum / static_cast<double>(c.history.size()));
  }
}

TEST_F(ProfilerTest, HistoryStopsAtItsLongest) {
  tln::Profiler p;
  p.SetAverageFrames(INT_MAX);
  const unsigned frames = tln::Profiler::kMaxHistory + 50;
  for (unsigned i = 0; i < frames; ++i) RunFrame(p, static_cast<int>(i % 100));
  ASSERT_EQ(p.GetHistoryCount(), tln::Profiler::kMaxHistory);
  EXPECT_EQ(p.GetHistorySample(0), 50u);  // the first 50 frames left, oldest first
  EXPECT_EQ(p.GetHistorySample(tln::Profiler::kMaxHistory - 1), (frames - 1) % 100);
  // 400 frames of 0 .. 99, four times over: mean 49.5.
  EXPECT_DOUBLE_EQ(p.GetCurrentValue(), 49.5);
}

TEST_F(ProfilerTest, StackAddsAndFinds) {
  tln::ProfilerStack stack;
  EXPECT_EQ(stack.AddProfiler("OneFrame", 30, 50.0, 0), 0u);
  EXPECT_EQ(stack.AddProfiler("Render", 30, 30.0, 1), 1u);
  EXPECT_EQ(stack.AddProfiler("light", 10, 5.0, 0), 2u);
  for (int i = 0; i < 40; ++i) stack.AddProfiler(" - GetPackets", 30, 10.0, 0);
  EXPECT_EQ(stack.GetCount(), 43u);
  tln::Profiler* render = stack.GetProfiler(1);
  ASSERT_NE(render, nullptr);
  EXPECT_STREQ(render->GetName(), "Render");
  EXPECT_EQ(render->GetFlag(), 1);
  EXPECT_DOUBLE_EQ(render->GetLimit(), 30.0);
  EXPECT_EQ(stack.GetProfiler(2)->GetAverageFrames(), 10);
  EXPECT_STREQ(stack.GetProfiler(42)->GetName(), " - GetPackets");
  EXPECT_EQ(stack.GetProfiler(43), nullptr);
  EXPECT_EQ(stack.GetProfiler(0xFFFFFFFFu), nullptr);
}

// A ThreadSanitizer build leaves operator new to the sanitizer's run time: the kernel's hook
// then sees no block, and cannot refuse one.
#if defined(TLN_RUNTIME_OWNS_NEW)
constexpr bool kHookSeesNew = false;
#else
constexpr bool kHookSeesNew = true;
#endif

// Fails the n-th allocation through the kernel's hook after it is armed.
tln::AllocHook g_realAlloc = nullptr;
int g_failAt = 0;
void* FailingAlloc(size_t size, const char* file, int line) {
  if (--g_failAt == 0) return nullptr;
  return g_realAlloc(size, file, line);
}

TEST_F(ProfilerTest, AddReportsAllocationFailure) {
  if (!kHookSeesNew) GTEST_SKIP() << "operator new does not reach the kernel's hook";
  // The entry table, the profiler, its default name, its given name.
  for (int failAt = 1; failAt <= 4; ++failAt) {
    tln::ProfilerStack stack;
    g_realAlloc = g_Kernel->m_fnAlloc;
    g_failAt = failAt;
    g_Kernel->m_fnAlloc = &FailingAlloc;
    const unsigned index = stack.AddProfiler("a name long enough to need its own block", 30, 10.0, 0);
    g_Kernel->m_fnAlloc = g_realAlloc;
    // The default name failing leaves the profiler usable: the given name replaces it.
    if (failAt == 3) {
      EXPECT_EQ(index, 0u);
      EXPECT_EQ(stack.GetCount(), 1u);
      continue;
    }
    EXPECT_EQ(index, tln::ProfilerStack::kAddFailed) << failAt;
    EXPECT_EQ(stack.GetCount(), 0u);
    EXPECT_EQ(stack.GetProfiler(0), nullptr);
    EXPECT_EQ(stack.AddProfiler("next", 30, 10.0, 0), 0u);
  }
}

TEST_F(ProfilerTest, HistoryWithoutMemoryLeavesTheFrameAlone) {
  if (!kHookSeesNew) GTEST_SKIP() << "operator new does not reach the kernel's hook";
  tln::Profiler p;
  p.Start();
  AdvanceMs(6);
  p.Stop();
  g_realAlloc = g_Kernel->m_fnAlloc;
  g_failAt = 1;
  g_Kernel->m_fnAlloc = &FailingAlloc;
  const bool ended = p.EndFrame();
  g_Kernel->m_fnAlloc = g_realAlloc;
  EXPECT_FALSE(ended);
  EXPECT_EQ(p.GetHistoryCount(), 0u);
  EXPECT_DOUBLE_EQ(p.GetCurrentValue(), 6.0);
  // The next frame finds the memory.
  RunFrame(p, 2);
  EXPECT_EQ(History(p), (std::vector<uint32_t>{2}));
}

TEST_F(ProfilerTest, ScriptMethodsCheckTheirObject) {
  tln::ProfilerStack stack;
  tln::Profiler loose;
  unsigned index = 99;
  EXPECT_FALSE(tln::ProfilerStack::ScriptAddProfiler(&loose, "x", &index));
  EXPECT_EQ(index, 99u);
  ASSERT_TRUE(tln::ProfilerStack::ScriptAddProfiler(&stack, "NetManager", &index));
  EXPECT_EQ(index, 0u);
  tln::Profiler* p = stack.GetProfiler(0);
  EXPECT_EQ(p->GetAverageFrames(), 30);
  EXPECT_DOUBLE_EQ(p->GetLimit(), 10.0);
  EXPECT_EQ(p->GetFlag(), 0);

  struct IndexCase {
    double index;
    bool found;
  };
  const IndexCase indices[] = {{0.0, true}, {0.9, true}, {1.0, false}, {-0.5, false}, {-1.0, false},
                               {NAN, false}, {INFINITY, false}, {4294967296.0, false}};
  for (const IndexCase& c : indices) {
    EXPECT_EQ(tln::ProfilerStack::ScriptGetProfiler(&stack, c.index), c.found ? p : nullptr) << c.index;
  }
  EXPECT_EQ(tln::ProfilerStack::ScriptGetProfiler(p, 0.0), nullptr);
  EXPECT_EQ(tln::ProfilerStack::ScriptGetProfiler(nullptr, 0.0), nullptr);

  EXPECT_FALSE(tln::Profiler::StartCountdown(&stack));
  EXPECT_FALSE(tln::Profiler::EndCountdown(nullptr));
  EXPECT_TRUE(tln::Profiler::StartCountdown(p));
  AdvanceMs(3);
  EXPECT_TRUE(tln::Profiler::EndCountdown(p));
  EXPECT_EQ(p->GetTotal(), 3);

  struct AverageCase {
    double value;
    int expected;
  };
  const AverageCase averages[] = {{3.9, 3},          {-2.5, -2},     {NAN, 0},       {1e20, INT_MAX},
                                  {-1e20, INT_MIN}, {INFINITY, INT_MAX}, {60.0, 60}};
  for (const AverageCase& c : averages) {
    EXPECT_TRUE(tln::Profiler::SetAverageVal(p, c.value));
    EXPECT_EQ(p->GetAverageFrames(), c.expected) << c.value;
  }
  EXPECT_FALSE(tln::Profiler::SetAverageVal(&stack, 5.0));
}

TEST(ProfilerClasses, RecordsDeriveFromIScriptable) {
  EXPECT_STREQ(tln::Profiler::StaticClass().m_name, "Profiler");
  EXPECT_STREQ(tln::ProfilerStack::StaticClass().m_name, "ProfilerStack");
  EXPECT_TRUE(tln::Profiler::StaticClass().IsDerivedFrom(&tln::IScriptable::StaticClass()));
  EXPECT_FALSE(tln::Profiler::StaticClass().IsDerivedFrom(&tln::ProfilerStack::StaticClass()));
  tln::IScriptable* made = tln::ProfilerStack::StaticClass().CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&tln::ProfilerStack::StaticClass()));
  delete made;
}

}  // namespace
