// The engine door (lengine.h): engine tags and blocks, raw reads with interned keys, the
// frames of hooks, and the host services, through the public headers only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "tests/support/lua_state_fixture.h"

namespace {

class Door : public ::testing::Test {
 protected:
  void SetUp() override { L = lua_open(); }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

TEST_F(Door, EngineTagsAndBlocksOfFullUserdataOnly) {
  void* block = lua_newuserdata(L, 12);  // 1
  EXPECT_EQ(lua_enginetype(L, 1), LUA_TUSERDATA);  // untagged
  EXPECT_EQ(lua_setenginetag(L, 1, 1001), 1);
  EXPECT_EQ(lua_enginetype(L, 1), 1001);
  EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA);
  EXPECT_EQ(lua_toengineblock(L, 1, 1001, 12), block);
  EXPECT_EQ(lua_toengineblock(L, 1, 1001, 13), nullptr);  // too small for the size asked
  EXPECT_EQ(lua_toengineblock(L, 1, 1002, 4), nullptr);   // another tag
  lua_pushlightuserdata(L, block);  // 2
  lua_newtable(L);                  // 3
  lua_pushnumber(L, 3);             // 4
  void* tagged = lua_newenginedata(L, 4, 1004);  // 5
  EXPECT_EQ(lua_enginetype(L, 5), 1004);
  EXPECT_EQ(lua_toengineblock(L, 5, 1004, 4), tagged);
  lua_pop(L, 1);
  for (int i = 2; i <= 4; ++i) {
    EXPECT_EQ(lua_setenginetag(L, i, 1001), 0) << i;
    EXPECT_EQ(lua_enginetype(L, i), lua_type(L, i)) << i;
    EXPECT_EQ(lua_toengineblock(L, i, 1001, 0), nullptr) << i;
  }
  // No value: above the top, below it, or an upvalue a C function does not have.
  EXPECT_EQ(lua_enginetype(L, 5), LUA_TNONE);
  EXPECT_EQ(lua_enginetype(L, -5), LUA_TNONE);
  EXPECT_EQ(lua_toengineblock(L, 5, 0, 0), nullptr);
  EXPECT_EQ(lua_toengineblock(L, lua_upvalueindex(1), 0, 0), nullptr);
}

TEST_F(Door, RawKeyReadsSayWhenTheGeneralPathIsNeeded) {
  lua_pushliteral(L, "k");  // 1: the key, kept on the stack
  const void* key = lua_tokey(L, 1);
  ASSERT_NE(key, nullptr);
  lua_pushnumber(L, 1);
  EXPECT_EQ(lua_tokey(L, 2), nullptr);
  lua_settop(L, 1);
  lua_newtable(L);  // 2: {k = 7}
  lua_pushliteral(L, "k");
  lua_pushnumber(L, 7);
  lua_rawset(L, 2);
  EXPECT_EQ(lua_rawgetkey(L, 2, key, 0), LUA_TNUMBER);
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua_pop(L, 1);
  // Into a slot, the table's own included.
  lua_pushvalue(L, 2);
  EXPECT_EQ(lua_rawgetkey(L, -1, key, -1), LUA_TNUMBER);
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  EXPECT_EQ(lua_gettop(L), 3);
  lua_settop(L, 2);
  // Absent from a plain table: nil. From a table with a metatable of its own: the general path.
  lua_newtable(L);  // 3
  EXPECT_EQ(lua_rawgetkey(L, 3, key, 0), LUA_TNIL);
  lua_pop(L, 1);
  lua_newtable(L);
  lua_setmetatable(L, 3);
  EXPECT_EQ(lua_rawgetkey(L, 3, key, 0), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 3);  // nothing pushed
  EXPECT_EQ(lua_rawgetkey(L, 1, key, 0), LUA_TNONE);  // no table
  // A path: {a = {k = 7}}; a link that is no table needs the general path.
  lua_newtable(L);  // 4
  lua_pushliteral(L, "k");
  lua_pushvalue(L, 2);
  lua_rawset(L, 4);
  const void* keys[] = {key, key};
  EXPECT_EQ(lua_rawgetpath(L, 4, keys, 2), LUA_TNUMBER);
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua_settop(L, 4);
  const void* three[] = {key, key, key};
  EXPECT_EQ(lua_rawgetpath(L, 4, three, 3), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 4);
}

TEST_F(Door, FieldsOfHeldTablesInTurn) {
  // mt = {[1] = {m = 5}, [2] = {g = 6}, [3] = 0}, held on the stack.
  lua_newtable(L);  // 1
  const char* const names[] = {"m", "g"};
  for (int i = 0; i < 2; ++i) {
    lua_newtable(L);
    lua_pushstring(L, names[i]);
    lua_pushnumber(L, 5 + i);
    lua_rawset(L, -3);
    lua_rawseti(L, 1, i + 1);
  }
  lua_pushnumber(L, 0);
  lua_rawseti(L, 1, 3);
  lua_pushliteral(L, "m");  // 2
  lua_pushliteral(L, "g");  // 3
  lua_pushliteral(L, "x");  // 4
  const void* mt = lua_topointer(L, 1);
  // Found in the first table: the value alone.
  EXPECT_EQ(lua_pushfieldin(L, mt, 1, 2, 2), 1);
  EXPECT_EQ(lua_gettop(L), 5);
  EXPECT_EQ(lua_tonumber(L, -1), 5);
  lua_settop(L, 4);
  // Found in the second: a nil for the first, then the value.
  EXPECT_EQ(lua_pushfieldin(L, mt, 1, 2, 3), 2);
  EXPECT_EQ(lua_gettop(L), 6);
  EXPECT_TRUE(lua_isnil(L, 5));
  EXPECT_EQ(lua_tonumber(L, 6), 6);
  lua_settop(L, 4);
  // In neither, or no key at all: a nil for each table.
  for (int key : {4, 9}) {
    EXPECT_EQ(lua_pushfieldin(L, mt, 1, 2, key), 0) << key;
    EXPECT_EQ(lua_gettop(L), 6) << key;
    lua_settop(L, 4);
  }
  // No table at [3]: the general path, nothing pushed.
  EXPECT_EQ(lua_pushfieldin(L, mt, 2, 3, 4), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 4);
  // An absent key of a table whose metatable has "__index" is left to the general read;
  // present keys are still read.
  lua_rawgeti(L, 1, 1);
  lua_newtable(L);
  lua_pushliteral(L, "__index");
  lua_newtable(L);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  EXPECT_EQ(lua_pushfieldin(L, mt, 1, 2, 3), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 4);
  EXPECT_EQ(lua_pushfieldin(L, mt, 1, 2, 2), 1);
}

TEST_F(Door, NumbersOnlyAreReadAsNumbers) {
  lua_pushnumber(L, 2.5);     // 1
  lua_pushliteral(L, "12");   // 2: reads as a number through lua_tonumber, not here
  lua_pushboolean(L, 1);      // 3
  lua_pushnil(L);             // 4
  lua_newtable(L);            // 5
  struct Case {
    int idx;
    int is;
  } const cases[] = {{1, 1}, {-5, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {-6, 0}, {lua_upvalueindex(1), 0}};
  for (const Case& c : cases) {
    lua_Number n = -1;
    EXPECT_EQ(lua_getnumber(L, c.idx, &n), c.is) << c.idx;
    EXPECT_EQ(n, c.is ? 2.5 : -1) << c.idx;
  }
}

// Raises its argument.
int Raise(lua_State* L) {
  lua_settop(L, 1);
  return lua_error(L);
}

// A handler that marks the error value, so a test sees that it ran.
int Mark(lua_State* L) {
  lua_pushliteral(L, "handled: ");
  lua_pushvalue(L, 1);
  lua_concat(L, 2);
  return 1;
}

TEST_F(Door, ProtectedCallTakesTheGlobalHandlerIntoTheSlot) {
  lua_pushliteral(L, "handler");  // 1: the key, kept on the stack
  const void* key = lua_tokey(L, 1);
  // Pushes [nil (the slot), Raise, "boom"] and calls with the slot and key given.
  const auto call = [&](int slot, const void* k) {
    lua_settop(L, 1);
    lua_pushnil(L);  // 2
    lua_pushcclosure(L, Raise, 0);
    lua_pushliteral(L, "boom");
    return lua_pcallhandler(L, 1, 1, slot, k);
  };
  // No global of that name yet: no handler, the slot keeps its nil.
  EXPECT_EQ(call(2, key), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "boom");
  EXPECT_TRUE(lua_isnil(L, 2));
  // A function: it handles the error and stays in the slot after the call.
  lua_pushliteral(L, "handler");
  lua_pushcclosure(L, Mark, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(call(2, key), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "handled: boom");
  EXPECT_EQ(lua_tocfunction(L, 2), &Mark);
  EXPECT_EQ(lua_gettop(L), 3);
  // A call that succeeds leaves its results above the slot.
  lua_settop(L, 1);
  lua_pushnil(L);
  lua_pushcclosure(L, Mark, 0);
  lua_pushliteral(L, "ok");
  EXPECT_EQ(lua_pcallhandler(L, 1, 1, 2, key), 0);
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 3), "handled: ok");
  EXPECT_EQ(lua_tocfunction(L, 2), &Mark);
  // No handler without a key, or without a slot below the function (none, the function's own,
  // a negative index); nothing is stored then.
  for (int slot : {0, 3, -3}) {
    EXPECT_EQ(call(slot, key), LUA_ERRRUN) << slot;
    EXPECT_STREQ(lua_tostring(L, -1), "boom") << slot;
    EXPECT_TRUE(lua_isnil(L, 2)) << slot;
  }
  EXPECT_EQ(call(2, nullptr), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "boom");
  // A global replaced by a value that is no function: no handler again, read on every call.
  lua_pushliteral(L, "handler");
  lua_pushnumber(L, 1);
  lua_rawset(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(call(2, key), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "boom");
  EXPECT_TRUE(lua_isnil(L, 2));
}

// A getter: its argument, or an error for the argument "fail".
int EchoOrRaise(lua_State* L) {
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && std::strcmp(lua_tostring(L, 1), "fail") == 0) return lua_error(L);
  return 1;
}

TEST_F(Door, FieldCallsCallAFunctionOfTheLastTable) {
  // mt = {[1] = {m = 5}, [2] = {g = EchoOrRaise, v = 6}}, held on the stack.
  lua_newtable(L);  // 1
  lua_newtable(L);
  lua_pushliteral(L, "m");
  lua_pushnumber(L, 5);
  lua_rawset(L, -3);
  lua_rawseti(L, 1, 1);
  lua_newtable(L);
  lua_pushliteral(L, "g");
  lua_pushcclosure(L, EchoOrRaise, 0);
  lua_rawset(L, -3);
  lua_pushliteral(L, "v");
  lua_pushnumber(L, 6);
  lua_rawset(L, -3);
  lua_rawseti(L, 1, 2);
  lua_pushliteral(L, "handler");  // 2: the handler's key
  const void* key = lua_tokey(L, 2);
  lua_pushliteral(L, "handler");
  lua_pushcclosure(L, Mark, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  lua_pushliteral(L, "m");  // 3
  lua_pushliteral(L, "v");  // 4
  lua_pushliteral(L, "g");  // 5
  lua_pushliteral(L, "x");  // 6
  lua_pushliteral(L, "self");  // 7
  lua_pushliteral(L, "fail");  // 8
  const void* mt = lua_topointer(L, 1);
  // What is no function of the last table is pushed as lua_pushfieldin pushes it.
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 3, 7, key), 1);
  EXPECT_EQ(lua_gettop(L), 9);
  EXPECT_EQ(lua_tonumber(L, 9), 5);
  lua_settop(L, 8);
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 4, 7, key), 2);
  EXPECT_EQ(lua_gettop(L), 10);
  EXPECT_TRUE(lua_isnil(L, 9));
  EXPECT_EQ(lua_tonumber(L, 10), 6);
  lua_settop(L, 8);
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 6, 7, key), 0);
  EXPECT_EQ(lua_gettop(L), 10);
  lua_settop(L, 8);
  // A function there is called with the value at selfidx: its result above the handler's slot.
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 5, 7, key), 2);
  EXPECT_EQ(lua_gettop(L), 10);
  EXPECT_EQ(lua_tocfunction(L, 9), &Mark);
  EXPECT_STREQ(lua_tostring(L, 10), "self");
  lua_settop(L, 8);
  // No value at selfidx: called with nil.
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 5, 20, key), 2);
  EXPECT_TRUE(lua_isnil(L, 10));
  lua_settop(L, 8);
  // A failing call: LUA_TNONE - its status, the handled error value above the slot.
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 5, 8, key), LUA_TNONE - LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(L), 10);
  EXPECT_STREQ(lua_tostring(L, 10), "handled: fail");
  lua_settop(L, 8);
  // One table only: no slot, so no handler.
  EXPECT_EQ(lua_pushfieldcall(L, mt, 2, 2, 5, 8, key), LUA_TNONE - LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(L), 9);
  EXPECT_STREQ(lua_tostring(L, 9), "fail");
  lua_settop(L, 8);
  // A read that needs the general path pushes nothing and calls nothing.
  lua_pushnumber(L, 0);
  lua_rawseti(L, 1, 1);
  EXPECT_EQ(lua_pushfieldcall(L, mt, 1, 2, 5, 7, key), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 8);
}

