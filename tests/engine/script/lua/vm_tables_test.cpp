// The interpreter's table reads and stores on their short paths: what they give, when a
// metatable's remembered absence of a metamethod must be forgotten, and when the values
// they replace are released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm_script.h"

namespace {

using tln_vm_test::Events;
using tln_vm_test::ScriptTest;

class VmTables : public ScriptTest {};

TEST_F(VmTables, AbsentKeysReadAsNilUntilAMetatableGivesThemAValue) {
  struct Case {
    const char* src;
    const char* result;
  };
  const Case cases[] = {
      // number keys past the array part, in the hash part and beyond it; string keys
      {"local t = {1} t.x = 2 local k = 3 return t[2], t[k], t[0.5], t.y, t[-1]", "ok nil nil nil nil nil"},
      {"local t = {} return t[1], t.x", "ok nil nil"},
      // the first read remembers that the metatable lacks "__index"; a store into the
      // metatable, new key or old, makes the next read look again
      {"local mt = {} local t = {} setmt(t, mt) local a = t.x\n"
       "mt.__index = function(t, k) return k .. '!' end return a, t.x, t[2]",
       "ok nil x! 2!"},
      {"local mt = {} local t = {} setmt(t, mt) local a = t.x\n"
       "mt.__index = {x = 'there'} return a, t.x, t.y",
       "ok nil there nil"},
      {"local mt = {__index = 1} mt.__index = nil local t = {} setmt(t, mt) local a = t.x\n"
       "mt.__index = function() return 'again' end return a, t.x",
       "ok nil again"},
      {"local mt = {} local t, u = {}, {} setmt(t, mt) setmt(u, mt) local a = t[1], u[1]\n"
       "mt.__index = function() return 'late' end return a, t[1], u.z",
       "ok nil late late"},
      // the register that held the table takes the result
      {"local t = {x = {}} t = t.y return t", "ok nil"},
      {"local t = {1} local v = t[2] v = t[1] return v", "ok 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.result) << c.src;
}

TEST_F(VmTables, AnAbsentKeyReadFreesWhatTheTargetHeldAtTheStore) {
  struct Case {
    const char* src;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // the table itself, held only by the register the nil goes to
      {"local t = {newgc(1)} t = t[2] record('after')", Ev({"gc1", "after"})},
      {"local t = {a = newgc(2)} t = t.b record('after')", Ev({"gc2", "after"})},
      // the target's old value; the table stays
      {"local t = {} local v = newgc(3) v = t.x record('after') return t", Ev({"gc3", "after"})},
  };
  for (const Case& c : cases) {
    Events().clear();
    EXPECT_EQ(Run(c.src).substr(0, 2), "ok") << c.src;
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

// List items go to 1..n in flushes of 32, the last flush of a call's results taking them all,
// over what the constructor's keyed items put there.
TEST_F(VmTables, ConstructorsStoreTheirListOverTheirKeyedItems) {
  std::string forty = "local t = {";
  for (int i = 1; i <= 40; i++) forty += std::to_string(i * 10) + (i < 40 ? "," : "}");
  forty += " return t[1], t[32], t[33], t[40], t[41], getn(t)";
  struct Case {
    std::string src;
    const char* result;
  };
  const Case cases[] = {
      {"local t = {1, 2, 3, x = 4} return t[1], t[3], t.x, t[4], t[0]", "ok 1 3 4 nil nil"},
      {forty, "ok 10 320 330 400 nil 40"},
      {"local function f() return 7, 8, 9 end local t = {1, f()} return t[1], t[2], t[4], t[5]", "ok 1 7 9 nil"},
      {"local function f() return 7, 8, 9 end local t = {f(), f()} return t[1], t[2], t[4], getn(t)", "ok 7 7 9 4"},
      {"local function f() end local t = {1, f()} return t[1], t[2]", "ok 1 nil"},
      {"local t = {nil, 2, nil} return t[1], t[2], t[3]", "ok nil 2 nil"},
      {"local t = {[1] = 5, [2] = 'x', 6} return t[1], t[2]", "ok 6 x"},
      {"local t = {[3] = 5, 6} return t[1], t[3]", "ok 6 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src.c_str()), c.result) << c.src;
  // the value a list item replaces is released by that store
  Events().clear();
  EXPECT_EQ(Run("local t = {[1] = newgc(1), [2] = newgc(2), record('list'), 'two'} record('made')\n"
                "return t[1], t[2]"),
            "ok nil two");
  EXPECT_EQ(Events(), Ev({"list", "gc2", "gc1", "made"}));
}

}  // namespace
