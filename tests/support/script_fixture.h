#pragma once
// Fixtures over a script state. A reference count that disagrees with the count of its
// holders, or a value left on the stack, shows only cases later, where it is hard to trace:
// so every case ends by checking both. Test builds compile the count checker in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lgc.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"

namespace tln_test {

// Bytes in use through the kernel's hooks; -1 where the hooks go straight to the C library.
inline long KernelBytes() {
#if defined(TLN_HOOKS_TO_LIBC)
  return -1;
#else
  return g_Kernel->GetUsedBytes();
#endif
}

// Expects every count of the state to equal its holders.
inline void ExpectCountsAgree(lua_State* L) {
#ifdef TLN_LUA_CHECK_COUNTS
  char report[2048];
  EXPECT_EQ(lua_checkcounts(L, report, sizeof report), 0) << report;
#else
  (void)L;
#endif
}

// A fresh state of the case's own: afterwards its counts are checked, it is closed, and
// the kernel's bytes in use must be back at their value before lua_open.
class LuaStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    if (L) {
      ExpectCountsAgree(L);
      Close();
    }
  }
  // Closes the state (early, for tests of the close itself). Every block of the state must
  // go back through the hooks: the kernel's bytes in use drop by exactly the machine's count.
  void Close() {
    const long kernelBefore = KernelBytes();
    const lu_mem machine = G(L)->nblocks;
    lua_close(L);
    L = nullptr;
    if (kernelBefore >= 0) {
      EXPECT_EQ(KernelBytes(), kernelBefore - static_cast<long>(machine)) << "blocks of the state were not returned";
    }
  }
  // The machine's own count of bytes in use.
  lu_mem Bytes() const { return G(L)->nblocks; }
  // Empties the stack, the stale values above the top included (an error leaves some there),
  // so that the bytes in use count only what something still holds.
  void ClearStack() {
    lua_settop(L, 0);
    for (StkId p = L->top; p < L->stack + L->stacksize; p++) setnilvalue(L, p);
  }

  // Loads the chunks that chunks(r) gives for r = 0..rounds; each load must fail with status.
  // After round 0 (which may grow the string table and the stack) the bytes in use must be
  // back at the same figure after every round.
  void ExpectFailedLoadsGiveBackAll(const std::function<std::vector<std::string>(int)>& chunks, int status,
                                    int rounds) {
    lu_mem settled = 0;
    for (int r = 0; r <= rounds; r++) {
      for (const std::string& chunk : chunks(r)) {
        EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), status) << chunk.substr(0, 60);
        EXPECT_EQ(G(L)->releasetop, G(L)->releasefloor) << "left waiting: " << chunk.substr(0, 60);
        ClearStack();
      }
      if (r == 0) settled = Bytes();
      EXPECT_EQ(Bytes(), settled) << "round " << r;
    }
  }

  // Loads the chunk with its n-th allocation refused, for n = 1, 2, ... until it loads: every
  // refusal must be a memory error that leaves the bytes in use as they were (measured after
  // one load that settles the string table). Returns the number of refusals.
  int LoadUnderEveryRefusal(const std::string& chunk) {
    EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), 0);
    ClearStack();
    const lu_mem before = Bytes();
    for (long n = 1;; n++) {
      LuaAllocFailAfter(n);
      const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t");
      LuaAllocFailAfter(0);
      ClearStack();
      if (status == 0) return static_cast<int>(n - 1);
      EXPECT_EQ(status, LUA_ERRMEM) << n;
      EXPECT_EQ(Bytes(), before) << "refusal " << n;
      if (n > 100000 || ::testing::Test::HasFailure()) return -1;
    }
  }

  lua_State* L = nullptr;
};

// The kernel's script server, shared by every case of the program: each case starts on it
// initialised and must leave its stack as it found it, with its counts right. Refused
// allocations end with the case, and a case that shut the server down (or whose start
// failed) gets it started again for the next one.
class ScriptServerTest : public ::testing::Test {
 protected:
  static tln::ScriptServer* Server() { return g_Kernel->GetScriptServer(); }
  static lua_State* State() { return tln::ScriptServer::GetState(); }

  void SetUp() override {
    ASSERT_NE(Server(), nullptr);
    ASSERT_TRUE(Server()->IsInitialised());
    m_top = lua_gettop(State());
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
  }

  int m_top = 0;
};

}  // namespace tln_test
