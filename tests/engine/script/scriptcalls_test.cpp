// Calls by global path as engine code makes them again and again, and tlnSprintf items that
// are written without printf, checked against printf.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::ScriptServer;


// The script fixture with one helper added, so that a test states a path, one number and the
// expected number, and a failed call still comes back as a number that can be compared.
class ScriptCallsTest : public tln_test::ScriptServerTest {
 protected:

  // Calls path (CallFunction) or table.method (CallMethod) with one int; the first result as
  // an int, or -1000 - code on failure.
  static int Call(const char* table, const char* method, int arg) {
    tln::FuncArgs args;
    args.args[args.argCount++].SetInt(arg);
    // A null method means that table holds the whole path of the function, so one row type can
    // drive both entry points.
    const int code = method ? Server()->CallMethod(CStr(table), CStr(method), args)
                            : Server()->CallFunction(CStr(table), args);
    if (code != 0) return -1000 - code;
    // Positive failure codes give -1001 and below, so -999 stays distinct: the call succeeded but
    // returned nothing.
    return args.resultCount > 0 ? args.results[0].ToInt() : -999;
  }
};

TEST_F(ScriptCallsTest, RepeatedCallsReadTheGlobalsAsTheyAreNow) {
  ASSERT_EQ(Server()->ExecuteString("calls = { inner = { f = function(n) return n + 1 end } }\n"
                                    "function calls.g(n) return n * 2 end",
                                    "calls"),
            0);
  // The rows run in order on one global and build on what earlier rows left: g is n * 2 until the
  // third row makes it n * 3, so the argument 4 gives 8, 8 and then 12. Moving a row changes what
  // the later ones see.
  struct Step {
    const char* script;  // run before the call, may be null
    const char* table;
    const char* method;  // null: CallFunction(table)
    int expected;
  } steps[] = {
      {nullptr, "calls", "g", 8},
      {nullptr, "calls", "g", 8},
      {"calls.g = function(n) return n * 3 end", "calls", "g", 12},  // same path, new function
      {nullptr, "calls.inner", "f", 5},                              // a dotted table
      {nullptr, "calls.inner.f", nullptr, 5},
      {nullptr, "calls..inner..f", nullptr, 5},  // empty parts are skipped
      {"calls.inner = nil", "calls.inner", "f", -1000 - tln::kScriptNoSuchFunction},
      {"calls.inner = { f = function(n) return -n end }", "calls.inner", "f", -4},
      {"calls.g = 7", "calls", "g", -1000 - tln::kScriptNoSuchFunction},
      {"calls = setmetatable({}, { __index = function(t, k) return function(n) return n + 100 end end })",
       "calls", "anything", 104},  // a read that reaches "__index"
      {"calls = setmetatable({}, { __index = function() error('no') end })", "calls", "g",
       -1000 - tln::kScriptNoSuchFunction},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.script ? s.script : "") + " / " + s.table + (s.method ? "." : "") +
                 (s.method ? s.method : ""));
    if (s.script) {
      ASSERT_EQ(Server()->ExecuteString(s.script, "calls"), 0);
    }
    EXPECT_EQ(Call(s.table, s.method, 4), s.expected);
    // The recorded name is the path as the caller wrote it, empty parts included, and it is
    // recorded for failed calls too. It must also have replaced the name left by the script run
    // just before.
    const std::string name = std::string(s.table) + (s.method ? std::string(".") + s.method : "");
    EXPECT_STREQ(Server()->GetLastError()->callName.c_str(), name.c_str());
  }
  ASSERT_EQ(Server()->ExecuteString("calls = nil", "calls"), 0);
}

