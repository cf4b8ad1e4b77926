// The base library with its coroutine functions: registration, print through the global
// tostring, the collection threshold, require and its path rules, conversions and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "stdlib_script.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_stdlib_test::StdlibTest;

// The tests run short Lua scripts and compare the text that comes back: "ok" and the returned
// values, or "error: " and the message. Scripts run from one test share the state L, so globals
// set by an earlier Run are still there in a later one, and several checks depend on that order.
// The chunk is named t, which is where positions such as "t:1:" come from.
class BaseLib : public StdlibTest {};

// Whole sets are compared, so a name too many fails the test just as a missing one does.
TEST_F(BaseLib, OpeningRegistersExactlyThePublishedNames) {
  const std::set<std::string> globals = {
      "error",   "getmetatable", "setmetatable", "getfenv",  "setfenv",  "next",       "ipairs",
      "pairs",   "print",        "tonumber",     "tostring", "type",     "assert",     "unpack",
      "rawequal", "rawget",      "rawset",       "pcall",    "xpcall",   "collectgarbage",
      "gcinfo",  "loadfile",     "dofile",       "loadstring", "require", "_VERSION",  "newproxy",
      "_G",      "coroutine",    "_LOADED",
      // the other libraries opened by the fixture
      "table", "math", "__pow", "debug", "_TRACEBACK"};
  EXPECT_EQ(GlobalKeys(nullptr), globals);
  EXPECT_EQ(GlobalKeys("coroutine"), (std::set<std::string>{"create", "wrap", "resume", "yield", "status"}));
  EXPECT_EQ(GlobalKeys("_LOADED"), std::set<std::string>{});
  EXPECT_EQ(Run("return _VERSION, _G == getfenv(0), type(_LOADED)"), "ok Lua 5.0.2 true table");

  // newproxy's one upvalue: a table that is its own metatable, weak in its keys
  lua_getglobal(L, "newproxy");
  // lua_getupvalue also pushes the value it names. The stack is then newproxy in slot 1 and its
  // table in slot 2, which the next checks read as -1.
  EXPECT_STREQ(lua_getupvalue(L, -1, 1), "");
  ASSERT_TRUE(lua_istable(L, -1));
  ASSERT_TRUE(lua_getmetatable(L, -1));
  // The metatable is now at -1 and the table it came from at -2; raw equality compares identity
  // without running a metamethod.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pushliteral(L, "__mode");
  // The key on top is replaced by its value; -2 is the metatable below it.
  lua_rawget(L, -2);
  EXPECT_STREQ(lua_tostring(L, -1), "k");
  // Index 1 counts from the bottom, so it still means newproxy whatever was pushed since. A null
  // name says there is no second upvalue, and nothing is pushed then.
  EXPECT_EQ(lua_getupvalue(L, 1, 2), nullptr);
  lua_settop(L, 0);
}

// A script that fails has its error text in the string Stdout returns, so output and errors are
// checked the same way.
TEST_F(BaseLib, PrintWritesThroughTheGlobalTostring) {
  EXPECT_EQ(Stdout("print()"), "\n");
  EXPECT_EQ(Stdout("print(1, 'a', nil, true, 2.5)"), "1\ta\tnil\ttrue\t2.5\n");
  EXPECT_EQ(Stdout("print(setmetatable({}, {__tostring = function() return 'obj' end}))"), "obj\n");
  EXPECT_EQ(Stdout("tostring = function(v) return '<' .. type(v) .. '>' end print(1, {})"), "<number>\t<table>\n");
  // fetched once per call: a conversion that replaces the global does not change this call
  EXPECT_EQ(Stdout("local n = 0\n"
                   "tostring = function(v) n = n + 1; tostring = function() return 'late' end; return 'first' .. n end\n"
                   "print('a', 'b') print('c')"),
            "first1\tfirst2\nlate\n");
  // A number is accepted where a string is expected because the Lua API converts it, so 12 prints;
  // the table in the next check has no such conversion and is refused.
  EXPECT_EQ(Stdout("tostring = function(v) return 12 end print('x')"), "12\n");
  EXPECT_EQ(Stdout("tostring = function(v) return {} end print('x')"),
            "error: t:1: `tostring' must return a string to `print'");
  // This message has no "t:1:" in front: the failing call is made by print, a C function, which
  // has no current line.
  EXPECT_EQ(Stdout("tostring = nil print('x')"), "error: attempt to call a nil value");
}

