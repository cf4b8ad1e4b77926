// Reference counting: objects are freed the moment their last counted reference goes, with
// "__gc" run right then; cycles stay until the close.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lfunc.h"
#include "engine/script/lua/lgc.h"
#include "engine/script/lua/lobject.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/ltable.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace {

using tln_lua_test::FindString;
using tln_lua_test::g_finalized;
using tln_lua_test::PushGcUserdata;
using tln_lua_test::RecordGc;

// Keeps its userdata alive: stores it in the registry under "kept".
int KeepGc(lua_State* L) {
  g_finalized.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  lua_pushliteral(L, "kept");
  lua_pushvalue(L, 1);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

int FailingGc(lua_State* L) {
  g_finalized.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  lua_pushliteral(L, "gc failed");
  return lua_error(L);
}

using Counting = tln_lua_test::FinalizingTest;

TEST_F(Counting, TableDroppedBySettopReturnsItsBytes) {
  const lu_mem before = Bytes();
  lua_newtable(L);
  lua_pushliteral(L, "a key held only by the table");
  lua_pushnumber(L, 1);
  lua_rawset(L, -3);
  EXPECT_GT(Bytes(), before);
  lua_settop(L, -2);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(FindString(L, "a key held only by the table"), nullptr);
}

TEST_F(Counting, LoneUserdataIsFinalizedInsideSettop) {
  const lu_mem before = Bytes();
  PushGcUserdata(L, 7, RecordGc);
  lua_pushnumber(L, 1);
  lua_settop(L, -2);  // the number goes; the userdata stays
  EXPECT_TRUE(g_finalized.empty());
  lua_settop(L, -2);
  EXPECT_EQ(g_finalized, std::vector<int>{7});
  EXPECT_EQ(Bytes(), before);  // its metatable and "__gc" function went with it
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Counting, PushOntoStaleSlotFinalizesTheUserdataThere) {
  lua_pushnumber(L, 1);
  PushGcUserdata(L, 3, RecordGc);
  lua_insert(L, 1);  // [ud, 1] and a stale copy of the userdata at the old top
  lua_remove(L, 1);  // [1]; the stale copy still holds it
  EXPECT_TRUE(g_finalized.empty());
  lua_pushnumber(L, 2);  // slot 2
  EXPECT_TRUE(g_finalized.empty());
  lua_pushnumber(L, 3);  // slot 3 held the stale copy
  EXPECT_EQ(g_finalized, std::vector<int>{3});
}

TEST_F(Counting, StoringAPlacesOwnValueFreesNothing) {
  lua_newtable(L);
  PushGcUserdata(L, 1, RecordGc);
  lua_rawseti(L, -2, 1);  // the table holds the only reference
  Table* t = hvalue(L->top - 1);
  TObject* place = luaH_setnum(L, t, 1);
  Udata* u = uvalue(place);
  ASSERT_EQ(u->uv.refcount, 1);
  setobj(L, place, place);
  EXPECT_EQ(u->uv.refcount, 1);
  EXPECT_TRUE(g_finalized.empty());
  // the same through the API: the value is read and stored back
  lua_rawgeti(L, -1, 1);
  lua_rawseti(L, -2, 1);
  EXPECT_EQ(u->uv.refcount, 1);
  EXPECT_TRUE(g_finalized.empty());
  lua_settop(L, 0);
  EXPECT_EQ(g_finalized, std::vector<int>{1});
}

TEST_F(Counting, CyclesStayAllocatedUntilClose) {
  const lu_mem before = Bytes();
  lua_newtable(L);  // t.self = t
  lua_pushliteral(L, "self");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  lua_newtable(L);  // a and b hold each other
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, 1);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, 1);
  PushGcUserdata(L, 9, RecordGc);  // a userdata held by the cycle
  lua_rawseti(L, -2, 2);
  lua_settop(L, 0);
  lua_setgcthreshold(L, 0);
  EXPECT_GT(Bytes(), before);
  EXPECT_TRUE(g_finalized.empty());
  tln_test::ExpectCountsAgree(L);
  Close();  // the fixture checks the kernel's bytes came back
  EXPECT_EQ(g_finalized, std::vector<int>{9});
}

