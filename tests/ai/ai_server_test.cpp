// The game-logic server: its classes and profiler sections, Init, Load and Unload with their
// order and log lines, the level information, the tick's step and the global properties file.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/ObjContainer.h"
#include "ai/PathSide.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "engine/script/Profiler.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::AIServer;

// The scripts' container records each call of its functions as "name(args)" into `calls`.
constexpr const char* kContainerScript =
    "calls = '' "
    "local function rec(name, n) return function(a, b, c) "
    "  local parts = {tostring(a), tostring(b), tostring(c)} "
    "  calls = calls .. name .. '(' .. table.concat(parts, ',', 1, n) .. ')' end end "
    "g_ObjContainer = {OnStartLoad = rec('OnStartLoad', 2), LoadMap = rec('LoadMap', 3), "
    "  Update = rec('Update', 3), Clear = rec('Clear', 0), AfterLoadRituals = rec('AfterLoadRituals', 0)}";

// The listener is a plain function with no context argument, so what it hears is kept in globals.
// SetUp resets the count but not the last value, which means something only after a call has been
// counted.
bool g_lastPause = false;
int g_pauseCalls = 0;
void HearPause(bool paused) {
  g_lastPause = paused;
  ++g_pauseCalls;
}

// Runs the game-logic server on a live script state with its own world and level. A Lua table
// stands in for the scripts' container and records the calls it receives, so a test can check what
// the server asked for and in which order. Init creates the server's objects, Load and Tick work
// on them, and Unload lets them go. Kernel timer, pause listener and Lua globals are shared, so
// TearDown puts them back.
class AIServerTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ai::RegisterAIClasses();
    const std::string made = Eval(kContainerScript);
    // The script returns nothing, so "nil" means it ran; other text is shown with the failure.
    EXPECT_EQ(made, "nil") << made;
    world.SetCurrentLevel(&level);
    world.SetMapFolder(CStr("maps/test"));
    ai::SetPauseListener(&HearPause);
    g_pauseCalls = 0;
  }
  void TearDown() override {
    // Unload comes first, while the script table can still receive the container's Clear calls.
    // Some tests have already unloaded or never called Init, so it must also cope with nothing
    // being loaded.
    server.Unload();
    ai::SetPauseListener(nullptr);
    tln::cmn::Timer* timer = g_Kernel->GetTimer();
    // The timer belongs to the kernel, so a fixed frame time or scale left by the tick test would
    // carry over.
    timer->SetFixedFrameTime(0);
    timer->SetTimeScale(1.0f);
    Eval("g_ObjContainer = nil calls = nil Landscape = nil");
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  static std::string Calls() { return Eval("return calls"); }
  static void ClearCalls() { Eval("calls = ''"); }

  // The server is declared last and so destroyed first, while the level and world it points to
  // still exist.
  tln::Level level;
  tln::World world;
  AIServer server;
};

TEST_F(AIServerTest, TheClassesAndTheProfilerSectionsInOrder) {
  const tln::Class* obj = g_Kernel->m_classManager->FindClass("Obj");
  const tln::Class* container = g_Kernel->m_classManager->FindClass("ObjContainer");
  ASSERT_NE(obj, nullptr);
  ASSERT_NE(container, nullptr);
  EXPECT_LT(obj->m_index, container->m_index);
  // Obj is registered by name, yet the kernel makes no instance of it; ObjContainer below can be
  // made.
  EXPECT_EQ(g_Kernel->New("Obj"), nullptr);
  tln::IScriptable* made = g_Kernel->New("ObjContainer");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&ai::ObjContainer::StaticClass()));
  delete made;

  tln::ProfilerStack stack;
  // This section takes index 0, so the server's twelve fill 1 to 12 and the count becomes 13.
  // Eleven of them have flag 0; the flagged full update sits at index 2.
  stack.AddProfiler("before", 30, 10.0, 0);
  AIServer profiled(&stack);
  const std::vector<std::string> names = {
      "AI physic step",        " - AI objects update",           " -  - AI script update",
      " - AI objects apply modifiers", " - AI objects transfer params", " - AI World profiler",
      " - AI Pathfinding",     " - AI PathfindingIsCellBlocked", " - AI GetEntityById",
      " - AI TraceLine",       " - AI TempProfiler"};
  ASSERT_EQ(stack.GetCount(), 13u);
  std::vector<std::string> unflagged;
  for (unsigned i = 1; i < stack.GetCount(); ++i) {
    const tln::Profiler* p = stack.GetProfiler(i);
    EXPECT_EQ(p->GetLimit(), 10.0);
    EXPECT_EQ(p->GetAverageFrames(), 30);
    if (p->GetFlag() == 0) unflagged.push_back(p->GetName());
  }
  EXPECT_EQ(unflagged, names);
  EXPECT_STREQ(stack.GetProfiler(2)->GetName(), "AI full update");
  EXPECT_EQ(stack.GetProfiler(2)->GetFlag(), 1);
  EXPECT_EQ(profiled.GetProfiler(AIServer::kProfFullUpdate), stack.GetProfiler(2));
  EXPECT_EQ(profiled.GetProfiler(AIServer::kProfTemp), stack.GetProfiler(12));
  // Without a profiler stack the server has no sections, and asking for one gives null.
  EXPECT_EQ(AIServer().GetProfiler(AIServer::kProfFullUpdate), nullptr);
}

