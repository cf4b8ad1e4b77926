// The script compiler: messages and limits of source chunks, code generation as the
// scripts see it, and the counts the compiler leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lgc.h"
#include "engine/script/lua/lobject.h"
#include "engine/script/lua/lopcodes.h"
#include "engine/script/lua/lstate.h"
#include "engine/script/lua/lstring.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "lua_test_state.h"
#include "tests/support/case_table.h"

namespace {

int CollectChunk(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

// The fixture recounts every object's holders after each test and checks that closing
// the state gives back every block.
class Compiler : public tln_test::LuaStateTest {
 protected:

  // Compiles; returns the status and leaves the message (or "") in msg.
  int Load(const std::string& src, const char* name = "=t") {
    lua_settop(L, 0);
    int status = luaL_loadbuffer(L, src.data(), src.size(), name);
    msg = status ? lua_tostring(L, -1) : "";
    return status;
  }

  // Runs the function at the top; returns its results joined by ",", or "error: <message>".
  std::string Call() {
    int base = lua_gettop(L) - 1;
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) return std::string("error: ") + lua_tostring(L, -1);
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); i++) {
      if (i > base + 1) out += ",";
      switch (lua_type(L, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
          lua_pushvalue(L, i);
          out.append(lua_tostring(L, -1), lua_strlen(L, -1));
          lua_pop(L, 1);
          break;
        }
        default: out += lua_typename(L, lua_type(L, i)); break;
      }
    }
    lua_settop(L, base);
    return out;
  }

  std::string Run(const std::string& src) {
    if (Load(src) != 0) return "load error: " + msg;
    return Call();
  }

  void ExpectCountsAgree() { tln_test::ExpectCountsAgree(L); }

  // A dump holds the published instructions: it loads (the loader refuses the machine's own
  // codes), its function runs in that many machine forms again (as counted by forms), its
  // dump is the same bytes, and it gives the expected results.
  void ExpectDumpKeepsForms(const char* code, int (*forms)(const Proto*), int expectedForms, const char* expected) {
    ASSERT_EQ(Load(code), 0);
    EXPECT_EQ(forms(clvalue(L->top - 1)->l.p), expectedForms);
    std::string first;
    ASSERT_NE(lua_dump(L, CollectChunk, &first), 0);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadbuffer(L, first.data(), first.size(), "=t"), 0);
    EXPECT_EQ(forms(clvalue(L->top - 1)->l.p), expectedForms);
    std::string second;
    ASSERT_NE(lua_dump(L, CollectChunk, &second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Call(), expected);
  }

  std::string msg;
};

struct ErrorCase {
  const char* src;
  const char* message;
};

TEST_F(Compiler, SyntaxErrorsNameTheTokenAndLine) {
  const ErrorCase cases[] = {
      {"x = = 1", "t:1: unexpected symbol near `='"},
      {"if x then", "t:1: `end' expected near `<eof>'"},
      {"if x then\n\n", "t:3: `end' expected (to close `if' at line 1) near `<eof>'"},
      {"f(a,\nb", "t:2: `)' expected (to close `(' at line 1) near `<eof>'"},
      {"x = {1, 2", "t:1: `}' expected near `<eof>'"},
      {"x = 1..2", "t:1: ambiguous syntax (decimal point x string concatenation) near `1..'"},
      {"x = f\n(g)", "t:2: ambiguous syntax (function call x new statement) near `('"},
      {"x = '\\256'", "t:1: escape sequence too large near `''"},
      {"x = \"abc", "t:1: unfinished string near `<eof>'"},
      {"x = \"abc\ny\"", "t:1: unfinished string near `\"abc'"},
      {"x = [[abc\n", "t:2: unfinished long string near `<eof>'"},
      {"--[[ abc", "t:1: unfinished long comment near `<eof>'"},
      {"#!/usr/bin/lua\nx = = 1", "t:2: unexpected symbol near `='"},
      {"x = 1\r\ny = = 2", "t:2: unexpected symbol near `='"},
      {"x = [[a\nb\nc]] y = = 1", "t:3: unexpected symbol near `='"},
      {"x = 'a\\\nb' y = = 1", "t:2: unexpected symbol near `='"},
      {"break", "t:1: no loop to break near `<eof>'"},
      {"x = 1e", "t:1: malformed number near `1e'"},
      {"return 0x10", "t:1: <eof> expected near `x10'"},
      {"x = \1", "t:1: invalid control char near `char(1)'"},
      {"local function 1", "t:1: <name> expected near `1'"},
      {"for x do end", "t:1: `=' or `in' expected near `do'"},
      {"function f(a,) end", "t:1: <name> or `...' expected near `)'"},
      {"(x) = 1", "t:1: syntax error near `='"},
      {"x = y z", "t:1: `=' expected near `<eof>'"},
      {"return return", "t:1: unexpected symbol near `return'"},
      {"x = 'abc' 'def'", "t:1: unexpected symbol near `'def''"},
      {"x = 3 +", "t:1: unexpected symbol near `<eof>'"},
      {"x = %y", "t:1: unexpected symbol near `%'"},
      // errors inside nested functions, one of them holding the nil constant
      {"function f() local function g() x = = 1 end end", "t:1: unexpected symbol near `='"},
      {"function f()\n local a = x == nil\n return function() y = } end end", "t:3: unexpected symbol near `}'"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Load(c.src), LUA_ERRSYNTAX) << c.src;
    EXPECT_EQ(msg, c.message) << c.src;
  }
}

