// Calls, returns, errors and recovery points, coroutines and hooks of the script machine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/llimits.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "vm_script.h"

namespace {

using tln_vm_test::Events;
using tln_vm_test::ScriptTest;

class Calls : public ScriptTest {};

// ---------------------------------------------------------------------------
// Recovery points.

struct Sentinel {
  int* destroyed;
  ~Sentinel() { ++*destroyed; }
};

int g_destroyed = 0;

// Raises with a C++ local in scope.
int RaiseWithLocal(lua_State* L) {
  Sentinel s{&g_destroyed};
  return luaL_error(L, "raised with a local in scope");
}

// Calls its argument with a C++ local in scope (the error passes through this frame).
int CallWithLocal(lua_State* L) {
  Sentinel s{&g_destroyed};
  lua_call(L, lua_gettop(L) - 1, 0);
  return 0;
}

TEST_F(Calls, ErrorsRunTheDestructorsOfTheCFramesTheyLeave) {
  g_destroyed = 0;
  lua_pushcfunction(L, RaiseWithLocal);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "raised with a local in scope");
  EXPECT_EQ(g_destroyed, 1);
  lua_settop(L, 0);
  // through Lua and C frames: a C frame calls Lua code that calls a raising C function
  lua_register(L, "callwithlocal", CallWithLocal);
  lua_register(L, "raisewithlocal", RaiseWithLocal);
  EXPECT_EQ(Run("callwithlocal(function() callwithlocal(raisewithlocal) end)"),
            "error: raised with a local in scope");
  EXPECT_EQ(g_destroyed, 4);
}

int ErrorHandler(lua_State* L) {
  lua_pushfstring(L, "handled: %s", lua_tostring(L, 1));
  return 1;
}

TEST_F(Calls, ProtectedCallStatusesAndMessages) {
  struct Case {
    const char* src;
    int handler;  // 0 none, 1 a function, 2 a value that is not a function
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"raise('plain')", 0, LUA_ERRRUN, "plain"},
      {"local t = nil; t.x = 1", 0, LUA_ERRRUN, "t:1: attempt to index local `t' (a nil value)"},
      {"raise('plain')", 1, LUA_ERRRUN, "handled: plain"},
      {"raise('plain')", 2, LUA_ERRERR, "error in error handling"},
      {"return 1", 2, 0, nullptr},
  };
  for (const Case& c : cases) {
    if (c.handler == 1) lua_pushcfunction(L, ErrorHandler);
    if (c.handler == 2) lua_pushnumber(L, 5);
    ASSERT_EQ(luaL_loadbuffer(L, c.src, strlen(c.src), "=t"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 0, c.handler ? 1 : 0), c.status) << c.src;
    if (c.message) {
      ASSERT_EQ(lua_gettop(L), c.handler ? 2 : 1) << c.src;
      EXPECT_STREQ(lua_tostring(L, -1), c.message) << c.src;
    } else {
      EXPECT_EQ(lua_gettop(L), c.handler ? 1 : 0) << c.src;
    }
    lua_settop(L, 0);
  }
  // a syntax error is status 3 from the loader; nothing runs
  EXPECT_EQ(luaL_loadbuffer(L, "x = = 1", 7, "=t"), LUA_ERRSYNTAX);
  EXPECT_EQ(lua_gettop(L), 1);
}

int PanicPrints(lua_State* L) {
  std::fprintf(stderr, "panic: %s\n", lua_tostring(L, -1));
  return 0;
}