TEST_F(AIServerTest, InitPreparesAnEmptyAISideOnce) {
  tln_test::TempFolder temp("TlnAiServer_");
  // A command left over from before must be gone after Init, which the pending list shows further
  // down.
  ai::GetCommandLog().AddPending(ai::PlayerCommand());
  level.SetLevelSize(4);
  tln_test::LogTail log;
  auto* console = static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
  ASSERT_NE(console, nullptr);
  console->Init(1024, 768);
  // Only lines added from here on are collected, so earlier console output cannot satisfy the
  // searches.
  const int64_t firstLine = console->GetLastLine() + 1;
  server.Init(&world);
  ASSERT_NE(g_PathGraph, nullptr);
  ASSERT_NE(ObjectGrid::GetInstance(), nullptr);
  const float* cell = ObjectGrid::GetInstance()->GetCellSize();
  const float* extent = ObjectGrid::GetInstance()->GetExtent();
  // The first and third extents follow from the level size of 4; the middle one is 500, and the
  // cells measure 8 each way.
  const float side = 4 * tln::GetSceneGridScale().tile * 16;
  EXPECT_EQ((std::vector<float>{cell[0], cell[1], cell[2], extent[0], extent[1], extent[2]}),
            (std::vector<float>{8, 8, 8, side, 500, side}));
  ai::ObjContainer* container = server.GetContainer();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(ai::g_ObjContainerInstance, container);
  EXPECT_EQ(g_Kernel->FindObject("g_ObjContainer"), container);
  // The global pointer and the kernel's name lookup also reach the container, but only the
  // server's reference counts.
  EXPECT_EQ(container->GetRefCount(), 1);
  EXPECT_NE(g_ToleranceTable, nullptr);
  EXPECT_TRUE(ai::GetCommandLog().GetPending().Empty());
  EXPECT_EQ(server.GetWorld(), &world);
  EXPECT_EQ(server.GetLevel(), &level);
  EXPECT_FALSE(server.GetCinematicMode());
  // The server script is run through the console, then "Landscape" is looked up.
  std::string shown;
  for (int64_t i = firstLine; i <= console->GetLastLine(); ++i) shown += console->GetLine(i).c_str();
  // The script cannot be loaded here, so its failure line is the trace that Init tried to run it,
  // and its position shows that this came before the Landscape lookup.
  const size_t script = shown.find("Can't load file %data_engine%/scripts/server.lua");
  const size_t landscape = shown.find(" AI Table Landscape not found.");
  ASSERT_NE(script, std::string::npos) << shown;
  ASSERT_NE(landscape, std::string::npos) << shown;
  EXPECT_LT(script, landscape);
  EXPECT_TRUE(log.Has(" AI Table Landscape not found."));

  // A second Init keeps the first level and says so.
  tln::Level other;
  world.SetCurrentLevel(&other);
  server.SetCinematicMode(true);
  tln_test::LogTail again;
  // This extra reference keeps the first container alive through the second Init. Release then
  // gives 0 only if Init dropped the server's own reference.
  container->AddRef();
  server.Init(&world);
  // The first container lost the server's reference, the new one has it.
  EXPECT_EQ(container->Release(), 0);
  EXPECT_NE(server.GetContainer(), nullptr);
  EXPECT_EQ(server.GetContainer()->GetRefCount(), 1);
  EXPECT_EQ(server.GetLevel(), &level);
  EXPECT_FALSE(server.GetCinematicMode());
  EXPECT_NE(again.LineWith("Error: attempt to assign level info twice").rfind("E ", 0), std::string::npos)
      << again.Text();
  // Unload forgets the level, so the next Init accepts the world's current one.
  server.Unload();
  server.Init(&world);
  EXPECT_EQ(server.GetLevel(), &other);
}

