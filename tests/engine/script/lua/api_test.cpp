// The C API and the auxiliary library as the reference-counted machine changes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "vm_script.h"

namespace {

using tln_vm_test::Events;
using tln_vm_test::PushGc;
using tln_vm_test::Show;
using tln_vm_test::ScriptTest;

class Api : public ScriptTest {};

TEST_F(Api, GetmetatableOfAPlainTablePushesNothing) {
  lua_newtable(L);
  EXPECT_EQ(lua_getmetatable(L, 1), 0);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_newtable(L);
  EXPECT_EQ(lua_setmetatable(L, 1), 1);
  ASSERT_EQ(lua_getmetatable(L, 1), 1);
  EXPECT_EQ(lua_type(L, -1), LUA_TTABLE);
  lua_settop(L, 1);
  lua_pushnil(L);  // back to the default metatable
  EXPECT_EQ(lua_setmetatable(L, 1), 1);
  EXPECT_EQ(lua_getmetatable(L, 1), 0);
  lua_pushnumber(L, 1);  // values without metatables
  lua_newtable(L);
  EXPECT_EQ(lua_setmetatable(L, -2), 0);
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  EXPECT_EQ(lua_getmetatable(L, 10), 0);  // no value
  EXPECT_EQ(lua_gettop(L), 2);
}

TEST_F(Api, PopsReleaseWhatTheyGiveUp) {
  // lua_remove, lua_replace and lua_settable each drop the last reference of a userdata
  PushGc(L, 1, 0, tln_vm_test::GcRecord);
  lua_pushnumber(L, 5);
  lua_remove(L, 1);
  EXPECT_EQ(Events(), Ev({"gc1"}));
  PushGc(L, 2, 0, tln_vm_test::GcRecord);
  lua_replace(L, 1);
  EXPECT_EQ(Events(), Ev({"gc1"}));  // slot 1 held a number
  lua_pushnumber(L, 6);
  lua_replace(L, 1);
  EXPECT_EQ(Events(), Ev({"gc1", "gc2"}));
  EXPECT_EQ(lua_gettop(L), 1);
  lua_newtable(L);
  lua_pushliteral(L, "k");
  PushGc(L, 3, 0, tln_vm_test::GcRecord);
  lua_settable(L, -3);
  lua_pushliteral(L, "k");
  lua_pushnil(L);
  lua_settable(L, -3);
  EXPECT_EQ(Events(), Ev({"gc1", "gc2", "gc3"}));
  EXPECT_EQ(lua_gettop(L), 2);
  for (StkId p = L->top; p < L->top + 3; p++) EXPECT_TRUE(ttisnil(p));
  // lua_insert leaves a stale copy at the top; the next push releases it
  lua_settop(L, 0);
  lua_pushnumber(L, 1);
  PushGc(L, 4, 0, tln_vm_test::GcRecord);
  lua_insert(L, 1);
  lua_settop(L, 1);  // drops the number; the userdata is in slot 1 and stale in slot 2
  lua_settop(L, 0);
  EXPECT_EQ(Events().size(), 3u);
  lua_pushnil(L);
  lua_pushnil(L);
  EXPECT_EQ(Events().size(), 3u);
  lua_pushnil(L);  // overwrites the stale copy
  EXPECT_EQ(Events(), Ev({"gc1", "gc2", "gc3", "gc4"}));
}

TEST_F(Api, SettopGrowsWithNilAndShrinksClampedAtTheBase) {
  lua_pushnumber(L, 1);
  lua_settop(L, 4);
  EXPECT_EQ(lua_gettop(L), 4);
  for (int i = 2; i <= 4; i++) EXPECT_TRUE(lua_isnil(L, i));
  lua_settop(L, -3);
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, -10);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Api, StackChecksAndIndices) {
  EXPECT_EQ(lua_checkstack(L, 3000), 0);
  ASSERT_EQ(lua_checkstack(L, 100), 1);
  for (int i = 0; i < 100; i++) lua_pushnumber(L, i);
  EXPECT_EQ(lua_gettop(L), 100);
  EXPECT_EQ(lua_tonumber(L, -1), 99);
  lua_settop(L, 0);
  EXPECT_EQ(lua_type(L, 1), LUA_TNONE);
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
  const char* names[] = {"nil", "boolean", "userdata", "number", "string", "table", "function", "userdata", "thread"};
  for (int t = LUA_TNIL; t <= LUA_TTHREAD; t++) EXPECT_STREQ(lua_typename(L, t), names[t]);
  EXPECT_EQ(lua_equal(L, 1, 2), 0);
  EXPECT_EQ(lua_lessthan(L, 1, 2), 0);
  EXPECT_EQ(lua_rawequal(L, 1, 2), 0);
}

