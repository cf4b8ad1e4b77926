// The object container as the bridge to the scripts' "g_ObjContainer": each operation's member
// with its arguments, the results it trusts and the ones it skips, the failure lines, the clock
// and its dates, the objects it finds, clearing and cloning, the gizmos and the posted events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/Path.h"
#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Assertion.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Profiler.h"
#include "engine/ui/StationHost.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "script/AIParam.h"
#include "tests/engine/scene/servers/overlay_ground.h"
#include "tests/support/log_read.h"
#include "tests/support/recording_container.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using ai::ObjContainer;
using tln_test::RecordingContainer;

// Runs the C++ container against a recorder of script calls on the same script state. The recorder
// is built after the base SetUp, since it needs State(), and destroyed before the base TearDown.
// The container is a plain member, so its destructor, which calls the scripts' Clear, runs only
// after TearDown has ended.
class ObjContainerTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    scripts = std::make_unique<RecordingContainer>(State());
  }
  void TearDown() override {
    scripts.reset();
    // The tests bind these globals to objects that may be locals of the test body, so the names
    // are dropped while the script state can still run code.
    Eval("kernelObj = nil otherObj = nil tex = nil seen = nil");
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  // The object as the script global name.
  static void SetGlobalObject(const char* name, tln::IScriptable* object) {
    // lua_setglobal pops the value pushed here, so the Lua stack ends as deep as it began.
    object->PushToScript(State());
    lua_setglobal(State(), name);
  }
  // The recorded calls in the order they were made, as texts like "Update(0.5,2,false)".
  std::vector<std::string> Calls() const { return scripts->Texts(); }

  std::unique_ptr<RecordingContainer> scripts;
  ObjContainer container;
};

// The operations of the bridge, each with the call it makes and what it gives when the member
// answers nothing.
struct Operation {
  const char* member;
  // Runs the operation and gives its result as text: empty for one without a result, "true" or
  // "false", "object" or "null", or the number of objects found. The tests recognise the kind of
  // an operation by this text.
  std::function<std::string(ObjContainer&)> run;
  // The exact text the recorder must hold after one run.
  const char* call;
  // True when the script function is a global one rather than a member of g_ObjContainer.
  bool global = false;
  // The name of another global table that holds the member. When set it wins over global.
  const char* table = nullptr;
};

// Whether an error line (kind 24) holds the text.
bool HasError(const tln_test::LogTail& log, const std::string& text) {
  for (const std::string& line : tln_test::SplitLines(log.Text())) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind("E ", 0) == 0 && line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Shown(bool b) { return b ? "true" : "false"; }
// Object pointers of any class land here and not in the bool overload, because C++ ranks a
// pointer's conversion to void* above its conversion to bool.
std::string Shown(const void* p) { return p ? "object" : "null"; }

// The shared list that drives the tests of arguments, results and failures, so an entry added here
// is covered by all three. The expected texts also fix the argument order: LoadMap takes the save
// name first in C++, but the script gets 1, the map path and then the save name.
const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"Clear", [](ObjContainer& c) { c.Clear(); return std::string(); }, "Clear()"},
      {"TransferParamsToSceneGraph", [](ObjContainer& c) { c.TransferParamsToSceneGraph(); return std::string(); },
       "TransferParamsToSceneGraph()"},
      {"Update", [](ObjContainer& c) { c.Update(0.5f, 2, false); return std::string(); }, "Update(0.5,2,false)"},
      {"GetEntityByObjName", [](ObjContainer& c) { return Shown(c.GetEntityByObjName(CStr("hero"))); },
       "GetEntityByObjName(hero)"},
      {"GetOnlyKernelObjects",
       [](ObjContainer& c) {
         std::set<tln::IScriptable*> out;
         const CStr filter("Unit");
         c.GetOnlyKernelObjects(out, &filter);
         return std::to_string(out.size());
       },
       "GetOnlyKernelObjects(Unit)"},
      {"GetOnlyKernelObjects",
       [](ObjContainer& c) {
         // The overload without a filter must pass the script no argument at all, not a nil or an
         // empty text.
         std::set<tln::IScriptable*> out;
         c.GetOnlyKernelObjects(out);
         return std::to_string(out.size());
       },
       "GetOnlyKernelObjects()"},
      {"LoadMap", [](ObjContainer& c) { return Shown(c.LoadMap(CStr("save1"), CStr("maps/a/DynamicScene.lua"))); },
       "LoadMap(1,maps/a/DynamicScene.lua,save1)"},
      {"LoadMap", [](ObjContainer& c) { return Shown(c.LoadMap(CStr("maps/a/DynamicScene.lua"))); },
       "LoadMap(1,maps/a/DynamicScene.lua)"},
      {"SaveMap", [](ObjContainer& c) { return Shown(c.SaveMap(CStr("maps/a/save.lua"))); }, "SaveMap(1,maps/a/save.lua)"},
      {"CallApplyCommand", [](ObjContainer& c) { return Shown(c.CallApplyCommand(ai::PlayerCommand())); },
       "CallApplyCommand(table)"},
      {"Purge", [](ObjContainer& c) { c.Purge(); return std::string(); }, "Purge()", true, "g_ProcessManager"},
      {"ChangeConsoleVar",
       [](ObjContainer&) {
         // This check runs wherever the list is run, so null is also required when the script
         // function is missing or raises an error.
         EXPECT_EQ(ObjContainer::ChangeConsoleVar("r_gamma", "1.5"), nullptr);
         return std::string();
       },
       "ChangeConsoleVar(r_gamma,1.5)", true},
      {"IsAimMode", [](ObjContainer& c) { return Shown(c.IsAimMode()); }, "IsAimMode()", true},
      {"IsMeshGroupAlive", [](ObjContainer& c) { return Shown(c.IsMeshGroupAlive(7, CStr("arm"))); },
       "IsMeshGroupAlive(7,arm)", true},
      {"SetIntPropertyToObj",
       [](ObjContainer& c) { c.SetIntPropertyToObj(7, CStr("hp"), -3); return std::string(); },
       "SetIntPropertyToObj(7,hp,-3)", true},
      {"PostEvent",
       [](ObjContainer&) { ai::PostObjEvent(5, CStr("EVN_CONTACT_OCCURED"), -1, tln::Table()); return std::string(); },
       "PostEvent(5,EVN_CONTACT_OCCURED,-1,table)"},
      {"RenderDebugInfo", [](ObjContainer& c) { c.RenderGizmos(); return std::string(); }, "RenderDebugInfo()"},
  };
  return ops;
}

