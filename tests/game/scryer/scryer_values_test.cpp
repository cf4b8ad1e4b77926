// The values of a stopped level: locals with their types, typed-over locals and members, and
// watches with their rows, their scope rules and their life across resumes.
#include "tests/game/scryer/scryer_fixture.h"

namespace scryer_test {
namespace {

::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kScript =
    "function values()\n"                                         // 1
    "  local s, n, t = 'abc', 7, { 10, 20, x = 'field' }\n"       // 2
    "  local v = CVector(1, 2.5, -3)\n"                           // 3
    "  local x = 'y'\n"                                           // 4
    "  local n = 8\n"                                             // 5
    "  values_seen = { s = s, n = n, t2 = t[2], x = x }\n"        // 6
    "end\n";                                                      // 7

// Writes each value as name=value:type, with a plus sign when it can be opened. The first n gives
// "n=7:number"; an empty watch row gives "=:".
std::vector<std::string> Texts(const std::vector<DbgValue>& values) {
  std::vector<std::string> out;
  for (const DbgValue& v : values)
    out.push_back(std::string(v.name.c_str()) + "=" + v.value.c_str() + ":" + v.type.c_str() + (v.expandable ? "+" : ""));
  return out;
}

class ScryerValuesTest : public ScryerTest {
 protected:
  void SetUp() override {
    ScryerTest::SetUp();
    Breakpoint(m_window->OpenDocument(CStr(Load("v.lua", kScript).c_str())), 6);
  }
  // Runs values() with its stop's work in body; then reads back what line 6 saw.
  std::string RunValues(std::function<void(DbgWindow&)> body) {
    m_onStop = std::move(body);
    Run("values()", {});
    // Reading the global pushes onto the state's stack. Its height is kept here and put back at
    // the end, so repeated runs in one case leave nothing behind.
    const int top = lua_gettop(State());
    Server()->ExecuteString("values_text = tostring(values_seen.s) .. ',' .. tostring(values_seen.n) .. ',' .. "
                            "tostring(values_seen.t2) .. ',' .. tostring(values_seen.x)",
                            "=read");
    lua_getglobal(State(), "values_text");
    // lua_tostring gives null for a value that is neither string nor number, which becomes an
    // empty text. The copy is made before the stack is cut back, as the pointer is good only while
    // the value is held.
    const std::string text = lua_tostring(State(), -1) ? lua_tostring(State(), -1) : "";
    lua_settop(State(), top);
    return text;
  }
};

TEST_F(ScryerValuesTest, LocalsShowValueAndTypeAndOpenToTheirMembers) {
  std::vector<std::string> locals, vector, table;
  const std::string seen = RunValues([&](DbgWindow& w) {
    locals = Texts(w.Locals());
    std::vector<DbgValue> members;
    // The empty path means the local itself; 4 is v, and 3 below is t.
    EXPECT_TRUE(w.ExpandLocal(CStr(""), 4, members));
    vector = Texts(members);
    members.clear();
    EXPECT_TRUE(w.ExpandLocal(CStr(""), 3, members));
    table = Texts(members);
  });
  EXPECT_EQ(seen, "abc,8,20,y");
  // The checks below index up to 5, so a shorter list has to end the case here.
  ASSERT_GE(locals.size(), 6u);
  EXPECT_EQ(locals[0], "s=\"abc\":string");
  EXPECT_EQ(locals[1], "n=7:number");
  EXPECT_EQ(locals[2].substr(0, 2), "t=");
  // Only the ends are compared, because a table's text holds an address that differs between runs.
  EXPECT_EQ(locals[2].substr(locals[2].size() - 7), ":table+");
  EXPECT_EQ(locals[3].substr(locals[3].size() - 8), ":Vector+");
  EXPECT_EQ(locals[4], "x=\"y\":string");
  EXPECT_EQ(locals[5], "n=8:number");
  EXPECT_EQ(vector, (std::vector<std::string>{"x=1.000:float", "y=2.500:float", "z=-3.000:float"}));
  // Lua promises no order when a table is walked. Sorted, the bracketed keys come before x.
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, (std::vector<std::string>{"[1]=10:number", "[2]=20:number", "x=\"field\":string"}));
}

TEST_F(ScryerValuesTest, TypingOverALocalOrAMemberStoresIt) {
  const struct {
    const char* name;
    int local;
    const char* path;
    const char* text;
    bool ok;
    const char* seen;
  } cases[] = {
      {"a local to nil", 1, "", "nil", true, "nil,8,20,y"},
      {"a table member", 3, "[2]", "5", true, "abc,8,5,y"},
      {"a bad text leaves the local", 1, "", "= =", false, "abc,8,20,y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of what is expected, so the case fails if the stop never comes and
    // SetLocal is never called.
    bool ok = !c.ok;
    EXPECT_EQ(RunValues([&](DbgWindow& w) { ok = w.SetLocal(CStr(c.path), c.local, CStr(c.text)); }), c.seen);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(ScryerValuesTest, WatchesReadLocalsThenGlobalsAndKeepMembersAndStringsAsTyped) {
  Server()->ExecuteString("g_watched = 'global'; y = 'global y'", "=setup");
  const struct {
    const char* expression;
    bool ok;
    const char* value;
  } cases[] = {
      {"g_watched", true, "\"global\""},  // no local of that name
      {"n", true, "7"},                   // two locals: the first
      {"t.x", true, "\"field\""},         // x is a local too, but here a field name
      {"t:x", false, ""},                 // (a method name is not renamed either)
      {"t[x]", true, "nil"},              // the local x, "y", as a key
      {"'n' .. n", true, "\"n7\""},       // inside a string: as typed
      {"s .. x", true, "\"abcy\""},       // after the .. operator: a name
      {"[[t.x]]", true, "\"t.x\""},
      {"nosuch.field", false, ""},        // fails, and lists its error
  };
  std::vector<std::string> results;
  int outputBefore = 0, outputAfter = 0;
  RunValues([&](DbgWindow& w) {
    outputBefore = w.GetWindow()->Output().Count();
    for (const auto& c : cases) {
      DbgValue value;
      const bool ok = w.EvaluateWatch(CStr(c.expression), value);
      results.push_back(std::string(c.expression) + (ok ? " -> " + std::string(value.value.c_str()) : " fails"));
    }
    outputAfter = w.GetWindow()->Output().Count();
  });
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(results[i], std::string(cases[i].expression) + (cases[i].ok ? " -> " + std::string(cases[i].value) : " fails"));
  EXPECT_EQ(m_stops.size(), 1u);  // the failing ones did not stop
  // Two expressions fail, t:x and nosuch.field, and each must list at least one line. The counts
  // are taken just around the loop, so other output isn't included.
  EXPECT_GE(outputAfter - outputBefore, 2);
  Server()->ExecuteString("g_watched = nil; y = nil; _dbg_watch_variable = nil", "=cleanup");
}

TEST_F(ScryerValuesTest, WatchRowsGrowShrinkAndWaitForTheNextStop) {
  std::vector<std::string> atStop, atSecondStop;
  m_onStop = [&](DbgWindow& w) {
    // At the first stop there is at most the empty row. After it the rows are n, t[1] and the
    // empty one, so the second stop takes the other branch and only reads. Clearing row 1 moves
    // t[1] up from 2 to 1 and the empty row from 3 to 2, which is why row 2 is then the last.
    if (w.Watches().size() <= 1) {
      EXPECT_TRUE(w.SetWatch(0, CStr("n")));
      EXPECT_TRUE(w.SetWatch(1, CStr("s")));
      EXPECT_TRUE(w.SetWatch(2, CStr("t[1]")));
      EXPECT_FALSE(w.SetWatch(3, CStr("= =")));  // refused: the row stays empty
      EXPECT_TRUE(w.SetWatch(1, CStr("")));      // cleared: removed
      EXPECT_TRUE(w.SetWatch(2, CStr("")));      // the last row stays
      atStop = Texts(w.Watches());
    } else {
      atSecondStop = Texts(w.Watches());
    }
  };
  Run("values()", {});
  EXPECT_EQ(atStop, (std::vector<std::string>{"n=7:number", "t[1]=10:number", "=:"}));
  // Resumed: the values wait.
  EXPECT_EQ(Texts(m_window->Watches()), (std::vector<std::string>{"n=can't evaluate:", "t[1]=can't evaluate:", "=:"}));
  DbgValue refused;
  EXPECT_FALSE(m_window->EvaluateWatch(CStr("n"), refused));
  Run("values()", {});
  // The second stop works the kept expressions out again without any typing. The texts can be
  // compared whole because none of them holds an address.
  EXPECT_EQ(atSecondStop, atStop);
}

}  // namespace
}  // namespace scryer_test
