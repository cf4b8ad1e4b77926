/*
 * Runs short Lua snippets that use StrW values and compares each result, turned into text, with an
 * expected string. Eval loads and calls a snippet on the script server's state, Show renders its
 * first result, and RunTable feeds Eval rows of code and expected text. The fixture pins the
 * application's code page, on which narrow text conversion depends, and restores it afterwards.
 * Other tests call the C++ functions directly, on the server's state or on a separate one. The
 * memory tests swap the kernel's allocation hooks through HookScope, and the measured code must
 * run while that scope is alive.
 */
#include "engine/script/ScriptStrW.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "tests/support/case_table.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::ScriptServer;

// Asked for at each call and not kept, because SecondStateBuildsItsOwnMetatable shuts the server
// down and starts it again within one test.
lua_State* State() { return ScriptServer::GetState(); }

// A value as text: a StrW as W'...' with non-ASCII units as \uXXXX, a string as itself, a
// boolean as true/false, anything else as its type name.
std::string Show(lua_State* L, int index) {
  if (const StrW* w = tln::GetStrWArg(L, index)) {
    std::string out = "W'";
    // Room for the longest escape: a backslash, u and four hex digits make 6 characters, plus the
    // terminator. A surrogate pair comes out as two escapes.
    char buf[8];
    for (const char16_t* p = w->c_str(); *p; ++p) {
      if (*p >= 0x20 && *p < 0x7F) {
        out += static_cast<char>(*p);
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(*p));
        out += buf;
      }
    }
    return out + "'";
  }
  if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? "true" : "false";
  // Checks the exact type, since lua_isstring would also accept numbers. The explicit length keeps
  // zero bytes inside the string.
  if (lua_type(L, index) == LUA_TSTRING) return std::string(lua_tostring(L, index), lua_strlen(L, index));
  // lua_tostring turns the number in the stack slot itself into a string, so the slot is no longer
  // a number after Show.
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tostring(L, index);
  // A nil result gives "nil", the same text as a script string 'nil', so a row expecting nil
  // cannot tell the two apart.
  return lua_typename(L, lua_type(L, index));
}

// Runs code on the server's state: the first result shown, or "error: <message>".
std::string Eval(const std::string& code) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  std::string out;
  // Loading and running both leave their message on top of the stack when they fail, so one branch
  // serves both. The "=" in the chunk name makes messages begin with "eval:1:". Asking for one
  // result pads a chunk that returns nothing with nil.
  if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    // The message is null when the error value is neither a string nor a number.
    out = std::string("error: ") + (msg ? msg : "?");
  } else {
    out = Show(L, -1);
  }
  // Drops the result or the message; out already holds its own copy of the text.
  lua_settop(L, top);
  return out;
}

void RunTable(std::initializer_list<tln_test::CodeCase> cases) { tln_test::ExpectEach(cases, Eval); }

class StrWScriptTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    m_codePage = tln::g_AppCodePage;
    // Byte escapes in the rows depend on this page: 192 becomes U+0410 and 225 becomes U+0431. A
    // test may set another page without undoing it, as TearDown restores the saved one.
    tln::g_AppCodePage = 1251;
  }
  void TearDown() override {
    tln::g_AppCodePage = m_codePage;
    ScriptServerTest::TearDown();
  }
  unsigned m_codePage = 0;
};

// Whole numbers print without decimals and fractions with three, so 5 gives 5 and 1/3 gives 0.333.
// The final check empties a through its finalizer and still reads x from b, which shows that b has
// its own text.
TEST_F(StrWScriptTest, Construction) {
  RunTable({
      {"return StrW(5)", "W'5'"},
      {"return StrW(-3)", "W'-3'"},
      {"return StrW(2.5)", "W'2.500'"},
      {"return StrW(-2.5)", "W'-2.500'"},
      {"return StrW(1/3)", "W'0.333'"},
      {"return StrW(2147483647)", "W'2147483647'"},
      // Whole numbers beyond an int go through the machine's conversion.
      {"return StrW(1e20)", "W'-2147483648'"},
      {"return StrW(1e300)", "W'-2147483648'"},
      {"return StrW(1e15 + 0.5)", "W'1000000000000000.500'"},
      {"return StrW(1/0)", "W'inf'"},
      {"return StrW(true)", "W'1'"},
      {"return StrW(false)", "W'0'"},
      {"return StrW()", "W''"},
      {"return StrW(nil)", "W''"},
      {"return StrW({})", "W''"},
      {"return StrW(io.stdout)", "W''"},
      {"return StrW(StrW('ab'))", "W'ab'"},
      {"return StrW(StrW())", "W''"},
      // Narrow text through the application's code page (1251 here); 0x98 is not in it.
      {"return StrW('\\192\\225')", "W'\\u0410\\u0431'"},
      {"return StrW('a\\152b')", "W'a\\uFFFDb'"},
      {"return StrW('')", "W''"},
  });
  // The argument is a copy source, not shared.
  EXPECT_EQ(Eval("local a = StrW('x') local b = StrW(a) getmetatable(a).__gc(a) return b"), "W'x'");
}

