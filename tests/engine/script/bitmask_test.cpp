/*
 * Checks the script value BitMask, a 32-bit mask, from both sides: script snippets build, index
 * and combine masks, and C++ code pushes and reads them on the Lua stack. The script cases are
 * pairs of source and expected text, run against the server's current state, with a raised error
 * compared as text starting with "error:". The hex reader is also called directly, without a
 * script state. The last test restarts the server and repeats a few cases on the new state.
 */
#include "engine/script/ScriptBitMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::ScriptServer;

// Asks the server on each call instead of keeping the pointer, so that snippets run on the new
// state after a test has restarted the server.
lua_State* State() { return ScriptServer::GetState(); }

std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

void RunTable(std::initializer_list<tln_test::CodeCase> cases) { tln_test::ExpectEach(cases, Eval); }

using BitMaskTest = tln_test::ScriptServerTest;

// The argument's type picks the meaning: a number is a bit index, text is the mask itself in hex.
// So BitMask(16) sets bit 16 and gives 0x00010000, while BitMask('10') gives 0x00000010. The index
// wraps to its low five bits: 33 becomes 1 and gives 0x00000002, -1 becomes 31. The tag 1007 is
// also found on a plain table that carries the mask's metatable.
TEST_F(BitMaskTest, Construction) {
  RunTable({
      {"return tostring(BitMask(3))", "0x00000008"},
      {"return tostring(BitMask(33))", "0x00000002"},
      {"return tostring(BitMask(0))", "0x00000001"},
      {"return tostring(BitMask(31))", "0x80000000"},
      {"return tostring(BitMask(-1))", "0x80000000"},
      {"return tostring(BitMask(2.9))", "0x00000004"},
      // Beyond an int the machine's conversion gives INT_MIN, whose low five bits are 0.
      {"return tostring(BitMask(1e20))", "0x00000001"},
      {"return tostring(BitMask(16))", "0x00010000"},
      {"return tostring(BitMask('10'))", "0x00000010"},
      {"return tostring(BitMask('ff'))", "0x000000FF"},
      {"return tostring(BitMask('0xFf'))", "0x000000FF"},
      {"return tostring(BitMask(' 1f zz'))", "0x0000001F"},
      {"return tostring(BitMask('-1'))", "0xFFFFFFFF"},
      {"return tostring(BitMask('123456789'))", "0x23456789"},
      {"return tostring(BitMask('ffffffffffffffffffffffff'))", "0xFFFFFFFF"},
      {"return tostring(BitMask('zz'))", "0x00000000"},
      {"return tostring(BitMask('0x'))", "0x00000000"},
      {"return tostring(BitMask(''))", "0x00000000"},
      {"return tostring(BitMask())", "0x00000000"},
      {"return tostring(BitMask(1, 2))", "0x00000000"},
      {"return tostring(BitMask(true))", "0x00000000"},
      {"return tostring(BitMask({}))", "0x00000000"},
      {"return tostring(BitMask(nil))", "0x00000000"},
      {"return tostring(BitMask(BitMask('a5')))", "0x000000A5"},
      // Any other userdata comes back as it is.
      {"local s = StrW('x') return rawequal(BitMask(s), s)", "true"},
      {"return rawequal(BitMask(io.stdout), io.stdout)", "true"},
      {"return getTagTLN(BitMask(1))", "1007"},
      {"return getTagTLN(setmetatable({}, getmetatable(BitMask(1))))", "1007"},
      // A copy is its own value.
      {"local a = BitMask(1) local b = BitMask(a) b[5] = true return tostring(a) .. tostring(b)",
       "0x000000020x00000022"},
  });
}

// Unlike the constructor, indexing does not wrap: outside 0 to 31 a read gives false and a write
// changes nothing. A key is converted to a number first, so 4.9 and '4' both reach bit 4. A
// written value counts by script truth: 1 sets the bit, nil and false clear it. Thus '13' (bits 0,
// 1 and 4) with bits 4 and 1 cleared leaves 0x00000001.
TEST_F(BitMaskTest, BitAccess) {
  RunTable({
      {"local m = BitMask('10') return m[4]", "true"},
      {"local m = BitMask('10') return m[0]", "false"},
      {"local m = BitMask('10') return m[4.9]", "true"},
      {"local m = BitMask('10') return m['4']", "true"},
      {"local m = BitMask('80000000') return m[31]", "true"},
      {"local m = BitMask('ffffffff') return m[32]", "false"},
      {"local m = BitMask('ffffffff') return m[-1]", "false"},
      {"local m = BitMask('ffffffff') return m[1e20]", "false"},
      {"local m = BitMask('10') return m.x", "error: eval:1: bad argument #2 to `?' (number expected, got string)"},
      {"local m = BitMask('10') m[40] = true m[-1] = true m[1e20] = true return tostring(m)", "0x00000010"},
      {"local m = BitMask('10') m[31] = true m[0] = 1 return tostring(m)", "0x80000011"},
      {"local m = BitMask('13') m[4] = nil m[1] = false m[2] = false return tostring(m)", "0x00000001"},
      {"local m = BitMask('10') m.x = true", "error: eval:1: bad argument #2 to `?' (number expected, got string)"},
  });
}