// ---- lua_engineindex: an "__index" handler of tagged userdata in one step ----
// Blocks of tag 1001 hold the number of their class table in g_classTables (0: none).

struct IndexRecord {
  int general = 0;      // calls of the general handler
  int generalTop = -1;  // the stack it saw
  int failed = 0;       // the status of the last failed getter
  std::string message;  // and its error value
  int grow = 0;         // slots the class table's lookup grows the stack by
};
IndexRecord g_index;
const void* g_classTables[5] = {};

const void* ClassTableOf(lua_State* L, void* block) {
  int n = 0;
  std::memcpy(&n, block, sizeof n);
  if (g_index.grow > 0) {
    // Engine code that moves the stack: the step must read its arguments again.
    EXPECT_NE(lua_checkstack(L, g_index.grow), 0);
    for (int i = 0; i < g_index.grow; ++i) lua_pushnil(L);
    lua_pop(L, g_index.grow);
  }
  return n > 0 && n < 5 ? g_classTables[n] : nullptr;
}
int GeneralIndex(lua_State* L) {
  ++g_index.general;
  g_index.generalTop = lua_gettop(L);
  lua_pushliteral(L, "general");
  return 1;
}
void GetterFailed(lua_State* L, int status) {
  g_index.failed = status;
  g_index.message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
}
int StepIndex(lua_State* L);
lua_EngineIndex g_step{1001, sizeof(int), &ClassTableOf, nullptr, &StepIndex, &GeneralIndex, &GetterFailed};
int StepIndex(lua_State* L) { return lua_engineindex(L, &g_step); }