// Byte 128 is U+20AC in page 1252, and it is converted once by the constructor and once as the
// right operand of the join. Under UTF-8 the four bytes 240 159 152 128 are one code point,
// U+1F600, stored as two surrogates, so Length is 2: it counts units, not characters.
TEST_F(StrWScriptTest, CodePageIsReadAtEachConversion) {
  tln::g_AppCodePage = 1252;
  EXPECT_EQ(Eval("return StrW('\\128') .. '\\128'"), "W'\\u20AC\\u20AC'");
  tln::g_AppCodePage = 65001;
  EXPECT_EQ(Eval("local s = StrW('\\240\\159\\152\\128') return s.Length"), "2");
}

// Field names are case-sensitive and unknown ones read as nil. The key 1 is accepted because Lua
// converts numbers to strings, while a table key raises.
TEST_F(StrWScriptTest, Fields) {
  RunTable({
      {"return StrW('abc').Length", "3"},
      {"return StrW().Length", "0"},
      {"return StrW().IsEmpty", "true"},
      {"return StrW('').IsEmpty", "true"},
      {"return StrW('a').IsEmpty", "false"},
      {"return StrW('abc').length", "nil"},
      {"return StrW('abc').isEmpty", "nil"},
      {"return StrW('abc')[1]", "nil"},
      {"return StrW('abc')[{}]", "error: eval:1: bad argument #2 to `?' (string expected, got table)"},
      {"local s = StrW('a') s.Length = 2", "error: eval:1: attempt to index local `s' (a userdata value)"},
  });
}

// The operands are not treated alike: a number on the left joins as text, but on the right it
// raises, and a boolean or plain table on the left yields nil. Lua joins from the right, so 'x' ..
// StrW('a') .. 'y' .. StrW('z') first makes yz, then ayz, then xayz.
TEST_F(StrWScriptTest, Concat) {
  RunTable({
      {"return 'a' .. StrW('b')", "W'ab'"},
      {"return StrW('a') .. StrW('b')", "W'ab'"},
      {"return StrW('a') .. 'b'", "W'ab'"},
      {"return 5 .. StrW('b')", "W'5b'"},
      {"return '\\192' .. StrW('b') .. '\\225'", "W'\\u0410b\\u0431'"},
      {"return 'x' .. StrW('a') .. 'y' .. StrW('z')", "W'xayz'"},
      {"return StrW() .. StrW()", "W''"},
      {"return true .. StrW('b')", "nil"},
      {"return {} .. StrW('b')", "nil"},
      {"return StrW('b') .. 5", "error: Wrong argument #2 type in StrW::concat"},
      {"return StrW('b') .. true", "error: Wrong argument #2 type in StrW::concat"},
      {"return StrW('b') .. {}", "error: Wrong argument #2 type in StrW::concat"},
      {"return StrW('b') .. BitMask(1)", "error: Wrong argument #2 type in StrW::concat"},
      // The metamethod called directly with operands the interpreter would not pass.
      {"return getmetatable(StrW()).__concat(io.stdout, StrW('a'))", "error: Wrong argument #1 type in StrW::concat"},
      {"return getmetatable(StrW()).__concat('x', io.stdout)", "error: Wrong argument #2 type in StrW::concat"},
      {"return getmetatable(StrW()).__concat('x', 'y')", "error: Wrong argument #2 type in StrW::concat"},
      {"return getmetatable(StrW()).__concat(setmetatable({}, getmetatable(StrW())), 'y')", "nil"},
      // Neither operand changes.
      {"local a, b = StrW('a'), StrW('b') local c = a .. b return a .. '|' .. b", "W'a|b'"},
  });
}

