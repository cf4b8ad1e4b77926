// When and in what order released objects are freed: the stale metamethod result a return
// gives up, the depth-first order of a release and its bounded C stack, and releases made
// while a finalizer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lua.h"
#include "vm_script.h"

namespace {

using tln_vm_test::Events;
using tln_vm_test::ScriptTest;

// Records "mark" without touching the stack, so no stale slot is overwritten by it.
int Mark(lua_State*) {
  Events().push_back("mark");
  return 0;
}

class Release : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    lua_register(L, "mark", Mark);
  }
};

struct Case {
  const char* src;
  std::vector<std::string> events;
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
  for (const Case& c : cases) {
    Events().clear();
    EXPECT_EQ(Run(c.src).substr(0, 2), "ok") << c.src;
    EXPECT_EQ(Events(), c.events) << c.src;
  }
}

}  // namespace