// Getters: ten times the number in their receiver's block; an error.
int BlockGetter(lua_State* L) {
  const int* n = static_cast<const int*>(lua_toengineblock(L, 1, 1001, sizeof(int)));
  lua_pushnumber(L, n ? *n * 10 : -1);
  return 1;
}
int BadGetter(lua_State* L) {
  lua_pushliteral(L, "bad getter");
  return lua_error(L);
}

class EngineIndexTest : public Door {
 protected:
  void SetUp() override {
    Door::SetUp();
    g_index = IndexRecord{};
    // 1: {[1] = {m = 5}, [2] = {v = 6, g = BlockGetter, bad = BadGetter}}; 2: a methods
    // table whose metatable has "__index"; 3: no methods table; 4: no getters table.
    const auto newTable = [&](std::initializer_list<std::pair<const char*, int>> numbers) {
      lua_newtable(L);
      for (const auto& [name, n] : numbers) {
        lua_pushstring(L, name);
        lua_pushnumber(L, n);
        lua_rawset(L, -3);
      }
    };
    const auto setFunction = [&](const char* name, lua_CFunction f) {
      lua_pushstring(L, name);
      lua_pushcclosure(L, f, 0);
      lua_rawset(L, -3);
    };
    for (int i = 1; i <= 4; ++i) {
      lua_newtable(L);
      if (i == 3) {
        lua_pushnumber(L, 0);
      } else {
        newTable({{"m", i == 4 ? 1 : 5}});
        if (i == 2) {
          lua_newtable(L);
          lua_pushliteral(L, "__index");
          lua_newtable(L);
          lua_rawset(L, -3);
          lua_setmetatable(L, -2);
        }
      }
      lua_rawseti(L, -2, 1);
      if (i == 4) {
        lua_pushnumber(L, 0);
      } else {
        newTable({{"v", 6}});
        setFunction("g", BlockGetter);
        setFunction("bad", BadGetter);
      }
      lua_rawseti(L, -2, 2);
      g_classTables[i] = lua_topointer(L, -1);
      luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // The userdata: u1 .. u4 of the class tables, none without one, other of another tag,
    // small with a block too small for the number it begins.
    lua_newtable(L);
    setFunction("__index", StepIndex);
    const int meta = lua_gettop(L);
    struct Userdata {
      const char* name;
      int tag;
      size_t size;
      int table;
    } const userdata[] = {{"u1", 1001, sizeof(int), 1}, {"u2", 1001, sizeof(int), 2}, {"u3", 1001, sizeof(int), 3},
                          {"u4", 1001, sizeof(int), 4}, {"none", 1001, sizeof(int), 0}, {"other", 1002, sizeof(int), 1},
                          {"small", 1001, 1, 1}};
    for (const Userdata& u : userdata) {
      lua_pushstring(L, u.name);
      std::memcpy(lua_newenginedata(L, u.size, u.tag), &u.table, u.size);
      lua_pushvalue(L, meta);
      lua_setmetatable(L, -2);
      lua_rawset(L, LUA_GLOBALSINDEX);
    }
    lua_pop(L, 1);
    // The getters' handler, by a key the registry keeps.
    lua_pushliteral(L, "handler");
    g_step.key = lua_tokey(L, -1);
    luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "handler");
    lua_pushcclosure(L, Mark, 0);
    lua_rawset(L, LUA_GLOBALSINDEX);
  }
  void TearDown() override {
#ifdef TLN_LUA_CHECK_COUNTS
    char report[1024];
    EXPECT_EQ(lua_checkcounts(L, report, sizeof report), 0) << report;
#endif
    Door::TearDown();
  }

