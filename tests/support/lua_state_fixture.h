#pragma once
// A fresh script state of the case's own: afterwards the reference counts of every object are
// recounted from their holders (test builds compile the checker in), the state is closed, and
// the host's bytes in use must be back at their value before lua_open. It needs nothing of
// the engine, so the machine's own tests run without it; the program supplies the host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"

namespace tln_test {

// The test program's host (tests/engine/script/lua/lua_test_host.cpp). Bytes in use in the
// blocks it gave the machine; -1 when no host of its own is installed:
long HostBytes();
// Blocks it has handed out (allocations, not moves) since the program started.
long HostBlocksMade();
// Refuses the countdown-th allocation from now on (1 = the next one); 0 turns refusals off.
void HostFailAfter(long countdown);

// Expects every count of the state to equal its holders.
inline void ExpectCountsAgree(lua_State* L) {
#ifdef TLN_LUA_CHECK_COUNTS
  char report[2048];
  EXPECT_EQ(lua_checkcounts(L, report, sizeof report), 0) << report;
#else
  (void)L;
#endif
}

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
  // go back to the host: its bytes in use drop by exactly the machine's count.
  void Close() {
    const long hostBefore = HostBytes();
    const lu_mem machine = G(L)->nblocks;
    lua_close(L);
    L = nullptr;
    if (hostBefore >= 0) {
      EXPECT_EQ(HostBytes(), hostBefore - static_cast<long>(machine)) << "blocks of the state were not returned";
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
      HostFailAfter(n);
      const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t");
      HostFailAfter(0);
      ClearStack();
      if (status == 0) return static_cast<int>(n - 1);
      EXPECT_EQ(status, LUA_ERRMEM) << n;
      EXPECT_EQ(Bytes(), before) << "refusal " << n;
      if (n > 100000 || ::testing::Test::HasFailure()) return -1;
    }
  }

  lua_State* L = nullptr;
};

}  // namespace tln_test