// Puts a script function where the operation looks for it. The table is tested first because Purge
// sets both table and global. Without an answer the function is recorded and returns nothing.
void Install(RecordingContainer& scripts, const Operation& op, const char* answer = nullptr) {
  if (op.table)
    scripts.GlobalMember(op.table, op.member, answer);
  else if (op.global)
    scripts.Global(op.member, answer);
  else
    scripts.Member(op.member, answer);
}

TEST_F(ObjContainerTest, EachOperationCallsItsMemberWithItsArgumentsInOrder) {
  for (const Operation& op : Operations()) {
    Install(*scripts, op);
    // Drops the call of the previous entry, since the comparison below is with the whole record
    // and would also fail on a second, unexpected call.
    scripts->Clear();
    op.run(container);
    EXPECT_EQ(Calls(), std::vector<std::string>{op.call}) << op.call;
  }
}

// The engine's composition makes the container the console's variable listener.
TEST_F(ObjContainerTest, AVariableTheConsoleSetsReachesChangeConsoleVar) {
  auto* console = static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
  ASSERT_NE(console, nullptr);
  scripts->Global("ChangeConsoleVar");
  // Nothing here calls the container, so the recorded call can only have come through the
  // console's listener.
  EXPECT_EQ(console->SetVar("ai_location_debug", "0"), nullptr);
  EXPECT_EQ(Calls(), std::vector<std::string>{"ChangeConsoleVar(ai_location_debug,0)"});
}

TEST_F(ObjContainerTest, TheCommandAndTheEventCarryTheirTables) {
  // The function copies the fields into the global seen, because they are checked after the call
  // has returned. Its result 1 counts as true for CallApplyCommand.
  scripts->Member("CallApplyCommand", "return function(t) seen = {t.PlayerId, t.CommandType, t.RecipientObjId, "
                                      "t.Param1, t.Param2, t.Param3} return 1 end");
  ai::PlayerCommand command;
  command.playerId = 2;
  command.commandType = 10;
  command.recipientObjId = 77;
  command.param1 = tln::AIParam(true);
  command.param2 = tln::AIParam(CStr("go"));
  command.param3 = tln::AIParam(5);
  EXPECT_TRUE(container.CallApplyCommand(command));
  // The parameters reach the script as the engine pushes every AIParam: as their plain values.
  EXPECT_EQ(tln_test::EvalAllOn(State(), "return seen[1], seen[2], seen[3], seen[4], seen[5], seen[6]"),
            "2,10,77,true,go,5");

  // The event's data is the caller's own table, not a copy.
  scripts->Member("PostEvent", "return function(id, name, value, data) data.seenBy = 'script' end");
  tln::Table data;
  // 0.25 has an exact binary form, so the comparison with ToNumber further down can be exact.
  data.SetByName(CStr("penetration"), tln::FuncArg(0.25));
  ai::PostObjEvent(9, CStr("EVN_CONTACT_OCCURED"), -1, data);
  const auto events = scripts->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].objectId, 9);
  EXPECT_EQ(events[0].name, "EVN_CONTACT_OCCURED");
  EXPECT_EQ(events[0].value, -1);
  // The script wrote seenBy into its argument, and the caller's handle sees it, which shows that
  // both refer to one table.
  EXPECT_EQ(data.GetByName(CStr("seenBy")).GetString(), std::string("script"));
  tln::Table posted = events[0].data;
  EXPECT_EQ(posted.GetByName(CStr("penetration")).ToNumber(), 0.25);
}

// (id) posts "EVN_INNER" to id with a table of its own, from inside the script's handling.
int PostInner(lua_State* L) {
  // The inner event gets a new table, so whatever the script writes into it must not turn up in
  // the outer event's table.
  tln::Table data;
  data.SetByName(CStr("inner"), tln::FuncArg(1));
  ai::PostObjEvent(static_cast<int>(lua_tonumber(L, 1)), CStr("EVN_INNER"), 2, data);
  return 0;
}