  // The chunk's result as text: a number or string as such, else the type's name.
  std::string Eval(const char* code) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadbuffer(L, code, std::strlen(code), "=eval") != 0 || lua_pcall(L, 0, 1, 0) != 0)
      out = std::string("error: ") + lua_tostring(L, -1);
    else
      out = lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_typename(L, lua_type(L, -1));
    lua_settop(L, top);
    return out;
  }
};

TEST_F(EngineIndexTest, ReadsMethodsThenGettersElseTheGeneralHandler) {
  struct Case {
    const char* code;
    const char* result;
    bool general;  // answered by the general handler, with nothing pushed
  } const cases[] = {
      {"return u1.m", "5", false},         // a method
      {"return u1.v", "6", false},         // a getter's value
      {"return u1.g", "10", false},        // a getter called with the userdata
      {"return u1.x", "nil", false},       // in neither table
      {"return u1[1]", "nil", false},      // a key that is no string
      {"return u4.m", "1", false},         // the methods table is enough for a method
      {"return u4.v", "general", true},    // no getters table
      {"return u2.v", "general", true},    // absent from methods whose metatable has "__index"
      {"return u3.m", "general", true},    // no methods table
      {"return none.m", "general", true},  // no class table
      {"return other.m", "general", true},
      {"return small.m", "general", true},
  };
  for (const Case& c : cases) {
    g_index = IndexRecord{};
    EXPECT_EQ(Eval(c.code), c.result) << c.code;
    EXPECT_EQ(g_index.general, c.general ? 1 : 0) << c.code;
    EXPECT_EQ(g_index.generalTop, c.general ? 2 : -1) << c.code;
    EXPECT_EQ(g_index.failed, 0) << c.code;
  }
  // Without a handler key there is no step.
  const void* key = g_step.key;
  g_step.key = nullptr;
  g_index = IndexRecord{};
  EXPECT_EQ(Eval("return u1.m"), "general");
  EXPECT_EQ(g_index.general, 1);
  g_step.key = key;
}

