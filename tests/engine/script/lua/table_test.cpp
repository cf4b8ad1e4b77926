// Tables: counted entries, dead keys and compaction, traversal, key errors.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/script/lua/lobject.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/ltable.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace {

using tln_lua_test::FindString;
using tln_test::LuaStateTest;

class Tables : public LuaStateTest {
 protected:
  // t[key] = value for a fresh string key, leaving only the table on the stack.
  void SetField(const char* key, lua_Number value) {
    lua_pushstring(L, key);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
  }
  void ClearField(const char* key) {
    lua_pushstring(L, key);
    lua_pushnil(L);
    lua_rawset(L, -3);
  }
  // Runs lua_next over the table at the top to its end; returns the number of pairs.
  int Traverse() {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      lua_settop(L, -2);
      n++;
    }
    return n;
  }
};

TEST_F(Tables, KeyWithoutValueIsFreedByACompleteTraversal) {
  lua_newtable(L);
  SetField("kept", 1);
  SetField("dropped key", 2);
  ClearField("dropped key");
  EXPECT_NE(FindString(L, "dropped key"), nullptr);  // the entry still holds it
  EXPECT_EQ(Traverse(), 1);
  EXPECT_EQ(FindString(L, "dropped key"), nullptr);
  EXPECT_NE(FindString(L, "kept"), nullptr);
}

TEST_F(Tables, KeyWithoutValueIsFreedByARebuild) {
  lua_newtable(L);
  SetField("dropped key", 2);
  ClearField("dropped key");
  EXPECT_NE(FindString(L, "dropped key"), nullptr);
  for (int i = 1; i <= 64; i++) SetField(("k" + std::to_string(i)).c_str(), i);  // grows the table
  EXPECT_EQ(FindString(L, "dropped key"), nullptr);
  EXPECT_EQ(Traverse(), 64);
}

TEST_F(Tables, KeyWithoutValueIsFreedWhenANewKeyTakesItsEntry) {
  lua_newtable(L);
  SetField("old", 1);  // a table with a 1-entry... the new key's main position is that entry
  Table* t = hvalue(L->top - 1);
  // find a key whose main position is the entry "old" occupies
  lua_pushstring(L, "old");
  Node* mp = luaH_mainposition(t, L->top - 1);
  lua_settop(L, -2);
  std::string other;
  for (int i = 0; other.empty(); i++) {
    std::string candidate = "n" + std::to_string(i);
    lua_pushstring(L, candidate.c_str());
    if (luaH_mainposition(t, L->top - 1) == mp) other = candidate;
    lua_settop(L, -2);
  }
  ClearField("old");
  ASSERT_NE(FindString(L, "old"), nullptr);
  SetField(other.c_str(), 2);
  EXPECT_EQ(FindString(L, "old"), nullptr);
  EXPECT_EQ(Traverse(), 1);
}

int OuterTraversalAfterInnerOne(lua_State* L) {
  lua_settop(L, 0);
  lua_newtable(L);
  for (const char* k : {"a", "b", "c", "d"}) {
    lua_pushstring(L, k);
    lua_pushboolean(L, 1);
    lua_rawset(L, 1);
  }
  lua_pushnil(L);
  lua_next(L, 1);  // [t, key, value]
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  lua_pushnil(L);
  lua_rawset(L, 1);  // t[key] = nil: allowed during a traversal
  lua_pushnil(L);  // an inner complete traversal compacts the table
  while (lua_next(L, 1)) lua_settop(L, -2);
  lua_next(L, 1);  // the outer one goes on from the removed key
  return 0;
}

TEST_F(Tables, OuterTraversalAfterCompactionRaisesInvalidKey) {
  ASSERT_EQ(lua_cpcall(L, OuterTraversalAfterInnerOne, nullptr), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "invalid key for `next'");
}