// An event posted while the scripts handle another reaches them whole, the outer one keeps
// its arguments, and once both returned nothing of either is held: the caller's table goes
// with the caller's last handle.
TEST_F(ObjContainerTest, EventsPostedInsideAnEventKeepBothAndHoldNothingAfter) {
  lua_register(State(), "PostInner", &PostInner);
  // The inner event is posted before the outer call uses its name, value and data again. Had the
  // nested call overwritten them, the outer table's seen would not read EVN_OUTER3. The three
  // returned values are there to show that unused results are not held either.
  scripts->Member("PostEvent",
                  "return function(id, name, value, data) "
                  "if name == 'EVN_OUTER' then PostInner(id + 1) end "
                  "data.seen = (data.seen or '') .. name .. value "
                  "return id, name, data end");
  Eval("gone = false");
  tln::Table data;
  {
    // The stack depth is saved and restored around the lookup, so no stack slot keeps the table
    // alive and distorts the check at the end.
    const int top = lua_gettop(State());
    // newproxy(true) makes a userdata with a metatable of its own. The guard is reachable only
    // through the table, so its __gc can set gone only once nothing refers to the table any more.
    Eval("outer = {guard = newproxy(true)} getmetatable(outer.guard).__gc = function() gone = true end");
    lua_getglobal(State(), "outer");
    data.FromStack(State(), -1);
    lua_settop(State(), top);
    // From here on the C++ handle is the only thing that holds the table.
    Eval("outer = nil");
  }
  ai::PostObjEvent(4, CStr("EVN_OUTER"), 3, data);
  {
    // The inner scope ends the copied events, whose data handles would otherwise keep the tables
    // alive past the check of gone.
    const auto events = scripts->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "EVN_OUTER");
    EXPECT_EQ(events[0].objectId, 4);
    EXPECT_EQ(events[1].name, "EVN_INNER");
    EXPECT_EQ(events[1].objectId, 5);
    EXPECT_EQ(events[1].value, 2);
    // The inner table holds only its own text: the name EVN_INNER followed by the value 2.
    EXPECT_EQ(tln::Table(events[1].data).GetByName(CStr("seen")).GetString(), std::string("EVN_INNER2"));
  }
  EXPECT_EQ(data.GetByName(CStr("seen")).GetString(), std::string("EVN_OUTER3"));
  scripts->Clear();  // the recorder's copies of the arguments
  data.Release();
  // True only if the posting kept neither the arguments nor the results, now that the recorder and
  // the caller have let go.
  EXPECT_EQ(Eval("return gone"), "true");
  Eval("gone = nil PostInner = nil");
}

TEST_F(ObjContainerTest, BooleanResultsFollowTheConversionRule) {
  struct Case {
    const char* answer;
    bool want;
  };
  // Numbers count by magnitude: 1.1920929e-7 is true with either sign, while the slightly smaller
  // 1.19e-7 is already false. Strings, tables, nil and no result at all are false, so 'yes' does
  // not count as true.
  const Case cases[] = {
      {"return function() return true end", true},
      {"return function() return false end", false},
      {"return function() return 1 end", true},
      {"return function() return 0 end", false},
      {"return function() return -2 end", true},
      {"return function() return 1.1920929e-7 end", true},
      {"return function() return -1.1920929e-7 end", true},
      {"return function() return 1.19e-7 end", false},
      {"return function() return 'yes' end", false},
      {"return function() return {} end", false},
      {"return function() return nil end", false},
      {"return function() end", false},
  };
  for (const Operation& op : Operations()) {
    // This run finds the boolean operations by their failure value "false"; the others give an
    // empty text, "null" or "0" and are passed over. The second LoadMap entry finds the first
    // one's function still installed, but the last case returns nothing, so it reads "false" as
    // well.
    const std::string failed = op.run(container);
    if (failed != "false") continue;
    for (const Case& c : cases) {
      Install(*scripts, op, c.answer);
      EXPECT_EQ(op.run(container), Shown(c.want)) << op.call << " " << c.answer;
    }
  }
}

TEST_F(ObjContainerTest, AMissingOrFailingMemberLogsItsErrorAndGivesTheFailureValue) {
  struct Kind {
    const char* answer;  // null: no member at all
    const char* text;
  };
  // The two ways a call can fail: there is no function to call, or the function raises an error.
  // Both must lead to the same failure values.
  const Kind kinds[] = {{nullptr, "no such function"}, {"return function() error('the member broke') end", "the member broke"}};
  for (const Kind& k : kinds) {
    for (const Operation& op : Operations()) {
      // The old recorder is destroyed before the new one is built, because assignment alone would
      // construct the new one while the old one still worked on the same script state. A fresh
      // recorder also means that no function of an earlier entry is left.
      scripts.reset();
      scripts = std::make_unique<RecordingContainer>(State());
      if (k.answer) Install(*scripts, op, k.answer);
      tln_test::LogTail log;
      const std::string result = op.run(container);
      // The failure values: false, null, nothing found.
      EXPECT_TRUE(result.empty() || result == "false" || result == "null" || result == "0") << op.call << result;
      // The full name as the log gives it: g_ProcessManager.Purge for a member of another table,
      // IsAimMode for a global function, g_ObjContainer.Clear for the rest.
      const std::string name = op.table ? std::string(op.table) + "." + op.member
                                        : (op.global ? std::string(op.member) : std::string("g_ObjContainer.") + op.member);
      EXPECT_TRUE(HasError(log, "(" + name + "/")) << op.call << "\n" << log.Text();
      EXPECT_NE(log.Text().find(k.text), std::string::npos) << op.call << "\n" << log.Text();
    }
  }
  // One line per call of a missing "IsAimMode".
  scripts.reset();
  scripts = std::make_unique<RecordingContainer>(State());
  tln_test::LogTail log;
  EXPECT_FALSE(container.IsAimMode());
  EXPECT_FALSE(container.IsAimMode());
  int lines = 0;
  const std::string text = log.Text();
  // Counts the occurrences by searching on from one character past the last hit, and ends when
  // find gives npos.
  for (size_t at = text.find("(IsAimMode/"); at != std::string::npos; at = text.find("(IsAimMode/", at + 1)) ++lines;
  EXPECT_EQ(lines, 2) << text;
}