int Upvalues(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushnumber(L, lua_type(L, lua_upvalueindex(3)));
  return 3;
}

TEST_F(Api, CClosuresTakeTheirUpvaluesFromTheStack) {
  lua_pushliteral(L, "one");
  lua_pushnumber(L, 2);
  lua_pushcclosure(L, Upvalues, 2);
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(ttisnil(L->top));  // the slots given up are clear
  EXPECT_STREQ(lua_getupvalue(L, 1, 1), "");
  EXPECT_STREQ(lua_tostring(L, -1), "one");
  lua_pushliteral(L, "uno");
  EXPECT_STREQ(lua_setupvalue(L, 1, 1), "");
  EXPECT_EQ(lua_setupvalue(L, 1, 3), nullptr);  // nothing popped then
  lua_settop(L, 1);
  lua_call(L, 0, 3);
  EXPECT_STREQ(lua_tostring(L, 1), "uno");
  EXPECT_EQ(lua_tonumber(L, 2), 2);
  EXPECT_EQ(lua_tonumber(L, 3), LUA_TNONE);
  // a Lua function names its upvalues
  const char* src = "local up = 1 return function() return up end";
  ASSERT_EQ(luaL_loadbuffer(L, src, strlen(src), "=t"), 0);
  lua_call(L, 0, 1);
  EXPECT_STREQ(lua_getupvalue(L, -1, 1), "up");
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  lua_settop(L, 0);
}

TEST_F(Api, TraversalAndConversions) {
  lua_newtable(L);
  for (int i = 1; i <= 3; i++) {
    lua_pushnumber(L, i * 10);
    lua_rawseti(L, 1, i);
  }
  lua_pushliteral(L, "x");
  lua_pushliteral(L, "y");
  lua_rawset(L, 1);
  double sum = 0;
  int n = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    if (lua_type(L, -1) == LUA_TNUMBER) sum += lua_tonumber(L, -1);
    n++;
    lua_settop(L, -2);
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(sum, 60);
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(ttisnil(L->top));  // the key slot was cleared at the end
  // numbers convert to strings in place, and concatenate
  lua_pushnumber(L, 1.5);
  EXPECT_STREQ(lua_tostring(L, -1), "1.5");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  lua_pushnumber(L, 2);
  lua_pushliteral(L, "x");
  lua_concat(L, 3);
  EXPECT_STREQ(lua_tostring(L, -1), "1.52x");
  lua_concat(L, 1);
  EXPECT_EQ(lua_gettop(L), 2);
  lua_concat(L, 0);
  EXPECT_STREQ(lua_tostring(L, -1), "");
  lua_pushliteral(L, " 0x10 ");
  EXPECT_EQ(lua_isnumber(L, -1), 0);  // only the decimal forms
  lua_pushliteral(L, " 12.5e1 ");
  EXPECT_EQ(lua_tonumber(L, -1), 125);
  EXPECT_STREQ(lua_version(), "Lua 5.0.2");
}

TEST_F(Api, GcThresholdIsOnlyStored) {
  const lu_mem before = Bytes();
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(lua_getgcthreshold(L), 0);
  EXPECT_EQ(Bytes(), before);
  lua_setgcthreshold(L, 100);
  EXPECT_EQ(lua_getgcthreshold(L), 100);
  lua_setgcthreshold(L, 0x400000);
  EXPECT_EQ(G(L)->GCthreshold, 0xFFFFFFFFu);
  EXPECT_EQ(lua_getgccount(L), static_cast<int>(Bytes() >> 10));
}

TEST_F(Api, XmoveTakesTheValuesOverAndClearsTheSource) {
  lua_State* co = lua_newthread(L);
  lua_pushnumber(L, 1);
  PushGc(L, 7, 0, tln_vm_test::GcRecord);
  lua_xmove(L, co, 2);
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(ttisnil(L->top));
  EXPECT_TRUE(ttisnil(L->top + 1));
  ASSERT_EQ(lua_gettop(co), 2);
  EXPECT_EQ(lua_tonumber(co, 1), 1);
  EXPECT_TRUE(Events().empty());
  lua_settop(L, 0);  // the thread and its stack go
  EXPECT_EQ(Events(), Ev({"gc7"}));
}

