// When and in what order released objects are freed: the stale metamethod result a return
// gives up, the depth-first order of a release and its bounded C stack, and releases made
// while a finalizer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "vm_script.h"

namespace {

using tln_vm_test::Events;
using tln_vm_test::ScriptTest;

// Records "mark" without touching the stack, so no stale slot is overwritten by it.
int Mark(lua_State*) {
  Events().push_back("mark");
  return 0;
}

// The machine's bytes in use.
int BytesInUse(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(G(L)->nblocks));
  return 1;
}

// Leaves the value made by the function at 1 as a stale copy above its top: lua_insert
// copies the moved value to the slot above the top, and the pops clear only what they pop.
int InsertThenPop(lua_State* L) {
  lua_pushnil(L);
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);  // [fn, nil, u]
  lua_insert(L, 2);   // [fn, u, nil], a copy of u above the top
  lua_settop(L, 0);
  return 0;
}

// Reads t.k, whose "__index" result is left at the old top, then pops everything.
int IndexThenPop(lua_State* L) {
  lua_pushliteral(L, "k");
  lua_gettable(L, 1);
  lua_settop(L, 0);
  return 0;
}

// Pushes many values (arg 1 among them) and pops them with lua_settop, up and down.
int PushManyThenPop(lua_State* L) {
  for (int i = 0; i < 30; i++) lua_pushvalue(L, 1);
  lua_settop(L, 2);
  lua_settop(L, 40);
  lua_settop(L, 1);
  return 0;
}

// Pushes copies of arg 1, then raises "boom".
int PushThenRaise(lua_State* L) {
  for (int i = 0; i < 5; i++) lua_pushvalue(L, 1);
  lua_pushliteral(L, "boom");
  return lua_error(L);
}

// Records each line the machine moves to as "line <n>".
void RecordLine(lua_State*, lua_Debug* ar) {
  if (ar->event == LUA_HOOKLINE) Events().push_back("line " + std::to_string(ar->currentline));
}

int HookLines(lua_State* L) {
  lua_sethook(L, RecordLine, LUA_MASKLINE, 0);
  return 0;
}

struct Case {
  const char* src;
  std::vector<std::string> events;
};

class Release : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    lua_register(L, "mark", Mark);
    lua_register(L, "bytes", BytesInUse);
    lua_register(L, "insertpop", InsertThenPop);
    lua_register(L, "indexpop", IndexThenPop);
    lua_register(L, "pushmany", PushManyThenPop);
    lua_register(L, "pushraise", PushThenRaise);
    lua_register(L, "hooklines", HookLines);
  }
  // Runs each case's script, which must succeed, and compares the events it recorded.
  template <size_t N>
  void ExpectEvents(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      Events().clear();
      EXPECT_EQ(Run(c.src).substr(0, 2), "ok") << c.src;
      EXPECT_EQ(Events(), c.events) << c.src;
    }
  }
};

TEST_F(Release, ReturnClearsTheMetamethodResultLeftAtTheOldTop) {
  const Case cases[] = {
      // "__index": the result also went to a local, which the return clears
      {"local proxy = {} setmt(proxy, {__index = function(t, k) return newgc(1) end})\n"
       "local function f() local x = proxy.a end\n"
       "f() mark()",
       {"gc1", "mark"}},
      // arithmetic: the same
      {"local a = {} setmt(a, {__add = function() return newgc(2) end})\n"
       "local function f() local x = a + 1 end\n"
       "f() mark()",
       {"gc2", "mark"}},
      // a comparison keeps only a boolean: the slot at the top was the userdata's one holder
      {"local mt = {__lt = function() return newgc(3) end}\n"
       "local a, b = {}, {} setmt(a, mt) setmt(b, mt)\n"
       "local function f() local x = a < b return x end\n"
       "local r = f() mark() record(r)",
       {"gc3", "mark", "true"}},
  };
  ExpectEvents(cases);
}

TEST_F(Release, OneValueReturnGivesUpTheFramesSlotsLowestFirst) {
  const Case cases[] = {
      // objects among numbers, at even and odd distances from the result
      {"local function f() local a, b, c, d, e, g = 1, newgc(1), 2, 3, newgc(2), newgc(3) return 7 end\n"
       "local r = f() mark() record(r)",
       {"gc1", "gc2", "gc3", "mark", "7"}},
      // the slot right above the result
      {"local function f() local x = 5 local t = newgc(4) return x end\n"
       "local r = f() mark() record(r)",
       {"gc4", "mark", "5"}},
      // the function slot held the last reference to the returning closure, and so to its
      // upvalue: they go as the result takes the slot, before the frame's other slots
      {"local function mk() local u = newgc(5) return function() local w = newgc(6) return u and 1 end end\n"
       "local r = mk()() mark() record(r)",
       {"gc5", "gc6", "mark", "1"}},
      // the result itself stays with the caller
      {"local r = (function() local a = newgc(7) return newgc(8) end)() mark() r = nil mark()",
       {"gc7", "mark", "gc8", "mark"}},
  };
  ExpectEvents(cases);
}