// Lua itself refuses to order a userdata against a string, before any metamethod runs. The
// argument checks inside __lt, __le and __eq are therefore reached by calling them directly.
TEST_F(StrWScriptTest, CompareByCodeUnits) {
  RunTable({
      {"return StrW('ab') == StrW('ab')", "true"},
      {"return StrW('ab') == StrW('abc')", "false"},
      {"return StrW() == StrW('')", "true"},
      {"return StrW('ab') < StrW('ab')", "false"},
      {"return StrW('ab') <= StrW('ab')", "true"},
      {"return StrW('a') < StrW('b')", "true"},
      {"return StrW('b') <= StrW('a')", "false"},
      {"return StrW('ab') < StrW('abc')", "true"},
      {"return StrW() < StrW('a')", "true"},
      // U+0410 (0xC0) before U+FFFD (0x98, not in the code page): unsigned units.
      {"return StrW('\\192') < StrW('\\152')", "true"},
      {"return StrW('z') < StrW('\\192')", "true"},
      {"return StrW('a') < 'b'", "error: eval:1: attempt to compare userdata with string"},
      {"return getmetatable(StrW()).__lt(1, StrW())", "error: eval:1: bad argument #1 to `__lt' (StrW expected, got number)"},
      {"return getmetatable(StrW()).__le(StrW(), {})", "error: eval:1: bad argument #2 to `__le' (StrW expected, got table)"},
      {"return getmetatable(StrW()).__eq(StrW(), io.stdout)",
       "error: eval:1: bad argument #2 to `__eq' (StrW expected, got userdata)"},
  });
  // A pair of surrogates orders below U+FFFD by code unit, though its code point is above.
  tln::g_AppCodePage = 65001;
  // The left side is stored as D83D DE00 and the right as FFFD, so the first units decide: D83D is
  // below FFFD.
  EXPECT_EQ(Eval("return StrW('\\240\\159\\152\\128') < StrW('\\239\\191\\189')"), "true");
}