TEST_F(BaseLib, CollectgarbageOnlySetsTheReportedThreshold) {
  // Taken before anything is pushed, to show below that the count in kilobytes stays put.
  const int kb = lua_getgccount(L);
  lua_getglobal(L, "collectgarbage");
  lua_pushnumber(L, 0);
  // Read after the function and its argument are on the stack, so that just the call lies between
  // the two readings.
  const lu_mem before = Bytes();
  lua_call(L, 1, 0);
  EXPECT_EQ(Bytes(), before) << "nothing is freed";
  EXPECT_EQ(lua_getgcthreshold(L), 0);
  EXPECT_EQ(lua_getgccount(L), kb);
  // gcinfo returns the count and then the threshold: the first must be equal before and after, the
  // second must be the 0 just set.
  EXPECT_EQ(Run("local a1 = gcinfo() collectgarbage(0) local a2, b2 = gcinfo() return a1 == a2, b2"), "ok true 0");
  EXPECT_EQ(Run("collectgarbage(100) local a, b = gcinfo() return b"), "ok 100");
  // The line above left the threshold at 100, so reading 0 here shows that a missing argument
  // counts as 0 and does not keep the old value.
  EXPECT_EQ(Run("collectgarbage() local a, b = gcinfo() return b"), "ok 0");
}