// A finalizer run by a return of one value may set hooks and move the stack: the caller
// goes on under the hooks, from its frame where it now lies.
TEST_F(Release, FinalizerRunByAOneValueReturnLeavesTheCallerToWhatItChanged) {
  const Case cases[] = {
      // the last reference is a local of the returning frame
      {"local function f() local u = newgc(1, hooklines) return 7 end\n"
       "local r = f()\n"
       "r = r + 1\n"
       "record(r)\n"
       "hookoff()",
       {"line 4", "8", "line 5"}},
      // the function slot, whose release goes before the result takes it
      {"local function mk() local u = newgc(1, hooklines) return function() return u and 7 end end\n"
       "local r = mk()()\n"
       "r = r + 1\n"
       "record(r)\n"
       "hookoff()",
       {"line 4", "8", "line 5"}},
      // a finalizer deep enough to grow the stack and the frame array
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
       "local function f() local a, b = 1, 2 local u = newgc(1, function() record(deep(300)) end) return a + b end\n"
       "local x, y = 10, 20\n"
       "local r = f()\n"
       "record(x + y + r)",
       {"300", "33"}},
  };
  ExpectEvents(cases);
}

// Stale values above the caller's frame top (results a table constructor took, a
// metamethod result at the top, the free registers of an outer, larger frame) are released
// as a callee's frame is entered over them, before its first instruction runs. The callee
// declares its locals after its first call, so that no store of its own reaches them first.
TEST_F(Release, StaleValuesAboveTheCallersTopGoAtTheCalleesEntry) {
  const Case cases[] = {
      // all results of a call in a table constructor: the last lies above the caller's top
      {"local function many() return 1, 2, 3, 4, 5, 6, 7, 8, newgc(1) end\n"
       "local function h() mark() local a, b, c, d, e, f, g, i, j, k = 1 end\n"
       "local function f() local t = {many()} t = nil h() record('f') end\n"
       "f() record('back')",
       {"gc1", "mark", "f", "back"}},
      // a comparison's metamethod result, left in the slot at the caller's top
      {"local mt = {__lt = function() return newgc(2) end}\n"
       "local a, b = {}, {} setmt(a, mt) setmt(b, mt)\n"
       "local function h() mark() local c, d, e, f, g, i = 1 end\n"
       "local function f() local x = a < b h() record('f') end\n"
       "f() record('back')",
       {"gc2", "mark", "f", "back"}},
      // free registers of an outer frame above a smaller inner one's top
      {"local function h() mark() local a, b, c, d, e, f, g, i, j, k = 1 end\n"
       "local function g() h() record('g') end\n"
       "local function f()\n"
       "  local t = {1, 2, 3, 4, 5, 6, 7, 8, 9, newgc(3)} t = nil\n"
       "  g() record('f')\n"
       "end\n"
       "f() record('back')",
       {"gc3", "mark", "g", "f", "back"}},
      // a finalizer run there deep enough to grow the stack and the frame array: the callee
      // runs and returns from its frame where it now lies
      {"local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
       "local function many() return 1, 2, 3, 4, 5, 6, 7, 8, newgc(4, function() record(deep(300)) end) end\n"
       "local function h(x) local a, b, c, d, e, f, g, i, j, k = 1 return x + 1 end\n"
       "local function f() local t = {many()} t = nil local r = h(5) record(r) end\n"
       "f() record('back')",
       {"300", "6", "back"}},
  };
  ExpectEvents(cases);
}