// A null pointer compares as an empty string. The results must be exactly -1, 0 or 1, not merely
// have the right sign.
TEST(CompareStrWTest, Table) {
  struct Row {
    const char16_t* a;
    const char16_t* b;
    int expected;
  };
  const Row rows[] = {
      {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"abd", u"abc", 1}, {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},  {nullptr, u"", 0},    {u"", nullptr, 0},   {nullptr, u"a", -1},
      {u"\x8000", u"a", 1},  // unsigned: above every ASCII unit
      {u"\xD83D\xDE00", u"\xFFFD", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(tln::CompareStrW(r.a, r.b), r.expected);
  EXPECT_TRUE(tln::StrWEqual(StrW(), StrW(u"")));
  EXPECT_TRUE(tln::StrWLess(StrW(u"a"), StrW(u"b")));
  EXPECT_TRUE(tln::StrWLessEqual(StrW(u"b"), StrW(u"b")));
  EXPECT_FALSE(tln::StrWLessEqual(StrW(u"c"), StrW(u"b")));
}

// The tag comes from the metatable, so a plain table wearing it also reports 1008.
TEST_F(StrWScriptTest, TostringAndTags) {
  RunTable({
      {"return tostring(StrW('a'))", "nil"},
      {"return getTagTLN(StrW('a'))", "1008"},
      {"return getTagTLN(setmetatable({}, getmetatable(StrW())))", "1008"},
      {"return getmetatable(StrW('a')) == getmetatable(StrW('b'))", "true"},
      {"return tlnSprintf(StrW('%s-%d'), StrW('w'), 3)", "W'w-3'"},
  });
}

// Blocks that came from the allocation hook and have not gone back (a fixed table: the hook
// may not allocate itself).
void* g_live[256];
// Slots 0 to g_liveCount - 1 hold the live blocks, in no particular order.
int g_liveCount = 0;
// Counts blocks that arrived when the table was full. They cannot be matched when freed, so a leak
// check means something only while this is 0.
int g_untracked = 0;
tln::AllocHook g_realAlloc = nullptr;
tln::FreeHook g_realFree = nullptr;
// The largest size that is still granted. The maximum size_t refuses nothing, and 0 refuses every
// block of at least one byte.
size_t g_failAbove = static_cast<size_t>(-1);

void* TrackingAlloc(size_t size, const char* file, int line) {
  if (size > g_failAbove) return nullptr;
  // Goes through the saved pointer, because the kernel's hook is this very function while a scope
  // is active and would call itself without end.
  void* p = g_realAlloc(size, file, line);
  if (p && g_liveCount < 256)
    g_live[g_liveCount++] = p;
  else if (p)
    ++g_untracked;
  return p;
}

void TrackingFree(void* p, const char* file, int line) {
  for (int i = 0; i < g_liveCount; ++i) {
    if (g_live[i] == p) {
      // The last entry fills the gap: with three live blocks, freeing slot 0 moves slot 2 there
      // and leaves two.
      g_live[i] = g_live[--g_liveCount];
      break;
    }
  }
  // Runs for blocks not in the table too, such as those allocated before the scope began.
  g_realFree(p, file, line);
}

// Scopes must not be nested: an inner one would save TrackingAlloc as the real allocator, which
// would then call itself.
class HookScope {
 public:
  explicit HookScope(size_t failAbove) {
    g_liveCount = 0;
    g_untracked = 0;
    g_failAbove = failAbove;
    g_realAlloc = g_Kernel->m_fnAlloc;
    g_realFree = g_Kernel->m_fnFree;
    g_Kernel->m_fnAlloc = TrackingAlloc;
    g_Kernel->m_fnFree = TrackingFree;
  }
  ~HookScope() {
    g_Kernel->m_fnAlloc = g_realAlloc;
    g_Kernel->m_fnFree = g_realFree;
  }
};

TEST_F(StrWScriptTest, CollectionFreesStringAndText) {
  lua_State* L = State();
  // Leaving the do block makes s, t and u garbage. The value v is finalized by hand and again when
  // collected, so the second run must cope with an already emptied string. The call with {} checks
  // that a finalizer ignores other values.
  const char kCode[] =
      "do local s = StrW('abc') .. 'de' local t = StrW(s) local u = StrW(12.5) .. s "
      "local ok = s < t and t.Length end "
      "local v = StrW('gone') getmetatable(v).__gc(v) getmetatable(v).__gc({}) "
      "return v.Length, v.IsEmpty, pcall(function() return v .. 'x' end)";
  // Loaded before the hooks go in, so blocks taken for loading are not counted.
  ASSERT_EQ(luaL_loadbuffer(L, kCode, std::strlen(kCode), "=collect"), 0);
  {
    HookScope hooks(static_cast<size_t>(-1));
    // The four results sit at -4 to -1: Length, IsEmpty, then the inner pcall's false and its
    // message.
    ASSERT_EQ(lua_pcall(L, 0, 4, 0), 0) << lua_tostring(L, -1);
    // A finalized value reads as empty and no longer joins; nothing is left allocated.
    EXPECT_EQ(Show(L, -4), "0");
    EXPECT_EQ(Show(L, -3), "true");
    EXPECT_EQ(Show(L, -2), "false");
    EXPECT_EQ(Show(L, -1), "Wrong argument #1 type in StrW::concat");
    lua_settop(L, m_top);
    // A threshold of 0 makes Lua collect at once, finalizers included. This has to happen inside
    // the scope, or the frees would bypass TrackingFree and the blocks would still count as live.
    lua_setgcthreshold(L, 0);
    EXPECT_EQ(g_untracked, 0);
    EXPECT_EQ(g_liveCount, 0) << "blocks left";
  }
}

// With a limit of 16 the string object is still granted and the text buffer is refused, so the
// failure comes after the userdata's string exists. StrW() needs no text, which is why its own row
// uses 0.
TEST_F(StrWScriptTest, RefusedAllocationRaisesTheMemoryError) {
  lua_State* L = State();
  // Refused: every block (the string object itself), or only text buffers (the object is 16
  // bytes, every text buffer more).
  const struct {
    const char* code;
    size_t failAbove;
  } cases[] = {
      {"return StrW()", 0},          {"return StrW('abc')", 0},   {"return StrW('abc')", 16},
      {"return StrW(5)", 16},        {"return StrW(2.5)", 16},    {"return StrW(true)", 16},
      {"return 'a' .. StrW()", 16},
      {"return tlnSprintf(StrW('%d'), 1)", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), "=fail"), 0);
    int status = 0;
    {
      // Covers just the call, so loading and the checks afterwards use the real allocator.
      HookScope hooks(c.failAbove);
      status = lua_pcall(L, 0, 1, 0);
    }
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_EQ(Show(L, -1), "not enough memory");
    lua_settop(L, m_top);
  }
  // The state must remain usable after the failures.
  EXPECT_EQ(Eval("return StrW('still') .. 'fine'"), "W'stillfine'");
}

