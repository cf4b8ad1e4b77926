// The machine's memory routine: engine hooks, byte counts, refusals and the block limit.
#include <gtest/gtest.h>

#include "engine/script/lua/lmem.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace {

using tln_test::HostBytes;
using tln_test::LuaStateTest;
using Memory = LuaStateTest;

int AllocateHuge(lua_State* L) {
  luaM_realloc(L, nullptr, 0, static_cast<lu_mem>(0xFFFFFFFFu) - 2);
  return 0;
}

int AllocateJustBelowTheLimit(lua_State* L) {
  // Refused by the allocator (a test seam), not by the limit: the memory error.
  tln_test::HostFailAfter(1);
  luaM_realloc(L, nullptr, 0, static_cast<lu_mem>(0xFFFFFFFFu) - 3);
  return 0;
}

int HugeUserdata(lua_State* L) {
  lua_newuserdata(L, static_cast<size_t>(-1));
  return 0;
}

int HugeString(lua_State* L) {
  lua_pushlstring(L, "", static_cast<size_t>(0xFFFFFFFFu));
  return 0;
}

TEST_F(Memory, BlockTooBigKeepsTheThirtyTwoBitLimit) {
  for (lua_CFunction f : {HugeUserdata, HugeString}) {
    ASSERT_EQ(lua_cpcall(L, f, nullptr), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "memory allocation error: block too big");
    lua_settop(L, 0);
  }
  ASSERT_EQ(lua_cpcall(L, AllocateHuge, nullptr), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "memory allocation error: block too big");
  lua_settop(L, 0);
  ASSERT_EQ(lua_cpcall(L, AllocateJustBelowTheLimit, nullptr), LUA_ERRMEM);
  EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
  lua_settop(L, 0);
}

TEST_F(Memory, BytesInUseFollowEveryBlock) {
  const lu_mem before = Bytes();
  void* p = luaM_realloc(L, nullptr, 0, 100);
  EXPECT_EQ(Bytes(), before + 100);
  p = luaM_realloc(L, p, 100, 300);
  EXPECT_EQ(Bytes(), before + 300);
  EXPECT_EQ(luaM_realloc(L, p, 300, 0), nullptr);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(luaM_realloc(L, nullptr, 0, 0), nullptr);
  EXPECT_EQ(lua_getgccount(L), static_cast<int>(Bytes() / 1024));
  // Without a state a refusal comes back as null.
  tln_test::HostFailAfter(1);
  EXPECT_EQ(luaM_realloc(nullptr, nullptr, 0, 16), nullptr);
}

bool g_gotNull = false;
int AllocateNothing(lua_State* L) {
  g_gotNull = luaM_malloc(L, 0) == nullptr;
  return 0;
}
int AllocateAtTheLimit(lua_State* L) {
  luaM_malloc(L, MAX_SIZET);
  return 0;
}
int AllocateRefused(lua_State* L) {
  tln_test::HostFailAfter(1);
  luaM_malloc(L, 24);
  return 0;
}
int FreeNull(lua_State* L) {
  luaM_free(L, nullptr, 24);
  return 0;
}

// The paths of a new block and of a release answer every edge as the general routine does.
TEST_F(Memory, NewBlockAndReleaseEdges) {
  struct Case {
    const char* name;
    lua_CFunction f;
    int status;
    const char* message;  // null: no error
  };
  const Case cases[] = {
      {"0 bytes: null", AllocateNothing, 0, nullptr},
      {"at the limit", AllocateAtTheLimit, LUA_ERRRUN, "memory allocation error: block too big"},
      {"refused", AllocateRefused, LUA_ERRMEM, "not enough memory"},
      {"release of null", FreeNull, 0, nullptr},
  };
  for (const Case& c : cases) {
    const lu_mem before = Bytes();
    const long hostBefore = HostBytes();
    EXPECT_EQ(lua_cpcall(L, c.f, nullptr), c.status) << c.name;
    if (c.message) {
      EXPECT_STREQ(lua_tostring(L, -1), c.message) << c.name;
    }
    tln_test::HostFailAfter(0);
    lua_settop(L, 0);
    if (!c.message) {  // (an error leaves its message's strings behind)
      EXPECT_EQ(Bytes(), before) << c.name;
      EXPECT_EQ(HostBytes(), hostBefore) << c.name;
    }
  }
  EXPECT_TRUE(g_gotNull);
  // Without a state: a refusal is null, a release goes to the host.
  tln_test::HostFailAfter(1);
  EXPECT_EQ(luaM_malloc(nullptr, 16), nullptr);
  const long hostBefore = HostBytes();
  void* p = luaM_malloc(nullptr, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HostBytes(), hostBefore + 16);
  luaM_free(nullptr, p, 16);
  EXPECT_EQ(HostBytes(), hostBefore);
}

TEST(MemoryOpen, EveryRefusalDuringOpenLeavesNothingBehind) {
  const long hostBefore = HostBytes();
  int refusals = 0;
  for (long n = 1;; n++) {
    tln_test::HostFailAfter(n);
    lua_State* L = lua_open();
    tln_test::HostFailAfter(0);
    EXPECT_EQ(HostBytes() == hostBefore, L == nullptr || hostBefore < 0) << n;
    if (L) {
      tln_test::ExpectCountsAgree(L);
      lua_close(L);
      break;
    }
    refusals++;
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(refusals, 5);
  EXPECT_EQ(HostBytes(), hostBefore);
}

TEST(MemoryOpen, NewStateCounts) {
  lua_State* L = lua_open();
  ASSERT_NE(L, nullptr);
  global_State* g = G(L);
  // the global state, its own metatable field, a pin, and the metatable fields of the
  // globals and the registry
  EXPECT_EQ(hvalue(&g->_defaultmeta)->refcount, 5);
  EXPECT_EQ(hvalue(&g->_defaultmeta)->metatable, hvalue(&g->_defaultmeta));
  EXPECT_EQ(hvalue(gt(L))->refcount, 2);             // the main thread and a pin
  EXPECT_EQ(hvalue(registry(L))->refcount, 2);       // the global state and a pin
  EXPECT_EQ(L->stacksize, 45);
  EXPECT_EQ(L->stack_last - L->stack, 39);
  EXPECT_EQ(L->size_ci, 8);
  EXPECT_EQ(g->GCthreshold, 4 * g->nblocks);
  for (int i = 0; i < L->stacksize; i++) EXPECT_TRUE(ttisnil(&L->stack[i]));
  tln_test::ExpectCountsAgree(L);
  lua_close(L);
}

}  // namespace