// Plus is or, times is and, binary minus is exclusive or, unary minus is the complement. With 5
// (101) and 3 (011) these give 111, 001 and 110; clearing the bits of 3 from 5 would give 4, so
// the 6 tells the two apart.
TEST_F(BitMaskTest, Operators) {
  RunTable({
      {"return tostring(BitMask('5') + BitMask('3'))", "0x00000007"},
      {"return tostring(BitMask('5') * BitMask('3'))", "0x00000001"},
      {"return tostring(BitMask('5') - BitMask('3'))", "0x00000006"},
      {"return tostring(-BitMask('0'))", "0xFFFFFFFF"},
      {"return tostring(-BitMask('5'))", "0xFFFFFFFA"},
      {"return BitMask('5') == BitMask('5')", "true"},
      {"return BitMask('5') ~= BitMask('3')", "true"},
      {"return BitMask('5') == 5", "false"},
      // A non-mask operand on either side gives the mask 0.
      {"return tostring(BitMask('5') + 5)", "0x00000000"},
      {"return tostring(5 * BitMask('5'))", "0x00000000"},
      {"return tostring(BitMask('5') - {})", "0x00000000"},
      {"return tostring(BitMask('5') + StrW('a'))", "0x00000000"},
      // Operands stay as they were.
      {"local a, b = BitMask('5'), BitMask('3') local c = a + b local d = -a return tostring(a) .. tostring(b)",
       "0x000000050x00000003"},
  });
}

// Calling the metamethods by hand gets values to them that normal operators would not. Index,
// assignment, negation and tostring raise for a wrong first argument, whereas __eq answers false
// and __add gives the mask 0.
TEST_F(BitMaskTest, ArgumentsOfAnotherTypeRaiseTheArgumentError) {
  RunTable({
      {"return getmetatable(BitMask(1)).__index({}, 1)", "error: eval:1: bad argument #1 to `__index' (BitMask expected, got table)"},
      {"return setmetatable({}, getmetatable(BitMask(1)))[3]", "error: eval:1: bad argument #1 to `?' (BitMask expected, got table)"},
      {"getmetatable(BitMask(1)).__newindex(io.stdout, 1, true)",
       "error: eval:1: bad argument #1 to `__newindex' (BitMask expected, got userdata)"},
      {"return getmetatable(BitMask(1)).__unm(5)", "error: eval:1: bad argument #1 to `__unm' (BitMask expected, got number)"},
      {"return getmetatable(BitMask(1)).__tostring(StrW('a'))",
       "error: eval:1: bad argument #1 to `__tostring' (BitMask expected, got userdata)"},
      {"return getmetatable(BitMask(1)).__eq(StrW('a'), BitMask(1))", "false"},
      {"return tostring(getmetatable(BitMask(1)).__add(StrW('a'), BitMask(1)))", "0x00000000"},
  });
}

// The tag alone does not make a mask: a one-byte block cannot hold the int, so its size must be
// checked before it is read.
TEST_F(BitMaskTest, ShortBlockWithTheTagIsNotRead) {
  lua_State* L = State();
  lua_newuserdata(L, 1);
  tln::ext_setTagToUData(L, -1, tln::kTagBitMask);
  // Pops the block from the stack and makes it reachable for the snippets below.
  lua_setglobal(L, "tiny");
  RunTable({
      {"return getmetatable(BitMask(1)).__index(tiny, 0)", "error: eval:1: bad argument #1 to `__index' (BitMask expected, got userdata)"},
      {"return rawequal(BitMask(tiny), tiny)", "true"},
      {"return tostring(BitMask(1) + tiny)", "0x00000000"},
  });
  lua_pushnil(L);
  lua_setglobal(L, "tiny");
}

TEST_F(BitMaskTest, EngineCodeSeesTheMaskAsAnInt) {
  lua_State* L = State();
  // The returned pointer is the storage of the value on the stack top, so writing through it
  // changes the mask that scripts and readers see.
  int* block = tln::PushNewBitMask(L);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*block, 0);
  *block = 0x24;
  // Starts at a value other than the mask's, so that the 0x24 below must have come from the call.
  unsigned mask = 1;
  EXPECT_TRUE(tln::GetBitMaskArg(L, -1, &mask));
  EXPECT_EQ(mask, 0x24u);
  tln::FuncArg arg;
  arg.FromStack(-1);
  EXPECT_EQ(arg.ToInt(), 0x24);
  lua_pushnumber(L, 3);
  EXPECT_FALSE(tln::GetBitMaskArg(L, -1, &mask));
  // A failed read leaves the output as it was.
  EXPECT_EQ(mask, 0x24u);
  lua_settop(L, m_top);
}

// A sign and a 0x prefix are accepted, and reading stops at the first character that is no hex
// digit, so "abcz" gives 0xABC. Only the low 32 bits remain: "100000000" gives 0, and "-1" wraps
// to 0xFFFFFFFF. Null reads as 0.
TEST(BitMaskHexTest, ReadsLikeScanningHex) {
  const struct {
    const char* text;
    unsigned expected;
  } rows[] = {
      {"10", 0x10},          {"FF", 0xFF},        {"0x1f", 0x1F},          {"0X1F", 0x1F}, {"\t 7", 7},
      {"+a", 0xA},           {"-1", 0xFFFFFFFFu}, {"100000000", 0},        {"abcz", 0xABC}, {"g", 0},
      {"", 0},               {nullptr, 0},        {"fffffffffffffffffffff", 0xFFFFFFFFu},
  };
  for (const auto& r : rows) EXPECT_EQ(tln::BitMaskFromHex(r.text), r.expected) << (r.text ? r.text : "null");
}

// A metatable belongs to the Lua state that made it, so nothing cached from the first state may be
// used in the second.
TEST_F(BitMaskTest, SecondStateBuildsItsOwnMetatable) {
  ASSERT_EQ(Server()->Shutdown(), 0);
  ASSERT_EQ(Server()->Init(true), 0);
  // The stack height taken earlier belonged to the closed state.
  m_top = lua_gettop(State());
  RunTable({
      {"return tostring(BitMask(3))", "0x00000008"},
      {"return BitMask(3) == BitMask(3)", "true"},
      {"return getTagTLN(setmetatable({}, getmetatable(BitMask(1))))", "1007"},
  });
}

}  // namespace