TEST_F(StrWScriptTest, PushNewStrWFromEngineCode) {
  lua_State* L = State();
  // The pointer refers to the string held by the userdata on the stack, so engine code can push
  // first and fill it in afterwards, as the assignment below does.
  StrW* fresh = tln::PushNewStrW(L);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->data, nullptr);
  EXPECT_EQ(fresh->capacity, 0);
  EXPECT_EQ(tln::ext_type(L, -1), tln::kTagStrW);
  EXPECT_EQ(tln::GetStrWArg(L, -1), fresh);
  *fresh = StrW(u"filled");
  tln::PushNewStrW(L, StrW(u"copy"));
  // Invokes the __concat metamethod and replaces both values with the joined one.
  lua_concat(L, 2);
  EXPECT_EQ(Show(L, -1), "W'filledcopy'");
  // Only StrW userdata give their string.
  lua_newtable(L);
  lua_getglobal(L, "StrW");
  lua_call(L, 0, 1);
  // The stack is now table, StrW, metatable, so -3 names the table. Setting the metatable pops it,
  // and the next pop removes the StrW.
  lua_getmetatable(L, -1);
  lua_setmetatable(L, -3);
  lua_pop(L, 1);
  EXPECT_EQ(tln::ext_type(L, -1), tln::kTagStrW);  // the borrowed metatable's tag
  // A matching tag alone does not prove that a value holds a string; GetStrWArg also turns away
  // the table that borrowed the metatable.
  EXPECT_EQ(tln::GetStrWArg(L, -1), nullptr);
  lua_pushnumber(L, 1);
  EXPECT_EQ(tln::GetStrWArg(L, -1), nullptr);
  lua_settop(L, m_top);
}

TEST_F(StrWScriptTest, SecondStateBuildsItsOwnMetatable) {
  EXPECT_EQ(Eval("keep = StrW('old') return keep"), "W'old'");
  ASSERT_EQ(Server()->Shutdown(), 0);
  ASSERT_EQ(Server()->Init(true), 0);
  // The new state has its own stack, so the depth recorded for the old one no longer applies.
  m_top = lua_gettop(State());
  RunTable({
      {"return StrW('a') .. 'b'", "W'ab'"},
      {"return StrW('a') == StrW('a')", "true"},
      {"return getTagTLN(setmetatable({}, getmetatable(StrW())))", "1008"},
      {"return keep", "nil"},
  });
}

// No registration is done on L, so the first push has to supply the metatable and the second must
// find the same one.
TEST(StrWBareStateTest, ValuesOfAnUnregisteredState) {
  // A state of its own: its values get a metatable of that state, shared among them, and
  // closing it frees them.
  lua_State* L = lua_open();
  ASSERT_NE(L, nullptr);
  tln::PushNewStrW(L, StrW(u"x"));
  tln::PushNewStrW(L, StrW(u"y"));
  ASSERT_TRUE(lua_getmetatable(L, 1));
  ASSERT_TRUE(lua_getmetatable(L, 2));
  // Raw equality compares identity: both values carry one and the same metatable, not two equal
  // ones.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
  lua_concat(L, 2);
  EXPECT_EQ(Show(L, -1), "W'xy'");
  lua_close(L);
  // The server's own values are untouched.
  EXPECT_EQ(Eval("return StrW('s') .. StrW('t')"), "W'st'");
}

}  // namespace