TEST_F(Compiler, ChunkNamesInMessages) {
  EXPECT_EQ(Load("x = = 1", "x = = 1"), LUA_ERRSYNTAX);
  EXPECT_EQ(msg, "[string \"x = = 1\"]:1: unexpected symbol near `='");
  EXPECT_EQ(Load("x = = 1", "@scripts/a.lua"), LUA_ERRSYNTAX);
  EXPECT_EQ(msg, "scripts/a.lua:1: unexpected symbol near `='");
  // "=" names keep at most 79 characters
  std::string longName = "=" + std::string(100, 'a');
  EXPECT_EQ(Load("x = = 1", longName.c_str()), LUA_ERRSYNTAX);
  EXPECT_EQ(msg, std::string(79, 'a') + ":1: unexpected symbol near `='");
}

static std::string Locals(int n) {
  std::string s = "local a1";
  for (int i = 2; i <= n; i++) s += ", a" + std::to_string(i);
  return s;
}

TEST_F(Compiler, Limits) {
  EXPECT_EQ(Load(Locals(200)), 0) << msg;
  EXPECT_EQ(Load(Locals(201)), LUA_ERRSYNTAX);
  EXPECT_EQ(msg, "t:1: too many local variables (limit=200) near `<eof>'");

  // 32 upvalues pass, the 33rd does not
  auto upvalues = [](int n) {
    std::string s = Locals(n) + " function f() return a1";
    for (int i = 2; i <= n; i++) s += " + a" + std::to_string(i);
    return s + " end";
  };
  EXPECT_EQ(Load(upvalues(32)), 0) << msg;
  EXPECT_EQ(Load(upvalues(33)), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("too many upvalues (limit=32)"), std::string::npos) << msg;

  auto params = [](int n) {
    std::string s = "function f(p1";
    for (int i = 2; i <= n; i++) s += ", p" + std::to_string(i);
    return s + ") end";
  };
  EXPECT_EQ(Load(params(100)), 0) << msg;
  EXPECT_EQ(Load(params(101)), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("too many parameters (limit=100)"), std::string::npos) << msg;

  auto parens = [](int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_EQ(Load(parens(150)), 0) << msg;
  EXPECT_EQ(Load(parens(300)), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("too many syntax levels"), std::string::npos) << msg;

  std::string cond = "while a1";
  for (int i = 2; i <= 60; i++) cond += " and a" + std::to_string(i);
  EXPECT_EQ(Load(cond + " do end"), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("`while' condition too complex"), std::string::npos) << msg;

  std::string call = "f(1";
  for (int i = 2; i <= 260; i++) call += ", 1";
  EXPECT_EQ(Load(call + ")"), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("function or expression too complex"), std::string::npos) << msg;

  // many assignment targets fail without exhausting the C stack
  std::string targets = "a";
  for (int i = 0; i < 100000; i++) targets += ",a";
  EXPECT_EQ(Load(targets + " = 1"), LUA_ERRSYNTAX);
  EXPECT_NE(msg.find("function or expression too complex"), std::string::npos) << msg;
}

using RunCase = tln_test::CodeCase;

TEST_F(Compiler, GeneratedCodeRunsAsPublished) {
  const RunCase cases[] = {
      {"return 1 + 2 * 3 - 4 / 2", "5"},
      {"function __pow(a, b) local r = 1 for i = 1, b do r = r * a end return r end "
       "return 2 ^ 3 ^ 2, -2 ^ 2",
       "512,-4"},
      {"return 'a' .. 'b' .. 'c' .. 1 .. 2, 1 .. 2", "abc12,12"},
      // numbers in a chain as their text, empty strings anywhere in it
      {"local a, o, e = 1.5, 0, '' local z = -o return a .. e .. z .. e, e .. 3, 10 .. '', 1e15 .. 'x' .. 1e14 - 1",
       "1.5-0,3,10,1e+15x99999999999999"},
      {"local a, b = nil, 3 return a or b, a and b, b and 5, false or nil, nil and 1, 1 or error()",
       "3,nil,5,nil,nil,1"},
      {"local x = 3 return x > 2, x >= 4, x < 3, x <= 3, x == 3, x ~= 3, not (x == 3)",
       "true,false,false,true,true,false,false"},
      {"local x return not nil, not 1, not not x, not x == nil", "true,false,false,false"},
      {"local x = 1 local y = (x > 0) and 'p' or 'n' return y, x > 5 and 'p' or 'n'", "p,n"},
      {"local i, s = 0, 0 while i < 10 do i = i + 1 s = s + i end return s", "55"},
      {"local i = 0 while true do i = i + 1 if i >= 5 then break end end return i", "5"},
      {"local i, j = 0, 10 while i < 5 and j > 7 do i = i + 1 j = j - 1 end return i, j", "3,7"},
      {"local i = 0 repeat i = i + 2 until i > 7 return i", "8"},
      {"local s = 0 for i = 10, 1, -2 do s = s + i end return s", "30"},
      // a loop ends on its limit exactly, up or down; a step against the limit runs nothing
      {"local s = '' for i = 3, 1, -1 do s = s .. i end for i = 0.5, 1.5 do s = s .. ' ' .. i end return s",
       "321 0.5 1.5"},
      {"local n = 0 for i = 1, 3, -1 do n = n + 1 end for i = 3, 1 do n = n + 1 end return n", "0"},
      {"local n = 0 for i = 1, 2, 0.5 do n = n + 1 end return n", "3"},
      {"local n = 0 for i = 1, 0 do n = n + 1 end return n", "0"},
      {"local function iter(t, i) i = i + 1 if t[i] then return i, t[i] end end "
       "local s = '' for i, v in iter, {'a', 'b', 'c'}, 0 do s = s .. i .. v end return s",
       "1a2b3c"},
      {"local function counter() local c = 0 return function() c = c + 1 return c end end "
       "local a, b = counter(), counter() a() a() return a(), b()",
       "3,1"},
      {"local x = 1 local function f() return function() return function() x = x + 1 return x end end end "
       "return f()()(), x",
       "2,2"},
      {"local a = {} local i = 1 i, a[i] = i + 1, 20 return i, a[1], a[2]", "2,20,nil"},
      {"local a, b = 1, 2 a, b = b, a return a, b", "2,1"},
      {"local function f(...) return arg[1], arg[3] end return f(5, 6, 7)", "5,7"},
      {"local function f() return 1, 2, 3 end local a, b, c, d = f() local t = {f(), f()} local e = (f()) "
       "return a, b, c, d, t[1], t[2], t[4], e",
       "1,2,3,nil,1,1,3,1"},
      {"local o = {v = 4} function o:get(d) return self.v + d end function o.add(a, b) return a + b end "
       "return o:get(1), o.add(2, 3)",
       "5,5"},
      {"return [[a[[b]]c]], [[\nx]]", "a[[b]]c,x"},
      {"--[[ long\ncomment ]] return 1 -- short", "1"},
      {"return - -2, -(-3), 2 - -1", "2,3,3"},
      {"return 5., .5, 1e2, 1E-1, 3e+1, 1e999", "5,0.5,100,0.1,30,inf"},
      {"local a = 1 do local a = 2 end return a", "1"},
      {"local t = {} t.x, t.y = 1 return t.x, t.y", "1,nil"},
      {"local a, b, c = 'x', 'y', 'z' return a .. b .. c .. a", "xyzx"},
      {"local function f(n) if n < 0 then return 'neg' elseif n == 0 then return 'zero' "
       "elseif n < 10 then return 'small' else return 'big' end end return f(-1), f(0), f(5), f(50)",
       "neg,zero,small,big"},
      {"local t = {} t[1] = nil local x = nil == false return x, t[1]", "false,nil"},
      {"local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end return fact(10)",
       "3628800"},
      // a tail call keeps no frame: far more than 4096 calls deep
      {"local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end return loop(100000)",
       "done"},
      {"local t = {n = 1, [2] = 'two'; 'one'} return t[1], t[2], t.n", "one,two,1"},
      {"local a = {} for i = 1, 3 do local j = i a[i] = function() return j end end "
       "return a[1](), a[2](), a[3]()",
       "1,2,3"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
    ExpectCountsAgree();
  }
}

TEST_F(Compiler, LongConstructorsAndManyConstants) {
  // more than one flush of 32 array items, with record fields in between
  std::string t = "local t = {";
  for (int i = 1; i <= 70; i++) t += std::to_string(i) + ", ";
  t += "x = 5, ['y'] = 6; 71} return t[70], t[71], t.x, t.y, t[33], t[1]";
  EXPECT_EQ(Run(t), "70,71,5,6,33,1");

  // constants past index 261 no longer fit in an operand and go through a register
  std::string sum = "local x = 0";
  for (int i = 1; i <= 300; i++) sum += " x = x + " + std::to_string(i);
  EXPECT_EQ(Run(sum + " return x"), "45150");
  std::string keys = "local t = {}";
  for (int i = 1; i <= 300; i++) keys += " t.k" + std::to_string(i) + " = " + std::to_string(i);
  EXPECT_EQ(Run(keys + " return t.k1 + t.k262 + t.k300"), "563");
}

TEST_F(Compiler, StringEscapes) {
  EXPECT_EQ(Run("return '\\65\\066\\0067', 'a\\tb', '\\\\\\\"\\'', '\\255'"),
            std::string("AB\x06") + "7,a\tb,\\\"',\xff");
  EXPECT_EQ(Run("return 'a\\\nb'"), "a\nb");
  std::string zero = Run("return 'a\\0b'");
  EXPECT_EQ(zero, std::string("a\0b", 3));
}

TEST_F(Compiler, FirstLineSkippedWhenItStartsWithHash) {
  EXPECT_EQ(Run("#!/usr/bin/lua\nreturn 7"), "7");
  // the skipped line still counts as line 1
  EXPECT_EQ(Run("# comment\n\nf()"), "error: t:3: attempt to call global `f' (a nil value)");
}

TEST_F(Compiler, RunTimeErrorsNameVariablesAndLines) {
  const RunCase cases[] = {
      {"f()", "error: t:1: attempt to call global `f' (a nil value)"},
      {"local t\n\nt.x = 1", "error: t:3: attempt to index local `t' (a nil value)"},
      {"local t = {}\nt.a.b = 1", "error: t:2: attempt to index field `a' (a nil value)"},
      {"local t = {}\nt:m()", "error: t:2: attempt to call method `m' (a nil value)"},
      // upvalues have no name in these messages
      {"local u\nlocal function g() u() end\ng()", "error: t:2: attempt to call a nil value"},
      {"local x = {} \n return x + 1", "error: t:2: attempt to perform arithmetic on local `x' (a table value)"},
  };
  tln_test::ExpectEach(cases, [this](const char* code) { return Run(code); });
}

TEST_F(Compiler, RoundTripThroughDumpGivesTheSameResults) {
  const char* scripts[] = {
      "local function counter() local c = 0 return function() c = c + 1 return c end end "
      "local a = counter() a() return a(), 'k' .. 1, nil == false",
      "local s = 0 for i = 1, 10 do if i > 5 then s = s + i end end return s",
      "local t = {1, 2, 3, x = {y = 'z'}} local r = {} for i = 1, 3 do r[i] = t[i] * 2 end "
      "return r[3], t.x.y",
      "local function f(...) return arg[2] end return f(1, 2, 3), (function() return 9 end)()",
  };
  for (const char* src : scripts) {
    ASSERT_EQ(Load(src), 0) << msg;
    std::string chunk;
    ASSERT_EQ(lua_dump(L, CollectChunk, &chunk), 1);
    std::string expected = Call();
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), 0) << lua_tostring(L, -1);
    EXPECT_EQ(Call(), expected) << src;
    ExpectCountsAgree();
  }
}