int StoreKey(lua_State* L) {
  lua_newtable(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushnumber(L, 1);
  lua_rawset(L, -3);
  return 0;
}

TEST_F(Tables, NilAndNaNKeysAreRefused) {
  struct Case {
    const char* name;
    void (*push)(lua_State*);
    const char* message;
  };
  const Case cases[] = {
      {"nil", [](lua_State* L) { lua_pushnil(L); }, "table index is nil"},
      {"NaN", [](lua_State* L) { lua_pushnumber(L, std::nan("")); }, "table index is NaN"},
  };
  for (const Case& c : cases) {
    c.push(L);
    lua_pushcclosure(L, StoreKey, 1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN) << c.name;
    EXPECT_STREQ(lua_tostring(L, -1), c.message) << c.name;
    lua_settop(L, 0);
  }
}

TEST_F(Tables, ManyKeysSurviveRebuildsWithTheirCounts) {
  lua_newtable(L);
  Table* t = hvalue(L->top - 1);
  EXPECT_EQ(t->sizen, -1);
  EXPECT_EQ(t->metatable, defaultmeta(L));
  for (int i = 1; i <= 300; i++) {
    lua_pushnumber(L, i * 2);
    lua_rawseti(L, -2, i);
    SetField(("s" + std::to_string(i)).c_str(), -i);
  }
  EXPECT_GE(t->sizearray, 256);  // the integer keys went to the array part
  for (int i = 1; i <= 300; i++) {
    EXPECT_EQ(nvalue(luaH_getnum(t, i)), i * 2);
    lua_pushstring(L, ("s" + std::to_string(i)).c_str());
    lua_rawget(L, 1);
    EXPECT_EQ(lua_tonumber(L, -1), -i);
    lua_settop(L, 1);
  }
  EXPECT_EQ(Traverse(), 600);
  tln_test::ExpectCountsAgree(L);
}

TEST_F(Tables, CollapseKeepsOnlyEntriesWithValues) {
  lua_newtable(L);
  for (int i = 1; i <= 20; i++) SetField(("c" + std::to_string(i)).c_str(), i);
  for (int i = 1; i <= 20; i += 2) ClearField(("c" + std::to_string(i)).c_str());
  Table* t = hvalue(L->top - 1);
  const lu_mem before = Bytes();
  luaH_collapse(L, t);
  EXPECT_LT(Bytes(), before);
  EXPECT_EQ(sizenode(t), 16);
  for (int i = 1; i <= 20; i++) {
    EXPECT_EQ(FindString(L, ("c" + std::to_string(i)).c_str()) != nullptr, i % 2 == 0) << i;
  }
  EXPECT_EQ(Traverse(), 10);
}

// A table made with a small array part takes one block for both; its array keeps working
// while it grows out of that block and shrinks back, and every byte returns when it goes.
TEST_F(Tables, SizedTableTakesOneBlockAndGivesEveryByteBack) {
  struct Case {
    int narray, lnhash;
    long blocks;
  };
  const Case cases[] = {{0, 0, 1}, {3, 0, 1}, {32, 0, 1}, {33, 0, 2}, {3, 2, 2}, {40, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "array " << c.narray << " hash log " << c.lnhash);
    const long hostBefore = tln_test::HostBytes();
    const lu_mem before = Bytes();
    const long made = tln_test::HostBlocksMade();
    Table* t = luaH_new(L, c.narray, c.lnhash);
    EXPECT_EQ(tln_test::HostBlocksMade() - made, c.blocks);
    EXPECT_EQ(t->sizearray, c.narray);
    EXPECT_EQ(Bytes() - before, luaH_size(t));
    sethvalue(L, L->top, t);
    L->top++;
    for (int i = 1; i <= 100; i++) {
      lua_pushnumber(L, i * 3);
      lua_rawseti(L, 1, i);
    }
    EXPECT_GE(t->sizearray, 100);
    for (int i = 4; i <= 100; i++) {
      lua_pushnil(L);
      lua_rawseti(L, 1, i);
    }
    luaH_collapse(L, t);
    EXPECT_LE(t->sizearray, 4);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), i * 3) << i;
    EXPECT_EQ(Traverse(), 3);
    tln_test::ExpectCountsAgree(L);
    lua_settop(L, 0);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(tln_test::HostBytes(), hostBefore);
  }
}

