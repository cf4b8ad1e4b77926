// Closing a state: each live userdata with "__gc" finalized exactly once, failures not
// stopping the others, releases during the close's finalizers, suspended threads, and every
// block returned through LuaFree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace {

using tln_lua_test::FinalizingTest;
using tln_lua_test::g_finalized;
using tln_lua_test::PushGcUserdata;
using tln_lua_test::RecordGc;

int FailingGc(lua_State* L) {
  g_finalized.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  return luaL_error(L, "finalizer %d failed", *static_cast<int*>(lua_touserdata(L, 1)));
}

// Drops the global "other" (a userdata that still waits for its own finalizer).
int DropOtherGc(lua_State* L) {
  g_finalized.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  lua_pushliteral(L, "other");
  lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  return 0;
}

// Drops its own global "self<id>": the close's reserved slot is then its last holder.
int DropSelfGc(lua_State* L) {
  const int id = *static_cast<int*>(lua_touserdata(L, 1));
  g_finalized.push_back(id);
  lua_pushstring(L, ("self" + std::to_string(id)).c_str());
  lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  return 0;
}

class Closing : public FinalizingTest {
 protected:
  void SetGlobal(const std::string& name) {  // pops the value
    lua_pushstring(L, name.c_str());
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
  }
  std::vector<int> SortedFinalized() const {
    std::vector<int> v = g_finalized;
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Closing, EachUserdataIsFinalizedOnceAndAFailureStopsNoOther) {
  for (int id = 1; id <= 5; id++) {
    PushGcUserdata(L, id, id == 3 ? FailingGc : RecordGc);
    SetGlobal("u" + std::to_string(id));
  }
  *static_cast<int*>(lua_newuserdata(L, sizeof(int))) = 6;  // no "__gc": freed silently
  SetGlobal("plain");
  PushGcUserdata(L, 7, RecordGc);  // held only by the stack
  Close();
  EXPECT_EQ(SortedFinalized(), (std::vector<int>{1, 2, 3, 4, 5, 7}));
}

TEST_F(Closing, ReleasesDuringTheFinalizersCauseNoSecondCall) {
  PushGcUserdata(L, 1, RecordGc);  // waits on the finalization list when 2 drops it
  SetGlobal("other");
  PushGcUserdata(L, 2, DropOtherGc);  // newer, so finalized first
  SetGlobal("dropper");
  for (int id = 3; id <= 5; id++) {
    PushGcUserdata(L, id, DropSelfGc);
    SetGlobal("self" + std::to_string(id));
  }
  Close();
  EXPECT_EQ(SortedFinalized(), (std::vector<int>{1, 2, 3, 4, 5}));
}

int Yield(lua_State* L) { return lua_yield(L, 0); }

class Threads : public Closing {
 protected:
  // A coroutine that made `keep' (a closure over its local table) and yielded.
  lua_State* SuspendedCoroutine() {
    lua_pushliteral(L, "yield");
    lua_pushcfunction(L, Yield);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_State* co = lua_newthread(L);
    const char* body =
        "local x = {value = 42}\n"
        "keep = function() return x end\n"
        "yield()\n";
    EXPECT_EQ(luaL_loadbuffer(co, body, strlen(body), "=co"), 0);
    EXPECT_EQ(lua_resume(co, 0), 0);
    EXPECT_NE(co->openupval, nullptr);
    return co;
  }
  // keep().value, or -1.
  double Kept() {
    lua_pushliteral(L, "keep");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_pcall(L, 0, 1, 0) != 0) return -1;
    lua_pushliteral(L, "value");
    lua_rawget(L, -2);
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 2);
    return v;
  }
};

TEST_F(Threads, DroppedSuspendedCoroutineLeavesItsClosuresTheirValues) {
  SuspendedCoroutine();
  lua_settop(L, 0);  // the thread goes; its open upvalue is closed first
  EXPECT_EQ(Kept(), 42);
  tln_test::ExpectCountsAgree(L);
}

TEST_F(Threads, ClosureDroppedWhileAnotherThreadRunsLeavesOnlyItsOwnList) {
  lua_State* co = SuspendedCoroutine();
  GCObject* mainList = L->openupval;
  lua_pushliteral(L, "keep");
  lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(co->openupval, nullptr);
  EXPECT_EQ(L->openupval, mainList);
  tln_test::ExpectCountsAgree(L);
}

TEST_F(Threads, SuspendedCoroutineWithOpenUpvaluesIsFreedAtClose) {
  SuspendedCoroutine();
  SetGlobal("co");
  PushGcUserdata(L, 1, RecordGc);
  SetGlobal("u");
  Close();  // the sweep frees the thread and its open upvalue as memory only
  EXPECT_EQ(g_finalized, std::vector<int>{1});
}

TEST(ClosingState, KernelBytesComeBackToTheirValueBeforeOpen) {
  g_finalized.clear();
  g_finalized.reserve(64);
  const long before = tln_test::HostBytes();
  lua_State* L = lua_open();
  ASSERT_NE(L, nullptr);
  const char* script =
      "local a, b = {}, {} a.b = b b.a = a\n"  // a cycle
      "t = {} t.self = t\n"
      "s = 'y' .. 'z'\n"
      "f = function() return a end\n";
  ASSERT_EQ(luaL_loadbuffer(L, script, strlen(script), "=close"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  PushGcUserdata(L, 1, RecordGc);
  lua_newthread(L);
  lua_close(L);
  EXPECT_EQ(g_finalized, std::vector<int>{1});
  EXPECT_EQ(tln_test::HostBytes(), before);
}

}  // namespace
