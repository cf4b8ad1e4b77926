// The console's script methods as scripts call them on the console object.
#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"

namespace {

using tln::ConsoleImp;
using tln::CVar;

lua_State* State() { return tln::ScriptServer::GetState(); }
std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

void SetGlobal(const char* name, tln::IScriptable* obj) { tln_test::SetGlobalObject(State(), name, obj); }

// Publishes one console to scripts as the global `con`, with a variable for each kind that GetVar
// is asked for and a read-only one. The values are given as text, so a bool written as "yes" also
// has to reach scripts as true.
class ConsoleScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(State(), nullptr);
    console.Init(1024, 768);
    i.Init("s_int", "-7", CVar::kInt, CVar::kFlagNormal);
    f.Init("s_float", "2.5", CVar::kFloat, CVar::kFlagNormal);
    b.Init("s_bool", "yes", CVar::kBool, CVar::kFlagNormal);
    t.Init("s_text", "hello there", CVar::kText, CVar::kFlagNormal);
    c.Init("s_colour", "255 0 0 255", CVar::kColor, CVar::kFlagNormal);
    ro.Init("s_ro", "1", CVar::kInt, CVar::kFlagReadOnly);
    for (CVar* v : {&i, &f, &b, &t, &c, &ro}) console.RegisterVariable(v, nullptr);
    SetGlobal("con", &console);
  }
  // The Lua state belongs to ScriptServer and not to this fixture, so the global is cleared before
  // the console it refers to is destroyed.
  void TearDown() override { SetGlobal("con", nullptr); }

  ConsoleImp console;
  CVar i, f, b, t, c, ro;
};

TEST_F(ConsoleScript, GetVarGivesTheValueByKindAndNilForUnknownNames) {
  const tln_test::CodeCase cases[] = {
      {"return con:GetVar('s_int')", "-7"},
      {"return con:GetVar('s_float')", "2.5"},
      {"return con:GetVar('s_bool')", "true"},
      {"return con:GetVar('s_text')", "hello there"},
      {"return con:GetVar('s_colour') == 4294901760", "true"},  // 0xFFFF0000 read as unsigned
      {"return con:GetVar('no_such')", "nil"},
      {"return con:GetVar()", "nil"},
  };
  tln_test::ExpectEach(cases, Eval);
}

TEST_F(ConsoleScript, SetVarSetsAllButReadOnlyVariablesAndPushesNothing) {
  // The table constructor collects whatever the call returns, so a length of 0 shows that nothing
  // was pushed.
  EXPECT_EQ(Eval("return table.getn({con:SetVar('s_int', '42')})"), "0");
  EXPECT_EQ(i.GetInt(), 42);
  Eval("con:SetVar('s_ro', '5')");
  EXPECT_EQ(ro.GetInt(), 1);
  Eval("con:SetVar('no_such', '5')");
  EXPECT_EQ(Eval("return con:GetVar('s_int')"), "42");
}

TEST_F(ConsoleScript, InterfaceMethodsReachTheConsole) {
  console.Print(CStr("old\n"));
  EXPECT_EQ(Eval("con:PrintF('from script\\n') return con:InputLine('/s_int 9')"), "1");
  EXPECT_EQ(i.GetInt(), 9);
  Eval("con:executeCommand('/conDebug on')");
  EXPECT_TRUE(console.GetOverlay());
  EXPECT_EQ(Eval("return con:Toggle(true)"), "true");
  EXPECT_TRUE(console.IsOpen());
  // Below the lower limit, so the fraction is raised to 0.2.
  Eval("con:SetScreenSize(0.1)");
  EXPECT_FLOAT_EQ(console.GetScreenSizeFraction(), 0.2f);
  Eval("con:Clear()");
  // Clearing blanks the text but keeps the line numbers, so the newest lines, where the output
  // above went, must read as blanks.
  const int64_t last = console.GetLastLine();
  for (int64_t n = last - 5; n <= last; ++n) {
    EXPECT_EQ(std::string(console.GetLine(n).c_str()).find_first_not_of(' '), std::string::npos) << n;
  }
}

// Called with a dot, a method gets no implicit self: in con.PrintF('x') the text takes the place
// of the console. Such a call must raise an error and not go on with a wrong object.
TEST_F(ConsoleScript, AWrongFirstArgumentIsAScriptError) {
  const char* const calls[] = {
      "return con.GetVar(1, 's_int')", "return con.SetVar(nil, 's_int', '1')", "return con.Clear({})",
      "return con.PrintF('x')",        "return con.Toggle(5, true)",
  };
  for (const char* code : calls) {
    SCOPED_TRACE(code);
    const std::string result = Eval(code);
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
    EXPECT_NE(result.find("bad argument #1"), std::string::npos) << result;
  }
  // SetVar with a nil object would have left 1 here had it run.
  EXPECT_EQ(i.GetInt(), -7);
}

}  // namespace
