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

}  // namespace