// A member missing in every frame cannot fill the log: its first failures are written whole,
// the rest are counted, and the count is given out (here by the flush at the end).
TEST_F(ObjContainerTest, AFailureInEveryFrameIsWrittenWholeThreeTimesThenCounted) {
  scripts.reset();
  scripts = std::make_unique<RecordingContainer>(State());
  tln_test::LogTail log;
  // Of these 100 failures 3 are written whole, which leaves the 97 that the flushed line reports.
  for (int frame = 0; frame < 100; ++frame) container.Update(0.02f, 2, false);
  const std::vector<std::string> lines = tln_test::SplitLines(log.Text());
  // Counts lines and not occurrences, so a text that stands twice in one line counts once.
  const auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // (The place and message after the call's name are those of the last script error.)
  EXPECT_EQ(count("(g_ObjContainer.Update/"), 3) << log.Text();
  EXPECT_EQ(count("no such function"), 3) << log.Text();
  tln::FlushScriptFailures();
  const std::string counted = log.LineWith("Repeated 97 more times in the last ");
  EXPECT_NE(counted.find(" s: (g_ObjContainer.Update/"), std::string::npos) << log.Text();
  EXPECT_NE(counted.find("no such function"), std::string::npos) << log.Text();
}

TEST_F(ObjContainerTest, UpdateRunsTheScriptAndAdvancesTheClockUnlessStopped) {
  tln::ProfilerStack stack;
  ai::AIServer server(&stack);
  // Update reaches the profiler section through this global. It is set back to null at the end of
  // the test, because the server is a local object.
  ai::g_AIServer = &server;
  // The script takes a few milliseconds, so its time shows in the server's section.
  scripts->Member("Update", "return function() local t = os.clock() while os.clock() - t < 0.004 do end end");
  struct Case {
    bool cinematic;
    bool paused;
    int64_t advance;
  };
  // The clock gains the seconds times the multiplier times 1000: 0.5 * 60 * 1000 = 30000. A
  // cinematic or a paused clock makes the gain zero.
  const Case cases[] = {{false, false, 30000}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    container.clockPaused = c.paused;
    const int64_t before = container.clock.Get();
    tln::Profiler* section = server.GetProfiler(ai::AIServer::kProfScriptUpdate);
    ASSERT_NE(section, nullptr);
    ASSERT_STREQ(section->GetName(), " -  - AI script update");
    // Both totals start from zero for each case, so time left over from an earlier case cannot
    // satisfy the checks.
    section->ResetTotal();
    section->ResetSecondTotal();
    scripts->Clear();
    container.Update(0.5f, 2, c.cinematic);
    // The script is called in all three cases: stopping the clock does not stop the scripts.
    EXPECT_EQ(Calls(), std::vector<std::string>{std::string("Update(0.5,2,") + (c.cinematic ? "true" : "false") + ")"});
    EXPECT_EQ(container.clock.Get() - before, c.advance) << c.cinematic << c.paused;
    EXPECT_GE(section->GetTotal(), 3);
    EXPECT_GE(section->GetSecondTotal(), 3);
  }
  // A multiplier of its own.
  container.clockPaused = false;
  container.properties.GameTimeMult = 2.0f;
  const int64_t before = container.clock.Get();
  container.Update(0.25f, 2, false);
  // 0.25 s at the multiplier 2 gives 0.25 * 2 * 1000 = 500 ms.
  EXPECT_EQ(container.clock.Get() - before, 500);
  ai::g_AIServer = nullptr;
}

// A Lua C function gets only the state, so the container is passed through this pointer, which is
// set only while the test below runs.
ObjContainer* g_updated = nullptr;
// An update from inside the script's own, as a script forcing a server step makes one.
int UpdateAgain(lua_State*) {
  // Mode 1 ends the recursion, since the script function calls back only for mode 2.
  g_updated->Update(0.25f, 1, false);
  return 0;
}

TEST_F(ObjContainerTest, AnUpdateInsideAnUpdateKeepsBothCalls) {
  g_updated = &container;
  lua_register(State(), "updateAgain", &UpdateAgain);
  // The outer call returns a table after the nested call has returned a number, so mixing up the
  // two calls' results would not go unnoticed.
  scripts->Member("Update", "return function(dt, mode) if mode == 2 then updateAgain() return {} end return 1 end");
  const int64_t before = container.clock.Get();
  for (int frame = 0; frame < 2; ++frame) container.Update(0.5f, 2, false);
  // A call is recorded on entry, so the outer one stands before the one it contains.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Update(0.5,2,false)", "Update(0.25,1,false)", "Update(0.5,2,false)",
                                               "Update(0.25,1,false)"}));
  // The nested update advances the clock too: 0.5 * 60 * 1000 = 30000 and 0.25 * 60 * 1000 = 15000
  // in each of the two frames.
  EXPECT_EQ(container.clock.Get() - before, 2 * (30000 + 15000));
  Eval("updateAgain = nil");
  g_updated = nullptr;
}