// A stale copy just above a returning frame's top is not the frame's to give up: it is
// f's (the comparison's result, left at f's top), and holds the object until f lets go. g's
// return reads its slots' tags in groups that reach past its top.
TEST_F(Release, AReturnKeepsTheStaleCopyAboveItsFramesTop) {
  const char* const prelude =
      "local keep = newgc(1) local mt = {__lt = function() return keep end}\n"
      "local a, b = {}, {} setmt(a, mt) setmt(b, mt)\n";
  const Case cases[] = {
      // a return of nothing to a call that wants nothing
      {"local function g() local p1, p2, p3 = 1 end\n"
       "local function f() do local x1, x2, x3, x4, x5, x6 = 1 end local x = a < b g() keep = nil record('f') end\n"
       "f() record('back')",
       {"f", "gc1", "back"}},
      // a return of one result to a call that wants one
      {"local function g() local p1 = 1 return p1 end\n"
       "local function f() do local x1, x2, x3, x4, x5 = 1 end local x = a < b local y = g() keep = nil record('f') end\n"
       "f() record('back')",
       {"f", "gc1", "back"}},
  };
  for (const Case& c : cases) {
    Events().clear();
    const std::string src = std::string(prelude) + c.src;
    EXPECT_EQ(Run(src.c_str()).substr(0, 2), "ok") << c.src;
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

TEST_F(Release, CFunctionReturnClearsTheStaleSlotsAboveItsTop) {
  const Case cases[] = {
      // a copy lua_insert left above the C function's final top
      {"insertpop(function() return newgc(1) end) mark()", {"gc1", "mark"}},
      // the "__index" result a read from C left above it
      {"local p = {} setmt(p, {__index = function() return newgc(2) end})\n"
       "indexpop(p) mark()",
       {"gc2", "mark"}},
      // the caller's stale registers above the call: its slots the C frame covers go too
      {"local function f()\n"
       "  local t = {} t[1], t[2], t[3] = newgc(3), newgc(4), newgc(5) t = nil\n"
       "  mark() mark()\n"
       "end\n"
       "f()",
       {"gc3", "mark", "gc4", "gc5", "mark"}},
      // values pushed and popped again are released by the pops, the argument by the return
      {"pushmany(newgc(7)) mark()", {"gc7", "mark"}},
      // an error gives up every slot of the frame it leaves
      {"local ok, e = try(pushraise, newgc(8)) mark() record(e)", {"gc8", "mark", "boom"}},
  };
  ExpectEvents(cases);
}

// A function whose multiple assignment into its table left `entries' values stale in the
// registers above the table, the ones at the given positions (1 up) made by `make' (a script
// expression of k), the others numbers; then two calls of mark, whose function replaces
// entry 1.
std::string StaleEntriesThenMark(int entries, const std::vector<int>& at, const std::string& make) {
  std::string targets, values;
  for (int k = 1; k <= entries; k++) {
    if (k > 1) targets += ", ", values += ", ";
    targets += "t[" + std::to_string(k) + "]";
    bool made = false;
    for (int a : at) made = made || a == k;
    values += made ? make + "(" + std::to_string(k) + ")" : std::to_string(k);
  }
  return "local function f()\n  local t = {} " + targets + " = " + values + " t = nil\n  mark() mark()\nend\nf() mark()";
}

// The first call's return clears the 21 slots of its C frame above the function's own (entries
// 2 to 22), lowest first, whatever mix of objects and other values they hold; entry 23 and up
// go with the function's return.
TEST_F(Release, CFunctionReturnReleasesTheSlotsOfItsFrameLowestFirst) {
  struct FrameCase {
    std::vector<int> at;
    std::vector<std::string> events;
  };
  const FrameCase cases[] = {
      {{2, 9, 10, 17, 22, 23}, {"mark", "gc2", "gc9", "gc10", "gc17", "gc22", "mark", "gc23", "mark"}},
      {{3, 4, 5, 6, 7, 8, 9, 10}, {"mark", "gc3", "gc4", "gc5", "gc6", "gc7", "gc8", "gc9", "gc10", "mark", "mark"}},
      {{16, 18, 19, 20, 21}, {"mark", "gc16", "gc18", "gc19", "gc20", "gc21", "mark", "mark"}},
      {{1, 24}, {"gc1", "mark", "mark", "gc24", "mark"}},
  };
  for (const FrameCase& c : cases) {
    const std::string src = StaleEntriesThenMark(24, c.at, "newgc");
    Events().clear();
    EXPECT_EQ(Run(src.c_str()).substr(0, 2), "ok") << src;
    EXPECT_EQ(Events(), c.events) << src;
  }
  // Values with other holders lose just the frame's count: the holder's release frees them,
  // the last array index first.
  const std::string src = "keep = {} for k = 1, 24 do keep[k] = newgc(k) end\n" +
                          StaleEntriesThenMark(24, {2, 8, 9, 15, 16, 21, 22, 23}, "keepof") +
                          " record('drop') keep = nil";
  Events().clear();
  ASSERT_EQ(Run(("function keepof(k) return keep[k] end\n" + src).c_str()).substr(0, 2), "ok") << src;
  std::vector<std::string> expected = {"mark", "mark", "mark", "drop"};
  for (int k = 24; k >= 1; k--) expected.push_back("gc" + std::to_string(k));
  EXPECT_EQ(Events(), expected) << src;
}

TEST_F(Release, TailCallGivesUpTheCallersSlotsBeforeTheCalleeRuns) {
  const Case cases[] = {
      // the caller's locals, from the lowest slot up, as the callee's frame moves over them
      {"local function g() record('g') end\n"
       "local function f() local a, b = newgc(1), newgc(2) return g() end\n"
       "f() mark()",
       {"gc1", "gc2", "g", "mark"}},
      // a local above the callee's moved frame goes when the rest of the old frame is cleared
      {"local function g() record('g') end\n"
       "local function f() local a, b, c, d, e, h = 1, 2, 3, 4, 5, newgc(1) return g() end\n"
       "f() mark()",
       {"gc1", "g", "mark"}},
      // the caller's own slot held the last reference to it, and so to its upvalue
      {"local function g(x) record('g' .. x) end\n"
       "local function mk() local u = newgc(1) return function() return g(7) end end\n"
       "mk()() mark()",
       {"gc1", "g7", "mark"}},
      // a stale copy above the arguments that held the last reference: freed as the callee's
      // frame is entered, before it runs (after a local of the caller that could not free)
      {"local keep = newgc(2) local function g() record('g') end\n"
       "local function f() local a = keep local t = {1, newgc(1)} t = nil return g() end\n"
       "f() keep = nil mark()",
       {"gc1", "g", "gc2", "mark"}},
      // An object held elsewhere too loses the counts of the caller's copies with the move,
      // wherever they lie: freed when its other holder lets go, not later.
      // a local below the called function
      {"local keep = newgc(1) local function g() record('g') end\n"
       "local function f() local a = keep return g() end\n"
       "f() keep = nil mark()",
       {"g", "gc1", "mark"}},
      // stale copies left by a table constructor, inside the callee's frame and above it
      {"local keep = newgc(1) local function g(x) record('g' .. x) end\n"
       "local function f() local t = {keep, keep, keep, keep, keep, keep} t = nil return g(1) end\n"
       "f() keep = nil mark()",
       {"g1", "gc1", "mark"}},
      {"local keep = newgc(1) local function g(a, b, c, d, e, f, g) record('g') end\n"
       "local function f() local t = {keep, keep, keep} t = nil return g() end\n"
       "f() keep = nil mark()",
       {"g", "gc1", "mark"}},
  };
  ExpectEvents(cases);
}

// A release of a caller's slot that frees an object while a tail call moves the new frame
// down: the frame entered for the called function still holds it and its arguments, counted,
// for the finalizer and for an error that clears the slots.
TEST_F(Release, AFreeDuringATailCallsMoveFindsTheCalledFrameWhole) {
  luaopen_debug(L);
  lua_settop(L, 0);
  const Case cases[] = {
      // the function's slot and a number have moved when the last reference goes
      {"local function g(x, y) record('g' .. x .. y) end\n"
       "local function seen() record(debug.getinfo(2, 'f').func == g) end\n"
       "local function f() local a, u = 1, newgc(1, seen) return g(7, 8) end\n"
       "f() mark()",
       {"true", "g78", "mark"}},
      // only the function's slot has moved
      {"local function g(x) record('g' .. x) end\n"
       "local function seen() record(debug.getinfo(2, 'f').func == g) end\n"
       "local function f() local u = newgc(1, seen) return g(5) end\n"
       "f() mark()",
       {"true", "g5", "mark"}},
  };
  ExpectEvents(cases);
  // The finalizer raises: the error clears the slots lowest first, and the argument that had
  // moved goes with its old place, above the caller's local (not with its new one, below it).
  Events().clear();
  EXPECT_EQ(Run("local function g(v) end\n"
                "local function f() local a = 1 local x = failgc(2) local w = newgc(5) return g(newgc(9)) end\n"
                "f()"),
            "error: gc2 failed");
  EXPECT_EQ(Events(), (std::vector<std::string>{"gc2", "gc5", "gc9"}));
}

// A return frees each kind of object wherever it lies among the registers of the returning
// frame, whose other registers hold numbers, booleans or nil: the returns of one value and
// of none alike.
// (A first make() grows the buffers that stay, such as the one concatenation builds in.)
TEST_F(Release, ReturnFreesEveryKindOfObjectWhereverItLiesInItsFrame) {
  const char* const makers[] = {
      "local s = 'x' for i = 1, 14 do s = s .. s end return s",                       // a string
      "local t = {} for i = 1, 2000 do t[i] = i end return t",                        // a table
      "local t = {} for i = 1, 2000 do t[i] = i end return function() return t end",  // a closure
  };
  const char* const neighbours[] = {"= 1, 2, 3, 4, 5, 6, 7, 8", "= true, false, true, false, true, false, true, false",
                                     ""};
  const char* const registers[] = {"a", "b", "c", "d", "e", "g", "h", "j"};
  const char* const returns[][2] = {{"return 0", "local r = f()"}, {"return", "f()"}};
  for (const char* maker : makers) {
    for (const char* others : neighbours) {
      for (const char* reg : registers) {
        for (const auto& ret : returns) {
          const std::string src = std::string("local function make() ") + maker + " end\n" +
                                  "local function f() local a, b, c, d, e, g, h, j " + others + " " + reg +
                                  " = make() " + ret[0] + " end\n" + "make() local before = bytes() " + ret[1] +
                                  " record(bytes() - before < 4096)";
          Events().clear();
          EXPECT_EQ(Run(src.c_str()), "ok") << src;
          EXPECT_EQ(Events(), Ev({"true"})) << src;
        }
      }
    }
  }
}

TEST_F(Release, ObjectsAreFreedInTheOrderOfADepthFirstRelease) {
  const Case cases[] = {
      // array values from the last index down; each freed whole before the next
      {"local function mk() return {newgc(1), {newgc(2), {newgc(3)}}} end\n"
       "local t = mk() t = nil mark()",
       {"gc3", "gc2", "gc1", "mark"}},
      // a closure's upvalues in order, each with what it holds
      {"local function mk() local a, b = newgc(1), {newgc(2), {newgc(3)}} return function() return a, b end end\n"
       "local f = mk() f = nil mark()",
       {"gc1", "gc3", "gc2", "mark"}},
      // a sibling's count drops only when the release reaches it: the finalizer of the later
      // value sees the earlier one still held by the table
      {"local function mk() keep = newgc(1)\n"
       "  return {keep, newgc(2, function(u) record('fin2a') keep = nil record('fin2b') end)} end\n"
       "local t = mk() t = nil mark()",
       {"fin2a", "fin2b", "gc1", "mark"}},
      // a userdata's finalizer, then its metatable and what that holds
      {"local function mk() local u = newgc(1)\n"
       "  setmt(u, {__gc = function(u) record('fin1') end, held = {newgc(2), newgc(3)}}) return u end\n"
       "local u = mk() u = nil mark()",
       {"fin1", "gc3", "gc2", "mark"}},
  };
  ExpectEvents(cases);
}

// A table constructor's items leave its registers for the table: a table built in place and
// dropped goes whole at that store, in the release's depth-first order, at a chunk's top level
// as in a function.
TEST_F(Release, AConstructedTableDroppedAtOnceTakesItsItemsWithIt) {
  std::string many = "local t = {";
  for (int id = 1; id <= 40; id++) many += "newgc(" + std::to_string(id) + "), ";
  many += "} t = nil mark()";
  std::vector<std::string> manyEvents;
  for (int id = 40; id >= 1; id--) manyEvents.push_back("gc" + std::to_string(id));
  manyEvents.push_back("mark");
  const Case cases[] = {
      {"local x = {newgc(1), {newgc(2), {newgc(3)}}} x = nil mark()", {"gc3", "gc2", "gc1", "mark"}},
      {"local function f() local x = {newgc(1), {newgc(2), {newgc(3)}}} x = nil mark() end f()",
       {"gc3", "gc2", "gc1", "mark"}},
      // the open results of a call as the last items
      {"local function three() return newgc(1), newgc(2), newgc(3) end\n"
       "local x = {newgc(0), three()} x = nil mark()",
       {"gc3", "gc2", "gc1", "gc0", "mark"}},
      // more items than one flush of the constructor takes
      {many.c_str(), manyEvents},
      // an item that takes the place of a keyed value releases that value there
      {"local x = {[1] = newgc(1), newgc(2)} mark() x = nil mark()", {"gc1", "mark", "gc2", "mark"}},
      // array items first, last to first, then the keyed ones
      {"local x = {newgc(1), k = newgc(2), newgc(3)} x = nil mark()", {"gc3", "gc1", "gc2", "mark"}},
  };
  ExpectEvents(cases);
}

// A closure's release gives back its upvalues' blocks, open or closed, whatever they hold,
// and leaves the open ones of a live frame usable.
TEST_F(Release, AClosureGoesWithItsUpvalues) {
  const Case cases[] = {
      // closed upvalues holding numbers and an object
      {"local function mk() local a, u, b = 1, newgc(1), 2 return function() return a, u, b end end\n"
       "local before = bytes()\n"
       "local f = mk() f = nil mark() record(bytes() == before)",
       {"gc1", "mark", "true"}},
      // open upvalues, the closure dropped while their frame runs; a later closure shares
      // the frame's slots again
      {"local function f()\n"
       "  local a, u = 1, newgc(1)\n"
       "  local g = function() return a, u end\n"
       "  g = nil mark()\n"
       "  local h = function() a = a + 1 return a end\n"
       "  record(h()) record(h()) record(a)\n"
       "end\n"
       "local before = bytes()\n"
       "f() mark() record(bytes() == before)",
       {"mark", "2", "3", "3", "gc1", "mark", "true"}},
      // a finalizer run by the release drops another closure: that one goes whole inside it
      {"local function mk(u) return function() return u end end\n"
       "keep = mk(newgc(2))\n"
       "local f = mk(newgc(1, function(u) record('fin1') keep = nil record('fin1b') end))\n"
       "f = nil mark()",
       {"fin1", "gc2", "fin1b", "mark"}},
  };
  ExpectEvents(cases);
}

// A store into an upvalue that frees its old value may run a finalizer that grows the stack:
// the storing function goes on with its own registers in the new stack.
TEST_F(Release, UpvalueStoreWhoseReleaseGrowsTheStack) {
  const char* src =
      "local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
      "local u = newgc(1, function() depth = deep(1000) end)\n"
      "local function set(x, y) u = x return x + y end\n"
      "return set(3, 4), u, depth";
  EXPECT_EQ(Run(src), "ok 7 3 1000");
}

// A table read into a register, a store into a table entry and a method look-up each free
// the old value of their place at once (before mark), and its finalizer grows the stack: the
// instruction and those after it go on with their registers in the new stack. (String
// constant keys, a register key, a number key.) Each case runs on a new thread, whose small
// stack must move.
TEST_F(Release, TableAccessWhoseReleaseGrowsTheStack) {
  // where the userdata is (its only reference), the access, what x + two gives then
  const char* const kAccesses[][3] = {
      {"local x = newgc(1, fin)", "x = t.two", "4"},
      {"local x = newgc(1, fin)", "x = t[k]", "4"},
      {"local x = newgc(1, fin)", "x = t[1]", "3"},
      // (the register below x's: the method's place)
      {"local x = 0 do local u = newgc(1, fin) end", "x = t:m()", "4"},
      // (the temporary of the store is overwritten, so the entry holds the only reference)
      {"local x = 0 t.gc = newgc(1, fin) local clear = 0", "t.gc = two x = t.gc", "4"},
      {"local x = 0 t[kgc] = newgc(1, fin) local clear = 0", "t[kgc] = two x = t[kgc]", "4"},
      {"local x = 0 t[2] = newgc(1, fin) local clear = 0", "t[2] = two x = t[2]", "4"},
  };
  for (const auto& access : kAccesses) {
    const std::string src =
        std::string("local function deep(n) if n > 0 then return 1 + deep(n - 1) end return 0 end\n") +
        "local fin = function() record(deep(400)) end\n"
        "local t, k, kgc = {two = 2, 1, m = function() return 2 end}, 'two', 'gc'\n"
        "local one, two = 1, 2\n" +
        access[0] + "\n" + access[1] + " mark() record(x + two) record(one)";
    Events().clear();
    lua_State* thread = lua_newthread(L);
    ASSERT_EQ(luaL_loadbuffer(thread, src.data(), src.size(), "=t"), 0) << src;
    EXPECT_EQ(lua_pcall(thread, 0, 0, 0), 0) << src << "\n" << lua_tostring(thread, -1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"400", "mark", access[2], "1"})) << src;
    lua_settop(L, 0);
  }
}