TEST_F(AIServerTest, TheWorldsWeatherFollowsTheGameClock) {
  tln::WeatherManager& weather = world.GetWeatherManager();
  weather.AddWeather(CStr("a"), CStr("WeatherClear"));
  weather.SetLevelWeathers(CStr("a"));
  server.Init(&world);
  ASSERT_NE(server.GetContainer(), nullptr);
  const struct {
    // The expected value is the seconds since midnight: 13 * 3600 + 20 * 60 + 5 = 48005, and
    // 23:59:59 gives 86399.
    int hour, minute, seconds, timeOfDay;
  } cases[] = {{13, 20, 5, 48005}, {23, 59, 59, 86399}, {0, 0, 10, 10}};
  for (const auto& c : cases) {
    // SetDate takes no seconds, so Advance adds them to the full minute.
    server.GetContainer()->clock.SetDate(c.hour, c.minute, 3, 4, 2001);
    server.GetContainer()->clock.Advance(static_cast<float>(c.seconds));
    ASSERT_TRUE(weather.Update());
    EXPECT_EQ(weather.GetTimeOfDay(), c.timeOfDay) << c.hour << ":" << c.minute;
  }
  server.Unload();
  weather.Update();
  EXPECT_EQ(weather.GetTimeOfDay(), 0) << "without a container the time is midnight";
}

TEST_F(AIServerTest, LevelSizeIsTheTileCountTimesTheCellTimesSixteen) {
  // No level has been given yet, so the size is 0.
  EXPECT_EQ(server.GetLevelSize(), 0.0f);
  auto landscape = std::make_unique<tln::Landscape>();
  world.SetLandscape(landscape.get());
  level.SetLevelSize(64);
  server.SetLevelInfo(&level);
  // 64 tiles * 0.64 * 16 = 655.36; the tolerance allows for float rounding.
  EXPECT_NEAR(server.GetLevelSize(), 655.36f, 1e-3f);
  // The size is worked out at each call, so a change to the level shows without another
  // SetLevelInfo.
  level.SetLevelSize(0);
  EXPECT_EQ(server.GetLevelSize(), 0.0f);
  // The world outlives this local landscape, so its pointer is taken back before the landscape is
  // freed.
  world.SetLandscape(nullptr);
}

TEST_F(AIServerTest, LoadWritesItsLinesInOrderAndCallsTheContainer) {
  tln_test::TempFolder temp("TlnAiServer_");
  // The triggers file writes into the same string as the container, which places its run between
  // LoadMap and AfterLoadRituals.
  temp.Put("triggers.lua", "calls = calls .. 'triggers()'");
  temp.Put("props.xml", "<Properties GameTimeMult=\"30\"/>");
  world.SetMapFolder(CStr((":" + temp.path()).c_str()));
  level.SetServerGlobProp(CStr((":" + (temp / "props.xml")).c_str()));
  // The map folder is set without a closing slash, while the script is expected to receive it with
  // one.
  const std::string folder = ":" + temp.path() + "/";
  struct Case {
    const char* savedScene;
    const char* triggers;
    std::vector<std::string> lines;
    std::string calls;
  };
  const std::vector<std::string> head = {"AI: Loading Server...", "\tAI: Loading GlobalProperties",
                                         "\tAI: Loading PathGraph", "\tAI: Loading DynamicScene",
                                         "\tAI: DynamicScene loaded", "\tAI: Loading Triggers",
                                         "\tAI: Triggers loaded"};
  const std::vector<std::string> tail = {"\tAI: Loading Object Names", "AI: Finished Loading Server"};
  const auto joined = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // An empty scene name reaches LoadMap as nil, and an empty triggers name adds neither of the two
  // script file lines.
  const Case cases[] = {
      {"", "", joined({}),
       "OnStartLoad(" + folder + ",true)LoadMap(1," + folder + "DynamicScene.lua,nil)AfterLoadRituals()"},
      {"save1", "triggers.lua", joined({"\tAI: Loading script file", "\tAI: Script file loaded"}),
       "OnStartLoad(" + folder + ",true)LoadMap(1," + folder + "DynamicScene.lua,save1)triggers()AfterLoadRituals()"},
  };
  for (const Case& c : cases) {
    server.Init(&world);
    level.SetTriggersScript(CStr(c.triggers));
    ClearCalls();
    // The server is paused before loading, and the count is reset afterwards, so only a change
    // made by Load itself is counted.
    server.SetPause(true);
    g_pauseCalls = 0;
    tln_test::LogTail log;
    server.Load(CStr(c.savedScene), true);
    EXPECT_EQ(Calls(), c.calls);
    const std::string text = log.Text();
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search starts where the last hit ended, so the lines must come in this order, though
      // others may stand between them.
      const size_t found = text.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
      at = found + line.size();
    }
    // 30 comes from the level's properties file; the value without it is 60.
    EXPECT_EQ(server.GetContainer()->properties.GameTimeMult, 30.0f);
    // A saved scene leaves the game running.
    const bool saved = *c.savedScene != 0;
    EXPECT_EQ(server.IsPaused(), !saved) << c.savedScene;
    // Without a saved scene the pause stays and the listener hears nothing; a saved scene ends the
    // pause and is heard once.
    EXPECT_EQ(g_pauseCalls, saved ? 1 : 0);
    EXPECT_FALSE(g_lastPause && saved);
    // The next case calls Init again, which needs the level forgotten and a new container.
    server.Unload();
  }
}