TEST_F(ObjContainerTest, TheClockSplitsIntoDatesAndTimes) {
  struct Case {
    int64_t ms;
    std::vector<int> date;
    std::vector<int> time;
  };
  // A date lists hour, minute, day, month and year; a time lists hour, minute and second. A month
  // has 32 days (2764800000 ms) and a year 13 months (35942400000 ms), all counted from zero. 1996
  // years take 71741030400000 ms, and the 2854860000 left in the last case are one month, one day,
  // one hour and one minute. Three more days give day 4, and 59999 ms give second 59.
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0}, {0, 0, 0}},
      {35942400000, {0, 0, 0, 0, 1}, {0, 0, 0}},
      {2764800000 + 3600000 + 60000, {1, 1, 0, 1, 0}, {1, 1, 0}},
      {3723000, {1, 2, 0, 0, 0}, {1, 2, 3}},
      {71743885260000 + 86400000 * 3 + 59999, {1, 1, 4, 1, 1996}, {1, 1, 59}},
  };
  // The parameter starts as a string, to show that the call replaces its type along with its
  // value.
  tln::AIParam out(CStr("left over"));
  // A new container has a date without any Set or Update: 1:01 on day 1 of month 1 in 1996.
  ObjContainer fresh;
  fresh.GetGameDate(out);
  EXPECT_EQ(out.GetType(), tln::INT_LIST);
  EXPECT_EQ(out.ToIntList(), (std::vector<int>{1, 1, 1, 1, 1996}));
  for (const Case& c : cases) {
    container.clock.Set(c.ms);
    container.GetGameDate(out);
    EXPECT_EQ(out.ToIntList(), c.date) << c.ms;
    container.GetGameTime(out);
    EXPECT_EQ(out.GetType(), tln::INT_LIST);
    EXPECT_EQ(out.ToIntList(), c.time) << c.ms;
  }
}

