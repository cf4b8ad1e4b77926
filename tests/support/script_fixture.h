#pragma once
// Fixtures over a script state. A reference count that disagrees with the count of its
// holders, or a value left on the stack, shows only cases later, where it is hard to trace:
// so every case ends by checking both. Test builds compile the count checker in.
#include <gtest/gtest.h>

#include "core/Kernel.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "tests/support/lua_state_fixture.h"

namespace tln_test {

// Bytes in use through the kernel's hooks; -1 where the hooks go straight to the C library.
inline long KernelBytes() {
#if defined(TLN_HOOKS_TO_LIBC)
  return -1;
#else
  return g_Kernel->GetUsedBytes();
#endif
}

// The kernel's script server, shared by every case of the program: each case starts on it
// initialised and must leave its stack as it found it, with its counts right. Refused
// allocations end with the case, a collection threshold the case set goes back to the one it
// found, and a case that shut the server down (or whose start failed) gets it started again
// for the next one. Each case starts with no failed calls remembered, so its first failures
// are written whole whatever the cases before it did.
class ScriptServerTest : public ::testing::Test {
 protected:
  static tln::ScriptServer* Server() { return g_Kernel->GetScriptServer(); }
  static lua_State* State() { return tln::ScriptServer::GetState(); }

  void SetUp() override {
    ASSERT_NE(Server(), nullptr);
    ASSERT_TRUE(Server()->IsInitialised());
    tln::FlushScriptFailures();
    m_top = lua_gettop(State());
    m_gcThreshold = lua_getgcthreshold(State());
  }
  void TearDown() override {
    LuaAllocFailAfter(0);
    if (!Server()) return;
    if (!Server()->IsInitialised()) {
      Server()->Shutdown();
      EXPECT_EQ(Server()->Init(true), 0);
      return;
    }
    EXPECT_EQ(lua_gettop(State()), m_top);
    ExpectCountsAgree(State());
    lua_setgcthreshold(State(), m_gcThreshold);
  }

  int m_top = 0;
  int m_gcThreshold = 0;
};

}  // namespace tln_test