TEST_F(Compiler, CountsOfConstantsAndReservedWords) {
  ASSERT_EQ(Load("local a, b = 'zzq', 'zzq' local c = {zzq = 'zzq'} while false do end return a"), 0);
  // one counted reference, from the constant array; the temporary raises are given back
  TString* s = luaS_newlstr(L, "zzq", 3);
  EXPECT_EQ(s->tsv.refcount, 1);
  // a reserved word met as a token keeps its pinned count
  EXPECT_EQ(luaS_newlstr(L, "while", 5)->tsv.refcount, 1);
  EXPECT_EQ(luaS_newlstr(L, "local", 5)->tsv.refcount, 1);
  ExpectCountsAgree();
  lua_settop(L, 0);  // the function goes, and the constant with it
  ExpectCountsAgree();
}

// The main function's code after a successful Load.
static std::vector<OpCode> Ops(lua_State* L) {
  const Proto* p = clvalue(L->top - 1)->l.p;
  std::vector<OpCode> ops;
  for (int i = 0; i < p->sizecode; i++) ops.push_back(GET_PUBLISHED_OPCODE(p->code[i]));
  return ops;
}

TEST_F(Compiler, CodeShapes) {
  // consecutive nil loads merge into one
  ASSERT_EQ(Load("local a, b, c local d, e"), 0);
  EXPECT_EQ(Ops(L), (std::vector<OpCode>{OP_LOADNIL, OP_RETURN}));
  EXPECT_EQ(GETARG_B(clvalue(L->top - 1)->l.p->code[0]), 4);
  // unary minus on a number constant is folded
  ASSERT_EQ(Load("return -5"), 0);
  EXPECT_EQ(Ops(L), (std::vector<OpCode>{OP_LOADK, OP_RETURN, OP_RETURN}));
  // a chain of concatenations is one instruction
  ASSERT_EQ(Load("local a, b, c return a .. b .. c"), 0);
  std::vector<OpCode> ops = Ops(L);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), OP_CONCAT), 1);
  // a return of a single call is a tail call
  ASSERT_EQ(Load("return f(1)"), 0);
  ops = Ops(L);
  EXPECT_NE(std::find(ops.begin(), ops.end(), OP_TAILCALL), ops.end());
  ASSERT_EQ(Load("return (f(1))"), 0);
  ops = Ops(L);
  EXPECT_EQ(std::find(ops.begin(), ops.end(), OP_TAILCALL), ops.end());
  // a while loop jumps to its condition, which stands behind the body
  ASSERT_EQ(Load("while x do y() end"), 0);
  ops = Ops(L);
  EXPECT_EQ(ops.front(), OP_JMP);
  const size_t call = std::find(ops.begin(), ops.end(), OP_CALL) - ops.begin();
  const size_t test = std::find(ops.begin(), ops.end(), OP_TEST) - ops.begin();
  EXPECT_LT(call, test);
  // the hidden variables of both for forms
  ASSERT_EQ(Load("for i = 1, 2 do end for k, v in x do end"), 0);
  const Proto* p = clvalue(L->top - 1)->l.p;
  std::vector<std::string> names;
  for (int i = 0; i < p->sizelocvars; i++) names.push_back(getstr(p->locvars[i].varname));
  EXPECT_EQ(names, (std::vector<std::string>{"i", "(for limit)", "(for step)", "(for generator)", "(for state)",
                                             "k", "v"}));
}

