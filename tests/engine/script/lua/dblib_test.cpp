// The debug library: registration, traceback and its level rules, the interactive prompt,
// activation records, locals, upvalues and hooks.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stdlib_script.h"
#include "tests/support/file_read.h"

namespace {

using tln_stdlib_test::StdlibTest;

class DebugLib : public StdlibTest {
 protected:
  // The traceback taken at a call depth of `depth' nested calls of a local function.
  std::vector<std::string> TracebackAt(int depth) {
    const std::string src =
        "local function f(n) if n == 0 then return debug.traceback('msg') end return (f(n - 1)) end\n"
        "local s = f(" +
        std::to_string(depth) + ") return s";
    std::string out = Run(src);
    EXPECT_EQ(out.rfind("ok ", 0), 0u) << out;
    return tln_test::SplitLines(out.substr(3));
  }
};

TEST_F(DebugLib, OpeningRegistersExactlyThePublishedNames) {
  EXPECT_EQ(GlobalKeys("debug"), (std::set<std::string>{"getlocal", "getinfo", "gethook", "getupvalue", "sethook",
                                                         "setlocal", "setupvalue", "debug", "traceback"}));
  EXPECT_EQ(Run("return _TRACEBACK('m'), _TRACEBACK({}) ~= nil"), "ok m\nstack traceback:\n\tt:1: in main chunk true");
}

TEST_F(DebugLib, TracebackShowsTheFirstAndLastLevelsOfADeepStack) {
  // depth 30: levels 1 (f at n = 0) to 32 (the main chunk); 1-11, "...", the last 10
  const std::vector<std::string> deep = TracebackAt(30);
  ASSERT_EQ(deep.size(), 2u + 11 + 1 + 10);
  EXPECT_EQ(deep[0], "msg");
  EXPECT_EQ(deep[1], "stack traceback:");
  EXPECT_EQ(deep[2], "\tt:1: in function <t:1>");
  EXPECT_EQ(deep[13], "\t...");
  EXPECT_EQ(deep[22], "\tt:1: in function `f'");
  EXPECT_EQ(deep[23], "\tt:2: in main chunk");
  // the dots come only when a level 23 exists
  EXPECT_EQ(TracebackAt(19).size(), 2u + 21);  // levels 1..21: all shown
  EXPECT_EQ(TracebackAt(20).size(), 2u + 22);  // levels 1..22: all shown
  const std::vector<std::string> cut = TracebackAt(21);  // levels 1..23
  ASSERT_EQ(cut.size(), 2u + 11 + 1 + 10);
  EXPECT_EQ(cut[13], "\t...");

  const tln_test::CodeCase cases[] = {
      {"local t = {} return debug.traceback(t) == t", "ok true"},
      {"return debug.traceback(nil)", "ok nil"},
      {"return debug.traceback()", "ok stack traceback:\n\tt:1: in main chunk"},
      {"return debug.traceback(12)", "ok 12\nstack traceback:\n\tt:1: in main chunk"},
      {"return pcall(debug.traceback, 'm')", "ok true m\nstack traceback:\n\t[C]: in function `pcall'\n\tt:1: in main chunk"},
      {"local function g() return debug.traceback('tail') end local function h() return g() end local s = h() return s",
       "ok tail\nstack traceback:\n\tt:1: in function <t:1>\n\t(tail call): ?\n\tt:1: in main chunk"},
      {"function gf() local s = debug.traceback('x') return s end local s = gf() return s",
       "ok x\nstack traceback:\n\tt:1: in function `gf'\n\tt:1: in main chunk"},
      // a tail call at the bottom of the stack leaves no level behind
      {"local function g() return debug.traceback('tail') end return g()",
       "ok tail\nstack traceback:\n\tt:1: in function <t:1>"},
      {"local t = {} function t.m() local s = debug.traceback('x') return s end local s = t.m() return s",
       "ok x\nstack traceback:\n\tt:1: in function `m'\n\tt:1: in main chunk"},
  };
  ExpectRuns(cases);
}

TEST_F(DebugLib, InteractivePromptRunsLinesUntilCont) {
  std::string err;
  EXPECT_EQ(WithInput("debug.debug() return x, y", "x = 1\nx = x + 1\ncont\ny = 5\n", &err), "ok 2 nil");
  EXPECT_EQ(err, "lua_debug> lua_debug> lua_debug> ");
  // the end of the input ends it too; errors go to _ALERT
  EXPECT_EQ(WithInput("_ALERT = function(m) alerts = (alerts or '') .. '[' .. m .. ']' end\n"
                      "debug.debug() return z, alerts",
                      "z = 3\nerror('bad', 0)\nreturn 1 +", &err),
            "ok 3 [bad][[string \"return 1 +\"]:1: unexpected symbol near `<eof>']");
  EXPECT_EQ(err, "lua_debug> lua_debug> lua_debug> lua_debug> ");
  // "cont" must be the whole line
  EXPECT_EQ(WithInput("debug.debug() return w", "w = 'continued'\ncontinue = 1\n", &err), "ok continued");
}

TEST_F(DebugLib, ActivationRecordsLocalsAndUpvalues) {
  const tln_test::CodeCase cases[] = {
      {"local function f(a) local i = debug.getinfo(1) return i.what, i.short_src, i.linedefined, i.currentline, "
       "i.nups, i.source, i.func == f end return f()",
       "ok Lua t 1 1 1 =t true"},
      {"local i = debug.getinfo(print) return i.what, i.short_src, i.linedefined, i.source", "ok C [C] -1 =[C]"},
      {"local i = debug.getinfo(1, 'S') return i.what, i.currentline, i.func", "ok main nil nil"},
      {"local function named() return debug.getinfo(1, 'n') end local i = named() return i.name, i.namewhat",
       "ok named local"},
      {"return debug.getinfo(50)", "ok nil"},
      {"debug.getinfo({})", "error: t:1: bad argument #1 to `getinfo' (function or level expected)"},
      {"debug.getinfo(1, 'q')", "error: t:1: bad argument #2 to `getinfo' (invalid option)"},
      {"local a, b = 1, 'two' local n1, v1 = debug.getlocal(1, 1) local n2, v2 = debug.getlocal(1, 2)\n"
       "return n1, v1, n2, v2, debug.getlocal(1, 7)",
       "ok a 1 b two nil"},
      {"local a = 1 debug.setlocal(1, 1, 42) return a, debug.setlocal(1, 1, 7), debug.setlocal(1, 9, 0)",
       "ok 42 a nil"},
      {"debug.getlocal(50, 1)", "error: t:1: bad argument #1 to `getlocal' (level out of range)"},
      {"debug.setlocal(50, 1, 1)", "error: t:1: bad argument #1 to `setlocal' (level out of range)"},
      {"local up = 5 local function f() return up end\n"
       "local n1, v1 = debug.getupvalue(f, 1) local n2 = debug.setupvalue(f, 1, 6)\n"
       "return n1, v1, n2, f(), debug.getupvalue(f, 2)",
       "ok up 5 up 6"},
      {"return debug.getupvalue(coroutine.wrap(function() end), 1)", "ok"},
      {"debug.getupvalue(1, 1)", "error: t:1: bad argument #1 to `getupvalue' (function expected, got number)"},
      {"debug.setupvalue(print, 1)", "error: t:1: bad argument #3 to `setupvalue' (value expected)"},
  };
  ExpectRuns(cases);
}

void ExternalHook(lua_State*, lua_Debug*) {}

TEST_F(DebugLib, Hooks) {
  // the first instruction after the hook is set only starts the tracing: line 3 is not reported
  EXPECT_EQ(Run("local lines = {}\n"
                "debug.sethook(function(ev, line) table.insert(lines, ev .. line) end, 'l')\n"
                "local x = 1\n"
                "x = x + 1\n"
                "debug.sethook()\n"
                "return table.concat(lines, ' ')"),
            "ok line4 line5");
  EXPECT_EQ(Run("local f = function() end debug.sethook(f, 'cr', 3) local h, m, c = debug.gethook()\n"
                "debug.sethook() local h2, m2, c2 = debug.gethook() return h == f, m, c, h2, m2, c2"),
            "ok true cr 3 nil  0");
  EXPECT_EQ(Run("local calls = 0 debug.sethook(function(ev) if ev == 'call' then calls = calls + 1 end end, 'c')\n"
                "local function g() end g() g() debug.sethook() return calls"),
            "ok 3");
  EXPECT_EQ(Run("local n = 0 debug.sethook(function(ev) n = n + 1 end, '', 100)\n"
                "for i = 1, 1000 do end debug.sethook() local h, m, c = debug.gethook() return n > 5, m, c"),
            "ok true  0");
  lua_sethook(L, ExternalHook, LUA_MASKLINE, 0);
  EXPECT_EQ(Run("return debug.gethook()"), "ok external hook l 0");
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(Run("debug.sethook(1, 'l')"), "error: t:1: bad argument #1 to `sethook' (function expected, got number)");
}

// A return hook sees every kind of return of a Lua function: its results to a call that
// wants as many, all of them, or none; one result from a function with or without nested
// functions. (The hook also sees the return of the sethook call that set it.)
TEST_F(DebugLib, ReturnHooksSeeEveryKindOfReturn) {
  struct Case {
    const char* src;
    const char* result;
  };
  const Case cases[] = {
      {"local function g() return 1 end local x = g()", "ok 2"},
      {"local function g() return 1 end local x = g() + g()", "ok 3"},
      {"local function g() return 1 end local t = {g()}", "ok 2"},
      {"local function g() end g()", "ok 2"},
      {"local function g() return 1, 2 end local a, b = g()", "ok 2"},
      {"local function g() local f = function() end return f end local x = g()", "ok 2"},
      {"local function g() return 1 end local x = pcall(g)", "ok 3"},
  };
  for (const Case& c : cases) {
    const std::string src = std::string("local n = 0 debug.sethook(function(ev) if ev == 'return' then n = n + 1 end end, 'r')\n") +
                            c.src + "\ndebug.sethook() return n";
    EXPECT_EQ(Run(src.c_str()), c.result) << c.src;
  }
}

}  // namespace