TEST_F(EngineIndexTest, AFailedGetterIsReportedWithTheHandledErrorAndReadsNothing) {
  EXPECT_EQ(Eval("return u1.bad"), "nil");
  EXPECT_EQ(g_index.failed, LUA_ERRRUN);
  EXPECT_EQ(g_index.message, "handled: bad getter");
  EXPECT_EQ(Eval("local x = u1.bad return u1.v"), "6");  // the script goes on
  // Without a handler function the raw error value is reported.
  lua_pushliteral(L, "handler");
  lua_pushnumber(L, 1);
  lua_rawset(L, LUA_GLOBALSINDEX);
  g_index = IndexRecord{};
  EXPECT_EQ(Eval("return u1.bad"), "nil");
  EXPECT_EQ(g_index.failed, LUA_ERRRUN);
  EXPECT_EQ(g_index.message, "bad getter");
  EXPECT_EQ(g_index.general, 0);
}

TEST_F(EngineIndexTest, ArgumentsAreReadAgainAfterTheClassTableLookupMovesTheStack) {
  for (int grow : {200, 800, 1600}) {
    g_index = IndexRecord{};
    g_index.grow = grow;
    EXPECT_EQ(Eval("return u1.g"), "10") << grow;
    EXPECT_EQ(Eval("local k = 'm' return u1[k]"), "5") << grow;
    EXPECT_EQ(g_index.general, 0) << grow;
  }
}