// require reads files relative to a temporary folder given through LUA_PATH.
class Require : public StdlibTest {
 protected:
  void SetUp() override {
    StdlibTest::SetUp();
    // Must come before the first Write: with an empty dir_ the files would go to the root folder.
    ASSERT_FALSE(dir_.empty());
    // Counts its own runs in the global loads, so a test can tell a fresh load from a recorded
    // one, and hands back the name it was required under.
    Write("counted.lua", "loads = (loads or 0) + 1 return {name = _REQUIREDNAME}");
    Write("nothing.lua", "seen = _REQUIREDNAME");
    // Appends the name it was required under, which shows how often the file ran and for whom.
    Write("fixed.lua", "names = (names or '') .. _REQUIREDNAME .. ';'");
    Write("bad.lua", "return +");
    // Level 0 keeps the position out of the message, so the test sees whether require adds
    // anything to it.
    Write("fails.lua", "error('inside', 0)");
    // A path set in the environment of the test run would otherwise be searched by the scripts
    // that set no LUA_PATH global.
    unsetenv("LUA_PATH");
  }
  // The environment belongs to the process and outlives the fixture, so a path set by one test has
  // to go before the next.
  void TearDown() override {
    unsetenv("LUA_PATH");
    StdlibTest::TearDown();
  }
  // A failed ASSERT returns from Write alone, but GoogleTest skips the test body after a fatal
  // failure in SetUp.
  void Write(const char* name, const char* text) {
    FILE* f = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  // Gives a Lua assignment with a space at its end, so a script can be appended directly. The path
  // stands in single quotes and must contain no quote or backslash.
  std::string SetPath(const std::string& path) { return "LUA_PATH = '" + path + "' "; }

  // Has to be declared before dir_: members are initialized in declaration order, and dir_ is read
  // from this one.
  const tln_test::TempFolder temp_{"tln_require_"};
  const std::string dir_ = temp_.path();
};

TEST_F(Require, LoadsOnceAndRecordsTheResult) {
  // The first template names a folder that does not exist, so finding counted.lua proves that the
  // search goes on to the second.
  const std::string path = SetPath("/nonexistent/?.lua;" + dir_ + "/?.lua");
  EXPECT_EQ(Run(path + "local m = require('counted') return m.name, loads, _LOADED.counted == m, _REQUIREDNAME"),
            "ok counted 1 true nil");
  // LUA_PATH and _LOADED are still set from the run above; loads stays 1 because the recorded
  // table is returned and the file does not run again.
  EXPECT_EQ(Run("local m = require('counted') return m.name, loads"), "ok counted 1");
  // a chunk returning nothing is recorded as true; the previous _REQUIREDNAME comes back
  EXPECT_EQ(Run("_REQUIREDNAME = 'outer' return require('nothing'), _LOADED.nothing, seen, _REQUIREDNAME"),
            "ok true true nothing outer");
  // a false record is not a load
  EXPECT_EQ(Run("_LOADED.counted = false return require('counted').name, loads"), "ok counted 2");
}

TEST_F(Require, PathWithoutMarkTriesThatFileForEveryName) {
  // Both names lead to the same file, yet it runs twice, since results are recorded under the
  // package name and not under the file.
  EXPECT_EQ(Run(SetPath(dir_ + "/fixed.lua") + "require('a') require('b') return names"), "ok a;b;");
}

TEST_F(Require, PathComesFromTheGlobalThenTheEnvironmentThenTheDefault) {
  setenv("LUA_PATH", (dir_ + "/?.lua").c_str(), 1);
  EXPECT_EQ(Run("return require('counted').name"), "ok counted");
  // The number is taken as the text 12, a template without a mark, and wins over the environment
  // even though it finds nothing.
  EXPECT_EQ(Run("LUA_PATH = 12 return require('x')"), "error: t:1: could not load package `x' from path `12'");
  // A table cannot serve as a path, so the search falls back to the environment variable, which is
  // still set.
  EXPECT_EQ(Run("LUA_PATH = {} return require('nothing')"), "ok true");
  unsetenv("LUA_PATH");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The default path is relative to the working directory, so the test has to move into the folder
  // to reach its files.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The default `?;?.lua' tries fixed first and then fixed.lua. The file returns nothing, hence
  // true.
  EXPECT_EQ(Run("LUA_PATH = nil return require('fixed'), names"), "ok true fixed;");
  EXPECT_EQ(Run("return require('missing')"), "error: t:1: could not load package `missing' from path `?;?.lua'");
  // The working directory is shared by the whole process. The checks since the move are EXPECTs,
  // so one that fails does not skip this step back.
  ASSERT_EQ(chdir(cwd), 0);
}

// A package that does not compile gets a message naming package and file, while an error raised as
// it runs passes through unchanged, as "inside" shows.
TEST_F(Require, Failures) {
  const std::string path = SetPath(dir_ + "/?.lua");
  const struct {
    std::string src;
    std::string result;
  } cases[] = {
      {path + "require('nope')", "error: t:1: could not load package `nope' from path `" + dir_ + "/?.lua'"},
      {path + "require('bad')",
       "error: t:1: error loading package `bad' (" + dir_ + "/bad.lua:1: unexpected symbol near `+')"},
      {path + "require('fails')", "error: inside"},
      {"_LOADED = 1 require('x')", "error: t:1: `_LOADED' is not a table"},
      {"require()", "error: t:1: bad argument #1 to `require' (string expected, got no value)"},
  };
  // The order of the cases matters: _LOADED is still 1 when require() runs, so the argument is
  // seen to be checked before the table.
  for (const auto& c : cases) EXPECT_EQ(Run(c.src), c.result) << c.src;
  // more marks in one template than the stack can take
  std::string marks(1500, '?');
  // The cases above left _LOADED as a number, so it is made a table again; otherwise that error
  // would come first.
  EXPECT_EQ(Run("_LOADED = {} LUA_PATH = '" + marks + "' require('x')"), "error: t:1: stack overflow (too many marks in a path component)");
}

// With a base the text is read as an unsigned 32-bit integer: 'zz' in base 36 is 35 * 36 + 35 =
// 1295, ' -1' wraps to 4294967295, and a value too large stops at that same maximum. A number is
// turned into text first, so 12 in base 16 gives 1 * 16 + 2 = 18.
TEST_F(BaseLib, Tonumber) {
  const struct {
    const char* args;
    const char* result;
  } cases[] = {
      {"'10'", "10"},          {"'  0x'", "nil"},       {"' 1e1 '", "10"},       {"'1e'", "nil"},
      {"''", "nil"},           {"'ff', 16", "255"},     {"'0x1F', 16", "31"},    {"' -1', 16", "4294967295"},
      {"'zz', 36", "1295"},    {"'  17  ', 8", "15"},   {"'8', 8", "nil"},       {"'0x', 16", "nil"},
      {"'1 2', 10", "nil"},    {"'123456789abc', 16", "4294967295"},             {"{}", "nil"},
      {"12, 16", "18"},        {"'-0', 2", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Run(std::string("return tonumber(") + c.args + ")"), std::string("ok ") + c.result) << c.args;
  // Bases 1 and 37 lie just outside the accepted range; its two ends, 2 and 36, are used in the
  // table above.
  EXPECT_EQ(Run("return tonumber('1', 1)"), "error: t:1: bad argument #2 to `tonumber' (base out of range)");
  EXPECT_EQ(Run("return tonumber('1', 37)"), "error: t:1: bad argument #2 to `tonumber' (base out of range)");
  // A missing argument is an error, unlike a value that cannot be converted, which gives nil.
  EXPECT_EQ(Run("return tonumber()"), "error: t:1: bad argument #1 to `tonumber' (value expected)");
}

TEST_F(BaseLib, ErrorsAndMessages) {
  const tln_test::CodeCase cases[] = {
      {"error('m')", "error: t:1: m"},
      {"error('m', 0)", "error: m"},
      {"local function f() error('up', 2) end\nf()", "error: t:2: up"},
      {"error(42)", "error: t:1: 42"},
      {"error()", "error: t:1: bad argument #1 to `error' (value expected)"},
      {"assert(false)", "error: t:1: assertion failed!"},
      {"assert(nil, 'why')", "error: t:1: why"},
      {"return assert(1, 2, 3)", "ok 1 2 3"},
      {"setmetatable({}, 1)", "error: t:1: bad argument #2 to `setmetatable' (nil or table expected)"},
      {"setmetatable(1, {})", "error: t:1: bad argument #1 to `setmetatable' (table expected, got number)"},
      {"local t = setmetatable({}, {__metatable = 'locked'}) return getmetatable(t), pcall(setmetatable, t, {})",
       "ok locked false cannot change a protected metatable"},
      {"return getmetatable(1), getmetatable({})", "ok nil nil"},
      {"getfenv(-1)", "error: t:1: bad argument #1 to `getfenv' (level must be non-negative)"},
      {"getfenv(50)", "error: t:1: bad argument #1 to `getfenv' (invalid level)"},
      {"setfenv(1, 2)", "error: t:1: bad argument #2 to `setfenv' (table expected, got number)"},
      {"setfenv(print, {})", "error: t:1: `setfenv' cannot change environment of given function"},
      {"local function f() end setfenv(f, {__fenv = 1}) setfenv(f, {})",
       "error: t:1: `setfenv' cannot change a protected environment"},
      {"local function f() end local e = {__fenv = 'hidden'} setfenv(f, e) return getfenv(f)", "ok hidden"},
      {"local function f() return x end setfenv(f, {x = 5}) return f(), getfenv(f).x", "ok 5 5"},
      {"local function tail() return getfenv(2) end\nlocal function g() return tail() end\nlocal e = g()",
       "error: t:1: no function environment for tail call at level 2"},
      {"return type(), 1", "error: t:1: bad argument #1 to `type' (value expected)"},
      {"return type(nil), type(print), type(coroutine.create(function() end))", "ok nil function thread"},
      {"return rawequal(1)", "error: t:1: bad argument #2 to `rawequal' (value expected)"},
      {"return next({}, 'nokey')", "error: invalid key for `next'"},
      {"return pcall()", "error: t:1: bad argument #1 to `pcall' (value expected)"},
      {"return pcall(error, 'e', 0)", "ok false e"},
      {"return xpcall(error, function(m) return 'h:' .. m end)", "ok false h:bad argument #1 to `error' (value expected)"},
      {"return xpcall(function() return 1, 2 end, print)", "ok true 1 2"},
      {"return newproxy(1)", "error: t:1: bad argument #1 to `newproxy' (boolean or proxy expected)"},
  };
  ExpectRuns(cases);
}

// ipairs stops at the first nil, so index 4 is not reached in the list with a gap. unpack goes by
// the size set with table.setn and ignores a field n. pairs looks up the global next when called,
// which is why the script that replaces it puts the old one back.
TEST_F(BaseLib, RawAccessTraversalAndUnpack) {
  const tln_test::CodeCase cases[] = {
      {"local t = setmetatable({}, {__index = function() return 'meta' end}) return t.x, rawget(t, 'x')",
       "ok meta nil"},
      {"local t = {} return rawset(t, 'k', 1) == t, t.k", "ok true 1"},
      {"local s = '' for i, v in ipairs({'a', 'b', nil, 'd'}) do s = s .. i .. v end return s", "ok 1a2b"},
      {"local f, t, i = ipairs({}) return f == ipairs, i", "ok true 0"},
      {"local f, t, k = pairs({}) return f == next, k", "ok true nil"},
      {"local old = next next = function() end local f = pairs({}) local same = f == next next = old return same",
       "ok true"},
      {"local n = 0 for k, v in pairs({a = 1, b = 2, 3}) do n = n + 1 end return n", "ok 3"},
      {"return unpack({1, 2, 3, n = 1})", "ok 1 2 3"},
      {"local t = {1, 2, 3} table.setn(t, 2) return unpack(t)", "ok 1 2"},
      {"local t = {} table.setn(t, 1000000) return unpack(t)",
       "error: t:1: stack overflow (table too big to unpack)"},
      {"return unpack({})", "ok"},
      {"local p = newproxy() return type(p), getmetatable(p)", "ok userdata nil"},
      {"local p = newproxy(true) local q = newproxy(p) return getmetatable(p) == getmetatable(q), type(getmetatable(q))",
       "ok true table"},
      {"return tostring(nil), tostring(true), tostring(12), tostring('s')", "ok nil true 12 s"},
  };
  ExpectRuns(cases);
  // The address differs between runs, so just the start is compared: rfind from position 0 can
  // match nowhere else and returns 0 when the text begins that way.
  EXPECT_EQ(Run("return tostring({})").rfind("ok table: 0x", 0), 0u);
  EXPECT_EQ(Run("return tostring(newproxy())").rfind("ok userdata: 0x", 0), 0u);
  // Function text is checked for being the same on two calls, not for its form.
  EXPECT_EQ(Run("local s = tostring(print) return s == tostring(print)"), "ok true");
}

TEST_F(BaseLib, LoadingChunks) {
  EXPECT_EQ(Run("local f = loadstring('return 1 + 1') return f()"), "ok 2");
  // A syntax error is returned as nil and a message instead of being raised, and the second
  // argument names the chunk in that message.
  EXPECT_EQ(Run("local f, m = loadstring('return +', 'chunk') return f, m"),
            "ok nil [string \"chunk\"]:1: unexpected symbol near `+'");
  EXPECT_EQ(Run("return loadfile('/nonexistent/x.lua')"),
            "ok nil cannot read /nonexistent/x.lua: No such file or directory");
  // The same failure that loadfile returns as a value is raised here, without a position.
  EXPECT_EQ(Run("dofile('/nonexistent/x.lua')"), "error: cannot read /nonexistent/x.lua: No such file or directory");
  // A writable array, because mkstemp puts the final name in place of the X characters.
  char name[] = "/tmp/tln_dofile_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char text[] = "return 1, 2, 3";
  // sizeof counts the closing zero byte, 15 in total, so 14 bytes are written and the zero stays
  // out of the Lua source.
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  EXPECT_EQ(Run(std::string("return dofile('") + name + "')"), "ok 1 2 3");
  // loadfile just compiles; the trailing call runs the chunk it returned.
  EXPECT_EQ(Run(std::string("return loadfile('") + name + "')()"), "ok 1 2 3");
  remove(name);
}

// Values cross in both directions: resume(co, 1, 2) yields 3, then the 10 passed to the second
// resume becomes c and 20 is returned. resume reports an error as false and a message, while a
// wrapped function raises it in its caller, with the caller's line put before a string and a table
// left as it is. A nil among the extra arguments still counts, giving 3.
TEST_F(BaseLib, Coroutines) {
  const tln_test::CodeCase cases[] = {
      {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2 end)\n"
       "local r1, v1 = coroutine.resume(co, 1, 2) local s1 = coroutine.status(co)\n"
       "local r2, v2 = coroutine.resume(co, 10) return r1, v1, s1, r2, v2, coroutine.status(co)",
       "ok true 3 suspended true 20 dead"},
      {"local co co = coroutine.create(function() return coroutine.status(co) end) return coroutine.resume(co)",
       "ok true running"},
      {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
       "ok false cannot resume dead coroutine"},
      {"local co = coroutine.create(function() error('in', 0) end) local a, b = coroutine.resume(co)\n"
       "return a, b, coroutine.status(co)",
       "ok false in dead"},
      {"local g = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end) return g(), g()", "ok 1 2"},
      {"local g = coroutine.wrap(function() error('boom', 0) end)\ng()", "error: t:2: boom"},
      {"local g = coroutine.wrap(function() error({}) end) local ok, e = pcall(g) return ok, type(e)",
       "ok false table"},
      {"coroutine.create(print)", "error: t:1: bad argument #1 to `create' (Lua function expected)"},
      {"coroutine.resume(1)", "error: t:1: bad argument #1 to `resume' (coroutine expected)"},
      {"coroutine.status({})", "error: t:1: bad argument #1 to `status' (coroutine expected)"},
      {"return coroutine.yield(1)", "error: attempt to yield across metamethod/C-call boundary"},
      {"local co = coroutine.create(function(...) return table.getn(arg) end) return coroutine.resume(co, 1, nil, 3)",
       "ok true 3"},
  };
  ExpectRuns(cases);
}

}  // namespace
