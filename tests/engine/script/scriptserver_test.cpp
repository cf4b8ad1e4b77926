/*
 * Runs the script server through its C++ calls and through Lua code, and compares result codes,
 * the last-error record, log text and the Lua stack with what is expected. Much of it goes through
 * Eval, which runs a chunk on the current Lua state and gives the outcome as text. Only one server
 * can hold the Lua state at a time, so a test that shuts the server down also starts it again.
 * Later runs and calls overwrite the error record, so its checks follow closely on the call they
 * are about.
 */
#include "engine/script/ScriptServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/file/FileServer.h"
#include "engine/script/FuncArg.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "render/IRenderer.h"
#include "tests/engine/file/file_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/texture_table_renderer.h"

namespace {

using tln::ScriptServer;

// Asked for anew on each use, because a Shutdown and Init replace the state and a stored pointer
// would refer to the old one.
lua_State* State() { return ScriptServer::GetState(); }

// A script error does not stop the test: it comes back as text that starts with "error: ", which
// the tests of refused formats look for.
std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

using tln_test::ScriptServerTest;

// ---- lifecycle ------------------------------------------------------------------------------

// The eight operations that run, call, read or register script code.
std::vector<int> EightOperations(ScriptServer& s) {
  tln::FuncArgs args;
  tln::FuncArg key(CStr("x"));
  tln::FuncArg out;
  std::set<CStr> names;
  // Items of a braced list are evaluated from left to right, so the codes stand in the order of
  // the calls. The name "fresh" is looked for afterwards to show that a refused registration left
  // no trace.
  return {s.ExecuteFile("a.lua"),
          s.ExecuteString("x = 1", "chunk"),
          s.ExecuteBuffer("x = 1", 5, "chunk"),
          s.CallMethod(CStr("t"), CStr("f"), args),
          s.CallFunction(CStr("f"), args),
          s.GetField(CStr("t"), key, out),
          s.ListFunctions(CStr("t"), names),
          s.RegisterFunction(+[](lua_State*) { return 0; }, "fresh", "", "", "")};
}

TEST_F(ScriptServerTest, OperationsBeforeInitAndAfterShutdownReturnOneAndChangeNothing) {
  const std::vector<int> ones(8, tln::kScriptNotInitialised);
  ScriptServer fresh;
  EXPECT_EQ(EightOperations(fresh), ones);
  EXPECT_TRUE(fresh.GetFunctions().empty());
  // The name is still empty, so a refused call does not even touch the error record.
  EXPECT_STREQ(fresh.GetLastError()->callName.c_str(), "");

  // Puts a known name into the error record; the refused calls after the shutdown must leave it
  // there.
  Server()->ExecuteString("", "before");
  EXPECT_EQ(Server()->Shutdown(), 0);
  EXPECT_EQ(ScriptServer::GetState(), nullptr);
  EXPECT_EQ(EightOperations(*Server()), ones);
  EXPECT_TRUE(Server()->GetFunctions().count(CStr("fresh")) == 0);
  EXPECT_STREQ(Server()->GetLastError()->callName.c_str(), "before");
  EXPECT_EQ(Server()->Shutdown(), 0);  // twice is harmless
  EXPECT_EQ(Server()->Init(true), 0);
  EXPECT_EQ(Eval("return x"), "nil");  // a new state
}

TEST_F(ScriptServerTest, InitGivesSixWhenTheStateCannotBeBuiltAndLeavesNothingOpen) {
  // A second server finds the one state taken.
  ScriptServer other;
  EXPECT_EQ(other.Init(true), tln::kScriptUnknownError);
  EXPECT_FALSE(other.IsInitialised());

  // The fixture's server gives up the one state first; otherwise Init could fail for that reason
  // and not for the refused allocation.
  Server()->Shutdown();
  // Every allocation of Init refused in turn: 6 and no state, until Init needs no refused one.
  int code = -1;
  int n = 1;
  // Refuses a later allocation each time and stops at the first Init that succeeds. The limit of
  // 20000 only keeps the loop finite; if it is reached without success, the check of code below
  // fails.
  for (; n < 20000 && code != 0; ++n) {
    LuaAllocFailAfter(n);
    code = Server()->Init(true);
    if (code != 0) {
      ASSERT_EQ(code, tln::kScriptUnknownError) << "refusal " << n;
      ASSERT_EQ(ScriptServer::GetState(), nullptr);
      ASSERT_FALSE(Server()->IsInitialised());
    }
  }
  // Turns the refusals off, so that the Lua code run after this can allocate.
  LuaAllocFailAfter(0);
  EXPECT_EQ(code, 0);
  // Shows that the refusals took effect: without them the first Init would succeed and n would end
  // at 2.
  EXPECT_GT(n, 100);
  EXPECT_EQ(Eval("return tlnSprintf('%d', 7)"), "7");
}

TEST_F(ScriptServerTest, InitOpensTheLibrariesAndTheEngineGlobals) {
  EXPECT_EQ(Eval("return type(print)..type(coroutine.create)..type(string.format)..type(math.floor).."
                 "type(io.write)..type(os.time)..type(debug.getinfo)..type(table.insert)"),
            "functionfunctionfunctionfunctionfunctionfunctionfunctionfunction");
  for (const char* name : {"GET_GLOBAL_OBJECT", "LOG", "IsKindOf", "EXECUTE_SCRIPT", "_ALERT", "tostring",
                           "tlnSprintf", "bitsFromUint", "bitsToUint", "typeTLN", "getTagTLN", "getRefCount"}) {
    EXPECT_EQ(Eval(std::string("return type(") + name + ")"), "function") << name;
  }
  // The replaced "tostring" hands plain values to the base library's.
  EXPECT_EQ(Eval("return tostring(12)..tostring(nil)..tostring(true)"), "12niltrue");
  // Only the first six characters are compared, as an address follows them that differs from run
  // to run.
  EXPECT_EQ(Eval("return string.sub(tostring({}), 1, 6)"), "table:");
  EXPECT_EQ(lua_getgcthreshold(State()), 50000);

  // Two shared object metatables in the registry, tagged 1000 under the server key.
  lua_State* L = State();
  for (bool scriptOwned : {false, true}) {
    SCOPED_TRACE(scriptOwned);
    const int ref = ScriptServer::GetObjectMetatableRef(scriptOwned);
    ASSERT_GE(ref, 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    ASSERT_TRUE(lua_istable(L, -1));
    // The tag is stored under the server's own address as a light userdata key, which no string
    // key can equal. The raw read leaves metamethods out of it.
    lua_pushlightuserdata(L, Server());
    lua_rawget(L, -2);
    EXPECT_EQ(lua_tonumber(L, -1), 1000);
    lua_pop(L, 1);
    for (const char* field : {"__index", "__newindex", "__gc"}) {
      lua_pushstring(L, field);
      lua_rawget(L, -2);
      // __index and __newindex are expected in both metatables, __gc only in the script-owned one,
      // so collecting an object of the other kind runs no finalizer from its metatable.
      const bool expected = std::string(field) != "__gc" || scriptOwned;
      EXPECT_EQ(lua_iscfunction(L, -1) != 0, expected) << field;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  EXPECT_NE(ScriptServer::GetObjectMetatableRef(false), ScriptServer::GetObjectMetatableRef(true));
}

TEST_F(ScriptServerTest, ResultTextsAreNeverNull) {
  const char* texts[] = {"success",
                         "ScriptServer::init() was not called or that call had been failed",
                         "file not found or could not be read",
                         "run-time script error",
                         "syntax error during pre-compilation",
                         "memory allocation error",
                         "unknown error",
                         "no such function",
                         "function is already registered"};
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(ScriptServer::GetResultText(code), texts[code]);
  // 9 is a code that GetField and ListFunctions give, yet it has no text here. Codes outside the
  // table give an empty text, so a caller can print the result without a null check.
  for (int code : {9, -1, 10, 1 << 30}) EXPECT_STREQ(ScriptServer::GetResultText(code), "") << code;
}

// ---- running code ---------------------------------------------------------------------------

class ScriptFiles : public ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    // Points the kernel's file server at the test's own folder, so that relative script paths lead
    // to the files put there.
    ASSERT_TRUE(filetest::Configure(*g_Kernel->GetFileServer(), dir, "<FileServer />"));
  }
  void TearDown() override {
    // The file server is reset before the base fixture is taken down, the reverse of the order in
    // SetUp, and before the folder, a member, is destroyed with the test object.
    g_Kernel->GetFileServer()->Reset();
    ScriptServerTest::TearDown();
  }
  tln_test::TempFolder dir;
};

TEST_F(ScriptFiles, ExecuteFileCodesAndLogLines) {
  dir.Put("Scripts/Good.lua", "fileValue = 41 + 1\n");
  dir.Put("Scripts/syntax.lua", "x = = 1\n");
  dir.Put("Scripts/runtime.lua", "local a = 1\nlocal function boom()\n  error('bang')\nend\nboom()\n");
  // The run-time error comes last because the checks after the loop read the current file and the
  // error record, which describe the latest run. The first path uses a backslash and still finds
  // its file.
  struct Case {
    const char* path;
    int code;
    std::string logged;  // a text the log gains; "" for none
  } cases[] = {
      {"Scripts\\Good.lua", 0, ""},
      {"scripts/missing.lua", 2, "Can't load file scripts/missing.lua"},
      {"scripts/syntax.lua", 4, "(scripts/syntax.lua/ @ 0): syntax error during pre-compilation\n"},
      {"scripts/runtime.lua", 3, "(scripts/runtime.lua/boom @ 3): run-time script error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new tail for each row, so that a line logged by an earlier row cannot satisfy this one.
    tln_test::LogTail log;
    EXPECT_EQ(Server()->ExecuteFile(c.path), c.code);
    if (c.logged.empty()) {
      EXPECT_EQ(log.Count(), 0) << log.Text();
    } else {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    }
  }
  EXPECT_EQ(Eval("return fileValue"), "42");
  EXPECT_STREQ(Server()->GetCurrentFile().c_str(), "scripts/runtime.lua");
  const tln::ScriptError* e = Server()->GetLastError();
  EXPECT_STREQ(e->callName.c_str(), "scripts/runtime.lua");
  EXPECT_EQ(e->line, 3);
  EXPECT_EQ(e->lineDefined, 2);
  EXPECT_STREQ(e->functionName.c_str(), "boom");
  EXPECT_NE(std::string(e->message.c_str()).find("bang"), std::string::npos);
  EXPECT_EQ(std::string(Server()->FormatError(3).c_str()),
            std::string("(scripts/runtime.lua/boom @ 3): run-time script error\n") + e->message.c_str());
  EXPECT_STREQ(Server()->FormatError(0).c_str(), "");

  // EXECUTE_SCRIPT runs a file from a script and wants a string.
  EXPECT_EQ(Eval("fileValue = nil EXECUTE_SCRIPT('scripts/good.lua') return fileValue"), "42");
  // A number is refused, although Lua's own string argument check would convert it.
  EXPECT_NE(Eval("EXECUTE_SCRIPT(5)").find("string expected, got number"), std::string::npos);
}

TEST_F(ScriptServerTest, ExecuteStringAndBuffer) {
  EXPECT_EQ(Server()->ExecuteString("stringValue = 'a' .. 'b'", "Console_String"), 0);
  EXPECT_STREQ(Server()->GetCurrentFile().c_str(), "console_string");
  EXPECT_EQ(Server()->ExecuteString("x = ", nullptr), tln::kScriptSyntaxError);
  EXPECT_STREQ(Server()->GetCurrentFile().c_str(), "console_string");  // kept without a name
  EXPECT_EQ(Server()->ExecuteString("error('no')", "c"), tln::kScriptRuntimeError);
  EXPECT_EQ(Server()->ExecuteString(nullptr, "c"), 0);
  EXPECT_EQ(Server()->ExecuteBuffer(nullptr, 5, "c"), 0);
  // Five bytes end right after "y = 1"; with the rest the chunk would not compile.
  EXPECT_EQ(Server()->ExecuteBuffer("y = 1 trailing", 5, "c"), 0);  // only size bytes
  // A negative size counts as an empty chunk, so y keeps its 1 for the check below.
  EXPECT_EQ(Server()->ExecuteBuffer("y = 1", -3, "c"), 0);
  EXPECT_EQ(Eval("return stringValue .. y"), "ab1");
}

// A protected call that fails the same way again and again is written whole three times,
// then counted; the shutdown gives out the count.
TEST_F(ScriptServerTest, ARepeatedScriptErrorIsWrittenWholeThreeTimesThenCounted) {
  tln_test::LogTail log;
  // Ten equal failures: three are written whole, the other 10 - 3 = 7 are held back as a count.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Server()->ExecuteString("error('again')", "loop"), tln::kScriptRuntimeError);
  const std::vector<std::string> lines = tln_test::SplitLines(log.Text());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Script error: (loop/") != std::string::npos; }),
            3)
      << log.Text();
  Server()->Shutdown();
  // The number of seconds is not compared, as it depends on the run; only the text on both sides
  // of it is.
  EXPECT_NE(log.LineWith("Repeated 7 more times in the last ").find(" s: Script error: (loop/"), std::string::npos)
      << log.Text();
  EXPECT_EQ(Server()->Init(true), 0);
}

TEST_F(ScriptServerTest, ProtectedCallCodesAndHandler) {
  lua_State* L = State();
  ASSERT_EQ(Server()->ExecuteString("function ok(a, b) return a + b end\n"
                                    "function bad()\n  local t = nil\n  return t.x\nend",
                                    "calls"),
            0);
  // The function goes on the stack before its arguments, as for lua_pcall; on success the call
  // replaces all three values with the one result asked for.
  lua_getglobal(L, "ok");
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 3);
  ASSERT_EQ(Server()->ProtectedCall(2, 1), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 5);
  lua_pop(L, 1);

  tln_test::LogTail log;
  lua_getglobal(L, "bad");
  EXPECT_EQ(Server()->ProtectedCall(0, 0), tln::kScriptRuntimeError);
  // No results were asked for, yet a failure leaves one value, which the caller has to pop.
  EXPECT_EQ(lua_gettop(L), m_top + 1);  // the error value, the handler removed
  lua_pop(L, 1);
  EXPECT_EQ(Server()->GetLastError()->line, 4);
  EXPECT_TRUE(log.Has("Script error: (calls/bad @ 4): run-time script error\n")) << log.Text();

  // Without a handler the call still runs; the record keeps the last one's place.
  ASSERT_EQ(Server()->ExecuteString("_ALERT = nil", "calls"), 0);
  lua_getglobal(L, "bad");
  EXPECT_EQ(Server()->ProtectedCall(0, 0), tln::kScriptRuntimeError);
  lua_pop(L, 1);
  // A null handler brings back the default one, which shows as _ALERT being a function again.
  Server()->SetAlertHandler(nullptr);
  EXPECT_EQ(Eval("return type(_ALERT)"), "function");

  // What the handler returns becomes the error value that ProtectedCall leaves on the stack, here
  // "custom" in place of the message.
  Server()->SetAlertHandler(+[](lua_State* S) {
    lua_pushliteral(S, "custom");
    return 1;
  });
  lua_getglobal(L, "bad");
  EXPECT_EQ(Server()->ProtectedCall(0, 0), tln::kScriptRuntimeError);
  EXPECT_STREQ(lua_tostring(L, -1), "custom");
  lua_pop(L, 1);
  // Puts the default handler back, so that the custom one does not outlast this test.
  Server()->SetAlertHandler(nullptr);
}

// ---- tlnSprintf -----------------------------------------------------------------------------

TEST_F(ScriptServerTest, SprintfFormats) {
  // Each call is an argument list in Lua source. %d and %i cut towards zero, so 3.9 gives 3 and
  // -3.9 gives -3; %u keeps the low 32 bits, so 2^32 + 5 gives 5. Text that is no number counts as
  // 0 for %f, and nil or a table prints as nothing under %s.
  struct Case {
    const char* call;
    std::string expected;
  } cases[] = {
      {"'%5.2f%x%s', 3.14159, 255, nil", " 3.14ff"},
      {"'%%d=%d|%i|%c', 3.9, -3.9, 65", "%d=3|-3|A"},
      {"'%x %X %o %u', -1, 255, 8, 2^32 + 5", "ffffffff FF 10 5"},
      {"'%-4s|%4s|%.2s|%s|%s', 'ab', 'cd', 'xyz', 12, {}", "ab  |  cd|xy|12|"},
      {"'%f %d %s', 'abc', nil", "0.000000 0 "},
      {"'%e %G', 12345.678, 0.0001", "1.234568e+04 0.0001"},
      {"'%+05d|%-+ #0d|% d', 42, 1, 7", "+0042|+1| 7"},
      {"'%99.99f', 1", ""},  // width and precision of two digits are accepted
      {"'no items'", "no items"},
      {"5", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string got = Eval(std::string("return tlnSprintf(") + c.call + ")");
    if (std::string(c.call) == "'%99.99f', 1") {
      EXPECT_EQ(got.size(), 101u);  // "1." and 99 zeros, wider than the width of 99
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // The zero byte in the format does not end it: a, the zero, b and the digit make 4.
  EXPECT_EQ(Eval("return string.len(tlnSprintf('a\\0b%d', 1))"), "4");
}

TEST_F(ScriptServerTest, SprintfRefusesBadSpecs) {
  const std::string flags19 = "-+ #0-+ #0-+ #0-+ #0";  // 20 flag characters
  // The rows mark the limit from both sides: flags, width and precision may take 18 characters
  // together. 13 dashes and 12.34 are 13 + 5 = 18 and pass; 14 dashes make 19 and fail. Width and
  // precision are also limited to two digits each.
  struct Case {
    std::string format;
    const char* message;  // "" when the directive is accepted
  } cases[] = {
      {"%123d", "invalid format (width or precision too long)"},
      {"%1.123f", "invalid format (width or precision too long)"},
      {"%1$d", "obsolete option (d$) to `format'"},
      {"%q", "invalid option in tlnSprintf format"},
      {"%", "invalid option in tlnSprintf format"},
      {"%5", "invalid option in tlnSprintf format"},
      {"%-$d", "invalid option in tlnSprintf format"},
      {"%ld", "invalid option in tlnSprintf format"},
      {"%n", "invalid option in tlnSprintf format"},
      {"%p", "invalid option in tlnSprintf format"},
      {"%" + std::string(19, '-') + "d", "invalid format (too long)"},
      {"%" + std::string(18, '-') + "d", ""},
      {"%" + std::string(14, '-') + "12.34f", "invalid format (too long)"},
      {"%" + std::string(13, '-') + "12.34f", ""},
      {"%" + flags19 + "d", "invalid format (too long)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string got = Eval("return tlnSprintf('" + c.format + "', 1)");
    if (*c.message) {
      // With position 0, rfind can only match at the start, so this asks whether the text begins
      // with the prefix.
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    } else {
      EXPECT_EQ(got.find("error"), std::string::npos) << got;
    }
  }
}

TEST_F(ScriptServerTest, SprintfLongOutputComesOutWhole) {
  // Items and literal text well beyond the 2048-byte buffer of old.
  EXPECT_EQ(Eval("local s = string.rep('x', 5000) return tlnSprintf('<%s>', s) == '<'..s..'>'"), "true");
  // 3000 + 99 + 3000 = 6099: a padded item between two literal stretches, each of them longer than
  // 2048 bytes.
  EXPECT_EQ(Eval("local s = string.rep('y', 3000) return string.len(tlnSprintf(s .. '%99d' .. s, 1))"), "6099");
  // 400 items of 20 characters, each with a comma: 400 * 21 = 8400.
  EXPECT_EQ(Eval("local f = string.rep('%s,', 400) local t = {} for i = 1, 400 do t[i] = string.rep('z', 20) end "
                 "return string.len(tlnSprintf(f, unpack(t)))"),
            "8400");
  // The next short call is not disturbed by the long one.
  EXPECT_EQ(Eval("return tlnSprintf('%d', 1)"), "1");
}

TEST_F(ScriptServerTest, SprintfWideFormat) {
  lua_State* L = State();
  lua_getglobal(L, "tlnSprintf");
  // A wide format makes the result wide, and narrow and wide arguments may be mixed: the first %s
  // takes a narrow string of one byte, the second a StrW.
  tln::PushNewStrW(L, StrW(u"%d-%s|%3s|%-3s|%.1s"));
  lua_pushnumber(L, 7);
  lua_pushstring(L, "\xC0");  // code page 1251: U+0410
  tln::PushNewStrW(L, StrW(u"w"));
  lua_pushstring(L, "v");
  lua_pushstring(L, "long");
  // Six arguments: the format and one for each of its five items.
  ASSERT_EQ(lua_pcall(L, 6, 1, 0), 0) << lua_tostring(L, -1);
  ASSERT_EQ(tln::ext_type(L, -1), tln::kTagStrW);
  // The userdata holds a pointer to the string, not the string itself. The text is read before the
  // pop, since afterwards the collector may free the value.
  const StrW* out = *static_cast<StrW**>(lua_touserdata(L, -1));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(std::u16string(out->c_str()) == u"7-\u0410|  w|v  |l");
  lua_pop(L, 1);

  lua_getglobal(L, "tlnSprintf");
  tln::PushNewStrW(L, StrW(u"%123d"));
  // The wide path refuses the same item with the same text as the narrow one; the message stands
  // where the result would be.
  EXPECT_NE(lua_pcall(L, 1, 1, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("invalid format (width or precision too long)"), std::string::npos);
  lua_pop(L, 1);
}

// ---- engine globals -------------------------------------------------------------------------

TEST_F(ScriptServerTest, BitGlobals) {
  // The second argument picks keys from 1 or from 0, the third numbers instead of booleans. 5 is
  // binary 101, so keys 1 to 3 hold true, false, true; above the highest set bit there is no
  // entry.
  EXPECT_EQ(Eval("local t = bitsFromUint(5, true, false) "
                 "return tostring(t[1])..tostring(t[2])..tostring(t[3])..tostring(t[4])..tostring(t[0])"),
            "truefalsetruenilnil");
  // 6 is binary 110: from key 0 upwards that is 0, 1, 1, lowest bit first.
  EXPECT_EQ(Eval("local t = bitsFromUint(6, false, true) return t[0]..t[1]..t[2]..tostring(t[3])"), "011nil");
  EXPECT_EQ(Eval("return next(bitsFromUint(0, true, true)) == nil"), "true");
  // -1 sets all 32 bits: the count 32, then 1 from t[32], then nil, joined into one text.
  EXPECT_EQ(Eval("local t = bitsFromUint(-1, true, true) return table.getn(t)..t[32]..tostring(t[33])"), "321nil");
  EXPECT_EQ(Eval("return bitsToUint({[1]=true,[3]=1}, true)"), "5");
  // A 0 counts as set, because only nil and false are false in Lua: keys 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(Eval("return bitsToUint({[0]=true,[1]=false,[2]=0}, false)"), "5");
  // A key beyond the 32 bits, a value that is not a table and no argument at all each give 0.
  EXPECT_EQ(Eval("return bitsToUint({[33]=true}, true)..bitsToUint(7, true)..bitsToUint()"), "000");
  EXPECT_EQ(Eval("return bitsToUint(bitsFromUint(4294967295, true), true)"), "4294967295");
}

TEST_F(ScriptServerTest, TagGlobalsAndRefCount) {
  // The digits are Lua's type numbers run together: none -1, number 3, string 4, table 5, nil 0.
  // With two arguments the last one decides, so (1, 'a') gives 4.
  EXPECT_EQ(Eval("return getTagTLN()..getTagTLN(1)..getTagTLN(1, 'a')..getTagTLN({})..getTagTLN(nil)"), "-1345" "0");
  EXPECT_EQ(Eval("return typeTLN(1)..typeTLN({})..typeTLN(nil)"), "000");
  EXPECT_EQ(Eval("local t = {} local u = t return getRefCount(t)"), "2");  // t and u
  EXPECT_EQ(Eval("return getRefCount(1)..getRefCount(nil)"), "00");
}

TEST_F(ScriptServerTest, GlobalObjects) {
  tln_test::LogTail log;
  EXPECT_EQ(Eval("return GET_GLOBAL_OBJECT('no such object')"), "nil");
  EXPECT_TRUE(log.Has("W ")) << log.Text();
  EXPECT_TRUE(log.Has("Script side: cound not find global no such object")) << log.Text();

  EXPECT_EQ(Eval("local s = GET_GLOBAL_OBJECT('script server') return getTagTLN(s)..' '..typeTLN(s)"),
            "1000 ScriptServer");
  // True for the class itself and for Object; an unknown class, a left-out class name and a value
  // that is no object give false and raise no error.
  EXPECT_EQ(Eval("local s = GET_GLOBAL_OBJECT('script server') "
                 "return tostring(IsKindOf(s, 'Object'))..tostring(IsKindOf(s, 'ScriptServer'))"
                 "..tostring(IsKindOf(s, 'NoClass'))..tostring(IsKindOf(s))..tostring(IsKindOf(1, 'Object'))"),
            "truetruefalsefalsefalse");
  char address[64];
  // The address expected is that of the IScriptable part of the server, which the cast yields and
  // which need not equal the address of the whole object.
  std::snprintf(address, sizeof address, "Object: ScriptServer (0x%08" PRIxPTR ")",
                reinterpret_cast<uintptr_t>(static_cast<tln::IScriptable*>(Server())));
  EXPECT_EQ(Eval("return tostring(GET_GLOBAL_OBJECT('script server'))"), address);
  // The server's own script methods, with the class check on argument 1.
  EXPECT_EQ(Eval("local s = GET_GLOBAL_OBJECT('script server') return s:addScript('no/such.lua')"), "2");
  // A table in place of the server gives 1 as an ordinary result; a raised error would show as
  // text here.
  EXPECT_EQ(Eval("local s = GET_GLOBAL_OBJECT('script server') return s.addScript({}, 'x')"), "1");
}

TEST_F(ScriptServerTest, EngineToStringOfValueTags) {
  lua_State* L = State();
  // Each block is raw floats plus a tag, and the tag decides how tostring reads the bytes. Two
  // zero floats are eight zero bytes, enough for a null pointer.
  struct Block {
    int tag;
    std::vector<float> floats;
    const char* text;
  } blocks[] = {
      {tln::kTagVector, {1, 2.5f, -3}, "(1.000, 2.500, -3.000)"},
      {tln::kTagQuaternion, {0, 0, 0, 1}, "(0.000, 0.000, 0.000, 1.000)"},
      {tln::kTagObject, {0, 0}, "Object: NULL (0x00000000)"},  // a null object pointer
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.text);
    lua_getglobal(L, "tostring");
    void* p = lua_newuserdata(L, b.floats.size() * sizeof(float));
    std::memcpy(p, b.floats.data(), b.floats.size() * sizeof(float));
    ASSERT_EQ(tln::ext_setTagToUData(L, -1, b.tag), 1);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), b.text);
    lua_pop(L, 1);
  }

  // Texture handles: name and size from the renderer.
  tln_test::TextureTableRenderer renderer;
  renderer.AddTexture(3, CStr("data/tex/wall.tga"), 64, 32);
  tln_test::RendererScope reach(nullptr);
  // Handle 9 was not added to the renderer, and the last row has no renderer at all; both print a
  // zero size and an empty name instead of failing.
  struct TexCase {
    tln::IRenderer* renderer;
    int handle;
    const char* text;
  } texCases[] = {
      {&renderer, 3, "TexHandle: (64 x 32), data/tex/wall.tga"},
      {&renderer, 9, "TexHandle: (0 x 0), "},
      {nullptr, 3, "TexHandle: (0 x 0), "},
  };
  for (const TexCase& c : texCases) {
    SCOPED_TRACE(c.text);
    reach.Set(c.renderer);
    lua_getglobal(L, "tostring");
    // The returned pointer leads into the userdata on the stack, so writing through it sets the
    // handle that tostring sees. It must not be used once the userdata may be collected.
    int* block = tln::PushNewTexHandle(L);
    EXPECT_EQ(*block, -1);
    EXPECT_EQ(tln::ext_type(L, -1), tln::kTagTexHandle);
    *block = c.handle;
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), c.text);
    lua_pop(L, 1);
  }
}

TEST_F(ScriptServerTest, ExtTypeRefinesUserdataAndTables) {
  lua_State* L = State();
  tln_test::LogTail log;
  lua_pushnumber(L, 1);
  EXPECT_EQ(tln::ext_type(L, -1), LUA_TNUMBER);
  // Tagging a value of the wrong type is answered with 0 and a log line, not with a Lua error.
  EXPECT_EQ(tln::ext_setTagToUData(L, -1, 1001), 0);
  EXPECT_EQ(tln::ext_setTagToMetatable(L, -1, 1001), 0);
  EXPECT_TRUE(log.Has("Not a userdata in ext_setTagToUData")) << log.Text();
  EXPECT_TRUE(log.Has("Not a table in ext_setTagToMetatable")) << log.Text();
  lua_pop(L, 1);
  EXPECT_EQ(tln::ext_type(L, lua_gettop(L) + 1), LUA_TNONE);

  lua_newtable(L);
  EXPECT_EQ(tln::ext_type(L, -1), LUA_TTABLE);
  lua_newtable(L);  // a metatable without the server key
  lua_pushstring(L, "other");
  lua_pushnumber(L, 1002);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  EXPECT_EQ(tln::ext_type(L, -1), LUA_TTABLE);
  // lua_getmetatable pushes the metatable itself, not a copy, so tagging it changes the type seen
  // through the table below it.
  lua_getmetatable(L, -1);
  EXPECT_EQ(tln::ext_setTagToMetatable(L, -1, 1005), 1);
  lua_pop(L, 1);
  // The height is taken here to show that reading a type leaves nothing behind on the stack.
  const int top = lua_gettop(L);
  EXPECT_EQ(tln::ext_type(L, -1), 1005);
  EXPECT_TRUE(tln::ext_isType(L, -1, 1005));
  EXPECT_EQ(lua_gettop(L), top);
  lua_pop(L, 1);

  lua_newuserdata(L, 4);
  EXPECT_EQ(tln::ext_type(L, -1), LUA_TUSERDATA);  // untagged
  EXPECT_EQ(tln::ext_setTagToUData(L, -1, 1007), 1);
  EXPECT_EQ(tln::ext_type(L, -1), 1007);
  lua_pop(L, 1);
}

TEST_F(ScriptServerTest, LogWritesAtTheScriptsFileAndLine) {
  tln_test::LogTail log;
  // The chunk name is given as a path: the log shows only its last part, in lower case, with the
  // line of the LOG call, here 2.
  ASSERT_EQ(Server()->ExecuteString("local x = 1\nLOG('a', 1, nil, true)\n", "Scripts\\Dir\\MyFile.lua"), 0);
  EXPECT_TRUE(log.Has("myfile.lua[0002]")) << log.Text();
  EXPECT_TRUE(log.Has("a\t1\tnil\ttrue\n")) << log.Text();

  // LOG uses the global tostring as it is at that moment, so one that returns nil makes it raise.
  // The inner pcall catches this within the script, so the saved tostring is put back before the
  // chunk ends.
  const std::string err = Eval("local saved = tostring tostring = function() return nil end "
                               "local ok, msg = pcall(LOG, 1) tostring = saved return msg");
  EXPECT_EQ(err, "ScriptSystem::_logMethod(): `tostring' must return a string to `print'");
}

// ---- registry and table paths ---------------------------------------------------------------

int First(lua_State* L) {
  // First and Second differ only in their text, which tells the test which of the two a registered
  // name calls.
  lua_pushliteral(L, "first");
  return 1;
}
int Second(lua_State* L) {
  lua_pushliteral(L, "second");
  return 1;
}

TEST_F(ScriptServerTest, RegisterFunctionKeepsTheFirst) {
  EXPECT_EQ(Server()->RegisterFunction(First, "regTwice", "const char*", "", "the first"), 0);
  // The refusal covers both sides: the Lua global still calls First, and the help entry checked
  // below still has the first texts.
  EXPECT_EQ(Server()->RegisterFunction(Second, "regTwice", "int", "x", "the second"), tln::kScriptAlreadyRegistered);
  EXPECT_EQ(Server()->RegisterFunction(nullptr, "regNull", "", "", ""), tln::kScriptUnknownError);
  EXPECT_EQ(Eval("return regTwice()"), "first");
  const int threshold = lua_getgcthreshold(State());
  // A full collection in Lua sets a new threshold by itself, so an unchanged value means that
  // CollectGarbage keeps the old one.
  Server()->CollectGarbage();
  EXPECT_EQ(lua_getgcthreshold(State()), threshold);
  EXPECT_EQ(Eval("return type(regNull)"), "nil");
  const tln::ScriptFunctionMap& functions = Server()->GetFunctions();
  ASSERT_EQ(functions.count(CStr("regTwice")), 1u);
  const tln::FunctionHelp& help = functions.at(CStr("regTwice"));
  EXPECT_STREQ(help.returnType.c_str(), "const char*");
  EXPECT_STREQ(help.description.c_str(), "the first");
}

TEST_F(ScriptServerTest, GetFieldAndTablePaths) {
  ASSERT_EQ(Server()->ExecuteString("pathRoot = { inner = { name = 'n', [2] = 'two', f = print, "
                                    "[7] = { deep = 1 } }, leaf = 5 }\n"
                                    "pathMeta = setmetatable({}, { __index = function() error('no') end })",
                                    "paths"),
            0);
  lua_State* L = State();
  const int top = lua_gettop(L);
  // A part that looks like a number also finds an integer key: .7 reads [7]. Code 9 covers a
  // missing value, a parent that is no table and an __index that raises. In the recorded name a
  // text key follows a dot and a number key stands in brackets.
  struct Case {
    const char* path;
    tln::FuncArg key;
    int code;
    const char* text;      // the value read, for code 0
    const char* callName;
  } cases[] = {
      {"pathRoot.inner", tln::FuncArg(CStr("name")), 0, "n", "pathRoot.inner.name"},
      {"pathRoot.inner", tln::FuncArg(2), 0, "two", "pathRoot.inner[2]"},
      {"pathRoot.inner.7", tln::FuncArg(CStr("deep")), 0, nullptr, "pathRoot.inner.7.deep"},
      {"pathRoot.inner", tln::FuncArg(CStr("missing")), 9, nullptr, "pathRoot.inner.missing"},
      {"pathRoot.leaf", tln::FuncArg(CStr("x")), 9, nullptr, "pathRoot.leaf.x"},
      {"pathRoot.none.x", tln::FuncArg(CStr("x")), 9, nullptr, "pathRoot.none.x.x"},
      {"pathMeta.x", tln::FuncArg(CStr("x")), 9, nullptr, "pathMeta.x.x"},  // raising __index
      {"pathMeta", tln::FuncArg(CStr("x")), 9, nullptr, "pathMeta.x"},
      {"", tln::FuncArg(CStr("x")), 9, nullptr, ".x"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.callName);
    tln::FuncArg out;
    EXPECT_EQ(Server()->GetField(CStr(c.path), c.key, out), c.code);
    // Holds for the failing rows too, even after a raising __index, so callers have nothing to
    // pop.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_STREQ(Server()->GetLastError()->callName.c_str(), c.callName);
    if (c.code == 0 && c.text) {
      EXPECT_STREQ(out.GetString(), c.text);
    } else if (c.code == 0) {
      // The row without a text reads deep, which is the number 1.
      EXPECT_EQ(out.ToInt(), 1);
    }
  }
  EXPECT_TRUE(Server()->TableExists(CStr("pathRoot.inner.7")));
  EXPECT_FALSE(Server()->TableExists(CStr("pathRoot.leaf")));
  EXPECT_EQ(lua_gettop(L), top);
  // On success the table stays on the stack, and the caller must pop it.
  ASSERT_TRUE(Server()->PushTable(CStr("pathRoot.inner")));
  EXPECT_EQ(lua_gettop(L), top + 1);
  lua_pop(L, 1);

  ASSERT_EQ(Server()->ExecuteString("listed = { a = print, b = 1, [3] = type, [true] = print, c = {} }", "paths"), 0);
  std::set<CStr> names;
  EXPECT_EQ(Server()->ListFunctions(CStr("listed"), names), 0);
  // Number keys are listed as text, so [3] gives "3". The key true is left out although its value
  // is a function; b and c are left out because their values are not.
  EXPECT_EQ(names, (std::set<CStr>{CStr("3"), CStr("a")}));
  EXPECT_EQ(Server()->ListFunctions(CStr("listed.b"), names), 9);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ScriptServerTest, CallFunctionAndMethodByPath) {
  // self is not a parameter of sum, so it is read as a global and is nil. Were the table passed
  // along as first argument, a would be that table and the addition would fail.
  ASSERT_EQ(Server()->ExecuteString("callee = { sum = function(a, b, c) return a + b + c, self end }\n"
                                    "function three() return 1, 2, 3 end\nnotFunction = 4",
                                    "calls"),
            0);
  tln::FuncArgs args;
  args.args[args.argCount++].SetInt(1);
  args.args[args.argCount++].SetInt(2);
  args.args[args.argCount++].SetInt(3);
  EXPECT_EQ(Server()->CallMethod(CStr("callee"), CStr("sum"), args), 0);
  EXPECT_STREQ(Server()->GetLastError()->callName.c_str(), "callee.sum");
  ASSERT_EQ(args.resultCount, 2);
  EXPECT_TRUE(args.results[0].IsNil());  // no self is passed
  EXPECT_EQ(args.results[1].ToInt(), 6);

  tln::FuncArgs none;
  EXPECT_EQ(Server()->CallFunction(CStr("three"), none), 0);
  ASSERT_EQ(none.resultCount, 3);
  // Results are stored from the last to the first: three returns 1, 2, 3, so results[0] is 3 and
  // results[2] is 1.
  EXPECT_EQ(none.results[0].ToInt(), 3);
  EXPECT_EQ(none.results[2].ToInt(), 1);
  // The last path asks a function for a field, which ends as a missing function and not as a
  // run-time error.
  for (const char* path : {"missing", "notFunction", "callee.none", "callee.sum.x"}) {
    tln::FuncArgs call;
    EXPECT_EQ(Server()->CallFunction(CStr(path), call), tln::kScriptNoSuchFunction) << path;
    EXPECT_STREQ(Server()->GetLastError()->callName.c_str(), path);
  }
}

// ---- trace log and dumps --------------------------------------------------------------------

TEST_F(ScriptFiles, TraceLogStartsOverPastItsLimit) {
  // The trace log opens in this test's folder only on a state that has none open yet.
  Server()->Shutdown();
  ASSERT_EQ(Server()->Init(true), 0);
  // The argument is the size limit in KiB; 0 turns the tracing off again.
  Server()->EnableLogging(1);
  // Each traced line is some 40 bytes: 200 lines pass 1 KiB several times.
  ASSERT_EQ(Server()->ExecuteString("local n = 0\nfor i = 1, 100 do\n  n = n + i\nend", "Trace.lua"), 0);
  Server()->EnableLogging(0);
  const std::string first = tln_test::ReadFile(dir / "script.log");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.find("<<<<< Reset log >>>>>\r\n"), std::string::npos);
  EXPECT_NE(first.find("[string \"trace.lua\"]:  (trace.lua: 3)\r\n"), std::string::npos) << first.substr(0, 200);
  // The 200 bytes leave room for what is written past the limit before the file starts over.
  EXPECT_LT(first.size(), 1024u + 200u);

  // Tracing is off: nothing more is written.
  ASSERT_EQ(Server()->ExecuteString("local a = 1\nlocal b = 2", "quiet.lua"), 0);
  EXPECT_EQ(tln_test::ReadFile(dir / "script.log"), first);
  EXPECT_EQ(first.find("quiet.lua"), std::string::npos);
}

TEST_F(ScriptServerTest, DumpCallCounts) {
  // The records are filled in by hand, as no call is running to take them from. Lua's own debug
  // records also give -1 as linedefined for a C function.
  lua_Debug cfn{};
  cfn.name = "cFunction";
  cfn.source = "=[C]";
  cfn.linedefined = -1;
  lua_Debug lfn{};
  lfn.name = "luaFunction";
  lfn.source = "x.lua";
  lfn.linedefined = 4;
  tln::AddCallCount(11, cfn);
  tln::AddCallCount(12, lfn);
  lua_Debug found{};
  EXPECT_TRUE(tln::LookupCallCount(11, found));
  EXPECT_STREQ(found.name, "cFunction");
  EXPECT_EQ(found.linedefined, -1);
  EXPECT_FALSE(tln::LookupCallCount(99, found));

  // Reads the file anew on each call. Text after the last line break would be dropped, so an empty
  // last element means that the file ends in two breaks.
  auto lines = [] {
    std::vector<std::string> out;
    std::string all = tln_test::ReadFile("CallCountsLua.csv");
    size_t at = 0;
    for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(all.substr(at, nl - at));
    return out;
  };
  tln::DumpCallCounts(true);
  std::vector<std::string> header = lines();
  ASSERT_EQ(header.size(), 4u);  // three lines, the last followed by an empty one
  EXPECT_EQ(header[0], " ------------------------------------------------------------------------");
  EXPECT_EQ(header[1].rfind("|           Lua C Call counts dump( not sorted ) (", 0), 0u);
  // Only the length of the 24 characters between the brackets is checked, not their content.
  EXPECT_EQ(header[1].size(), std::string("|           Lua C Call counts dump( not sorted ) (").size() + 24 +
                                 std::string(")             |").size());
  EXPECT_EQ(header[3], "");
  tln::DumpCallCounts(false);
  std::vector<std::string> all = lines();
  // Four header lines and one row: the entry with linedefined 4 gets none. The count for 11 is 2
  // after one AddCallCount and one successful LookupCallCount.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4], "cFunction;2");
  std::remove("CallCountsLua.csv");
}

TEST_F(ScriptServerTest, DumpStackLogsEverySlot) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  lua_pushnumber(L, 1.5);
  lua_pushstring(L, "s");
  lua_newtable(L);
  tln_test::LogTail log;
  Server()->DumpStack();
  // Takes the three values off before the checks; the log tail already has the text.
  lua_settop(L, top);
  // The dump numbers the slots by absolute index, so the first value pushed here is top + 1.
  EXPECT_TRUE(log.Has(std::to_string(top + 1) + ": number (1.500000)\n")) << log.Text();
  EXPECT_TRUE(log.Has(std::to_string(top + 2) + ": string (\"s\")\n")) << log.Text();
  EXPECT_TRUE(log.Has(std::to_string(top + 3) + ": table (table)\n")) << log.Text();
}

}  // namespace