int g_depth = -1;
const void* g_code = nullptr;

void RecordCall(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKCALL) return;
  g_depth = lua_getcalldepth(L);
  g_code = lua_getfunccode(L, ar);
}

int Probe(lua_State*) { return 0; }

TEST_F(Door, HooksSeeTheCalledFunctionsCodeAndDepth) {
  lua_pushcfunction(L, Probe);
  lua_setglobal(L, "probe");
  ASSERT_EQ(luaL_loadbuffer(L, "probe()", 7, "=t"), 0);
  lua_sethook(L, RecordCall, LUA_MASKCALL, 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(g_code, reinterpret_cast<const void*>(&Probe));
  EXPECT_EQ(g_depth, 2);  // the chunk, then probe
  EXPECT_EQ(lua_mainthread(L), L);
  lua_State* co = lua_newthread(L);
  EXPECT_EQ(lua_mainthread(co), L);
  EXPECT_EQ(lua_stateid(co), lua_stateid(L));
  lua_State* other = lua_open();
  EXPECT_NE(lua_stateid(other), lua_stateid(L));
  lua_close(other);
}

const void* g_freed = nullptr;
void RecordFreed(lua_State*, const void* code) { g_freed = code; }
const void* g_called = nullptr;
void RecordCalled(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCALL && !g_called) g_called = lua_getfunccode(L, ar);
}

TEST_F(Door, FreedScriptFunctionsReportTheirCode) {
  ASSERT_EQ(luaL_loadbuffer(L, "return 1", 8, "=t"), 0);
  const lua_FreeCodeHook before = lua_setfreecodehook(RecordFreed);
  lua_sethook(L, RecordCalled, LUA_MASKCALL, 0);
  // The chunk's last holder is the stack: its prototype goes when the call pops it.
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(lua_setfreecodehook(before), &RecordFreed);
  ASSERT_NE(g_called, nullptr);
  EXPECT_EQ(g_freed, g_called);
}