std::string* g_hookLines = nullptr;

void RecordLine(lua_State* L, lua_Debug* ar) {
  lua_getinfo(L, "l", ar);
  if (!g_hookLines->empty()) *g_hookLines += " ";
  *g_hookLines += std::to_string(ar->currentline);
}

// A generator for the generic for: the control value plus one, while below 2.
int UpToTwo(lua_State* L) {
  const lua_Number c = lua_tonumber(L, 2);
  if (c >= 2) return 0;
  lua_pushnumber(L, c + 1);
  return 1;
}

// The loop instructions of both for forms stand on the header's line (the for, or where the
// list after `in' ends), not on the line of the body's last statement: line hooks see the
// header on every turn, and the loop's errors name its line.
TEST_F(Compiler, LoopInstructionsCarryTheHeadersLine) {
  lua_register(L, "uptotwo", UpToTwo);
  const struct {
    const char* src;
    const char* lines;
  } cases[] = {
      {"for i = 1, 3 do\n  a = i\nend", "1 2 1 2 1 2 1 3"},
      {"for k in uptotwo,\n  0, 0\ndo\n  a = k\nend", "1 2 4 2 4 2 5"},
  };
  std::string lines;
  g_hookLines = &lines;
  lua_sethook(L, RecordLine, LUA_MASKLINE, 0);
  ASSERT_EQ(Run("local z"), "");  // the first instruction after the hook is set only starts the tracing
  for (const auto& c : cases) {
    ASSERT_EQ(Load(c.src), 0) << msg;
    lines.clear();
    EXPECT_EQ(Call(), "");
    EXPECT_EQ(lines, c.lines) << c.src;
  }
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(Run("local a\nfor i = 1, 'a' do\n  a = i\nend"), "error: t:2: `for' limit must be a number");
}