// Calls f with the other arguments through lua_call, for no results.
int CCall(lua_State* L) {
  lua_call(L, lua_gettop(L) - 1, 0);
  return 0;
}

// A value computed into a register gives up what the register held at that store, before
// the next instruction, whatever the instruction and its operands (registers, constants).
TEST_F(Release, StoreIntoARegisterReleasesItsOldValueAtOnce) {
  const char* const kStores[][2] = {
      {"x = one + one", "2"},   {"x = one - 3", "-2"},      {"x = 4 * one", "4"},
      {"x = one / 2", "0.5"},   {"x = -one", "-1"},         {"x = one", "1"},
      {"x = 7", "7"},           {"x = not one", "false"},   {"x = true", "true"},
      {"x = one < 2", "true"},  {"x = nil", "nil"},         {"x = one and 5", "5"},
  };
  for (const auto& store : kStores) {
    const std::string src = std::string("local one = 1 local x = newgc(1) ") + store[0] + " mark() record(x)";
    const Case cases[] = {{src.c_str(), {"gc1", "mark", store[1]}}};
    ExpectEvents(cases);
  }
  // The finalizer moves the stack (its deep calls grow it): the registers are read again.
  const char* const kMovingStores[][2] = {{"x = one + two", "5"}, {"x = two", "4"}};
  for (const auto& store : kMovingStores) {
    const std::string src =
        std::string("local function deep(n) if n > 0 then return 1 + deep(n - 1) end return 0 end\n") +
        "local one, two = 1, 2 local x = newgc(1, function() record(deep(400)) end)\n" + store[0] +
        " record(x + two) record(one)";
    const Case cases[] = {{src.c_str(), {"400", store[1], "1"}}};
    ExpectEvents(cases);
  }
}