TEST_F(ObjContainerTest, ObjectsAreFoundOnlyWhenTheyAreObjs) {
  ai::Obj obj;
  tln::Object other;
  SetGlobalObject("kernelObj", &obj);
  SetGlobalObject("otherObj", &other);
  Eval("g_ObjContainer.Objects = {[1] = {Kernel = kernelObj}, [2] = {Kernel = 42}, [3] = 7, "
       "[5] = {Kernel = otherObj}, [6] = {}, RemoveInLastFrame = 3}");
  tln_test::LogTail log;
  struct Case {
    int id;
    const ai::Obj* want;
  };
  // Only entry 1 has an Obj as its Kernel. The others have a number there, are no table, do not
  // exist, hold a scriptable object of another class, or lack the field.
  const Case cases[] = {{1, &obj}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, nullptr}, {6, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(container.GetObjById(c.id), c.want) << c.id;
  // An ID that leads to no Obj is an ordinary answer here, so none of the misses writes to the
  // log.
  EXPECT_EQ(log.Count(), 0) << log.Text();
  EXPECT_EQ(container.GetRemoveInLastFrame(), 3);
  EXPECT_EQ(container.GetObjEntry(1).GetType(), tln::kArgTable);
  EXPECT_EQ(container.GetObjEntry(4).GetType(), tln::kArgNil);
  // Even without the Objects table the lookups give null and 0 rather than an error.
  Eval("g_ObjContainer.Objects = nil");
  EXPECT_EQ(container.GetObjById(1), nullptr);
  EXPECT_EQ(container.GetRemoveInLastFrame(), 0);

  // By name: the entry's Kernel, with the class check of the bindings.
  scripts->Member("GetEntityByObjName", "return function(name) "
                                        "local t = {hero = {Kernel = kernelObj}, crate = {Kernel = otherObj}, "
                                        "ghost = {Kernel = 5}, text = 'hero'} return t[name] end");
  EXPECT_EQ(container.GetEntityByObjName(CStr("hero")), &obj);
  for (const char* name : {"ghost", "text", "nobody"}) EXPECT_EQ(container.GetEntityByObjName(CStr(name)), nullptr) << name;
  // A second tail is opened here so that the line found can come only from the crate lookup.
  tln_test::LogTail wrong;
  // The lookup by name reports a Kernel of the wrong class, while GetObjById quietly gave null for
  // the same object under ID 5.
  EXPECT_EQ(container.GetEntityByObjName(CStr("crate")), nullptr);
  EXPECT_NE(wrong.LineWith("Error: Invalid argument, 'Obj' expected"), "") << wrong.Text();
}

TEST_F(ObjContainerTest, KernelObjectsComeFromTheIntegerKeysOnly) {
  ai::Obj a;
  ai::Obj b;
  ai::Obj named;
  SetGlobalObject("kernelObj", &a);
  SetGlobalObject("otherObj", &b);
  SetGlobalObject("seen", &named);
  scripts->Member("GetOnlyKernelObjects", "return function(filter) if filter == 'none' then return 5 end "
                                          "return {[3] = otherObj, [1] = kernelObj, [2] = 'text', name = seen} end");
  // The set starts with an object that must not survive, since the call replaces the contents
  // instead of adding to them.
  std::set<tln::IScriptable*> out = {&named};
  container.GetOnlyKernelObjects(out);
  // The text under key 2 becomes a null entry and is not left out, so callers must expect null in
  // the set. The object under the key name is skipped.
  EXPECT_EQ(out, (std::set<tln::IScriptable*>{&a, &b, nullptr}));
  const CStr none("none");
  container.GetOnlyKernelObjects(out, &none);
  // The filter none makes the script return a number. That gives an empty set and still removes
  // the earlier contents.
  EXPECT_TRUE(out.empty());
}

// Tells a script whether the current scene graph is clearing.
int SceneClearing(lua_State* L) {
  tln::SceneGraph* scene = tln::GetSceneGraph();
  // Without a scene graph the script gets false, so the test needs a client with a world before it
  // can see true.
  lua_pushboolean(L, scene && scene->IsClearing());
  return 1;
}

TEST_F(ObjContainerTest, ClearRunsInsideTheSceneClearAndTheDestructorClearsToo) {
  auto client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  lua_register(State(), "sceneClearing", &SceneClearing);
  scripts->Member("Clear", "return function() seen = sceneClearing() end");
  container.Clear();
  EXPECT_EQ(Eval("return seen"), "true");
  EXPECT_FALSE(tln::GetSceneGraph()->IsClearing());
  // The global is cleared before the client is destroyed, so it never points at a dead client.
  tln::g_Client = nullptr;
  client.reset();
  Eval("sceneClearing = nil");

  // Drops the call made by container.Clear() above, which would otherwise hide whether the
  // destructor makes one of its own.
  scripts->Clear();
  { ObjContainer going; }
  EXPECT_EQ(Calls(), std::vector<std::string>{"Clear()"});
}

// The assertion handler is a plain function without any context, so what it hears is collected in
// this static list, which a test must empty before use.
std::vector<std::string>& Assertions() {
  static std::vector<std::string> seen;
  return seen;
}
void HearAssertion(const CStr& location, const CStr& expression) {
  Assertions().push_back(std::string(location.c_str()) + " " + expression.c_str());
}

TEST_F(ObjContainerTest, CloneReportsAndGivesAFreshContainer) {
  // These three values differ from the defaults checked below, so a clone that copied any of them
  // would fail.
  container.clockPaused = true;
  container.playerBelong = 4;
  container.properties.GameTimeMult = 5.0f;
  Assertions().clear();
  const tln::AssertionHandler was = tln::SetAssertionHandler(&HearAssertion);
  tln::Object* copy = container.Clone();
  // The previous handler is put back before the checks, because an ASSERT that fails leaves the
  // test at once.
  tln::SetAssertionHandler(was);
  ASSERT_EQ(Assertions().size(), 1u);
  // The space before the exclamation mark is the one HearAssertion puts between location and
  // expression.
  EXPECT_NE(Assertions()[0].find(" !\"Not implemented\""), std::string::npos) << Assertions()[0];
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->IsKindOf(&ObjContainer::StaticClass()));
  auto* clone = static_cast<ObjContainer*>(copy);
  EXPECT_EQ(clone->clock.Get(), 0);
  EXPECT_FALSE(clone->clockPaused);
  EXPECT_EQ(clone->playerBelong, -1);
  EXPECT_EQ(clone->properties.GameTimeMult, 60.0f);
  // Clone hands its result over to the caller, who must delete it.
  delete clone;
}

// Adds a renderer that records its calls and quads, together with one small texture that scripts
// know as tex.
class GizmoTest : public ObjContainerTest {
 protected:
  void SetUp() override {
    ObjContainerTest::SetUp();
    ASSERT_NE(plugin.renderer, nullptr);
    scope.Set(plugin.renderer);
    ASSERT_TRUE(plugin.renderer->CreateTexture(&texture, CStr("gizmo"), 4, 4, tln::IRenderer::kFormatArgb32, 0));
    *tln::PushNewTexHandle(State()) = texture;
    lua_setglobal(State(), "tex");
    plugin.control->EnableCallLog(true);
    // Installed without an answer, so that RenderGizmos finds a function to call and the call
    // shows in the record.
    scripts->Member("RenderDebugInfo");
  }
  void TearDown() override {
    // The switch belongs to the kernel's configuration and the debug lines to a shared list, so
    // both outlive the fixture and are reset here for the next test.
    Gizmos().SetFromText("0", true);
    ai::GetAIDebugLines().clear();
    // The texture is released while the renderer is still in place; only then is the scope
    // emptied.
    plugin.renderer->ReleaseTexture(&texture);
    scope.Set(nullptr);
    ObjContainerTest::TearDown();
  }
  static tln::CVar& Gizmos() { return g_Kernel->GetEngineCfg().ai_gizmo_debug; }
  // Counts the recorded renderer calls that start with the prefix. An open bracket at its end
  // keeps longer names out, and giving the arguments as well narrows it to one exact call.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : plugin.Calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  tln_test::PluginRenderer plugin;
  // Declared after plugin, so it is destroyed first, while the renderer's owner still exists.
  tln_test::RendererScope scope{nullptr};
  int texture = -1;
};