// A failed compilation gives back at once all it made: the functions it had finished and the
// ones it was building, their strings and lookup tables, and the strings the lexer made that
// nothing took. Every round uses names of its own (of the same length), so that any string
// left behind shows in the bytes.
TEST_F(Compiler, FailedCompilationsGiveBackEverythingAtOnce) {
  ExpectFailedLoadsGiveBackAll(
      [](int round) {
        char sfx[8];
        snprintf(sfx, sizeof sfx, "%05d", round);
        const std::string n = sfx;
        std::string constants = "local t = {";
        for (int i = 0; i < 300; i++) constants += "'c" + std::to_string(i) + "_" + n + "', ";
        constants += "} x = = 1";
        std::string locals = "local a" + n;
        for (int i = 1; i <= 200; i++) locals += ", l" + std::to_string(i) + "_" + n;  // the 201st fails
        return std::vector<std::string>{
            "= 1",  // at the first token
            "local a = 'p" + n + "' function f" + n + "(x) local y = {k" + n + " = x} return function(z) "
            "local w = z .. 'q" + n + "' return function() return w + end end end",  // deep inside
            constants,
            locals,
            "v" + n + " 'unfinished",     // the name is met, never stored
            "for i" + n + " + 1 do end",  // the same after the first name of a for
            "function g" + n + "() local s = 'r" + n + "' end end",
        };
      },
      LUA_ERRSYNTAX, 20);
}