TEST_F(ScriptCallsTest, LongPathsAndManyPartsResolveToo) {
  // Nine levels, and a path of more than a hundred characters.
  ASSERT_EQ(Server()->ExecuteString("deep = {a={b={c={d={e={f={g={h={fn=function(n) return n + 9 end}}}}}}}}}\n"
                                    "longNames = {}\n"
                                    "longNames[string.rep('k', 120)] = { fn = function(n) return n + 120 end }",
                                    "deep"),
            0);
  const std::string longTable = "longNames." + std::string(120, 'k');
  // The second round repeats each path, the failing one included, with nothing changed in between,
  // so a repeated lookup must give the same answer as the first.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Call("deep.a.b.c.d.e.f.g.h", "fn", 1), 10);
    EXPECT_EQ(Call("deep.a.b.c.d.e.f.g.h.fn", nullptr, 2), 11);
    EXPECT_EQ(Call(longTable.c_str(), "fn", 3), 123);
    EXPECT_EQ(Call("deep.a.b.c.d.e.f.g.x", "fn", 1), -1000 - tln::kScriptNoSuchFunction);
  }
  ASSERT_EQ(Server()->ExecuteString("deep = nil longNames = nil", "deep"), 0);
}

// What printf gives for the format and a number argument converted as tlnSprintf converts it.
std::string Printf(const char* format, double value) {
  char buf[64];
  // The last character is the conversion letter, as the formats passed here are a single item with
  // nothing after it.
  const char conv = format[std::char_traits<char>::length(format) - 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n;
  if (conv == 'd' || conv == 'i' || conv == 'c') {
    // Converting a double outside the range of int is undefined in C++, so NaN and such values are
    // sorted out first and become INT_MIN: 2147483648.0 gives -2147483648, while -9.99 is simply
    // cut to -9.
    const int v = value != value || value >= 2147483648.0 || value < -2147483648.0 ? INT_MIN : static_cast<int>(value);
    n = std::snprintf(buf, sizeof buf, format, v);
  } else {
    // Unsigned items go through 64 bits and keep the low 32: 4294967301 prints as 5 under %u and
    // -1 as 4294967295.
    const long long t = value != value ? 0 : static_cast<long long>(value);
    n = std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(static_cast<unsigned long long>(t)));
  }
#pragma GCC diagnostic pop
  // Built with the length from snprintf, since %c of 0 writes a zero byte that would otherwise end
  // the text early.
  return std::string(buf, static_cast<size_t>(n));
}

TEST_F(ScriptCallsTest, PlainIntegerItemsMatchPrintf) {
  const double values[] = {0, 7, -7, 9.99, -9.99, 2147483647, -2147483648.0, 2147483648.0, -2147483649.0,
                           4294967295.0, 4294967296.0 + 5, -1, 1e15 + 3, 65, 255};
  lua_State* L = State();
  for (const char* format : {"%d", "%i", "%u", "%x", "%X", "%o", "%c"}) {
    for (double v : values) {
      SCOPED_TRACE(std::string(format) + " of " + std::to_string(v));
      lua_getglobal(L, "tlnSprintf");
      lua_pushstring(L, format);
      lua_pushnumber(L, v);
      ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0) << lua_tostring(L, -1);
      EXPECT_EQ(std::string(lua_tostring(L, -1), lua_strlen(L, -1)), Printf(format, v));
      lua_pop(L, 1);
    }
  }
}

TEST_F(ScriptCallsTest, PlainTextItemsStopAtAZeroByte) {
  lua_State* L = State();
  struct Case {
    std::string format;
    std::string arg;
    std::string expected;
  } cases[] = {
      {"<%s>", std::string("ab\0cd", 5), "<ab>"},
      {"<%s|%s>", "", "<|>"},  // a missing second argument gives no text
      {"%s%s", "x", "x"},
      {std::string("%c.", 3), "0", std::string("\0.", 2)},  // %c of 0 writes the zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    lua_getglobal(L, "tlnSprintf");
    // Format and argument are pushed with their lengths, so all five bytes of the first argument
    // reach tlnSprintf and it is the %s item that stops at the zero.
    lua_pushlstring(L, c.format.data(), c.format.size());
    lua_pushlstring(L, c.arg.data(), c.arg.size());
    ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, -1), lua_strlen(L, -1)), c.expected);
    lua_pop(L, 1);
  }
}

}  // namespace