namespace {

// A Lua hook is a plain function pointer with no room for user data, so the count lives in a
// global.
int g_lineEvents = 0;
void CountLines(lua_State*, lua_Debug* ar) {
  // The hook is installed for calls and returns as well, so other events have to be passed over
  // here.
  if (ar->event == LUA_HOOKLINE) ++g_lineEvents;
}

TEST_F(ScriptServerTest, DebugHookReplacesAndIsRemoved) {
  tln::SetScriptDebugHook(CountLines);
  EXPECT_EQ(lua_gethookmask(State()), LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE);
  ASSERT_EQ(Server()->ExecuteString("local a = 1\nlocal b = 2\nlocal c = 3", "hooked"), 0);
  const int seen = g_lineEvents;
  EXPECT_GE(seen, 2);
  tln::SetScriptDebugHook(nullptr);
  EXPECT_EQ(lua_gethook(State()), nullptr);
  // Runs a chunk with the hook gone; an unchanged count shows that no line event reached it.
  ASSERT_EQ(Server()->ExecuteString("local a = 1", "unhooked"), 0);
  EXPECT_EQ(g_lineEvents, seen);
}

TEST_F(ScriptServerTest, DumpScriptStateListsTheStrings) {
  // The global holds on to the string, so a collection before the dump cannot remove it.
  ASSERT_EQ(Server()->ExecuteString("dumpedString = 'a string only this test makes'", "dump"), 0);
  // Both dumps go into this one file, the second after the first, so it is removed to start from
  // nothing.
  std::remove("lua_dump.txt");
  tln::DumpScriptState(true, 0, "first title");
  tln::DumpScriptState(false, 0, "second title");
  const std::string text = tln_test::ReadFile("lua_dump.txt");
  EXPECT_EQ(text.rfind("first title\nstrings: ", 0), 0u) << text.substr(0, 100);
  EXPECT_NE(text.find(": a string only this test makes\n"), std::string::npos);
  const size_t second = text.find("second title\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(text.find("\ttotal length: "), std::string::npos);
  // Searching from the second title makes sure that this total was written by the second dump.
  EXPECT_NE(text.find("\ttotal memory: ", second), std::string::npos);
  std::remove("lua_dump.txt");
}

}  // namespace
