// Precompiled chunks: the header lua_dump writes, and what the loader refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lopcodes.h"
#include "engine/script/lua/lua.h"
#include "lua_test_state.h"

namespace {

// lua_dump hands the chunk over in pieces, so this appends to the string behind ud. Bytes are
// added by length because a chunk holds zero bytes.
int CollectChunk(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

uint32_t ABC(OpCode o, int a, int b, int c) { return CREATE_ABC(o, a, b, c); }
uint32_t ABx(OpCode o, int a, int bx) { return CREATE_ABx(o, a, bx); }
// The signed offset is stored with a bias of MAXARG_sBx, so a jump of -3 goes into the unsigned
// field as MAXARG_sBx - 3.
uint32_t AsBx(OpCode o, int a, int sbx) { return CREATE_ABx(o, a, sbx + MAXARG_sBx); }

struct Const {
  // Number and string constants are followed by a payload. For another type the writer puts out
  // just this byte, which lets a test plant an invalid type such as 7.
  int type;  // the type byte as written
  double n = 0;
  std::string s;
};
Const Num(double n) { return {LUA_TNUMBER, n, ""}; }
Const Str(const std::string& s) { return {LUA_TSTRING, 0, s}; }

// A function record as the chunk format lays it out.
struct Fn {
  // When false, a zero length is written in place of the name, and the loader has to find a name
  // elsewhere.
  bool hasSource = true;
  std::string source = "=x";
  int line = 0;
  // With maxstack at 2 the valid registers are 0 and 1. The writer checks none of these numbers,
  // so a test can make them disagree with the code.
  int nups = 0, nparams = 0, vararg = 0, maxstack = 2;
  bool autoLines = true;
  std::vector<int> lines;
  struct Local {
    std::string name;
    // Instruction indexes between which the variable is active. In FortyTwo, x is live from 1,
    // just after the load that sets it, to 7, the code size.
    int start, end;
  };
  std::vector<Local> locals;
  // Names for debugging, written with their own count. That count is independent of nups, so the
  // two can be made to differ.
  std::vector<std::string> upvalues;
  std::vector<Const> k;
  std::vector<Fn> p;
  std::vector<uint32_t> code;
};

// Writes chunks in either byte order.
class Writer {
 public:
  explicit Writer(bool bigEndian) : m_big(bigEndian) {}

  // The signature, version, byte order mark and eight size bytes take 14 bytes and the test number
  // 8, so the main function's record starts at offset 22. Tests that patch bytes by offset depend
  // on this layout.
  std::string Chunk(const Fn& f) {
    m_out.clear();
    m_out += "\033Lua";
    Byte(0x50);
    Byte(m_big ? 0 : 1);
    for (int b : {4, 4, 4, 6, 8, 9, 9, 8}) Byte(b);
    Double(3.14159265358979323846e7);
    Function(f, nullptr);
    return m_out;
  }

 private:
  void Byte(int b) { m_out += static_cast<char>(b); }
  // Assumes a little-endian host: the bytes go out as they lie in memory for a little-endian chunk
  // and reversed for a big-endian one. The int 1 becomes 01 00 00 00 or 00 00 00 01.
  void Field(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    if (m_big) {
      for (size_t i = n; i-- > 0;) m_out += c[i];
    } else {
      m_out.append(c, n);
    }
  }
  void Int(int32_t v) { Field(&v, 4); }
  void Double(double d) { Field(&d, 8); }
  // The length counts the closing zero byte, so "=x" is written as 3 and three bytes, and an empty
  // string as 1 and one zero byte. Length 0 is left to mean no string at all.
  void String(const std::string* s) {
    if (!s) {
      Int(0);
      return;
    }
    Int(static_cast<int32_t>(s->size() + 1));
    m_out.append(s->c_str(), s->size() + 1);
  }
  // The order of the fields is the format itself and must match the loader's. Nested functions
  // come before the code, so they are already complete when the outer function's instructions are
  // read.
  void Function(const Fn& f, const Fn* parent) {
    // A nested function with its parent's source name is written without one, as lua_dump does.
    // The byte comparison in BothByteOrdersLoad relies on this.
    String(f.hasSource && !(parent && parent->source == f.source) ? &f.source : nullptr);
    Int(f.line);
    Byte(f.nups);
    Byte(f.nparams);
    Byte(f.vararg);
    Byte(f.maxstack);
    std::vector<int> lines = f.lines;
    if (f.autoLines) lines.assign(f.code.size(), 1);
    Int(static_cast<int32_t>(lines.size()));
    for (int l : lines) Int(l);
    Int(static_cast<int32_t>(f.locals.size()));
    for (const Fn::Local& l : f.locals) {
      String(&l.name);
      Int(l.start);
      Int(l.end);
    }
    Int(static_cast<int32_t>(f.upvalues.size()));
    for (const std::string& u : f.upvalues) String(&u);
    Int(static_cast<int32_t>(f.k.size()));
    for (const Const& c : f.k) {
      Byte(c.type);
      if (c.type == LUA_TNUMBER) Double(c.n);
      if (c.type == LUA_TSTRING) String(&c.s);
    }
    Int(static_cast<int32_t>(f.p.size()));
    for (const Fn& child : f.p) Function(child, &f);
    Int(static_cast<int32_t>(f.code.size()));
    for (uint32_t i : f.code) Field(&i, 4);
  }

  bool m_big;
  std::string m_out;
};

// local x = 40; local function f() return x + 2 end; return f()
Fn FortyTwo() {
  Fn child;
  child.hasSource = false;
  child.nups = 1;
  child.upvalues = {"x"};
  child.k = {Num(2)};
  // Operands from MAXSTACK upwards select constants, so MAXSTACK + 0 is constant 0, the number 2.
  // The upvalue's 40 plus 2 gives 42, and B = 2 in the return means one value.
  child.code = {ABC(OP_GETUPVAL, 0, 0, 0), ABC(OP_ADD, 0, 0, MAXSTACK + 0), ABC(OP_RETURN, 0, 2, 0),
                ABC(OP_RETURN, 0, 1, 0)};
  Fn main;
  main.maxstack = 3;
  main.locals = {{"x", 1, 7}, {"f", 3, 7}};
  main.k = {Num(40)};
  main.p = {child};
  // The first OP_MOVE is not run as a move: it follows OP_CLOSURE and tells it to capture register
  // 0, x, as the upvalue. The second copies f to register 2, where the call leaves its open
  // results for the return with B = 0.
  main.code = {ABx(OP_LOADK, 0, 0),       ABx(OP_CLOSURE, 1, 0),  ABC(OP_MOVE, 0, 0, 0), ABC(OP_MOVE, 2, 1, 0),
               ABC(OP_CALL, 2, 1, 0),     ABC(OP_RETURN, 2, 0, 0), ABC(OP_RETURN, 0, 1, 0)};
  return main;
}

// return 1
Fn ReturnOne() {
  Fn f;
  f.k = {Num(1)};
  f.code = {ABx(OP_LOADK, 0, 0), ABC(OP_RETURN, 0, 2, 0), ABC(OP_RETURN, 0, 1, 0)};
  return f;
}

// The fixture recounts every object's holders after each test and checks that closing
// the state gives back every block.
class Chunks : public tln_test::LuaStateTest {
 protected:

  // Clears the stack first, so that afterwards it holds just the function or the error message. On
  // success the function stays on top for Run or lua_dump. The message is copied into msg and so
  // outlives the stack slot.
  int Load(const std::string& chunk, const char* name = "=x") {
    lua_settop(L, 0);
    int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
    msg = status ? lua_tostring(L, -1) : "";
    return status;
  }

  // Loads and runs the chunk; its one result as text.
  std::string Run(const std::string& chunk) {
    if (Load(chunk) != 0) return "load error: " + msg;
    if (lua_pcall(L, 0, 1, 0) != 0) return std::string("error: ") + lua_tostring(L, -1);
    const char* s = lua_tostring(L, -1);
    return s ? s : "nil";
  }

  std::string msg;
};

TEST_F(Chunks, DumpHeader) {
  ASSERT_EQ(luaL_loadbuffer(L, "return 1", 8, "=d"), 0);
  std::string chunk;
  ASSERT_EQ(lua_dump(L, CollectChunk, &chunk), 1);
  const unsigned char header[] = {0x1B, 0x4C, 0x75, 0x61, 0x50, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09, 0x09, 0x08};
  // Makes sure the header and the 8-byte test number are present before the raw memory reads
  // below.
  ASSERT_GT(chunk.size(), sizeof header + 8);
  EXPECT_EQ(0, memcmp(chunk.data(), header, sizeof header));
  double test;
  memcpy(&test, chunk.data() + sizeof header, 8);
  EXPECT_EQ(test, 3.14159265358979323846e7);
}

TEST_F(Chunks, BothByteOrdersLoad) {
  const std::string little = Writer(false).Chunk(FortyTwo());
  const std::string big = Writer(true).Chunk(FortyTwo());
  EXPECT_EQ(Run(little), "42");
  EXPECT_EQ(Run(big), "42");
  // the swapped chunk loads into the same function: dumped again, it reads as the host's
  ASSERT_EQ(Load(big), 0) << msg;
  std::string again;
  ASSERT_EQ(lua_dump(L, CollectChunk, &again), 1);
  EXPECT_EQ(again, little);
}

TEST_F(Chunks, MainFunctionWithoutSourceIsNamedAfterTheChunk) {
  Fn f;
  f.hasSource = false;
  f.k = {Str("f")};
  f.autoLines = false;
  f.lines = {3, 3, 3};
  f.code = {ABx(OP_GETGLOBAL, 0, 0), ABC(OP_CALL, 0, 1, 1), ABC(OP_RETURN, 0, 1, 0)};
  EXPECT_EQ(Run(Writer(false).Chunk(f)), "error: x:3: attempt to call global `f' (a nil value)");
}

struct HeaderCase {
  size_t offset;
  char value;
  const char* message;
};

TEST_F(Chunks, HeaderChecks) {
  const std::string good = Writer(false).Chunk(ReturnOne());
  // Offsets count from the signature: 4 is the version, 6 to 13 the sizes, 14 to 21 the test
  // number. The version byte holds major and minor in its two halves, so 0x4F reads as 4.15.
  // Setting byte 20 to 0x70 clears the top four mantissa bits and turns 31415926.5 into about
  // 17784438.5.
  const HeaderCase cases[] = {
      {4, 0x51, "x too new: read version 5.1; expected at most 5.0"},
      {4, 0x4F, "x too old: read version 4.15; expected at least 5.0"},
      {2, 'X', "bad signature in x"},
      {6, 8, "virtual machine mismatch in x: size of int is 4 but read 8"},
      {7, 8, "virtual machine mismatch in x: size of size_t is 4 but read 8"},
      {8, 2, "virtual machine mismatch in x: size of Instruction is 4 but read 2"},
      {9, 7, "virtual machine mismatch in x: size of OP is 6 but read 7"},
      {13, 4, "virtual machine mismatch in x: size of number is 8 but read 4"},
      {20, 0x70, "unknown number format in x"},
  };
  for (const HeaderCase& c : cases) {
    std::string bad = good;
    bad[c.offset] = c.value;
    EXPECT_EQ(Load(bad), LUA_ERRRUN) << c.offset;
    EXPECT_EQ(msg, c.message) << c.offset;
  }
  // the name of a binary string loaded under its own text
  std::string bad = good;
  bad[4] = 0x51;
  lua_settop(L, 0);
  // The name given here starts with the escape byte of the signature, and the loader then reports
  // "binary string" instead of printing raw bytes.
  ASSERT_NE(luaL_loadbuffer(L, bad.data(), bad.size(), bad.c_str()), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "binary string too new: read version 5.1; expected at most 5.0");
}

TEST_F(Chunks, EveryTruncationIsAnUnexpectedEnd) {
  const std::string good = Writer(false).Chunk(FortyTwo());
  // Starts at 1 because an empty buffer has no signature byte and would compile as an empty source
  // chunk. The last round lacks a single byte.
  for (size_t n = 1; n < good.size(); n++) {
    ASSERT_EQ(Load(good.substr(0, n)), LUA_ERRRUN) << n;
    ASSERT_EQ(msg, "unexpected end of file in x") << n;
  }
}

// A failed load gives back at once all it made: the functions it had finished (nested ones
// included) and the one it was reading, with their strings.
TEST_F(Chunks, FailedLoadsGiveBackEverythingAtOnce) {
  const char* src =
      "local a, b = 'one', 2 local function f(p) local q = p .. 'cat' "
      "return function(r) return q .. r .. a, function() return b end end end return f";
  ASSERT_EQ(luaL_loadbuffer(L, src, strlen(src), "=src"), 0);
  std::string dumped;
  ASSERT_EQ(lua_dump(L, CollectChunk, &dumped), 1);
  ClearStack();
  std::vector<std::string> chunks;
  for (size_t n = 1; n < dumped.size(); n++) chunks.push_back(dumped.substr(0, n));
  Fn badChild = FortyTwo();
  // The nested function has one constant, index 0, so index 5 is refused while the main function
  // is still being read.
  badChild.p[0].code[0] = ABx(OP_LOADK, 0, 5);  // a constant the nested function lacks
  Fn badMain = FortyTwo();
  // Replaces the final OP_RETURN, which the code checker requires as the last instruction.
  badMain.code.back() = ABC(OP_MOVE, 0, 0, 0);  // refused after the nested function is complete
  Fn withUpvalue = FortyTwo();
  withUpvalue.nups = 1;  // loads, but a main function gets no upvalues
  for (const Fn& f : {badChild, badMain, withUpvalue}) chunks.push_back(Writer(false).Chunk(f));
  ExpectFailedLoadsGiveBackAll([&](int) { return chunks; }, LUA_ERRRUN, 5);
  EXPECT_GT(LoadUnderEveryRefusal(dumped), 20);
}

static void PutInt(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

TEST_F(Chunks, CountsAreCheckedBeforeAllocating) {
  const std::string good = Writer(false).Chunk(ReturnOne());
  const size_t source = 22;             // length of the source name "=x"
  // Skips the length, the three bytes of "=x" with its zero, the line number and the four
  // single-byte fields, which gives offset 37.
  const size_t lines = source + 4 + 3 + 4 + 4;  // count of line entries
  struct Case {
    size_t at;
    uint32_t value;
    // Sizes are picked to tempt an overflow: 0x40000000 entries of 4 bytes make 2^32, which is 0
    // in 32 bits. 0xFFFFFFFF reads as -1 and gets the message for a negative count. The source
    // length is a size_t, so its huge value counts as large, not negative. The last case skips the
    // line count and its three entries to reach the count of locals at offset 53.
    const char* message;
  } cases[] = {
      {source, 0xFFFFFFF0u, "unexpected end of file in x"},
      {lines, 0x7FFFFFFFu, "unexpected end of file in x"},
      {lines, 0x40000000u, "unexpected end of file in x"},
      {lines, 0xFFFFFFFFu, "bad integer in x"},
      {lines + 4 + 3 * 4, 0x20000000u, "unexpected end of file in x"},  // local variables
  };
  for (const Case& c : cases) {
    std::string bad = good;
    PutInt(bad, c.at, c.value);
    EXPECT_EQ(Load(bad), LUA_ERRRUN) << c.at;
    EXPECT_EQ(msg, c.message) << c.at;
  }
}

TEST_F(Chunks, RecordChecks) {
  Fn f = ReturnOne();
  // The type byte is refused as soon as it is read, so the missing payload does not matter.
  f.k.push_back({7, 0, ""});
  EXPECT_EQ(Load(Writer(false).Chunk(f)), LUA_ERRRUN);
  EXPECT_EQ(msg, "bad constant type (7) in x");

  Fn g = FortyTwo();
  // The function still declares nups = 1, so two names contradict it.
  g.p[0].upvalues = {"x", "y"};
  EXPECT_EQ(Load(Writer(false).Chunk(g)), LUA_ERRRUN);
  EXPECT_EQ(msg, "bad nupvalues in x: read 2; expected 1");

  // functions nested past what the parser can make
  Fn deep = ReturnOne();
  // Gives 301 levels, counting the innermost. Each level is a valid function by itself, so the
  // depth is what gets refused.
  for (int i = 0; i < 300; i++) {
    Fn outer = ReturnOne();
    outer.p = {deep};
    deep = outer;
  }
  EXPECT_EQ(Load(Writer(false).Chunk(deep)), LUA_ERRRUN);
  EXPECT_EQ(msg, "bad code in x");
}

struct CodeCase {
  const char* what;
  std::vector<uint32_t> code;
  int maxstack = 2;
};

TEST_F(Chunks, CodeCheckerRefusesOperandsOutOfRange) {
  const uint32_t ret = ABC(OP_RETURN, 0, 1, 0);
  // Cases run with one number constant, no upvalues, no nested functions and, unless given, two
  // registers. A jump counts from the next instruction: 5 at index 0 aims at 6, and -3 at -2. A
  // call with B = 5 passes four arguments, in registers 1 to 4, and a return with B = 4 wants
  // registers 0 to 2, both beyond the two available.
  const CodeCase cases[] = {
      {"register", {ABC(OP_MOVE, 2, 0, 0), ret}},
      {"source register", {ABC(OP_MOVE, 0, 9, 0), ret}},
      {"constant", {ABx(OP_LOADK, 0, 1), ret}},
      {"constant operand", {ABC(OP_ADD, 0, 0, MAXSTACK + 1), ret}},
      {"upvalue", {ABC(OP_GETUPVAL, 0, 0, 0), ret}},
      {"nested function", {ABx(OP_CLOSURE, 0, 0), ret}},
      {"jump past the end", {AsBx(OP_JMP, 0, 5), ret}},
      {"jump before the start", {AsBx(OP_JMP, 0, -3), ret}},
      {"test without a jump", {ABC(OP_EQ, 1, 0, 0), ABx(OP_LOADK, 0, 0), ret}},
      {"no final return", {ABx(OP_LOADK, 0, 0)}},
      {"no code", {}},
      {"opcode", {ABC(static_cast<OpCode>(40), 0, 0, 0), ret}},
      {"the machine's own code", {ABC(static_cast<OpCode>(OP_ADD_RR), 0, 0, 0), ret}},
      {"the machine's own call", {ABC(static_cast<OpCode>(OP_CALL_ONE), 0, 1, 2), ret}},
      {"the machine's own return", {ABC(static_cast<OpCode>(OP_RETURN_NONE), 0, 1, 0)}},
      {"the machine's own return of one", {ABC(static_cast<OpCode>(OP_RETURN_ONE), 0, 2, 0), ret}},
      {"open call not taken", {ABC(OP_CALL, 0, 1, 0), ABx(OP_LOADK, 0, 0), ret}},
      {"call arguments", {ABC(OP_CALL, 0, 5, 1), ret}},
      {"skip past the end", {ABC(OP_LOADBOOL, 0, 1, 1), ret}},
      {"global name not a string", {ABx(OP_GETGLOBAL, 0, 0), ret}},
      {"concatenation range", {ABC(OP_CONCAT, 0, 1, 0), ret}},
      {"return range", {ABC(OP_RETURN, 0, 4, 0)}},
      {"generic for registers", {ABC(OP_TFORLOOP, 0, 0, 0), AsBx(OP_JMP, 0, -2), ret}, 4},
      {"stack size", {ret}, 251},
  };
  for (const CodeCase& c : cases) {
    Fn f;
    f.k = {Num(1)};
    f.code = c.code;
    f.maxstack = c.maxstack;
    EXPECT_EQ(Load(Writer(false).Chunk(f)), LUA_ERRRUN) << c.what;
    EXPECT_EQ(msg, "bad code in x") << c.what;
  }
  // a closure whose upvalue instructions are missing
  Fn g = FortyTwo();
  // Overwrites the OP_MOVE that names the captured register. The nested function has one upvalue,
  // so OP_CLOSURE must be followed by one such instruction.
  g.code[2] = ABx(OP_LOADK, 0, 0);
  EXPECT_EQ(Load(Writer(false).Chunk(g)), LUA_ERRRUN);
  EXPECT_EQ(msg, "bad code in x");
  // and the valid form of each piece passes
  EXPECT_EQ(Run(Writer(false).Chunk(ReturnOne())), "1");
}

}  // namespace