TEST_F(Compiler, EveryRefusedAllocationOfACompilationIsGivenBack) {
  const std::string src =
      "local a, b = 'one', 2 local t = {x = a, [b] = 'two', 3, 4} "
      "function f(p, ...) local q = p .. 'cat' for i = 1, 3 do q = q .. i end "
      "for k, v in next, t do q = q .. k end "
      "return function(r) return q, r, t.x, nil end end return f(a)";
  EXPECT_GT(LoadUnderEveryRefusal(src), 20);
}

TEST_F(Compiler, DroppedFunctionReturnsAllItsMemory) {
  // nil constants included: their lookup key is the lookup table itself
  const std::string src =
      "local t = {} t[1] = nil local s = 'str' .. 'ing' "
      "local function f(a) return a == nil, function() return s end end return f(t)";
  ASSERT_EQ(Load(src), 0) << msg;  // first run: the string table may grow
  lua_settop(L, 0);
  const lu_mem before = G(L)->nblocks;
  ASSERT_EQ(Load(src), 0) << msg;
  EXPECT_GT(G(L)->nblocks, before);
  lua_settop(L, 0);
  EXPECT_EQ(G(L)->nblocks, before);
}

}  // namespace

namespace {

// The number of instructions of a function's code that run in one of the machine's codes
// first to last.
template <int first, int last>
int FormsIn(const Proto* p) {
  int n = 0;
  for (int i = 0; i < p->sizecode; i++) {
    const int op = GET_OPCODE(p->code[i]);
    n += op >= first && op <= last;
  }
  return n;
}
// ... the forms of arithmetic and comparisons, and those of calls and returns.
constexpr auto MachineForms = FormsIn<OP_ADD_RR, OP_LE_NR>;
constexpr auto CallForms = FormsIn<OP_RETURN_ONE, OP_CALL_NONE>;

}  // namespace