TEST_F(AIServerTest, UnloadReleasesEverythingAndClearsTheClasses) {
  Eval("Landscape = {}");
  server.Init(&world);
  ai::AIScriptClass* landscape = ai::GetAIScriptClass(CStr("Landscape"));
  ASSERT_NE(landscape, nullptr);
  // Calls made during Init are dropped, so that only those of Unload are compared.
  ClearCalls();
  tln_test::LogTail log;
  server.Unload();
  // The server's clear, then the container's own as its last reference goes.
  EXPECT_EQ(Calls(), "Clear()Clear()");
  EXPECT_EQ(server.GetContainer(), nullptr);
  EXPECT_EQ(ai::g_ObjContainerInstance, nullptr);
  EXPECT_EQ(g_Kernel->FindObject("g_ObjContainer"), nullptr);
  EXPECT_EQ(g_ToleranceTable, nullptr);
  EXPECT_EQ(ObjectGrid::GetInstance(), nullptr);
  EXPECT_EQ(g_PathGraph, nullptr);
  EXPECT_EQ(server.GetLevel(), nullptr);
  // The cache was emptied: the missing table is looked up (and reported) anew.
  Eval("Landscape = nil");
  EXPECT_EQ(ai::GetAIScriptClass(CStr("Landscape")), nullptr);
  EXPECT_TRUE(log.Has(" AI Table Landscape not found."));

  // A container someone else still holds lives on, but the server lets it go.
  server.Init(&world);
  ai::ObjContainer* kept = server.GetContainer();
  ASSERT_NE(kept, nullptr);
  kept->AddRef();
  server.Unload();
  EXPECT_EQ(server.GetContainer(), nullptr);
  EXPECT_EQ(ai::g_ObjContainerInstance, nullptr);
  EXPECT_EQ(g_Kernel->FindObject("g_ObjContainer"), nullptr);
  // Only the test's reference is left, so the Release below destroys the container.
  EXPECT_EQ(kept->GetRefCount(), 1);
  EXPECT_EQ(kept->Release(), 0);
}