TEST_F(GizmoTest, EntriesAreDrawnAsSquaresAndTheRestSkipped) {
  Gizmos().SetFromText("1", true);
  // With the identity camera, (-0.75, 2/3, z) projects to (100, 100) of the 800 x 600 back
  // buffer at depth z.
  scripts->Member("GetGizmoDebugInfo", R"(return function()
    local p = CVector(-0.75, 2 / 3, 5)
    return {
      [1] = {TexHandle = tex, Pos = p, Size = 16},
      [2] = {Pos = p, Size = 16},
      [3] = {TexHandle = tex, Size = 16},
      [4] = {TexHandle = tex, Pos = p},
      [5] = {TexHandle = 5, Pos = p, Size = 16},
      [6] = {TexHandle = tex, Pos = {-0.75, 0.5, 5}, Size = 16},
      [7] = {TexHandle = tex, Pos = p, Size = '16'},
      [8] = 'not an entry',
      [9] = {TexHandle = tex, Pos = CVector(-0.75, 2 / 3, -5), Size = 16},
      [10] = {TexHandle = tex, Pos = p, Size = 4, DesignateGizmoColor = '0xFF00FF00'},
      [11] = {TexHandle = tex, Pos = p, Size = 16, DesignateGizmoColor = 12},
      named = {TexHandle = tex, Pos = p, Size = 32},
    } end)");
  container.RenderGizmos();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GetGizmoDebugInfo()", "RenderDebugInfo()"}));
  struct Want {
    float half;
    unsigned argb;
  };
  // Entries 1, 10 and 11 are drawn, at half their Size to each side: 16 gives 8 and 4 gives 2. A
  // colour that is no string falls back to white. The rest lack a field, have one of the wrong
  // type (a plain table is no CVector, and '16' is not converted), lie behind the camera or have a
  // key that is no integer.
  const Want want[] = {{8, 0xFFFFFFFFu}, {2, 0xFF00FF00u}, {8, 0xFFFFFFFFu}};
  ASSERT_EQ(plugin.control->QuadCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const tln::RendererQuadRecord* q = plugin.control->Quad(i);
    // The centre is x = (-0.75 + 1) / 2 * 800 = 100 and y = (1 - 2/3) / 2 * 600 = 100. Corner 0 is
    // the upper left one and corner 3 the lower right.
    EXPECT_NEAR(q->corners[0].x, 100 - want[i].half, 1e-3) << i;
    EXPECT_NEAR(q->corners[0].y, 100 - want[i].half, 1e-3) << i;
    EXPECT_NEAR(q->corners[3].x, 100 + want[i].half, 1e-3) << i;
    EXPECT_NEAR(q->corners[3].y, 100 + want[i].half, 1e-3) << i;
    EXPECT_EQ(q->argb, want[i].argb) << i;
    EXPECT_EQ(q->texture, texture) << i;
  }
  // The debug states are set around the drawing and put back.
  EXPECT_EQ(Count("SetBlendMode(2)"), 1);
  EXPECT_EQ(Count("RestoreBlendMode("), 1);
  // A depth of zero shows that the one pushed blend mode was also popped.
  EXPECT_EQ(plugin.control->StackDepth(tln::RendererStack::Blend), 0);

  // A result that is no table draws nothing; the frame's script call still runs.
  plugin.control->ClearCalls();
  scripts->Member("GetGizmoDebugInfo", "return function() return 5 end");
  scripts->Clear();
  container.RenderGizmos();
  EXPECT_EQ(plugin.control->QuadCount(), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GetGizmoDebugInfo()", "RenderDebugInfo()"}));
}

TEST_F(GizmoTest, EveryFrameDrawsTheDebugLinesAndCallsRenderDebugInfo) {
  // One entry that could be drawn, so that an empty quad list below comes from the switch and not
  // from a lack of gizmos.
  scripts->Member("GetGizmoDebugInfo", "return function() return {{TexHandle = tex, Pos = CVector(0, 0, 5), Size = 8}} end");
  ai::GetAIDebugLines().push_back(ai::AIDebugLine{{0, 0, 0}, {1, 0, 0}, 0xFFFF0000u});
  ai::GetAIDebugLines().push_back(ai::AIDebugLine{{0, 0, 0}, {0, 1, 0}, 0xFF00FF00u});
  // Switched off: no gizmos and no states, but the lines and the script's own drawing.
  container.RenderGizmos();
  EXPECT_EQ(Calls(), std::vector<std::string>{"RenderDebugInfo()"});
  EXPECT_EQ(plugin.control->QuadCount(), 0);
  EXPECT_EQ(Count("SetBlendMode("), 0);
  // One draw call for each of the two lines.
  EXPECT_EQ(Count("DrawPrimitive("), 2);
  // Drawing empties the list, so lines must be added again for each frame in which they should
  // show.
  EXPECT_TRUE(ai::GetAIDebugLines().empty());
  // The next frame has no lines left to draw.
  plugin.control->ClearCalls();
  scripts->Clear();
  container.RenderGizmos();
  EXPECT_EQ(Calls(), std::vector<std::string>{"RenderDebugInfo()"});
  EXPECT_EQ(Count("DrawPrimitive("), 0);
}

}  // namespace