TEST_F(Counting, FinalizerThatKeepsItsUserdataDefersTheFree) {
  PushGcUserdata(L, 5, KeepGc);
  Udata* u = uvalue(L->top - 1);
  lua_settop(L, 0);
  EXPECT_EQ(g_finalized, std::vector<int>{5});
  lua_pushliteral(L, "kept");
  lua_rawget(L, LUA_REGISTRYINDEX);
  ASSERT_EQ(lua_touserdata(L, -1), static_cast<void*>(u + 1));
  EXPECT_EQ(u->uv.refcount, 2);  // the registry and the stack
  lua_settop(L, 0);
  tln_test::ExpectCountsAgree(L);
  const lu_mem held = Bytes();
  lua_pushliteral(L, "kept");
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);  // its last reference: freed without a second "__gc"
  EXPECT_LT(Bytes(), held);
  EXPECT_EQ(g_finalized, std::vector<int>{5});
  Close();
  EXPECT_EQ(g_finalized, std::vector<int>{5});
}

int DropTopInProtectedMode(lua_State* L) {
  PushGcUserdata(L, 4, FailingGc);
  lua_settop(L, -2);
  return 0;
}

TEST_F(Counting, FinalizerErrorTravelsToTheReleasingCall) {
  const lu_mem before = Bytes();
  ASSERT_EQ(lua_cpcall(L, DropTopInProtectedMode, nullptr), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "gc failed");
  lua_settop(L, 0);
  EXPECT_EQ(g_finalized, std::vector<int>{4});
  EXPECT_EQ(Bytes(), before);  // freed after all, once
  Close();
  EXPECT_EQ(g_finalized, std::vector<int>{4});
}

TEST_F(Counting, FreeingTheFirstObjectOfAListUpdatesItsHead) {
  lua_newtable(L);
  lua_newtable(L);
  GCObject* older = gcvalue(L->top - 2);
  ASSERT_EQ(G(L)->rootgc, gcvalue(L->top - 1));
  lua_settop(L, -2);
  EXPECT_EQ(G(L)->rootgc, older);
  EXPECT_EQ(older->gch.prev, reinterpret_cast<GCObject*>(&G(L)->rootgc));
  lua_newuserdata(L, 1);
  lua_newuserdata(L, 2);
  GCObject* first = gcvalue(L->top - 2);
  lua_settop(L, -2);
  EXPECT_EQ(G(L)->rootudata, first);
  EXPECT_EQ(first->gch.prev, reinterpret_cast<GCObject*>(&G(L)->rootudata));
  lua_settop(L, 0);
  EXPECT_EQ(G(L)->rootudata, nullptr);
}

TEST_F(Counting, MetamethodNamesAndReservedWordsArePinned) {
  for (const char* name : {"__index", "__gc", "__call", "not enough memory", "while", "function"}) {
    lua_pushstring(L, name);
    lua_pushvalue(L, -1);
    lua_settop(L, 0);
    TString* ts = FindString(L, name);
    ASSERT_NE(ts, nullptr) << name;
    EXPECT_EQ(ts->tsv.refcount, 1) << name;
    EXPECT_TRUE(testbit(ts->tsv.marked, FIXEDBIT)) << name;
  }
}

int NewGcUserdata(lua_State* L) {
  PushGcUserdata(L, static_cast<int>(lua_tonumber(L, 1)), RecordGc);
  return 1;
}

int Mark(lua_State*) {
  g_finalized.push_back(-1);
  return 0;
}

TEST_F(Counting, UserdataInALocalIsFinalizedByItsFunctionsReturn) {
  lua_register(L, "newud", NewGcUserdata);
  lua_register(L, "mark", Mark);
  const char* script =
      "local function f() local u = newud(8) local v = {newud(9)} end\n"
      "f() mark()\n";
  ASSERT_EQ(luaL_loadbuffer(L, script, strlen(script), "=t"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  ASSERT_EQ(g_finalized.size(), 3u);
  EXPECT_EQ(g_finalized.back(), -1);  // both before the caller went on
}

// A chain t1 -> t2 -> ... of sole references, dropped at once.
struct ChainRun {
  int length;
  lu_mem before = 0;
  lu_mem after = 0;
  lua_State* L = nullptr;
};

void* BuildAndDropChain(void* arg) {
  ChainRun* run = static_cast<ChainRun*>(arg);
  lua_State* L = run->L;
  run->before = G(L)->nblocks;
  lua_newtable(L);
  for (int i = 1; i < run->length; i++) {
    lua_newtable(L);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);  // the new table holds the previous one
    lua_remove(L, -2);
  }
  lua_settop(L, 0);
  run->after = G(L)->nblocks;
  return nullptr;
}

TEST_F(Counting, MillionLongChainDropsOnAnEightMiBStack) {
  ChainRun run{1000000};
  run.L = L;
  ASSERT_TRUE(tln_lua_test::RunOnStack(8u << 20, BuildAndDropChain, &run));
  EXPECT_EQ(run.after, run.before);
}

}  // namespace