// Arithmetic and comparisons with a register or a number constant run in the machine's own
// forms: the results, the general way for operands that are no numbers (coercion, metamethods
// with their operands in order), the messages naming the operand, and the dumps stay.
TEST_F(Compiler, MachineFormsKeepResultsMessagesAndDumps) {
  luaopen_base(L);
  const RunCase cases[] = {
      {"local a, b = 7, 2 return a + b, a + 1, a - b, a - 1, 1 - a, a * b, a * 3, 3 * a, a / b, a / 2, 2 / a",
       "9,8,5,6,-6,14,21,21,3.5,3.5,0.28571428571429"},
      {"local a = '6' return a + 1, a - 1, 1 - a, a * 2, 2 * a, a / 2, 2 / a, a + a, a - a, a * a, a / a",
       "7,5,-5,12,12,3,0.33333333333333,12,0,36,1"},
      {"local a = 3 return a + '2', a - '1', '9' - a, a * '2', '2' * a, a / '2', '6' / a", "5,2,6,6,6,1.5,2"},
      {"local a, b = 1, 2 return a < b, a < 1, 0 < a, a <= b, a <= 0, 1 <= a, a > 0, a >= 2, b > a, b >= a",
       "true,false,true,true,false,true,true,false,true,true"},
      {"local a, s, t, n = 1, 'x', true return a == 1, a == 2, s == 'x', s == 'y', t == true, t == false, "
       "n == nil, a == nil, a == '1', a ~= 1",
       "true,false,true,false,true,false,true,false,false,false"},
      {"local z = 0 return z == -0, -0 == z", "true,true"},
      {"local s = '10' return s < '9', s <= '10'", "true,true"},
      {"local mt = {__sub = function(x, y) return type(x) .. '-' .. type(y) end, "
       "__mul = function(x, y) return type(x) .. '*' .. type(y) end, "
       "__div = function(x, y) return type(x) .. '/' .. type(y) end, "
       "__add = function(x, y) return type(x) .. '+' .. type(y) end, "
       "__lt = function(x, y) return type(x) == 'table' end, __le = function(x, y) return type(y) == 'table' end} "
       "local t, u = setmetatable({}, mt), setmetatable({}, mt) "
       "return t - 1, 1 - t, t * 2, 2 * t, t / 2, 2 / t, t + 1, t + u, t < u, t <= u",
       "table-number,number-table,table*number,number*table,table/number,number/table,table+number,table+table,"
       "true,true"},
      {"local t = {} return t.x + 1", "error: t:1: attempt to perform arithmetic on field `x' (a nil value)"},
      {"local x return 1 - x", "error: t:1: attempt to perform arithmetic on local `x' (a nil value)"},
      {"return 2 * g", "error: t:1: attempt to perform arithmetic on global `g' (a nil value)"},
      {"local x = {} return x / 2", "error: t:1: attempt to perform arithmetic on local `x' (a table value)"},
      // the debug interface reads the code before the failing instruction as published code
      {"local a = 1 local b = a + 1 return b < 2, x + b", "error: t:1: attempt to perform arithmetic on global `x' (a nil value)"},
      {"local x return x < 1", "error: t:1: attempt to compare nil with number"},
      {"local x return 1 <= x", "error: t:1: attempt to compare number with nil"},
      {"local x, y = 1, {} return x < y", "error: t:1: attempt to compare number with table"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
    ExpectCountsAgree();
  }

  ExpectDumpKeepsForms(cases[0].code, MachineForms, 11, cases[0].expected);
}

// Calls with their arguments in registers that want one result or none, and the returns of
// one result or none from functions without nested functions, run in the machine's own
// forms; the other calls and returns, and the dumps, stay as published.
TEST_F(Compiler, CallFormsKeepResultsAndDumps) {
  luaopen_base(L);
  const RunCase cases[] = {
      {"local function f(x) return x end local function g() end local a = f(1) g(2) return a, f(3)", "1,3"},
      {"local function f() return 1, 2 end local a, b = f() return b, a", "2,1"},
      {"local function f(...) return arg[2] end return f(1, 2), f()", "2,nil"},
      {"local function f() local function h() return 4 end return h end return f()()", "4"},
      {"local function f(x) return x end return (f(f(5)))", "5"},
      // a return of none to a call that wants all: no value at all
      {"local function g() end return pcall(type, g())", "false,bad argument #1 to `type' (value expected)"},
      // a return of none or one from a function whose closure keeps a local
      {"local get local function f() local x = 5 get = function() return x end end f() local a, b = 1, 2 return get()",
       "5"},
      {"local function f() local x = 6 return function() return x end end local g = f() local a, b = 1, 2 return g()",
       "6"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
    ExpectCountsAgree();
  }
  // (the chunk holds functions, so its own returns stay general; its calls f(1) and g(2)
  // take the forms, the open call f(3) does not)
  ExpectDumpKeepsForms(cases[0].code, CallForms, 2, cases[0].expected);
  ExpectDumpKeepsForms("local function f(x) return x end return f(1)", CallForms, 0, "1");
  ExpectDumpKeepsForms("local x = 1 local y = x + 1", CallForms, 1, "");
}

namespace {

// The number of instructions of a function's code that run in a table access form.
int TableForms(const Proto* p) {
  int n = 0;
  for (int i = 0; i < p->sizecode; i++) {
    const int op = GET_OPCODE(p->code[i]);
    n += op >= OP_GETTABLE_KS && op <= OP_SELF_KS;
  }
  return n;
}

}  // namespace

// Table reads, stores and method look-ups with a string constant key run in the machine's
// own forms: the results, the general way (metamethods, a value that is no table), the
// messages naming the variable, the lines a hook sees, and the dumps stay.
TEST_F(Compiler, TableFormsKeepResultsMessagesHooksAndDumps) {
  luaopen_base(L);
  luaopen_debug(L);
  const RunCase cases[] = {
      // reads: present, absent, through "__index", into the register that held the table
      {"local t = {x = 1, y = 'two'} return t.x, t.y, t.z", "1,two,nil"},
      {"local t = setmetatable({}, {__index = {x = 'up'}}) return t.x, t.y", "up,nil"},
      {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) return t.x", "x!"},
      {"local t = {x = {y = 3}} t = t.x return t.y", "3"},
      // stores: over a value, at new keys, of nil and of constants, through "__newindex"
      {"local t = {x = 1} t.x = 2 t.y = 'k' t.z = nil t.x = nil t[1] = 'one' return t.x, t.y, t.z, t[1]",
       "nil,k,nil,one"},
      {"local t = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end}) t.x = 5 local a = t.x\n"
       "t.x = 7 return a, t.x",
       "10,7"},
      {"local log = {} local t = setmetatable({}, {__newindex = log}) t.x = 1 return rawget(t, 'x'), log.x", "nil,1"},
      // the instructions left in the published forms: a register key, a number constant
      {"local k, w = 'x', 'w' local t = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end,\n"
       "__index = function(t, k) return k end}) t[k] = 5 t[1] = 6 return t[k], t[1], t[w], t[2]",
       "10,12,w,2"},
      // methods: in the object, up "__index" tables, from an "__index" function
      {"local o = {v = 4} function o:get(d) return self.v + d end return o:get(1)", "5"},
      {"local A = {m = function(self) return 'A' end} local B = setmetatable({}, {__index = A})\n"
       "local o = setmetatable({}, {__index = B}) return o:m()",
       "A"},
      {"local o = setmetatable({}, {__index = function(t, k) return function() return k end end}) return o:name()",
       "name"},
      // messages
      {"local t return t.x", "error: t:1: attempt to index local `t' (a nil value)"},
      {"return g.x", "error: t:1: attempt to index global `g' (a nil value)"},
      {"local t = {} return t.a.b", "error: t:1: attempt to index field `a' (a nil value)"},
      {"local t = 1 t.x = 2", "error: t:1: attempt to index local `t' (a number value)"},
      {"local o = {} return o:m()", "error: t:1: attempt to call method `m' (a nil value)"},
      {"local o = 'text' return o:m()", "error: t:1: attempt to index local `o' (a string value)"},
      // a line hook sees the same lines
      {"local seen, t = '', {x = 1}\n"
       "debug.sethook(function(e, line) seen = seen .. line .. ' ' end, 'l')\n"
       "t.y = t.x\n"
       "function t:f()\n"
       "  return self.y\n"
       "end\n"
       "local r = t:f()\n"
       "debug.sethook()\n"
       "return seen, r",
       "6 4 7 5 8 ,1"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(Run(c.code), c.expected) << c.code;
    ExpectCountsAgree();
  }

  // (the constructor's item is a store with a string constant key too)
  ExpectDumpKeepsForms("local t, o = {x = 1}, {} t.y = t.x function o:m() return 2 end return o:m(), t.y",
                       TableForms, 6, "2,1");
}