int CollectChunk(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

TEST_F(Api, LoadAndDump) {
  EXPECT_EQ(luaL_loadbuffer(L, "return 1", 8, nullptr), 0);
  lua_pushcfunction(L, tln_vm_test::Record);
  EXPECT_EQ(lua_dump(L, CollectChunk, nullptr), 0);
  lua_settop(L, 0);
  EXPECT_EQ(luaL_loadbuffer(L, "return +", 8, nullptr), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "[string \"?\"]:1: unexpected symbol near `+'");
}

// ---------------------------------------------------------------------------
// Debug interface.

// The activation record of level n (argument 1): what, current line, name, namewhat,
// short source.
int Info(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, static_cast<int>(lua_tonumber(L, 1)), &ar)) return 0;
  lua_getinfo(L, "Snl", &ar);
  lua_pushstring(L, ar.what);
  lua_pushnumber(L, ar.currentline);
  lua_pushstring(L, ar.name ? ar.name : "-");
  lua_pushstring(L, ar.namewhat);
  lua_pushstring(L, ar.short_src);
  return 5;
}

// Swaps the first two locals of the caller; returns the name setlocal gave for local 1.
int Swap(lua_State* L) {
  lua_Debug ar;
  lua_getstack(L, 1, &ar);
  const char* n1 = lua_getlocal(L, &ar, 1);
  const char* n2 = lua_getlocal(L, &ar, 2);
  if (!n1 || !n2) return 0;
  lua_setlocal(L, &ar, 1);  // the second value goes to local 1
  const char* name = lua_setlocal(L, &ar, 2);
  lua_pushstring(L, name);
  return 1;
}

TEST_F(Api, ActivationRecordsAndLocals) {
  lua_register(L, "info", Info);
  lua_register(L, "swap", Swap);
  const char* cases[][2] = {
      {"local function f() return info(1) end\nlocal a, b, c, d, e = f() return a, b, c, d, e", "ok Lua 1 f local t"},
      {"return info(1)", "ok main 1 -  t"},  // a tail call of a C function keeps the frame
      {"function g() return info(1) end\nlocal r = {g()} return r[1], r[3], r[4]", "ok Lua g global"},
      {"local t = {}\nfunction t.m() return info(1) end\nlocal r = {t.m()} return r[3], r[4]", "ok m field"},
      {"local t = {}\nfunction t:m() return info(1) end\nlocal r = {t:m()} return r[3], r[4]", "ok m method"},
      {"local function g() return info(2) end local function f() return g() end\nlocal w = f() return w", "ok tail"},
      {"return info(0)", "ok C -1 info global [C]"},
      {"return info(5)", "ok"},
      {"local a, b = 1, 2 local n = swap() return a, b, n", "ok 2 1 b"},
      {"for i = 1, 1 do return swap() end", "ok nil"},  // the loop's own locals start with "("
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

int InfoOfTop(lua_State* L) {
  lua_Debug ar;
  lua_getinfo(L, ">S", &ar);
  lua_pushstring(L, ar.what);
  return 1;
}

TEST_F(Api, GetinfoOfAValueOnTheStack) {
  lua_pushnumber(L, 1);
  lua_pushcclosure(L, InfoOfTop, 0);
  lua_insert(L, 1);
  EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "value for `lua_getinfo' is not a function");
  lua_settop(L, 0);
  lua_pushcfunction(L, InfoOfTop);
  lua_Debug ar;
  ASSERT_EQ(lua_getinfo(L, ">Sf", &ar), 2);  // "f" pushes the function back
  EXPECT_STREQ(ar.source, "=[C]");
  EXPECT_STREQ(ar.what, "C");
  EXPECT_EQ(ar.linedefined, -1);
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_iscfunction(L, 1), 1);
  lua_pushcfunction(L, InfoOfTop);
  EXPECT_EQ(lua_getinfo(L, ">x", &ar), 0);  // unknown option
}