namespace {

TEST_F(GizmoTest, DebugPathDrawsOneGroundLinePerSegment) {
  ai::Path path;
  ai::PathSegment segment;
  segment.InitStraight({1, 2}, {3, 4}, 1);
  path.AddSegment(segment);
  // The turn starts where the straight segment ended. Its ends are 6 apart, twice the 3.0f given,
  // and its directions are opposite, which fits a half circle. It still has to come out as a
  // single draw call.
  segment.InitTurning({3, 4}, {9, 4}, {0, 1}, {0, -1}, 3.0f, 1);
  path.AddSegment(segment);
  ai::Path empty;
  SetGlobalObject("c", &container);
  SetGlobalObject("p", &path);
  SetGlobalObject("e", &empty);
  plugin.control->ClearCalls();
  Eval("c:DebugPath(p, '0xFF00FF00')");
  EXPECT_EQ(Count("DrawPrimitive("), 2);
  plugin.control->ClearCalls();
  // No segments, or no path at all: nothing.
  Eval("c:DebugPath(e, 1) c:DebugPath(c, 1) c:DebugPath(nil, 1) c:DebugPath()");
  EXPECT_EQ(Count("DrawPrimitive("), 0);
  // These names are not among those the fixture clears, and two of them refer to locals of this
  // test, so they are dropped here.
  Eval("c = nil p = nil e = nil");
}

}  // namespace

namespace {

// The terrain is the plane y = 0 over a level of 64; its node stands for the terrain's hits.
class PlaneGround final : public tln_test::LitGround {
 public:
  using LitGround::LitGround;
  tln::SgNode* GetGroundNode() override { return &node; }
  bool IntersectTile(float& t, int, int, const CVector& o, const CVector& d) const override {
    // A ray that is level or rises cannot come down to the plane, and leaving here also keeps a
    // zero out of the division.
    if (!(d.y < 0.0f)) return false;
    // Solves o.y + t * d.y = 0: from height 10 with d.y = -0.5 the hit is at t = 20. The tile
    // indices play no part, since the plane is the same under each tile.
    t = -o.y / d.y;
    return true;
  }
  tln::SgNode node;
};
class PlaneWorld final : public tln_test::LitWorld {
 public:
  using LitWorld::LitWorld;
  int GetLevelSize() const override { return 64; }
};

// Gives the scene graph a flat world in place of the client's own, and a cursor fixed at (400,
// 300), the middle of the 800 x 600 back buffer. The members are destroyed in reverse order, so
// world goes before the ground it refers to, and both go before the client they were built from.
class MouseDebugTest : public GizmoTest {
 protected:
  void SetUp() override {
    GizmoTest::SetUp();
    client.CreateWorld();
    tln::g_Client = &client;
    ASSERT_NE(client.GetWorld(), nullptr);
    ground = std::make_unique<PlaneGround>(*client.GetWorld()->GetGround());
    world = std::make_unique<PlaneWorld>(*client.GetWorld(), *ground);
    client.GetWorld()->GetSceneGraph()->SetWorld(world.get());
    stationHost.getMousePos = [](int* x, int* y) {
      *x = 400;
      *y = 300;
    };
    tln::ui::SetStationHost(&stationHost);
  }
  void TearDown() override {
    tln::ui::SetStationHost(nullptr);
    g_Kernel->GetEngineCfg().ai_mouse_debug.SetFromText("0", true);
    // The scene graph gets the client's own world back while g_Client is still set and before the
    // flat world is destroyed with the fixture.
    client.GetWorld()->GetSceneGraph()->SetWorld(client.GetWorld());
    tln::g_Client = nullptr;
    GizmoTest::TearDown();
  }
  // The camera at eye looking at at; the cursor is at the middle of the screen.
  void Look(const CVector& eye, const CVector& at) {
    Matrix44 view;
    const CVector up(0, 1, 0);
    // The view direction must not be parallel to up, or the matrix would have no side axis. That
    // is why the cases look at a point one unit further along z and not straight down or up.
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    plugin.renderer->SetCameraViewMatrix(view);
  }

  tln::CClient client;
  std::unique_ptr<PlaneGround> ground;
  std::unique_ptr<PlaneWorld> world;
  tln::ui::StationHost stationHost{};
};

// Looking down, the middle ray runs from (20, 10, 20) to (20, 0, 21), inside the level of 64, and
// the circle takes 40 draw calls. Looking up, IntersectTile finds no hit and nothing is drawn.
TEST_F(MouseDebugTest, TheGroundUnderTheCursorGetsACircle) {
  const struct Case {
    const char* what;
    const char* on;
    CVector eye, at;
    int lines;
  } cases[] = {
      {"on, looking down", "1", CVector(20, 10, 20), CVector(20, 0, 21), 40},
      {"on, looking up", "1", CVector(20, 10, 20), CVector(20, 20, 21), 0},
      {"off", "0", CVector(20, 10, 20), CVector(20, 0, 21), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_Kernel->GetEngineCfg().ai_mouse_debug.SetFromText(c.on, true);
    Look(c.eye, c.at);
    plugin.control->ClearCalls();
    container.RenderGizmos();
    EXPECT_EQ(Count("DrawPrimitive("), c.lines);
    // The ray goes through the cursor.
    EXPECT_EQ(Count("UnprojectToDirection(400, 300)"), c.on[0] == '1' ? 1 : 0);
    // Drawn inside the debug states.
    EXPECT_EQ(Count("SetBlendMode(2)"), c.on[0] == '1' ? 1 : 0);
  }
}

}  // namespace