int RaiseMemory(lua_State* L) { lua_memerror(L); }

TEST_F(Door, MemoryErrorAndReferenceCounts) {
  EXPECT_EQ(lua_cpcall(L, RaiseMemory, nullptr), LUA_ERRMEM);
  EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
  lua_settop(L, 0);
  lua_newtable(L);
  EXPECT_EQ(lua_getrefcount(L, 1), 1);
  lua_pushvalue(L, 1);
  EXPECT_EQ(lua_getrefcount(L, 1), 2);
  lua_pushnumber(L, 1);
  EXPECT_EQ(lua_getrefcount(L, 3), 0);
}

TEST_F(Door, BytesInUseToTheByte) {
  const size_t before = lua_getgcbytes(L);
  EXPECT_EQ(static_cast<size_t>(lua_getgccount(L)), before / 1024);
  lua_newuserdata(L, 100);
  const size_t held = lua_getgcbytes(L);
  EXPECT_GE(held, before + 100);
  EXPECT_LT(held - before, 1024u);  // a change lua_getgccount could not show
  lua_pop(L, 1);
  EXPECT_EQ(lua_getgcbytes(L), before);
}

void CountString(void* ud, const char* s, size_t len, int) {
  if (len == 9 && std::memcmp(s, "doorprobe", 9) == 0) ++*static_cast<int*>(ud);
}

TEST_F(Door, EveryStringIsVisited) {
  lua_pushliteral(L, "doorprobe");
  int seen = 0;
  lua_forstrings(L, CountString, &seen);
  EXPECT_EQ(seen, 1);
}

// A host that counts its blocks and deals a fixed sequence of random numbers.
int g_live = 0;
void* CountingRealloc(void* block, size_t size) {
  if (!block) ++g_live;
  return std::realloc(block, size);
}
void CountingFree(void* block) {
  --g_live;
  std::free(block);
}
unsigned g_seed = 0;
int FixedRand() { return 16383; }
void RecordSeed(unsigned seed) { g_seed = seed; }

TEST(DoorHost, BlocksAndRandomNumbersGoThroughTheHost) {
  lua_Host program;
  lua_gethost(&program);
  const lua_Host host{&CountingRealloc, &CountingFree, &FixedRand, &RecordSeed};
  lua_sethost(&host);
  lua_State* L = lua_open();
  ASSERT_NE(L, nullptr);
  EXPECT_GT(g_live, 0);
  luaopen_math(L);
  const char* code = "math.randomseed(42) return math.random(10)";
  ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=t"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 5);  // floor(16383 / 32767 * 10) + 1
  EXPECT_EQ(g_seed, 42u);
  lua_close(L);
  EXPECT_EQ(g_live, 0);
  // Members left null fall back on the C library; the program's own host comes back after.
  const lua_Host none{nullptr, nullptr, nullptr, nullptr};
  lua_sethost(&none);
  void* p = lua_hostrealloc(nullptr, 8);
  EXPECT_NE(p, nullptr);
  lua_hostfree(p);
  EXPECT_EQ(g_live, 0);
  lua_sethost(&program);
  lua_Host back;
  lua_gethost(&back);
  EXPECT_EQ(back.realloc, program.realloc);
}

// A host set while a state is open is the next state's: every block of the open one goes
// back to the allocator it came from.
TEST(DoorHost, AnOpenStateKeepsItsHost) {
  lua_Host program;
  lua_gethost(&program);
  const lua_Host host{&CountingRealloc, &CountingFree, program.rand, program.srand};
  lua_sethost(&host);
  lua_State* L = lua_open();
  lua_sethost(&program);
  ASSERT_NE(L, nullptr);
  const long programBytes = tln_test::HostBytes();
  const char* code = "local t = {} for i = 1, 100 do t[i] = {i, i .. 'x'} end t = nil return 1";
  ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=t"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(tln_test::HostBytes(), programBytes);
  lua_close(L);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(tln_test::HostBytes(), programBytes);
}

}  // namespace