TEST_F(Api, OperatorErrors) {
  lua_newthread(L);
  lua_setglobal(L, "th");
  const char* cases[][2] = {
      {"return 1 < {}", "error: t:1: attempt to compare number with table"},
      {"return {} < {}", "error: t:1: attempt to compare two table values"},
      {"return 'a' < th", "error: t:1: attempt to compare two string values"},
      {"return {} <= 1", "error: t:1: attempt to compare table with number"},
      {"return 'a' < 'b', 2 <= 2, 'b' < 'a'", "ok true true false"},
      {"return '10' + 1, '3' * '4'", "ok 11 12"},
      {"return '0x10' + 0", "error: t:1: attempt to perform arithmetic on a string value"},
      {"return 2 ^ 3", "error: t:1: `__pow' (`^' operator) is not a function"},
      {"function __pow(a, b) return a * 100 + b end return 2 ^ 3", "ok 203"},
      {"return 1 .. 2, 'a' .. 1.5", "ok 12 a1.5"},
      {"return 'a' .. {}", "error: t:1: attempt to concatenate a table value"},
      {"local x = -{}", "error: t:1: attempt to perform arithmetic on a table value"},
      {"for i = 1, 'x' do end", "error: t:1: `for' limit must be a number"},
      {"local s = 0 for i = '1', '3' do s = s + i end return s", "ok 6"},
      {"local t = setmt({}, nil) return t", "ok nil"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

TEST_F(Api, Metamethods) {
  const char* cases[][2] = {
      {"local mt = {__add = function(a, b) return 'add' end, __unm = function(a) return 'unm' end,"
       " __concat = function(a, b) return 'cat' end}\n"
       "local t = {} setmt(t, mt) return t + 1, 1 + t, -t, t .. 'x', 'x' .. t",
       "ok add add unm cat cat"},
      {"local mt = {__eq = function() return true end, __lt = function() return true end}\n"
       "local a, b = {}, {} setmt(a, mt) setmt(b, mt) return a == b, a < b, a <= b, a ~= b",
       "ok true true false false"},
      {"local t = {} setmt(t, {__index = function(t, k) return k .. '!' end}) return t.x, rawget",
       "ok x! nil"},
      {"local log = {} local t = {} setmt(t, {__newindex = function(t, k, v) log[1] = k .. v end})\n"
       "t.a = 1 return log[1], t.a",
       "ok a1 nil"},
      {"local function it(s, c) if c < 3 then return c + 1 end end\n"
       "local r = 0 for i in it, nil, 0 do r = r + i end return r",
       "ok 6"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

// ---------------------------------------------------------------------------
// Auxiliary library.

TEST_F(Api, ReferencesReuseFreedSlots) {
  lua_newtable(L);
  int refs[3];
  for (int& r : refs) {
    lua_pushliteral(L, "v");
    r = luaL_ref(L, 1);
  }
  EXPECT_EQ(refs[0], 3);
  EXPECT_EQ(refs[1], 4);
  EXPECT_EQ(refs[2], 5);
  luaL_unref(L, 1, 4);
  lua_pushliteral(L, "w");
  EXPECT_EQ(luaL_ref(L, 1), 4);
  lua_pushnil(L);
  EXPECT_EQ(luaL_ref(L, 1), LUA_REFNIL);
  luaL_unref(L, 1, LUA_REFNIL);  // nothing
  EXPECT_EQ(lua_gettop(L), 1);
  lua_rawgeti(L, 1, 4);
  EXPECT_STREQ(lua_tostring(L, -1), "w");
}

// A reference copy gives the number and the content that pushing the value and luaL_ref would:
// the same steps run on two tables, one with copies, one with luaL_ref.
TEST_F(Api, ReferenceCopiesMatchLuaLRef) {
  lua_newtable(L);  // 1: copies
  lua_newtable(L);  // 2: luaL_ref
  auto both = [&](auto step) { return std::make_pair(step(1, true), step(2, false)); };
  auto refText = [&](const char* text) {
    return both([&](int t, bool) {
      lua_pushstring(L, text);
      return luaL_ref(L, t);
    });
  };
  auto copy = [&](int ref) {
    return both([&](int t, bool viaCopy) {
      if (viaCopy) return luaL_refcopy(L, t, ref);
      lua_rawgeti(L, t, ref);
      return luaL_ref(L, t);
    });
  };
  auto unref = [&](int ref) {
    luaL_unref(L, 1, ref);
    luaL_unref(L, 2, ref);
  };
  auto same = [](std::pair<int, int> p) {
    EXPECT_EQ(p.first, p.second);
    return p.first;
  };
  const int a = same(refText("a"));
  const int b = same(refText("b"));
  same(copy(a));  // the free list is empty: a new entry
  unref(b);
  const int a2 = same(copy(a));  // b's entry again
  EXPECT_EQ(a2, b);
  unref(a);
  unref(a2);
  EXPECT_EQ(same(copy(a2 + 10)), LUA_REFNIL);  // an entry never made holds nil
  same(refText("c"));
  same(copy(b + 1));
  // Every entry of the two tables alike.
  for (int k = 1; k <= a2 + 10; ++k) {
    lua_rawgeti(L, 1, k);
    lua_rawgeti(L, 2, k);
    EXPECT_EQ(Show(L, -2), Show(L, -1)) << k;
    lua_pop(L, 2);
  }
  EXPECT_EQ(lua_gettop(L), 2);
}

// (table) gc: takes a reference in its table and records its number.
int GcTakesRef(lua_State* L) {
  lua_pushliteral(L, "x");
  Events().push_back("ref" + std::to_string(luaL_ref(L, lua_upvalueindex(1))));
  return 0;
}

// A finalizer that the release of an unreferenced value runs may take a reference itself: it
// finds the freed entry on the list, and no entry is handed out twice.
TEST_F(Api, AFinalizerRunByUnrefSeesAWholeFreeList) {
  lua_newtable(L);  // 1
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, GcTakesRef, 1);  // 2
  lua_pushliteral(L, "a");
  const int a = luaL_ref(L, 1);
  PushGc(L, 1, 2, nullptr);
  const int ud = luaL_ref(L, 1);
  luaL_unref(L, 1, a);  // a free entry waits on the list
  luaL_unref(L, 1, ud);  // its release runs the finalizer
  ASSERT_EQ(Events(), std::vector<std::string>{"ref" + std::to_string(ud)});
  lua_pushliteral(L, "y");
  const int y = luaL_ref(L, 1);
  lua_pushliteral(L, "z");
  const int z = luaL_ref(L, 1);
  EXPECT_NE(y, ud);
  EXPECT_NE(z, ud);
  EXPECT_NE(y, z);
  lua_rawgeti(L, 1, ud);
  EXPECT_STREQ(lua_tostring(L, -1), "x");
}

TEST_F(Api, ElementCountLivesInTheTable) {
  const char* cases[][2] = {
      {"return getn({1, 2, 3})", "ok 3"},
      {"local t = {1, 2, 3} setn(t, 10) return getn(t)", "ok 10"},
      {"return getn({n = 5})", "ok 0"},
      {"local t = {1, 2, nil, 4} return getn(t)", "ok 2"},
      {"local t = {n = 2, 1, 2, 3} return getn(t), t.n", "ok 3 2"},
      {"local t = {} setn(t, 2) return getn(t), t.n", "ok 2 nil"},
      {"return getn(5)", "ok 0"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

// Argument checks as a global `f', called as a function and as a method.
int CheckArgs(lua_State* L) {
  luaL_checknumber(L, 1);
  luaL_checkstring(L, 2);
  return 0;
}

// The checked number of argument 1 and the length of the checked string of argument 2.
int NumberAndLength(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 1);
  size_t len = 0;
  luaL_checklstring(L, 2, &len);
  lua_pushnumber(L, n);
  lua_pushnumber(L, static_cast<lua_Number>(len));
  lua_pushstring(L, lua_tostring(L, 2));  // a number argument became a string in place
  return 3;
}

// lua_lessthan of the top two values, and of arguments 1 and 2.
int Less(lua_State* L) {
  lua_pushboolean(L, lua_lessthan(L, -2, -1));
  lua_pushboolean(L, lua_lessthan(L, 1, 2));
  return 2;
}

TEST_F(Api, ArgumentChecksAndComparisonsReadValuesInPlaceOrConvertThem) {
  lua_register(L, "numlen", NumberAndLength);
  lua_register(L, "less", Less);
  const char* cases[][2] = {
      {"return numlen(12, 'abc')", "ok 12 3 abc"},
      {"return numlen(' 12 ', 7)", "ok 12 1 7"},
      {"return numlen(0, 'a\\0b')", "ok 0 3 a"},
      {"return numlen('0', '')", "ok 0 0 "},
      {"return numlen('x', 'a')", "error: t:1: bad argument #1 to `numlen' (number expected, got string)"},
      {"return numlen('', 'a')", "error: t:1: bad argument #1 to `numlen' (number expected, got string)"},
      {"return numlen(1, nil)", "error: t:1: bad argument #2 to `numlen' (string expected, got nil)"},
      {"return numlen(1)", "error: t:1: bad argument #2 to `numlen' (string expected, got no value)"},
      {"return less(1, 2)", "ok true true"},
      {"return less(2, 1)", "ok false false"},
      {"return less(1, 1)", "ok false false"},
      {"return less(0/0, 1)", "ok false false"},
      {"return less(-1/0, 0/0)", "ok false false"},
      {"return less('a', 'b')", "ok true true"},
      {"return less(1, 'x')", "error: attempt to compare number with string"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

TEST_F(Api, ArgumentErrorsNameTheFunction) {
  lua_register(L, "f", CheckArgs);
  const char* cases[][2] = {
      {"f()", "error: t:1: bad argument #1 to `f' (number expected, got no value)"},
      {"f(1, {})", "error: t:1: bad argument #2 to `f' (string expected, got table)"},
      {"local t = {m = f} t:m()", "error: t:1: calling `m' on bad self (number expected, got table)"},
      {"local t = {m = f} t.m(1, {})", "error: t:1: bad argument #2 to `m' (string expected, got table)"},
      {"local t = {m = f} t.m(1, 2)", "ok"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

TEST_F(Api, MetatableRegistryAndStringBuffers) {
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 1);
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 0);
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  lua_settop(L, 0);
  lua_newuserdata(L, 4);
  luaL_getmetatable(L, "Thing");
  lua_setmetatable(L, 1);
  EXPECT_EQ(luaL_checkudata(L, 1, "Thing"), lua_touserdata(L, 1));
  EXPECT_EQ(luaL_checkudata(L, 1, "Other"), nullptr);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  // a buffer longer than its inline part, with values added from the stack
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  std::string expected;
  for (int i = 0; i < 300; i++) {
    luaL_addstring(&b, "abc");
    lua_pushnumber(L, i);
    luaL_addvalue(&b);
    luaL_putchar(&b, ';');
    expected += "abc" + std::to_string(i) + ";";
  }
  luaL_pushresult(&b);
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(std::string(lua_tostring(L, 1), lua_strlen(L, 1)), expected);
}

TEST_F(Api, LoadingFilesAndTheDoFunctions) {
  EXPECT_EQ(luaL_loadfile(L, "/nonexistent/dir/x.lua"), LUA_ERRFILE);
  EXPECT_STREQ(lua_tostring(L, -1), "cannot read /nonexistent/dir/x.lua: No such file or directory");
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  // a text file, and its precompiled form (read in binary mode)
  char path[] = "/tmp/vmtestXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "#!/first/line\nreturn 6 * 7\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  ASSERT_EQ(luaL_loadfile(L, path), 0);
  lua_Debug ar;
  lua_pushvalue(L, 1);
  lua_getinfo(L, ">S", &ar);
  EXPECT_EQ(std::string(ar.source), std::string("@") + path);
  std::string chunk;
  ASSERT_EQ(lua_dump(L, CollectChunk, &chunk), 1);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tonumber(L, 1), 42);
  lua_settop(L, 0);
  FILE* f = fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(chunk.data(), 1, chunk.size(), f);
  fclose(f);
  chunk = std::string();
  ASSERT_EQ(luaL_loadfile(L, path), 0);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tonumber(L, 1), 42);
  lua_settop(L, 0);
  // a directory opens but cannot be read
  EXPECT_EQ(luaL_loadfile(L, "/tmp"), LUA_ERRFILE);
  EXPECT_STREQ(lua_tostring(L, -1), "cannot read /tmp: Is a directory");
  lua_settop(L, 0);
  unlink(path);

  // lua_dostring of a bad chunk without "_ALERT": the message and a line end on stderr
  lua_pushnumber(L, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lua_dostring(L, "x = = 1"), LUA_ERRSYNTAX);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[string \"x = = 1\"]:1: unexpected symbol near `='\n");
  EXPECT_EQ(lua_gettop(L), 1);
  // with "_ALERT" the message goes there; a good chunk leaves its results
  lua_register(L, "_ALERT", tln_vm_test::Record);
  EXPECT_EQ(lua_dostring(L, "raise('bad')"), LUA_ERRRUN);
  EXPECT_EQ(Events(), Ev({"bad"}));
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_dostring(L, "return 1, 2"), 0);
  EXPECT_EQ(lua_gettop(L), 3);
}

}  // namespace