// Arguments a script callee has no parameter for are given up as it is entered, from the
// highest down, whatever the shape of the call; a vararg callee's extras live on in its table.
TEST_F(Release, ArgumentsWithoutAParameterGoAtTheCalleesEntry) {
  lua_register(L, "ccall", CCall);
  const Case cases[] = {
      // beyond the callee's frame
      {"local function f() mark() end\n"
       "f(1, 2, 3, 4, 5, 6, 7, newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      // inside the frame, in a slot the callee never writes
      {"local function f() mark() end\n"
       "f(1, newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      // from the highest down; the parameter stays until the return
      {"local function f(a) mark() end\n"
       "f(newgc(1), newgc(2), newgc(3)) record('back')",
       {"gc3", "gc2", "mark", "gc1", "back"}},
      // a callee that calls on
      {"local function g() mark() end\n"
       "local function f() g() record('f') end\n"
       "f(1, 2, 3, 4, 5, 6, 7, newgc(1)) record('back')",
       {"gc1", "mark", "f", "back"}},
      // a tail call
      {"local function f() mark() end\n"
       "local function t() return f(1, newgc(1)) end\n"
       "t() record('back')",
       {"gc1", "mark", "back"}},
      {"local function f() mark() end\n"
       "local function t() return f(1, 2, 3, 4, 5, 6, 7, newgc(1)) end\n"
       "t() record('back')",
       {"gc1", "mark", "back"}},
      // a method call: the object is the first parameter
      {"local o = {} function o:m() mark() end\n"
       "o:m(newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      // through "__call": the called object is the first parameter
      {"local o = {} setmt(o, {__call = function(self) mark() end})\n"
       "o(newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      // from C, unprotected and protected
      {"local function f() mark() end\n"
       "ccall(f, 1, 2, 3, 4, 5, 6, 7, newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      {"local function f() mark() end\n"
       "try(f, 1, newgc(1)) record('back')",
       {"gc1", "mark", "back"}},
      // a vararg callee keeps its extras in its table until the table goes
      {"local function f(...) mark() end\n"
       "f(newgc(1), 2, 3, 4, 5, 6, 7, newgc(2)) record('back')",
       {"mark", "gc2", "gc1", "back"}},
      {"local function f(a, ...) arg = nil mark() end\n"
       "f(newgc(1), 2, 3, 4, 5, 6, 7, newgc(2)) record('back')",
       {"gc2", "mark", "gc1", "back"}},
  };
  ExpectEvents(cases);
}

// Long chains dropped at once on a small C stack: t1 = {u1, t2}, t2 = {u2, t3}, ... (the
// deepest userdata goes first) and u1 whose metatable holds u2, whose metatable holds u3, ...
// (each finalized before its metatable is released).
struct LongChain {
  lua_State* L = nullptr;
  int length = 0;
  bool throughMetatables = false;
  std::vector<int> order;
};

LongChain* g_chain = nullptr;

int RecordChainGc(lua_State* L) {
  if (g_chain != nullptr) g_chain->order.push_back(*static_cast<int*>(lua_touserdata(L, 1)));
  return 0;
}

void* BuildAndDropLongChain(void* arg) {
  LongChain* run = static_cast<LongChain*>(arg);
  lua_State* L = run->L;
  lua_pushnil(L);  // the link of the last element
  for (int id = run->length; id >= 1; id--) {
    tln_vm_test::PushGc(L, id, 0, RecordChainGc);
    if (run->throughMetatables) {
      lua_newtable(L);  // the userdata's own metatable: "__gc" and the next userdata
      lua_pushliteral(L, "__gc");
      lua_pushcfunction(L, RecordChainGc);
      lua_rawset(L, -3);
      lua_pushliteral(L, "next");
      lua_pushvalue(L, -4);
      lua_rawset(L, -3);
      lua_setmetatable(L, -2);
      lua_remove(L, -2);  // the element replaces the link it holds
    } else {
      lua_newtable(L);
      lua_pushvalue(L, -2);
      lua_rawseti(L, -2, 1);
      lua_pushvalue(L, -3);
      lua_rawseti(L, -2, 2);
      lua_replace(L, -3);  // the element replaces the link it holds
      lua_settop(L, -2);
    }
  }
  lua_settop(L, 0);
  return nullptr;
}

TEST_F(Release, LongChainsGoInDepthFirstOrderOnASmallStack) {
  constexpr int kLength = 100000;
  for (const bool throughMetatables : {false, true}) {
    LongChain run;
    run.L = L;
    run.length = kLength;
    run.throughMetatables = throughMetatables;
    run.order.reserve(kLength);
    g_chain = &run;
    const lu_mem before = G(L)->nblocks;
    ASSERT_TRUE(tln_lua_test::RunOnStack(256u << 10, BuildAndDropLongChain, &run));
    g_chain = nullptr;
    ASSERT_EQ(run.order.size(), static_cast<size_t>(kLength)) << throughMetatables;
    bool inOrder = true;
    for (int i = 0; i < kLength; i++)
      inOrder = inOrder && run.order[i] == (throughMetatables ? i + 1 : kLength - i);
    EXPECT_TRUE(inOrder) << "through metatables: " << throughMetatables << ", first " << run.order.front() << ", last "
                         << run.order.back();
    EXPECT_EQ(G(L)->nblocks, before);
  }
}

// 20,000 temporary tables: each is freed when the next one takes its local.
#define TEMPORARIES                              \
  "local function temporaries()\n"               \
  "  local before = bytes()\n"                   \
  "  for i = 1, 20000 do local t = {i} end\n"    \
  "  return bytes() - before < 1024\n"           \
  "end\n"

TEST_F(Release, ReleasesInsideAFinalizerFreeAtOnce) {
  const Case cases[] = {
      // plain code, for comparison
      {TEMPORARIES "record(temporaries())", {"true"}},
      // a finalizer run by a return
      {TEMPORARIES
       "local function f() local u = newgc(1, function(u) record(temporaries()) end) end\n"
       "f() mark()",
       {"true", "mark"}},
      // a finalizer run while a table is taken apart: the table's other values wait for it
      {TEMPORARIES
       "local function mk() return {newgc(1), newgc(2, function(u) record(temporaries()) record('fin2') end)} end\n"
       "local t = mk() t = nil mark()",
       {"true", "fin2", "gc1", "mark"}},
      // a finalizer run inside another one
      {TEMPORARIES
       "local function inner(u) record(temporaries()) end\n"
       "local function outer(u) local w = newgc(2, inner) w = nil record(temporaries()) end\n"
       "local function mk() return newgc(1, outer) end\n"
       "local u = mk() u = nil mark()",
       {"true", "true", "mark"}},
      // an error caught inside the finalizer leaves nothing waiting there
      {TEMPORARIES
       "local function fin(u) record(try(function() local x = failgc(2) end)) record(temporaries()) end\n"
       "local function mk() return newgc(1, fin) end\n"
       "local u = mk() u = nil mark()",
       {"gc2", "false", "true", "mark"}},
  };
  ExpectEvents(cases);
}

// An entry whose value went nil keeps its key until a new key takes the entry: the old key
// goes at that store, whichever way the store takes (a userdata and a number that is no
// array index have one main position in a hash part of two entries).
TEST_F(Release, AKeyGoesAtTheStoreThatGivesItsEntryToANewKey) {
  const Case cases[] = {
      // no "__newindex", known absent
      {"local t = {} local u = newgc(1) t[u] = true t[u] = nil u = nil\n"
       "t[0.5] = 1 mark() record(t[0.5])",
       {"gc1", "mark", "1"}},
      // a metatable whose absent "__newindex" is not known yet (a store forgot it)
      {"local mt = {} local t = {} setmt(t, mt) local u = newgc(1) t[u] = true t[u] = nil u = nil mt.a = 1\n"
       "t[0.5] = 1 mark() record(t[0.5])",
       {"gc1", "mark", "1"}},
  };
  ExpectEvents(cases);
}

}  // namespace