TEST_F(AIServerTest, TheTickStepsTheFrameCappedAtAFifteenth) {
  server.Init(&world);
  ai::ObjContainer* container = server.GetContainer();
  ASSERT_NE(container, nullptr);
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  const auto frame = [timer](unsigned ms) {
    timer->SetFixedFrameTime(ms);
    timer->NextFrame();
    timer->NextFrame();
  };
  const auto step = [&] {
    ClearCalls();
    // With false as the first argument the 0.01 is ignored, and the step comes from the kernel
    // timer.
    server.Tick(false, 0.01f);
    return server.GetFrameDt();
  };
  frame(200);
  // 200 ms is longer than a fifteenth of a second, about 66.7 ms, so the step is cut to that.
  EXPECT_EQ(step(), 1.0f / 15.0f);
  // Lua shows the float 1/15 widened to a double, hence digits that differ from 0.0666666666.
  EXPECT_EQ(Calls(), "Update(0.066666670143604,2,false)");
  frame(40);
  EXPECT_NEAR(step(), 0.04f, 1e-6f);
  // Paused, the time scale is 0 but the server steps with the real frame.
  timer->SetTimeScale(0.5f);
  frame(40);
  // 40 ms at half speed is 0.02 s. Pausing then gives 0.04 for the same frame, since the scale no
  // longer applies.
  EXPECT_NEAR(step(), 0.02f, 1e-6f);
  server.SetPause(true);
  EXPECT_NEAR(step(), 0.04f, 1e-6f);
  frame(300);
  // The cap holds during a pause too: 300 ms also becomes a fifteenth.
  EXPECT_EQ(step(), 1.0f / 15.0f);
  server.SetPause(false);

  struct Forced {
    float dt;
    float want;
    bool updates;
  };
  // With true as the first argument the given step is used: 0.5 is capped, while 0 and -1 are
  // stored unchanged but do not update the container.
  const Forced forced[] = {{0.01f, 0.01f, true}, {0.5f, 1.0f / 15.0f, true}, {0.0f, 0.0f, false}, {-1.0f, -1.0f, false}};
  for (const Forced& f : forced) {
    // One debug line is added per case, because the tick must empty the list even when it updates
    // nothing.
    ai::GetAIDebugLines().push_back(ai::AIDebugLine{});
    ClearCalls();
    // The clock counts thousandths of a game second. At the multiplier of 60, a step of 0.01 s
    // adds about 600 and a capped one about 4000.
    const int64_t before = container->clock.Get();
    server.Tick(true, f.dt);
    EXPECT_EQ(server.GetFrameDt(), f.want) << f.dt;
    EXPECT_TRUE(ai::GetAIDebugLines().empty()) << f.dt;
    EXPECT_EQ(Calls().rfind("Update(", 0) == 0, f.updates) << f.dt << " " << Calls();
    // The container's clock runs at GameTimeMult game seconds per second.
    EXPECT_EQ(container->clock.Get() - before, f.updates ? static_cast<int64_t>(60.0f * f.want * 1000.0f) : 0) << f.dt;
  }
  // In a cinematic the clock stands.
  server.SetCinematicMode(true);
  ClearCalls();
  const int64_t before = container->clock.Get();
  server.Tick(true, 0.01f);
  // The container is still updated in a cinematic and gets the mode as its third argument; only
  // its clock is held.
  EXPECT_EQ(Calls(), "Update(0.0099999997764826,2,true)");
  EXPECT_EQ(container->clock.Get(), before);
}

TEST_F(AIServerTest, TheGlobalPropertiesFileThatCannotBeReadChangesNothing) {
  tln_test::TempFolder temp("TlnAiServer_");
  // The missing closing tag makes this file unparsable although its attribute is readable. The
  // third file parses, but its root element has another name.
  temp.Put("broken.xml", "<Properties GameTimeMult=\"30\">");
  temp.Put("good.xml", "<Properties GameTimeMult=\"30\"><UnitProperties CursorDistance=\"500\"/></Properties>");
  temp.Put("other.xml", "<Other GameTimeMult=\"5\"/>");
  server.Init(&world);
  ai::ObjContainer* container = server.GetContainer();
  ASSERT_NE(container, nullptr);
  const std::string missing = ":" + (temp / "missing.xml");
  const std::string broken = ":" + (temp / "broken.xml");
  tln_test::LogTail log;
  server.LoadGlobalProperties(CStr(missing.c_str()));
  EXPECT_NE(log.LineWith("Error: cannot open " + missing).rfind("E ", 0), std::string::npos) << log.Text();
  server.LoadGlobalProperties(CStr(broken.c_str()));
  const std::string parse = log.LineWith("Error: cannot parse " + broken + " (");
  EXPECT_EQ(parse.rfind("E ", 0), 0u) << log.Text();
  // The parser's own wording is left open; only the closing bracket and the blank after it are
  // checked.
  EXPECT_EQ(parse.substr(parse.size() - 2), ") ");
  server.LoadGlobalProperties(CStr((":" + (temp / "other.xml")).c_str()));
  // Still the default: neither the 30 of the broken file nor the 5 under the wrong root was taken
  // over.
  EXPECT_EQ(container->properties.GameTimeMult, 60.0f);
  server.LoadGlobalProperties(CStr((":" + (temp / "good.xml")).c_str()));
  EXPECT_EQ(container->properties.GameTimeMult, 30.0f);
  // The attribute of the nested UnitProperties element is read as well. The two values below are
  // not named in the file and show what such properties hold after a load.
  EXPECT_EQ(container->properties.CursorDistance, 500.0f);
  EXPECT_EQ(container->properties.DisapearTimeout, 0.0f);
  EXPECT_EQ(container->properties.AABBSelectCoeff, 1.0f);
}

}  // namespace
