/*
 * Calls profiler methods from script text and checks them twice, in the text the script returns
 * and through the C++ getters. The fixture publishes its own stack as "stack" and that stack's
 * first profiler as "p", so both sides look at the same objects. The measuring test puts a fake
 * cycle counter and a known calibration in place for its two calls and then restores them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "platform/base/Clock.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

lua_State* State() { return tln::ScriptServer::GetState(); }

std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

void SetGlobal(const char* name, tln::IScriptable* obj) { tln_test::SetGlobalObject(State(), name, obj); }

// A cycle counter that moves only when told.
uint64_t g_cycles = 0;
uint64_t FakeCycles() { return g_cycles; }

class ProfilerScripts : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    SetGlobal("stack", &m_stack);
    // Takes index 0 of the empty stack. The last test counts on the 30 frames given here.
    m_stack.AddProfiler("OneFrame", 30, 50.0, 0);
    SetGlobal("p", m_stack.GetProfiler(0));
  }
  void TearDown() override {
    // Cleared while the state is still up: m_stack is destroyed after TearDown, and a global must
    // not outlive the object it names.
    SetGlobal("stack", nullptr);
    SetGlobal("p", nullptr);
    SetGlobal("q", nullptr);
    ScriptServerTest::TearDown();
  }
  tln::ProfilerStack m_stack;
};

TEST_F(ProfilerScripts, StackAddsAndGivesProfilers) {
  EXPECT_EQ(Eval("return stack:AddProfiler('light')"), "1");
  tln::Profiler* added = m_stack.GetProfiler(1);
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->GetName(), "light");
  EXPECT_EQ(added->GetAverageFrames(), 30);
  EXPECT_EQ(added->GetLimit(), 10.0);
  EXPECT_EQ(added->GetFlag(), 0);

  // 1.9 is cut to index 1, and two lookups of one profiler must compare equal in the script.
  EXPECT_EQ(Eval("q = stack:GetProfiler(1.9) return q == stack:GetProfiler(1) and 'same' or 'other'"), "same");
  EXPECT_EQ(Eval("return stack:GetProfiler(2)"), "nil");  // the count
  EXPECT_EQ(Eval("return stack:GetProfiler(-1)"), "nil");
  EXPECT_EQ(Eval("return stack:GetProfiler('x')"), "userdata");  // a non-number reads as 0
  EXPECT_EQ(Eval("return stack:GetProfiler(1e300)"), "nil");
}

TEST_F(ProfilerScripts, ProfilerMethodsMeasureAndSetTheAverage) {
  // A known calibration, so no real one runs; whatever was cached before is put back.
  auto& cache = tln::profiler_detail::g_cyclesPerMs;
  const int64_t cached = cache.exchange(1000);
  const tln::CycleFn saved = tln::SetCycleSource(&FakeCycles);
  g_cycles = 1000 * 1000;
  EXPECT_EQ(Eval("p:StartCountdown()"), "nil");
  // At 1000 cycles per millisecond, 25000 cycles are 25 ms.
  g_cycles += 1000 * 25;
  EXPECT_EQ(Eval("p:EndCountdown()"), "nil");
  EXPECT_EQ(m_stack.GetProfiler(0)->GetTotal(), 25);
  EXPECT_EQ(m_stack.GetProfiler(0)->GetSecondTotal(), 25);
  tln::SetCycleSource(saved);
  cache.store(cached);

  EXPECT_EQ(Eval("p:SetAverageVal(12.9)"), "nil");
  EXPECT_EQ(m_stack.GetProfiler(0)->GetAverageFrames(), 12);
}

TEST_F(ProfilerScripts, AWrongFirstArgumentIsAScriptError) {
  const char* calls[] = {
      "stack.GetProfiler(nil, 0)", "stack.GetProfiler(p, 0)",  "stack.AddProfiler(5, 'x')",
      "p.StartCountdown(stack)",   "p.EndCountdown({})",       "p.SetAverageVal(nil, 3)",
      "stack:AddProfiler()",  // the name is required too
  };
  for (const char* call : calls) {
    const std::string result = Eval(call);
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << call << " -> " << result;
  }
  // The refused calls left the stack and "p" as SetUp made them.
  EXPECT_EQ(m_stack.GetCount(), 1u);
  EXPECT_EQ(m_stack.GetProfiler(0)->GetAverageFrames(), 30);
}

}  // namespace