TEST(CallsDeathTest, ErrorWithoutRecoveryPointRunsThePanicFunctionAndExitsWithOne) {
  EXPECT_EXIT(
      {
        lua_State* L = lua_open();
        lua_atpanic(L, PanicPrints);
        lua_pushliteral(L, "unprotected");
        lua_error(L);
      },
      ::testing::ExitedWithCode(1), "panic: unprotected");
  EXPECT_EXIT(
      {
        lua_State* L = lua_open();
        lua_pushnil(L);
        lua_call(L, 0, 0);  // attempt to call a nil value, no panic function set
      },
      ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------
// Slots a call gives up.

TEST_F(Calls, FailedProtectedCallLeavesEverySlotAboveTheMessageNil) {
  const char* src =
      "local function deep(n)\n"
      "  local a, b, c = {n}, 'level' .. n, newgc(n)\n"
      "  if n == 0 then raise('deep') end\n"
      "  local r = deep(n - 1)\n"
      "  return r\n"
      "end\n"
      "deep(5)\n";
  ASSERT_EQ(luaL_loadbuffer(L, src, strlen(src), "=t"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_STREQ(lua_tostring(L, 1), "deep");
  for (StkId p = L->top; p < L->stack + L->stacksize; p++)
    EXPECT_EQ(ttype(p), LUA_TNIL) << "slot " << (p - L->stack);
  // the values those slots held were released in slot order: the outermost frame first
  EXPECT_EQ(Events(), Ev({"gc5", "gc4", "gc3", "gc2", "gc1", "gc0"}));
}

TEST_F(Calls, LocalUserdataIsFinalizedDuringItsFunctionsReturn) {
  struct Case {
    const char* src;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // a C finalizer; the caller goes on afterwards
      {"local function g() local u = newgc(1) local v = 7 return v end\n"
       "local r = g() record('after') return r",
       {"gc1", "after"}},
      // locals above the returned value are cleared too
      {"local function g() local x = 1 local a, b, c, d = newgc(3), 2, 3, newgc(4) return x end\n"
       "g() record('after')",
       {"gc3", "gc4", "after"}},
      // a Lua finalizer run while a Lua caller waits: it returns to the clearing, not to
      // the caller
      {"local function fin(u) record('fin') end\n"
       "local function g() local a, b, c = 1, newgc(2, fin), 3 return a + c end\n"
       "local r = g() record(r) return r",
       {"fin", "4"}},
      // the same when the release comes from moving the results over the called closure
      {"local function fin(u) record('fin') end\n"
       "local function make() local u = newgc(5, fin) return function() local x = u return 7 end end\n"
       "local r = make()() record(r)",
       {"fin", "7"}},
      // ... and from moving a later result over an argument: the results moved before it
      // and those still to move both arrive
      {"local function fin(u) record('fin') end\n"
       "local function g(u) local x, y, z = 1, 2, 3 return x, y, z end\n"
       "local a, b, c = g(newgc(6, fin)) record(a .. b .. c)",
       {"fin", "123"}},
      // a call that wants no results: the called closure goes with the frame (inside the
      // loop, where no later store takes its slot), its results too
      {"local function fin(u) record('fin') end\n"
       "local function make() local u = newgc(10, fin) return function() local x = u return x end end\n"
       "for i = 1, 1 do make()() end record('after')",
       {"fin", "after"}},
      {"local function g() local u = newgc(11) return u end\n"
       "g() record('after')",
       {"gc11", "after"}},
      // a call that wants all the results, with a finalizer that grows the stack: the one
      // result stays above the caller's top
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
       "local function fin(u) record('fin' .. deep(300)) end\n"
       "local function g() local u = newgc(12, fin) return 7 end\n"
       "local function count(...) return getn(arg), arg[1] end\n"
       "local n, v = count(g()) record(n .. ' ' .. v)",
       {"fin300", "1 7"}},
      // a finalizer that calls and creates more of them
      {"local function fin2(u) record('fin2') end\n"
       "local function fin(u) local w = newgc(9, fin2) record('fin') end\n"
       "local function g() local u = newgc(8, fin) end\n"
       "g() record('after')",
       {"fin", "fin2", "after"}},
  };
  for (const Case& c : cases) {
    Events().clear();
    Run(c.src);
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

// Calls its argument protected and reports how its own frame reads afterwards.
int CallAndInspect(lua_State* L) {
  lua_pushvalue(L, 1);
  const int status = lua_pcall(L, 0, 0, 0);
  lua_Debug ar;
  lua_getstack(L, 0, &ar);
  lua_getinfo(L, "S", &ar);
  lua_pushnumber(L, status);
  lua_pushstring(L, ar.what);
  lua_pushboolean(L, L->ci->state == CI_C);
  return 4;
}

TEST_F(Calls, FinalizerErrorDuringAReturnGivesTheFrameItsStateBack) {
  lua_register(L, "inspect", CallAndInspect);
  EXPECT_EQ(Run("local m, status, what, isC = inspect(function() local u = failgc(1) end)\n"
                "return m, status, what, isC"),
            "ok gc1 failed 1 C true");
  // the same from Lua through a protected call, and the state goes on working
  EXPECT_EQ(Run("local ok, m = try(function() local u = failgc(2) return 1 end) return ok, m"), "ok false gc2 failed");
  EXPECT_EQ(Run("local function f(n) local u = newgc(n) return n end return f(3) + f(4)"), "ok 7");
}

// Counts the values in the caller's frame above this call.
int CountStale(lua_State* L) {
  int n = 0;
  for (StkId p = L->top; p < (L->ci - 1)->top; p++)
    if (!ttisnil(p)) n++;
  lua_pushnumber(L, n);
  return 1;
}

TEST_F(Calls, ConcatenationLeavesTheConsumedSlotsNil) {
  lua_register(L, "stale", CountStale);
  EXPECT_EQ(Run("local x = 1 local s = 'a' .. x .. 'c' .. x .. 'e' return stale(), s"), "ok 0 a1c1e");
}

// "__concat" sees a number on its left as text (converted before the right operand is
// tried), one on its right as a number.
TEST_F(Calls, ConcatenationMetamethodSeesALeftNumberAsText) {
  EXPECT_EQ(Run("local function kind(v) if v == 1 or v == 2 then return 'N' elseif v == '1' or v == '2' then\n"
                "return 'S' end return 'T' end\n"
                "local t = {} setmt(t, {__concat = function(a, b) return kind(a) .. kind(b) end})\n"
                "local x = 2 return 1 .. t, t .. 1, 1 .. x .. t"),
            "ok ST TN 1ST");
}

// Empty strings only, in a state whose scratch buffer was never opened: the result is
// built from no bytes at all (no copy from or into a buffer that does not exist yet).
TEST_F(Calls, ConcatenationOfEmptyStringsOnlyInAFreshState) {
  EXPECT_EQ(Run("local e = '' local s = e .. e .. e return '[' .. s .. ']', '<' .. (e .. e) .. '>'"), "ok [] <>");
}

// ---------------------------------------------------------------------------
// Calls.

TEST_F(Calls, VarargExtrasGoToATableThatCarriesTheirCount) {
  EXPECT_EQ(Run("local function f(a, ...) return getn(arg), arg.n, arg[1], arg[3], a end return f(1, 'x', 'y', 'z')"),
            "ok 3 nil x z 1");
  EXPECT_EQ(Run("local function f(a, b, ...) return getn(arg), a, b end return f(1)"), "ok 0 1 nil");
}

// A return gives its caller as many results as the call instruction asked for, however the
// callee was reached, and the caller goes on whatever the return's releases ran.
TEST_F(Calls, ReturnsGiveTheCallerTheResultsItsCallAskedFor) {
  const char* cases[][2] = {
      {"local function f() return 1, 2, 3 end\n"
       "f() local a = f() local b, c, d, e = f() local t = {f()} return a, b, c, d, e, getn(t)",
       "ok 1 1 2 3 nil 3"},
      {"local function none() end local function two() return 'x', 'y' end\n"
       "local a, b = none() local c, d = two(), 5 return a, b, c, d",
       "ok nil nil x 5"},
      // a vararg callee, entered the general way
      {"local function v(...) return arg[1], arg[2] end\n"
       "local a = v(1, 2) local b, c, d = v(3, 4) local t = {v(5, 6)} return a, b, c, d, getn(t)",
       "ok 1 3 4 nil 2"},
      // the want of the first caller holds through a chain of tail calls
      {"local function g(a, b, c) return a, b, c end local function h() return g(4, 5, 6) end\n"
       "local function k() return h() end local x, y = k() local t = {k()} return x, y, getn(t)",
       "ok 4 5 3"},
      // nested calls with different wants
      {"local function one() return 7, 8 end\n"
       "local function two() local a, b = one() return a + b, one() end\n"
       "local x = two() local p, q, r, s = two() return x, p, q, r, s",
       "ok 15 15 7 8 nil"},
      // a finalizer run by the return's clearing grows the frame array with deep calls
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
       "local function f() local u = newgc(1, function() depth = deep(1000) end) return 5, 6 end\n"
       "local a = f() local b, c = f() return a, b, c, depth",
       "ok 5 5 6 1000"},
      // ... and so does one run by the return to a call that wants no results (deeper, as
      // the array has grown already)
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
       "local function f() local u = newgc(1, function() depth = deep(3000) end) return 5, 6 end\n"
       "f() local t = {f()} return depth, getn(t)",
       "ok 3000 2"},
      // one result to a call that wants all (a constructor's last item, a call's last
      // argument), also from a return that runs a finalizer
      {"local function one() return 7 end local function second(a, b) return b end\n"
       "local function fin() local u = newgc(1) return 8 end\n"
       "local t = {one()} local u = {fin()} return getn(t), t[1], getn(u), u[1], second(one()), second(1, one())",
       "ok 1 7 1 8 nil 7"},
      // a return leaves the numbers and booleans of its frame where they were; a frame
      // entered there, with fewer arguments than parameters, starts with nil registers
      {"local function f(p) local a, b, c, d = 1, true, 3, p end\n"
       "local function g(p, q) local w, x, y, z return p, q, w, x, y, z end\n"
       "f(4) local r = {g()} f(4) return getn(r), g(1)",
       "ok 0 1 nil nil nil nil nil"},
      // ... and so does one a tail call moves down there
      {"local function g(a, b, c) return c end local function f() return g(5) end\n"
       "local function dirty() local p, q, r, s, t = 1, 2, 3, 4, 5 end\n"
       "dirty() local r = f() return r",
       "ok nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

// Returns the numbers 1 to n.
int Results(lua_State* L) {
  const int n = static_cast<int>(luaL_checknumber(L, 1));
  luaL_checkstack(L, n, "results");
  for (int i = 1; i <= n; i++) lua_pushnumber(L, i);
  return n;
}

// Claims one result more than it leaves.
int ClaimsMore(lua_State* L) {
  lua_pushnumber(L, 9);
  return 2;
}

TEST_F(Calls, CFunctionsGiveTheCallerTheResultsItsCallAskedFor) {
  lua_register(L, "results", Results);
  lua_register(L, "claimsmore", ClaimsMore);
  const char* cases[][2] = {
      {"local a, b, c = results(2) local d = results(0) local e = results(3) return a, b, c, d, e",
       "ok 1 2 nil nil 1"},
      // all of them, past the 20 slots a C function is given
      {"local t = {results(30)} local u = {results(0)} return getn(t), t[30], getn(u)", "ok 30 30 0"},
      {"local function f() return results(3) end local a, b, c, d = f() return a, b, c, d", "ok 1 2 3 nil"},
      // what there is, when it claims more; the arguments are results then
      {"local a, b = claimsmore() local c, d, e = claimsmore(5) return a, b, c, d, e", "ok 9 nil 5 9 nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
  // The slot a missing result fills held the last reference to an object (the one below it
  // went to the call's argument).
  Events().clear();
  EXPECT_EQ(Run("local function f() local t = {} t[1], t[2], t[3] = 0, newgc(1), newgc(2) t = nil\n"
                "  local a, b, c = results(1) record('after') return a, b, c end\n"
                "return f()"),
            "ok 1 nil nil");
  EXPECT_EQ(Events(), (std::vector<std::string>{"gc1", "gc2", "after"}));
}

// t0 with `links' tables behind it, each the `event' field of its predecessor's metatable.
void PushChain(lua_State* L, int links, const char* event) {
  lua_newtable(L);        // t0
  lua_pushvalue(L, -1);   // the current end of the chain
  for (int i = 0; i < links; i++) {
    lua_newtable(L);  // next
    lua_newtable(L);  // metatable of the current end
    lua_pushstring(L, event);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_setmetatable(L, -3);
    lua_remove(L, -2);  // next is the end now
  }
  lua_pushliteral(L, "last");
  lua_pushvalue(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_settop(L, -2);
}

TEST_F(Calls, MetamethodChainsStopAfterOneHundredTables) {
  struct Case {
    int links;
    const char* event;
    const char* src;
    const char* result;
  };
  const Case cases[] = {
      {100, "__index", "last.k = 'found' return t.k", "ok found"},
      {101, "__index", "return t.k", "error: t:1: loop in gettable"},
      {100, "__newindex", "t.k = 'stored' return rawk, last.k", "ok nil stored"},
      {101, "__newindex", "t.k = 1", "error: t:1: loop in settable"},
      // a method call looks its method up the same chain
      {100, "__index", "function last.m(self, x) return self == t, x end return t:m(5)", "ok true 5"},
      {101, "__index", "function last.m() end return t:m()", "error: t:1: loop in gettable"},
  };
  for (const Case& c : cases) {
    PushChain(L, c.links, c.event);
    lua_setglobal(L, "t");
    EXPECT_EQ(Run(c.src), c.result) << c.links << " " << c.event;
  }
}

// Where a method call finds its method: in the object, in a class or a class above it, through
// an "__index" function anywhere on the way, or nowhere.
TEST_F(Calls, MethodCallsFindTheirMethodWhereverTheIndexChainLeads) {
  const char* const classes =
      "local Base = {} Base.__index = Base\n"
      "function Base:name() return 'base ' .. self.v end\n"
      "local Derived = {} Derived.__index = Derived setmt(Derived, Base)\n"
      "function Derived:twice() return self.v * 2 end\n"
      "local Lazy = {} setmt(Lazy, {__index = function(t, k) return function(self) return k .. self.v end end})\n"
      "local function new(class, v) local o = {v = v} setmt(o, class) return o end\n";
  const char* cases[][2] = {
      {"local o = new(Derived, 3) function o:own() return 'own' end return o:own(), o:twice(), o:name()",
       "ok own 6 base 3"},
      // an entry of the object hides its class's
      {"local o = new(Derived, 3) o.twice = function() return 'hidden' end return o:twice()", "ok hidden"},
      // an "__index" function behind a class
      {"setmt(Base, {__index = Lazy}) return new(Derived, 4):anything()", "ok anything4"},
      {"local o = {v = 5} setmt(o, {__index = function(t, k) return Base[k] end}) return o:name()", "ok base 5"},
      // a temporary object: its register takes the method, the argument slot keeps the object
      {"local function get() return new(Derived, 7) end return get():twice(), get():name()", "ok 14 base 7"},
      {"return new(Derived, 1):missing()", "error: t:7: attempt to call method `missing' (a nil value)"},
      {"local o = {} return o:missing()", "error: t:7: attempt to call method `missing' (a nil value)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((std::string(classes) + c[0]).c_str()), c[1]) << c[0];
}

int g_cdepth = 0;

int Nest(lua_State* L) {
  g_cdepth++;
  lua_pushcfunction(L, Nest);
  lua_call(L, 0, 0);
  return 0;
}

TEST_F(Calls, TwoHundredNestedCCallsRaiseCStackOverflow) {
  for (int round = 0; round < 2; round++) {  // the count comes back after the error
    g_cdepth = 0;
    lua_pushcfunction(L, Nest);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "C stack overflow");
    EXPECT_EQ(g_cdepth, LUA_MAXCCALLS - 1);
    EXPECT_EQ(L->nCcalls, 0);
    lua_settop(L, 0);
  }
  // metamethod calls nest in C too
  EXPECT_EQ(Run("local t = {} setmt(t, {__index = function(t, k) return t[k] end}) return t.x"),
            "error: t:1: C stack overflow");
}

TEST_F(Calls, MoreThan4096FramesRaiseStackOverflow) {
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(Run("depth = 0 local function f() depth = depth + 1 return 1 + f() end f()"),
              "error: t:1: stack overflow");
    EXPECT_EQ(Run("return depth"), "ok 4094");  // frames 0 and 1 are the host's and the chunk's
    EXPECT_LE(L->size_ci, LUA_MAXCALLS);
  }
  // tail calls reuse their frame
  EXPECT_EQ(Run("local function f(n) if n == 0 then return 'done' end return f(n - 1) end return f(100000)"),
            "ok done");
}

TEST_F(Calls, CallsThroughMetamethodsAndTailCalls) {
  const char* cases[][2] = {
      {"local t = {} setmt(t, {__call = function(self, a, b) return a * b, self == t end}) return t(6, 7)",
       "ok 42 true"},
      {"local function f() return getn({1, 2}) end return f()", "ok 2"},
      {"local function f(...) return arg[1], arg[2] end local function g() return f(1, 2) end return g()", "ok 1 2"},
      {"local function f() return 1, 2, 3 end local t = {f()} return getn(t), t[3]", "ok 3 3"},
      {"local function f(a, b) return b, a end return f(f(1, 2))", "ok 1 2"},
      {"local t = {} setmt(t, {__call = 1}) return t()", "error: t:1: attempt to call local `t' (a table value)"},
  };
  for (auto& c : cases) EXPECT_EQ(Run(c[0]), c[1]) << c[0];
}

// ---------------------------------------------------------------------------
// Coroutines.

int Yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int CallThrough(lua_State* L) {
  lua_call(L, lua_gettop(L) - 1, 0);
  return 0;
}

// Resumes the running coroutine: the status and the message.
int ResumeSelf(lua_State* L) {
  lua_pushnumber(L, lua_resume(L, 0));
  lua_insert(L, -2);
  return 2;
}

class Coroutines : public ScriptTest {
 protected:
  // A new thread (left on L's stack) with the function src returns on its stack.
  lua_State* NewCoroutine(const char* src) {
    lua_State* co = lua_newthread(L);
    EXPECT_EQ(luaL_loadbuffer(L, src, strlen(src), "=co"), 0);
    lua_call(L, 0, 1);
    lua_xmove(L, co, 1);
    return co;
  }
};

TEST_F(Coroutines, YieldAndResumePassValuesBothWays) {
  lua_register(L, "yield", Yield);
  lua_State* co = NewCoroutine("return function(a) local b = yield(a + 1) local c = yield(b * 2) return c, 'end' end");
  lua_pushnumber(co, 1);
  ASSERT_EQ(lua_resume(co, 1), 0);
  ASSERT_EQ(lua_gettop(co), 1);
  EXPECT_EQ(lua_tonumber(co, 1), 2);
  lua_settop(co, 0);
  lua_pushnumber(co, 10);
  ASSERT_EQ(lua_resume(co, 1), 0);
  EXPECT_EQ(lua_tonumber(co, 1), 20);
  lua_settop(co, 0);
  lua_pushliteral(co, "x");
  ASSERT_EQ(lua_resume(co, 1), 0);
  ASSERT_EQ(lua_gettop(co), 2);
  EXPECT_STREQ(lua_tostring(co, 1), "x");
  EXPECT_STREQ(lua_tostring(co, 2), "end");
  lua_settop(co, 0);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
}

TEST_F(Coroutines, ErrorsStayInsideTheCoroutine) {
  lua_register(L, "yield", Yield);
  lua_register(L, "callthrough", CallThrough);
  struct Case {
    const char* src;
    const char* message;
  };
  const Case cases[] = {
      {"return function() local u = newgc(1) raise('inside') end", "inside"},
      {"return function() callthrough(yield) end", "attempt to yield across metamethod/C-call boundary"},
      {"return function() local t = {} t.x.y = 1 end", "co:1: attempt to index field `x' (a nil value)"},
  };
  for (const Case& c : cases) {
    lua_State* co = NewCoroutine(c.src);
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN) << c.src;
    EXPECT_STREQ(lua_tostring(co, -1), c.message) << c.src;
    EXPECT_EQ(co->ci, co->base_ci);
    lua_settop(L, 0);  // drops the coroutine
  }
  EXPECT_EQ(Events(), Ev({"gc1"}));
  // resuming a running coroutine
  lua_register(L, "resumeself", ResumeSelf);
  lua_State* co = NewCoroutine("return function() return resumeself() end");
  ASSERT_EQ(lua_resume(co, 0), 0);
  EXPECT_EQ(lua_tonumber(co, 1), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, 2), "cannot resume non-suspended coroutine");
}

// ---------------------------------------------------------------------------
// Hooks.

std::vector<int> g_lines;

void LineHook(lua_State* L, lua_Debug* ar) {
  (void)L;
  if (ar->event == LUA_HOOKLINE) g_lines.push_back(ar->currentline);
}

void StopHook(lua_State* L, lua_Debug* ar) {
  (void)ar;
  luaL_error(L, "stopped");
}

TEST_F(Calls, Hooks) {
  g_lines.clear();
  g_lines.reserve(16);
  lua_sethook(L, LineHook, LUA_MASKLINE, 0);
  // the first instruction after the hook is set starts the tracing without an event
  EXPECT_EQ(Run("local a = 1\nlocal b = 2\nlocal c = a + b\nreturn c"), "ok 3");
  EXPECT_EQ(g_lines, (std::vector<int>{2, 3, 4}));
  // a count hook stops an endless loop
  lua_sethook(L, StopHook, LUA_MASKCOUNT, 1000);
  EXPECT_EQ(Run("while true do end"), "error: stopped");
  // a mask of 0 installs nothing
  lua_sethook(L, LineHook, 0, 0);
  EXPECT_EQ(lua_gethook(L), nullptr);
  EXPECT_EQ(lua_gethookmask(L), 0);
  lua_sethook(L, StopHook, LUA_MASKCALL | LUA_MASKRET, 3);
  EXPECT_EQ(lua_gethook(L), StopHook);
  EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL | LUA_MASKRET);
  EXPECT_EQ(lua_gethookcount(L), 3);
  lua_sethook(L, nullptr, LUA_MASKLINE, 0);
  EXPECT_EQ(lua_gethook(L), nullptr);
}

int HookOn(lua_State* L) {
  lua_sethook(L, LineHook, LUA_MASKLINE, 0);
  return 0;
}

int g_counts = 0;

void CountHook(lua_State*, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCOUNT) g_counts++;
}

int CountOn(lua_State* L) {
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  return 0;
}

// A line hook that takes itself off at its first event.
void OnceHook(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKLINE) g_lines.push_back(ar->currentline);
  lua_sethook(L, nullptr, 0, 0);
}

// A hook set by a finalizer, which any store that frees an object may run, traces from the
// next instruction on, whatever kind of store ran it; a hook that takes itself off is gone
// at once.
TEST_F(Calls, HooksSetByAFinalizerOrAHookTakeEffectAtOnce) {
  lua_register(L, "hookon", HookOn);
  lua_register(L, "counton", CountOn);
  // Line 3 leaves one holder of the userdata, whose store on line 4 frees it; line 5 starts
  // the tracing without an event.
  struct HookCase {
    const char* clear;
    const char* store;
  };
  const HookCase cases[] = {
      {"t.y = nil gu = nil", "u = v"},     {"t.y = nil gu = nil", "u = 5"},
      {"t.y = nil gu = nil", "u = true"},  {"t.y = nil gu = nil", "u = not v"},
      {"t.y = nil gu = nil", "u = v + 1"}, {"t.y = nil gu = nil", "u = t.x"},
      {"t.y = nil gu = nil", "u = g"},     {"u = nil gu = nil", "t.y = 1"},
      {"u = nil t.y = nil", "gu = 1"},
  };
  for (const HookCase& c : cases) {
    g_lines.clear();
    g_lines.reserve(16);
    const std::string src = std::string("local u = newgc(1, hookon) t = {x = 1, y = u} gu = u\n") +
                            "local v = 1 g = 2\n" + c.clear + "\n" + c.store + "\n" +
                            "local a = v + 1\n"
                            "hookoff()";
    EXPECT_EQ(Run(src.c_str()), "ok") << src;
    EXPECT_EQ(g_lines, (std::vector<int>{6})) << src;
  }
  // set by a finalizer that the entry of a call runs (its extra argument's release, the
  // nil-fill of its registers), the hook traces the callee from its first instruction on
  const char* const entries[] = {
      "local function g(x)\nlocal y = x + 1\nreturn y\nend\nlocal r = g(1, newgc(1, hookon))\nhookoff()",
      "local function g(x)\nlocal y = x + 1\nreturn y\nend\ng(1, newgc(1, hookon))\nhookoff()",
  };
  for (const char* src : entries) {
    g_lines.clear();
    g_lines.reserve(16);
    EXPECT_EQ(Run(src), "ok") << src;
    EXPECT_EQ(g_lines, (std::vector<int>{3, 6})) << src;
  }
  // a count hook of 1 set the same way counts every instruction that follows
  g_counts = 0;
  EXPECT_EQ(Run("local u = newgc(1, counton)\nlocal v = 1\nu = v\n"
                "for i = 1, 10 do local a = i * 2 end\nhookoff()"),
            "ok");
  const int counted = g_counts;
  g_counts = 0;
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  EXPECT_EQ(Run("for i = 1, 10 do local a = i * 2 end\nhookoff()"), "ok");
  EXPECT_EQ(counted, g_counts);
  EXPECT_GT(counted, 20);
  // a hook that takes itself off sees one line
  g_lines.clear();
  lua_sethook(L, OnceHook, LUA_MASKLINE, 0);
  EXPECT_EQ(Run("local a = 1\nlocal b = a + 1\nlocal c = b * 2\nreturn c"), "ok 4");
  EXPECT_EQ(g_lines, (std::vector<int>{2}));
  // set by a finalizer that a return's clearing runs: the caller traces from its next line
  g_lines.clear();
  EXPECT_EQ(Run("local function f() local w = newgc(3, hookon) return 1 end\nlocal a = f()\n"
                "local b = a + 1\nhookoff()"),
            "ok");
  EXPECT_EQ(g_lines, (std::vector<int>{4}));
}

void RecordCallsHook(lua_State*, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCALL) Events().push_back("call");
  if (ar->event == LUA_HOOKRET) Events().push_back("return");
}

int CallsHookOn(lua_State* L) {
  lua_sethook(L, RecordCallsHook, LUA_MASKCALL | LUA_MASKRET, 0);
  return 0;
}

// A return hook set by a C function sees that function's own return; one taken off by it does
// not.
TEST_F(Calls, CFunctionHooksSetInsideTheCallSeeItsReturn) {
  lua_register(L, "callson", CallsHookOn);
  Events().clear();
  lua_register(L, "results", Results);
  EXPECT_EQ(Run("callson() local x = results(1) hookoff() return x"), "ok 1");
  EXPECT_EQ(Events(), (std::vector<std::string>{"return", "call", "return", "call"}));
}

// The current lines of the frames from level `from' outwards, as "l1 l2 ...".
std::string FrameLines(lua_State* L, int from) {
  std::string out;
  lua_Debug ar;
  for (int level = from; lua_getstack(L, level, &ar); level++) {
    lua_getinfo(L, "l", &ar);
    out += (out.empty() ? "" : " ") + std::to_string(ar.currentline);
  }
  return out;
}

// The lines of the frames below its own.
int Lines(lua_State* L) {
  lua_pushstring(L, FrameLines(L, 1).c_str());
  return 1;
}

void CallLinesHook(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCALL) Events().push_back(FrameLines(L, 0));
}

// A frame just entered has no current line yet, however it was entered and whoever looks
// at it first (a call hook, a finalizer run by a release at its entry); its callers are at
// their calls.
TEST_F(Calls, AFrameJustEnteredShowsNoLineAndItsCallersTheirCalls) {
  lua_register(L, "lines", Lines);
  struct Case {
    const char* src;
    int hookmask;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // a call from a Lua function, a tail call, a call from C
      {"local function f() return 1 end\nlocal x = f()\nhookoff()", LUA_MASKCALL, {"-1", "-1 2", "-1 3"}},
      {"local function g() return 2 end\nlocal function f()\nreturn g() end\nlocal x = f()\nhookoff()", LUA_MASKCALL,
       {"-1", "-1 4", "-1 -1 4", "-1 5"}},
      {"local function f() return 1 end\nlocal x = try(f)\nhookoff()", LUA_MASKCALL, {"-1", "-1 2", "-1 -1 2", "-1 3"}},
      // a finalizer run by dropping an extra argument, by the nil-fill of the frame; the
      // frame's place was last the same function's, which returned from line 3 through a
      // return hook, or ran as a metamethod
      {"local function f(t, k)\nif k then\nreturn newgc(1, function() record(lines()) end) end end\n"
       "f(1, nil, f(1, 1))",
       LUA_MASKRET, {"3 -1 4"}},
      {"local function f(t, k)\nif k then\nreturn newgc(1, function() record(lines()) end) end end\n"
       "local o = {} setmt(o, {__index = f})\ndo local b local u = o.x end\nf()",
       0, {"3 -1 6"}},
  };
  // Room on the stack, so that every call is entered in line.
  ASSERT_TRUE(lua_checkstack(L, 100));
  for (const Case& c : cases) {
    Events().clear();
    if (c.hookmask != 0) lua_sethook(L, CallLinesHook, c.hookmask, 0);
    EXPECT_EQ(Run(c.src), "ok") << c.src;
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

// Code that an instruction runs (a finalizer run by a store's release, a metamethod) and
// the errors it raises see the frame at that instruction's line, whatever ran on the lines
// before it.
TEST_F(Calls, WhatAnInstructionRunsOrRaisesSeesItsLine) {
  lua_register(L, "lines", Lines);
  struct Case {
    const char* src;
    const char* result;
    std::vector<std::string> events;
  };
  // The userdata u is the only holder's; its finalizer records the lines of the frames.
#define GC "local u = newgc(1, function() record(lines()) end)\n"
#define MT(event) "local mt = {" event " = function() record(lines()) return 1 end}\nlocal x, y = {}, {}\nsetmt(x, mt) setmt(y, mt)\n"
  const Case cases[] = {
      // a release that frees, by each kind of store
      {GC "local a = 1\nu = a", "ok", {"1 3"}},
      {GC "local a = 1\nu = 5", "ok", {"1 3"}},
      {GC "local a = 1\nu = true", "ok", {"1 3"}},
      {GC "local a = 1\nu = nil", "ok", {"1 3"}},
      {GC "local a = 1\nu = not a", "ok", {"1 3"}},
      {GC "local a = 1\nu = a + 1", "ok", {"1 3"}},
      {GC "local a = 1\nu = a - a", "ok", {"1 3"}},
      {GC "local a = 1\nu = a or 2", "ok", {"1 3"}},
      {"local v = 2\nlocal function f()\n" GC "local a = 1\nu = v end\nf()", "ok", {"3 5 6"}},
      {GC "local function f()\nlocal a = 1\nu = a end\nf()", "ok", {"1 4 5"}},
      // a return that frees, the one result to a call that wants one or all
      {"local function fin() record(lines()) end\nlocal function f()\nlocal u = newgc(1, fin)\nreturn 1 end\nlocal r = f()",
       "ok", {"1 5"}},
      {"local function fin() record(lines()) end\nlocal function f()\nlocal u = newgc(1, fin)\nreturn 1 end\nlocal t = {f()}",
       "ok", {"1 5"}},
      {"local t = {5, x = 6}\n" GC "local a = 1\nu = t[1]", "ok", {"2 4"}},
      {"local t = {5, x = 6}\n" GC "local a = 1\nu = t.x", "ok", {"2 4"}},
      {"local t = {5, x = 6}\n" GC "local a = 1\nu = t.y", "ok", {"2 4"}},
      {"g = 5\n" GC "local a = 1\nu = g", "ok", {"2 4"}},
      {"g = newgc(1, function() record(lines()) end)\nlocal a = 1\ng = a", "ok", {"1 3"}},
      {"local t = {}\nt.k = newgc(1, function() record(lines()) end)\nlocal a = 1\nt.k = a", "ok", {"2 4"}},
      {"local t = {}\nt[1] = newgc(1, function() record(lines()) end)\nlocal a = 1\nt[1] = a", "ok", {"2 4"}},
      // metamethods
      {MT("__index") "local a = 1\nlocal r = x.k", "ok", {"1 5"}},
      {MT("__add") "local a = 1\nlocal r = x + 1", "ok", {"1 5"}},
      {MT("__lt") "local a = 1\nlocal r = x < y", "ok", {"1 5"}},
      {MT("__le") "local a = 1\nlocal r = x <= y", "ok", {"1 5"}},
      {MT("__eq") "local a = 1\nlocal r = x == y", "ok", {"1 5"}},
      {MT("__newindex") "local a = 1\nx.k = a", "ok", {"1 5"}},
      // errors
      {"local a = {}\nlocal b = 1\nlocal c = b + a", "error: t:3: attempt to perform arithmetic on local `a' (a table value)", {}},
      {"local a = {}\nlocal b = 1\nlocal c = a * 2", "error: t:3: attempt to perform arithmetic on local `a' (a table value)", {}},
      {"local a = {}\nlocal b = 1\nlocal c = a < 2", "error: t:3: attempt to compare table with number", {}},
      {"local a = {}\nlocal b = 1\nlocal c = 2 <= a", "error: t:3: attempt to compare number with table", {}},
      {"local a = 1\nlocal b = 2\nlocal c = a.x", "error: t:3: attempt to index local `a' (a number value)", {}},
      {"local a = 1\nlocal b = 2\nlocal c = a[b]", "error: t:3: attempt to index local `a' (a number value)", {}},
      {"local a = 1\nlocal b = 2\na.x = b", "error: t:3: attempt to index local `a' (a number value)", {}},
      {"local t = {}\nlocal k\nt[k] = 1", "error: t:3: table index is nil", {}},
      {"local a = 1\nlocal b = {}\nfor i = a, b do end", "error: t:3: `for' limit must be a number", {}},
      {"local a = 1\nlocal b = 2\na()", "error: t:3: attempt to call local `a' (a number value)", {}},
      {"local a = 1\nlocal b = 2\nlocal c = a(b)", "error: t:3: attempt to call local `a' (a number value)", {}},
  };
#undef GC
#undef MT
  for (const Case& c : cases) {
    Events().clear();
    EXPECT_EQ(Run(c.src), c.result) << c.src;
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

// callablegc(id, fn): a userdata as newgc(id) makes, called as fn.
int CallableGc(lua_State* L) {
  tln_vm_test::PushGc(L, static_cast<int>(luaL_checknumber(L, 1)), 0, tln_vm_test::GcRecord);
  lua_getmetatable(L, -1);
  lua_pushliteral(L, "__call");
  lua_pushvalue(L, 2);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return 1;
}

// A tail call whose move of the new frame frees a value that raises: the slots the error
// clears free what they held in the order of the slots, the called value (a userdata with
// "__call") last, at the place it was called from.
TEST_F(Calls, AnErrorDuringATailCallsMoveFreesTheFramesValuesInSlotOrder) {
  lua_register(L, "callablegc", CallableGc);
  Events().clear();
  EXPECT_EQ(Run("local function h(self, a) end\n"
                "local function mk() local u = callablegc(3, h) return u end\n"
                "local function f() local a = 1 local x = failgc(2) local w = newgc(5) return mk()(1) end\n"
                "f()"),
            "error: gc2 failed");
  EXPECT_EQ(Events(), (std::vector<std::string>{"gc2", "gc5", "gc3"}));
}


// The host's quit request, as a signal handler would set it while a script runs.
std::atomic<int> g_quit{0};
int AskQuit(lua_State*) {
  g_quit = 1;
  return 0;
}

// Ends a loop that did not stop (so that a fault fails the case instead of hanging it).
int g_watchdogSteps = 0;
void Watchdog(lua_State* L, lua_Debug*) {
  if (++g_watchdogSteps > 200) luaL_error(L, "still looping");
}

// While the host's quit request is set, a script stops at the next step of any loop and at a
// tail call, with an error a protected call catches; the request stays until the host takes it
// back, so a loop around that protected call stops too. Without it nothing changes.
TEST_F(Calls, AQuitRequestStopsEveryKindOfEndlessLoop) {
  lua_register(L, "askquit", AskQuit);
  lua_setinterruptflag(L, &g_quit);
  const char* endless[] = {
      "while true do end",
      "repeat until false",
      "local x = 1 while x == 1 do end",
      "local x = 1 while x < 2 do end",
      "local x = 1 while 2 > x do end",
      "local x = 1 while x <= 1 do end",
      "local x = 'a' while x == 'a' do end",
      "local x = true while x do end",
      "for i = 1, 1e300 do end",
      "for i = 1e300, 1, -1 do end",
      "for k in function() return 1 end do end",
      "local function f() return f() end f()",
      "while true do try(function() while true do end end) end",
  };
  lua_sethook(L, Watchdog, LUA_MASKCOUNT, 100000);
  for (const char* loop : endless) {
    g_quit = 0;
    g_watchdogSteps = 0;
    const std::string src = std::string("askquit() ") + loop;
    EXPECT_EQ(Run(src.c_str()), "error: t:1: interrupted!") << loop;
  }
  lua_sethook(L, nullptr, 0, 0);
  // Taken back: loops end as they should.
  g_quit = 0;
  EXPECT_EQ(Run("local n = 0 while n < 1000 do n = n + 1 end for i = 1, 10 do n = n + i end return n"), "ok 1055");
  // A state that was not told of the request runs on.
  lua_setinterruptflag(L, nullptr);
  g_quit = 1;
  EXPECT_EQ(Run("local n = 0 repeat n = n + 1 until n == 100 return n"), "ok 100");
  g_quit = 0;
}

}  // namespace