TEST_F(Tables, DeadKeyAfterNewindexStep) {
  lua_newtable(L);
  SetField("live", 1);
  lua_pushstring(L, "pending");  // a key given an entry, then no value
  TObject* place = luaH_set(L, hvalue(L->top - 2), L->top - 1);
  EXPECT_TRUE(ttisnil(place));
  luaH_deadkey(L, hvalue(L->top - 2), L->top - 1);
  lua_settop(L, 1);
  EXPECT_EQ(FindString(L, "pending"), nullptr);  // the dead entry no longer holds it
  lua_pushstring(L, "pending");
  lua_rawget(L, 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 1);
  SetField("pending", 2);  // the key can come back
  lua_pushstring(L, "pending");
  lua_rawget(L, 1);
  EXPECT_EQ(lua_tonumber(L, -1), 2);
  lua_settop(L, 1);
  EXPECT_EQ(Traverse(), 2);
}

// Random stores, removals and traversals against a plain model of the table.
TEST_F(Tables, RandomOperationsAgreeWithAModel) {
  std::map<std::string, double> model;
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // keys: integers (array and hash part), fractions and strings
  auto pushKey = [this](unsigned k) -> std::string {
    if (k < 90) {
      lua_pushnumber(L, static_cast<double>(k) - 5);
      return "n" + std::to_string(static_cast<int>(k) - 5);
    }
    if (k < 100) {
      lua_pushnumber(L, k + 0.5);
      return "f" + std::to_string(k);
    }
    lua_pushstring(L, ("key" + std::to_string(k)).c_str());
    return "s" + std::to_string(k);
  };
  lua_newtable(L);
  for (int step = 0; step < 6000; step++) {
    const unsigned op = next(10);
    const unsigned k = next(160);
    if (op < 5) {  // store
      const double v = next(1000);
      const std::string name = pushKey(k);
      lua_pushnumber(L, v);
      lua_rawset(L, 1);
      model[name] = v;
    } else if (op < 8) {  // remove
      const std::string name = pushKey(k);
      lua_pushnil(L);
      lua_rawset(L, 1);
      model.erase(name);
    } else if (op < 9) {  // read
      const std::string name = pushKey(k);
      lua_rawget(L, 1);
      auto it = model.find(name);
      if (it == model.end()) {
        EXPECT_TRUE(lua_isnil(L, -1)) << name;
      } else {
        EXPECT_EQ(lua_tonumber(L, -1), it->second) << name;
      }
      lua_settop(L, 1);
    } else {  // complete traversal (compacts)
      EXPECT_EQ(Traverse(), static_cast<int>(model.size())) << step;
    }
    ASSERT_EQ(lua_gettop(L), 1);
    if (step % 1000 == 0) tln_test::ExpectCountsAgree(L);
  }
  EXPECT_EQ(Traverse(), static_cast<int>(model.size()));
}

int g_keyFinalized = 0;
int CountKeyGc(lua_State*) {
  g_keyFinalized++;
  return 0;
}

TEST_F(Tables, UserdataKeyDroppedByARebuildIsFinalizedInThatStore) {
  g_keyFinalized = 0;
  lua_newtable(L);
  tln_lua_test::PushGcUserdata(L, 1, CountKeyGc);
  lua_pushvalue(L, -1);
  lua_pushnumber(L, 1);
  lua_rawset(L, 1);  // t[ud] = 1
  lua_pushnil(L);
  lua_rawset(L, 1);  // t[ud] = nil: the entry keeps the key
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(g_keyFinalized, 0);
  int stored = 0;
  while (g_keyFinalized == 0 && stored < 64) {  // the store that rebuilds the table drops it
    lua_pushnumber(L, ++stored + 0.5);
    lua_pushnumber(L, 1);
    lua_rawset(L, 1);
  }
  EXPECT_EQ(g_keyFinalized, 1);
  EXPECT_LE(stored, 2);
}

int StoreNothing(lua_State*) { return 0; }

TEST_F(Tables, NewindexThatStoresNothingLeavesTheKeyCountAsItWas) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "__newindex");
  lua_pushcfunction(L, StoreNothing);
  lua_rawset(L, -3);
  lua_setmetatable(L, 1);
  lua_pushstring(L, "ghost key");
  TString* ts = tsvalue(L->top - 1);
  EXPECT_EQ(ts->tsv.refcount, 1);
  lua_pushvalue(L, -1);
  lua_pushnumber(L, 1);
  lua_settable(L, 1);
  EXPECT_EQ(ts->tsv.refcount, 1);  // the table kept nothing of it
  lua_settop(L, 1);
  EXPECT_EQ(FindString(L, "ghost key"), nullptr);
  EXPECT_EQ(Traverse(), 0);
}

}  // namespace
