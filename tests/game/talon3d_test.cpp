// The game's application: its construction, the game-state machine, the event override, the
// frame step's order, pause and resume, zoom, the saved state and the entry's failure message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/GameImpulse.h"
#include "engine/app/VideoManager.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/file/XmlFile.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "game/Entry.h"
#include "game/Talon3d.h"
#include "physics/engine/EngineNovodex.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/map_folder.h"
#include "tests/support/null_sound.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_impulses.h"

namespace {

using game::CTalon3d;

// The parts of the frame step, as one line of calls.
class RecordingParts : public game::FrameParts {
 public:
  using FrameParts::FrameParts;
  // The word depends on the flag, so a frame's string shows which side of the output exchange it
  // took, for example "StartOutput" for true.
  void PhysicsOutput(bool start) override { Add(start ? "StartOutput" : "EndOutput"); }
  void PhysicsIdleStep() override { Add("Simulate0"); }
  void PhysicsStep(float) override { Add("PhysicsStep"); }
  void RenderStages() override { Add("Render"); }
  // This is a question the frame step branches on, so it answers from the field and leaves no word
  // in calls.
  bool CinematicPlaying() override { return cinematicPlaying; }
  void CinematicUpdate(int) override { Add("CinUpdate"); }
  void CinematicDialogSet(int) override { Add("DialogSet"); }
  void UpdateCamera(bool fromCinematic) override { Add(fromCinematic ? "Camera(true)" : "Camera(false)"); }
  void ClientUpdate(double, float) override { Add("Client"); }
  void ServerTick() override { Add("Tick"); }
  void ServerBeginFrame() override { Add("Begin"); }
  void ServerEndFrame() override { Add("End"); }
  // A blank goes before every word but the first, so expected strings can be written without a
  // leading or trailing space.
  void Add(const char* call) { calls += (calls.empty() ? "" : " ") + std::string(call); }
  std::string calls;
  bool cinematicPlaying = false;
};

// Keeps the calls with their arguments as text. std::to_string prints a float with six decimals,
// so an idle step reads "Simulate 0.000000 false".
class RecordingEngine : public tln::cEngineNovodex {
 public:
  void StartOutput(int unused) override { calls.push_back("StartOutput " + std::to_string(unused)); }
  void EndOutput() override { calls.push_back("EndOutput"); }
  void Simulate(float step, bool debug) override {
    calls.push_back("Simulate " + std::to_string(step) + (debug ? " true" : " false"));
  }
  std::vector<std::string> calls;
};

// Notes each request as its first argument and the direction, for example "0 pause", and reports
// success, so a test can count how often the sound system was really asked.
class PauseSound : public tln_test::NullSound {
 public:
  bool PauseAll(int reserved, int pause) override {
    calls.push_back(std::to_string(reserved) + (pause ? " pause" : " resume"));
    return true;
  }
  std::vector<std::string> calls;
};

// Fills in the type and the first parameter and leaves the other fields at what AppEvent gives
// them. In these tests p1 carries the activation flag or the event id of a video.
tln::AppEvent Event(int type, intptr_t p1 = 0) {
  tln::AppEvent e;
  e.type = type;
  e.p1 = p1;
  return e;
}

// A video that claims to be open and playing whatever is done to it, yields no frames and counts
// the stops. The tests keep it on the stack, so the application has to let go of it before the
// test returns.
class StoppedVideo : public tln::IVideoFile {
 public:
  bool Open(const CStr&) override { return true; }
  bool GetInfo(tln::VideoInfo*) override { return false; }
  void SetSound(int) override {}
  void SetAspect(float) override {}
  void Prefetch(unsigned, int) override {}
  const uint8_t* GetFrame(unsigned) override { return nullptr; }
  void Update(unsigned, int) override {}
  bool Play(unsigned) override { return true; }
  void Stop() override { ++stops; }
  void SetConversion(int) override {}
  int GetConversion() override { return 0; }
  void SetAlpha(uint8_t) override {}
  uint8_t GetAlpha() override { return 255; }
  bool IsOpen() override { return true; }
  bool IsPlaying() override { return true; }
  void Close() override {}
  int stops = 0;
};

// Each case gets its own game object and leaves the shared settings as it found them.
class Talon3dTest : public tln_test::ScriptServerTest {
 protected:
  // The script globals the game calls are replaced with stubs that append to one global string, so
  // the order and number of script calls can be compared as text. OnStartLevel logs the type of
  // its second argument instead of its value, which has no stable text.
  void SetUp() override {
    ScriptServerTest::SetUp();
    Eval("log = '' "
         "CameraManager = {SetMode = function(self, m) log = log .. 'SetMode(' .. tostring(m) .. ')' end, "
         "  OnStartLevel = function(self, l, c) log = log .. 'OnStartLevel(' .. type(c) .. ')' end, "
         "  OnStartFrame = function(self) log = log .. 'OnStartFrame' end} "
         "function OnApplicationStart() log = log .. 'start' end");
  }
  // The settings and the timer belong to the kernel and outlive the case, so a value left behind
  // would change the cases that follow. The script globals go while the script state can still run
  // code, before the base class's part. The sound setting is not in this list; the pause case puts
  // it back itself.
  void TearDown() override {
    Cfg().showStartVideo.SetFromText("true", true);
    Cfg().physics_outputEvents.SetFromText("false", true);
    Cfg().physics_multiThreaded.SetFromText("true", true);
    Cfg().dbg_doNotUpdateAI.SetFromText("no", true);
    g_Kernel->GetTimer()->SetTimeScale(1.0f);
    Eval("log = nil CameraManager = nil OnApplicationStart = nil");
    ScriptServerTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  // Reading also empties the log, so a check sees just what ran since the previous call. Some
  // tests call it for the clearing alone, right before the step they measure.
  static std::string ScriptLog() {
    const std::string out = Eval("return log");
    Eval("log = ''");
    return out;
  }
};

TEST_F(Talon3dTest, ConstructionSetsTheGameStateVariablesProfilersAndName) {
  // Starting from another state means that the game state seen after the construction can only
  // have been set by the constructor.
  game::g_GameState = game::GS_INITIALIZATION;
  CTalon3d app;
  EXPECT_EQ(game::g_GameState, game::GS_GAME);
  auto* console = static_cast<tln::ConsoleImp*>(Cfg().GetConsole());
  ASSERT_NE(console, nullptr);
  // The expected values are kept as text and go through the engine's own conversion below, so
  // fractions such as 0.55 compare exactly without a tolerance.
  const std::vector<std::pair<const char*, const char*>> vars = {
      {"minDist", "120"}, {"maxDist", "350"}, {"camHeight", "20"}, {"camcolradius", "2"}, {"smoothcamradius", "8"},
      {"camSpeed", "200"}, {"maxAngle", "0.55"}, {"minAngle", "0.2"}, {"fov", "90"}};
  // The console gets them with the media.
  EXPECT_EQ(console->FindVariable("fov"), nullptr);
  app.InitMedia();
  for (const auto& [name, text] : vars) {
    tln::CVar* var = console->FindVariable(name);
    ASSERT_NE(var, nullptr) << name;
    EXPECT_EQ(var->GetFloat(), tln::str_detail::TextToFloat(text)) << name;
    EXPECT_EQ(var->GetKind(), 2) << name;
    EXPECT_EQ(var->GetFlags(), 1) << name;
  }
  // The profilers are reached through indices 0 to 3, so their order matters as well as their
  // names. The leading dash is part of the name and marks the three parts of the client's frame.
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(app.GetProfilerStack().GetProfiler(app.GetFrameProfiler(i))->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Client (FrameMove)", " - GetPackets", " - ServerUpdate", " - ClientUpdate"}));
  // Both sides are pointers to the same base class, because the address of a base part can differ
  // from that of the whole object.
  EXPECT_EQ(g_Kernel->FindObject("TLN"), static_cast<tln::IScriptable*>(&app));
  EXPECT_STREQ(app.GetClass()->m_name, "CTalon3d");
  EXPECT_TRUE(app.IsKindOf(&tln::Application::StaticClass()));
  EXPECT_TRUE(app.GetStation().IsCursorVisible());
  EXPECT_EQ(app.GetZoom(), 1.0f);
}

// Runs every listed id from every state, pressed and released, and compares the state, the script
// calls and the time scale after each, so an unwanted side effect shows as well as a wrong target.
TEST_F(Talon3dTest, ImpulsesMoveTheGameStateOnlyWhenPressed) {
  CTalon3d app;
  // The gap at 1 is deliberate: that number is no game state, and loading a saved state refuses it
  // too.
  const int states[] = {0, 2, 3, 4, 5, 6, 7, 8};
  struct Row {
    int id;
    int to;         // -1: no change
    int unchanged;  // the one state this id leaves as it is (-1: none)
  };
  // Read {5, 4, 4} as: id 5 leads to state 4 from anywhere, except that in state 4 it does
  // nothing, so no camera call is logged there either. Id 7 has no transition in any state.
  const Row rows[] = {{0, 5, 5}, {1, 2, -1}, {2, 0, -1}, {3, 6, -1}, {4, 8, -1}, {5, 4, 4}, {7, -1, -1}};
  for (const Row& row : rows) {
    for (int from : states) {
      for (bool pressed : {false, true}) {
        game::g_GameState = from;
        // The normal scale differs from the current one set on the next line, so a change to 0.75
        // proves that the main menu impulse applied the normal scale.
        app.SetNormalTimescale(0.75f);
        g_Kernel->GetTimer()->SetTimeScale(1.0f);
        ScriptLog();
        tln::InputEvent e(row.id, pressed, -1, 0, 0);
        // The answer is 1 even for a release or an id without a transition, so the return value
        // does not tell whether the state moved.
        EXPECT_EQ(app.RequestGameMode(e), 1);
        const bool acts = pressed && row.to >= 0 && from != row.unchanged;
        const std::string where = "id " + std::to_string(row.id) + " from " + std::to_string(from) +
                                  (pressed ? " pressed" : " released");
        EXPECT_EQ(game::g_GameState, acts ? row.to : from) << where;
        // Two transitions talk to the camera scripts: id 5 sets mode 2, and id 2 reports a level
        // start, but just when it leaves the network wait, state 6. From any other state id 2
        // changes the state silently.
        EXPECT_EQ(ScriptLog(), acts && row.id == 5   ? "SetMode(2)"
                               : acts && row.id == 2 && from == 6 ? "OnStartLevel(userdata)"
                                                                  : "")
            << where;
        EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), acts && row.id == 0 ? 0.75f : 1.0f) << where;
      }
    }
  }
  // The main menu shows the cursor, the cinematic hides it.
  game::g_GameState = game::GS_GAME;
  tln::InputEvent cinematic(1, true, -1, 0, 0);
  app.RequestGameMode(cinematic);
  EXPECT_FALSE(app.GetStation().IsCursorVisible());
  // Windows draws the cursor while its display count is zero or more, so a negative count shows
  // that the system's cursor is hidden and not merely the station's flag changed.
  EXPECT_LT(tln::win::GetCursorCount(), 0);
  tln::InputEvent menu(0, true, -1, 0, 0);
  app.RequestGameMode(menu);
  EXPECT_TRUE(app.GetStation().IsCursorVisible());
  EXPECT_TRUE(app.IsInGame() == false && app.GetGameMode() == game::GS_MAINMENU);
}

TEST_F(Talon3dTest, TheStartUpCommandTheLoadingScreenAndVideosTakeTheirEvents) {
  CTalon3d app;
  // The start command runs the start script with the start video switched off and on alike, and
  // its event is reported as handled both times.
  for (const char* video : {"false", "true"}) {
    Cfg().showStartVideo.SetFromText(video, true);
    EXPECT_EQ(app.OnEvent(Event(tln::kEventStartCommand)), 1);
    EXPECT_EQ(ScriptLog(), "start") << video;
  }

  // The loading screen: an activation passes, a press is swallowed, a release or a click ends it.
  struct Case {
    int type;
    bool ends;
    bool reachesFramework;
  };
  // Each row gives the event, whether it ends the waiting and whether the base class sees it. The
  // start command is swallowed here, so unlike in the loop above the start script does not run.
  const Case cases[] = {{tln::kEventActivate, false, true}, {tln::kEventKeyDown, false, false},
                        {tln::kEventKeyUp, true, false},    {tln::kEventMouseButton0, true, false},
                        {tln::kEventMouseButton1, true, false}, {tln::kEventMouseButton2, true, false},
                        {tln::kEventStartCommand, false, false}};
  for (const Case& c : cases) {
    // Set again for every row, since a row that ends the waiting would otherwise leave the next
    // one without a loading screen.
    app.SetWaitingForAnyKey(true);
    // The qualified call skips the override and makes the application inactive. The event sent
    // next carries 1, so an application that is active afterwards shows that an activation got
    // through to the base class.
    app.tln::Application::OnEvent(Event(tln::kEventActivate, 0));
    EXPECT_EQ(app.OnEvent(Event(c.type, 1)), 1) << c.type;
    EXPECT_EQ(app.IsWaitingForAnyKey(), !c.ends) << c.type;
    EXPECT_EQ(app.IsActive() != 0, c.reachesFramework) << c.type;
    EXPECT_EQ(ScriptLog(), "") << c.type;
  }
  app.SetWaitingForAnyKey(false);

  // While a video plays nothing reaches the framework, and a key release stops the video.
  StoppedVideo video;
  app.SetPlayingVideo(&video);
  // The key release comes last because it makes the application let go of the video, after which
  // later events would no longer be held back.
  for (int type : {tln::kEventKeyDown, tln::kEventActivate, tln::kEventMouseButton0, tln::kEventKeyUp}) {
    EXPECT_EQ(app.OnEvent(Event(type, 1)), 1);
  }
  EXPECT_EQ(video.stops, 1);
  EXPECT_EQ(app.GetPlayingVideo(), nullptr);
  // The last row above left the application inactive, so the activation sent during the video
  // would show here if it had passed.
  EXPECT_EQ(app.IsActive(), 0);
  app.SetPlayingVideo(nullptr);
  // The same activation gets through once neither a video nor the loading screen is in the way,
  // which shows that those two were what held it back.
  app.OnEvent(Event(tln::kEventActivate, 1));
  EXPECT_EQ(app.IsActive(), 1);
}

TEST_F(Talon3dTest, TheEndOfThePlayingVideoLetsItGoAndReachesTheImpulses) {
  CTalon3d app;
  auto* impulses = new tln_test::TestImpulses();
  app.SetImpulses(impulses);
  StoppedVideo playing;
  // The second video gives an event id that is not the playing one's, so the test can tell a match
  // on the id from a reaction to any video's end.
  StoppedVideo other;
  app.SetPlayingVideo(&playing);
  EXPECT_EQ(app.OnUnhandledEvent(Event(tln::kEventVideoFinished, other.GetEventId())), 0);
  EXPECT_EQ(app.GetPlayingVideo(), &playing);
  // The id matches but the type does not: both must fit before the video is let go.
  EXPECT_EQ(app.OnUnhandledEvent(Event(tln::kEventKeyDown, playing.GetEventId())), 0);
  EXPECT_EQ(app.GetPlayingVideo(), &playing);
  EXPECT_EQ(app.OnUnhandledEvent(Event(tln::kEventVideoFinished, playing.GetEventId())), 0);
  EXPECT_EQ(app.GetPlayingVideo(), nullptr);
  // Both ends of a video reached the impulses, the key did not.
  ASSERT_EQ(impulses->inputCalls.size(), 2u);
  EXPECT_EQ(impulses->inputCalls[0].type, tln::kEventVideoFinished);
  EXPECT_EQ(impulses->inputCalls[1].target, nullptr);
  // The application holds a plain pointer, so it is cleared before the object is deleted.
  app.SetImpulses(nullptr);
  delete impulses;
}

TEST_F(Talon3dTest, TheFrameStepRunsItsPartsInOrder) {
  CTalon3d app;
  RecordingParts parts(app);
  app.SetFrameParts(&parts);
  tln::CClient client;
  // The frame asks the menu or the game's interface to show its cursor.
  Eval("MainMenu = {ShowMouseCursor = function(self) log = log .. 'MainMenu' end} "
       "g_MI = {ShowMouseCursor = function(self) log = log .. 'g_MI' end}");
  // The first field serves the failure messages; the next seven are the inputs that choose the
  // path through the frame, and the last two are what that path must produce.
  struct Case {
    const char* name;
    bool client;
    bool waiting;
    int state;
    bool outputEvents;
    bool multiThreaded;
    bool noAI;
    bool cinematicPlaying;
    const char* calls;
    const char* cursor;  // whose ShowMouseCursor ran
  };
  // Without a client or on the loading screen the physics only idles. With one, a cinematic
  // replaces the plain tick by Begin, Tick and End and moves the camera after them. The AI setting
  // drops the tick in the game but not in the cinematic, as the last row shows. That row also has
  // threaded physics without output events: the frame starts with EndOutput and still does not
  // render. The network wait skips both tick and client and idles the physics.
  const Case cases[] = {
      {"no client", false, false, 0, false, false, false, false, "EndOutput Simulate0 Render", ""},
      {"no client, threaded physics", false, false, 0, true, true, false, false, "StartOutput Simulate0", ""},
      {"loading screen", true, true, 0, false, false, false, false, "EndOutput Simulate0 Render", ""},
      {"game", true, false, 0, false, false, false, false,
       "EndOutput Tick Camera(false) DialogSet Client PhysicsStep Render", "g_MI"},
      {"game, threaded physics", true, false, 0, true, true, false, false,
       "StartOutput Tick Camera(false) DialogSet Client PhysicsStep", "g_MI"},
      {"game without AI", true, false, 0, false, false, true, false,
       "EndOutput Camera(false) DialogSet Client PhysicsStep Render", "g_MI"},
      {"main menu", true, false, 5, false, false, false, false,
       "EndOutput Tick Camera(false) DialogSet Client PhysicsStep Render", "MainMenu"},
      {"network wait", true, false, 6, false, false, false, false, "EndOutput Camera(true) Simulate0 Render", "g_MI"},
      {"cinematic", true, false, 2, false, false, false, false,
       "EndOutput CinUpdate Begin Tick End Camera(true) Client PhysicsStep Render", "g_MI"},
      {"main menu's cinematic", true, false, 5, false, true, true, true,
       "EndOutput CinUpdate Begin Tick End Camera(true) Client PhysicsStep", "MainMenu"},
  };
  for (const Case& c : cases) {
    // One application serves all rows, so each row sets every input again and nothing carries over
    // from the row before.
    app.SetClient(c.client ? &client : nullptr);
    app.SetWaitingForAnyKey(c.waiting);
    game::g_GameState = c.state;
    Cfg().physics_outputEvents.SetFromText(c.outputEvents ? "true" : "false", true);
    Cfg().physics_multiThreaded.SetFromText(c.multiThreaded ? "true" : "false", true);
    Cfg().dbg_doNotUpdateAI.SetFromText(c.noAI ? "yes" : "no", true);
    parts.cinematicPlaying = c.cinematicPlaying;
    parts.calls.clear();
    ScriptLog();
    app.FrameUpdate();
    EXPECT_EQ(parts.calls, c.calls) << c.name;
    EXPECT_EQ(ScriptLog(), c.cursor) << c.name;
  }
  Eval("MainMenu = nil g_MI = nil");
  // Locals are destroyed in reverse order, so the client and the parts go before the application.
  // Its pointers to them are cleared while both still exist.
  app.SetClient(nullptr);
  app.SetFrameParts(nullptr);
  // The start of a frame tells the camera scripts.
  ScriptLog();
  app.StartFrame();
  EXPECT_EQ(ScriptLog(), "OnStartFrame");
}

// The parts of a frame that record the physics steps they are given.
class StepParts final : public RecordingParts {
 public:
  using RecordingParts::RecordingParts;
  // Takes the place of the base class's version, so the seconds are kept and no word for the step
  // is added to calls.
  void PhysicsStep(float dtSec) override { steps.push_back(dtSec); }
  std::vector<float> steps;
};

TEST_F(Talon3dTest, AFixedFrameTimeStepsTheGameClockAndThePhysicsByThatMuch) {
  CTalon3d app;
  // Makes the game's functions known to the scripts, among them SetFixedFrameTime, which is called
  // below; it has to come before that call.
  app.RegisterGameFunctions();
  StepParts parts(app);
  app.SetFrameParts(&parts);
  tln::CClient client;
  app.SetClient(&client);
  app.SetWaitingForAnyKey(false);
  game::g_GameState = 0;
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  Eval("g_MI = {ShowMouseCursor = function(self) end} SetFixedFrameTime(17)");
  // One frame first: the clock's first frame has a length of its own, and the real time gone
  // since the last frame start ends in the frame that follows the setting.
  timer->NextFrame();
  // Measured after the first frame, so the difference checked later covers exactly the three
  // frames of the loop.
  const double start = timer->GetCurTime();
  for (int frame = 0; frame < 3; ++frame) {
    // As the application's frame does before the game's update.
    timer->NextFrame();
    app.FrameUpdate();
  }
  // Three frames of 17 milliseconds make 51, however long the loop really took.
  EXPECT_NEAR(timer->GetCurTime() - start, 51.0, 1e-6);
  EXPECT_EQ(timer->GetLastFrameTime(), 17.0);
  ASSERT_EQ(parts.steps.size(), 3u);
  // The clock counts milliseconds and the physics step takes seconds, so 17 arrives as 0.017.
  for (float step : parts.steps) EXPECT_FLOAT_EQ(step, 0.017f);
  // Zero turns the fixed length off again. The timer is shared by all cases, so leaving 17 in
  // place would falsify the time in later ones.
  Eval("SetFixedFrameTime(0) g_MI = nil");
  EXPECT_EQ(timer->GetFixedFrameTime(), 0.0);
  app.SetClient(nullptr);
  app.SetFrameParts(nullptr);
}

TEST_F(Talon3dTest, TheGamesOwnPartsReachThePhysicsEngineAndTheServer) {
  CTalon3d app;
  game::FrameParts& parts = app.GetFrameParts();
  // Without an engine or a server nothing is called.
  parts.PhysicsOutput(true);
  parts.PhysicsIdleStep();
  // The global server is put aside to test the case without one and restored at the end.
  ai::AIServer* const before = ai::g_AIServer;
  ai::g_AIServer = nullptr;
  ai::GetCommandLog().Reset();
  parts.ServerTick();
  // Without a server the tick does not advance the command log either, so its frame number stays
  // at the value the reset gave it.
  EXPECT_EQ(ai::GetCommandLog().GetCurrentFrame(), 0);
  RecordingEngine engine;
  app.SetPhysicEngine(&engine);
  parts.PhysicsOutput(true);
  parts.PhysicsOutput(false);
  parts.PhysicsIdleStep();
  // The flag chooses between starting and ending the output, and the idle step is a simulation of
  // zero length.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"StartOutput 0", "EndOutput", "Simulate 0.000000 false"}));
  app.SetPhysicEngine(nullptr);
  ai::AIServer server;
  ai::g_AIServer = &server;
  g_Kernel->GetTimer()->SetFixedFrameTime(40);
  // Two frames are needed: real time gone since the last frame start still ends in the first one,
  // and the second has the full fixed length of 40 milliseconds, which the server gets as 0.04
  // seconds.
  g_Kernel->GetTimer()->NextFrame();
  g_Kernel->GetTimer()->NextFrame();
  parts.ServerTick();
  g_Kernel->GetTimer()->SetFixedFrameTime(0);
  EXPECT_NEAR(server.GetFrameDt(), 0.04f, 1e-6f);
  // The step of the player commands runs once with the server's.
  EXPECT_EQ(ai::GetCommandLog().GetCurrentFrame(), 1);
  ai::GetCommandLog().Reset();
  // The local server is destroyed when the test returns, so the global must stop pointing at it
  // before then.
  ai::g_AIServer = before;
}

TEST_F(Talon3dTest, PauseStopsGameTimeAndSoundAndResumeRestoresThem) {
  CTalon3d app;
  PauseSound sound;
  app.m_sound = &sound;
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  struct Case {
    bool soundOn;
    bool keepSoundPaused;
    std::vector<std::string> calls;
  };
  // Pause and resume are each called twice below, yet the sound hears of each at most once. The
  // second row keeps the sound paused, so the resume call is missing; in the third the sound is
  // switched off and is not asked at all.
  const Case cases[] = {{true, false, {"0 pause", "0 resume"}}, {true, true, {"0 pause"}}, {false, false, {}}};
  for (const Case& c : cases) {
    Cfg().snd_Enable.SetFromText(c.soundOn ? "yes" : "no", true);
    app.SetKeepSoundPaused(c.keepSoundPaused);
    sound.calls.clear();
    // A scale other than 1 shows that the resume brings back the saved scale and not a default.
    timer->SetTimeScale(0.5f);
    app.OnPause();
    EXPECT_TRUE(app.IsPaused());
    EXPECT_EQ(timer->GetTimeScale(), 0.0f);
    // A second pause must not save the scale again: it is 0 by now, and the resume would then
    // leave the game standing still.
    app.OnPause();
    app.OnResume();
    EXPECT_FALSE(app.IsPaused());
    EXPECT_EQ(timer->GetTimeScale(), 0.5f);
    // A resume without a pause changes nothing and adds no call to the sound's list.
    app.OnResume();
    EXPECT_EQ(sound.calls, c.calls);
  }
  Cfg().snd_Enable.SetFromText("yes", true);
  app.m_sound = nullptr;
  // The game logic's pause reaches the game.
  ai::AIServer server;
  server.SetPause(true);
  EXPECT_TRUE(app.IsPaused());
  EXPECT_EQ(timer->GetTimeScale(), 0.0f);
  server.SetPause(false);
  EXPECT_FALSE(app.IsPaused());

  // The main menu, opened while paused, sets the normal time scale; the resume that follows
  // keeps it instead of the scale from before the pause.
  game::g_GameState = game::GS_GAME;
  app.SetNormalTimescale(0.75f);
  timer->SetTimeScale(0.5f);
  app.OnPause();
  tln::InputEvent menu(0, true, -1, 0, 0);
  app.RequestGameMode(menu);
  EXPECT_EQ(timer->GetTimeScale(), 0.75f);
  app.OnResume();
  // The scale went from 0.5 to 0 with the pause and to 0.75 with the menu. Restoring the saved 0.5
  // here would undo what the menu set.
  EXPECT_EQ(timer->GetTimeScale(), 0.75f);
}

TEST_F(Talon3dTest, ThePickResultIsTheTraceLineRecord) {
  CTalon3d app;
  // Filled with values that are not zero, so the check below can see that a pick without a node
  // clears the point instead of leaving it alone.
  CVector hit(7.0f, 7.0f, 7.0f);
  EXPECT_EQ(app.GetPickResult(&hit), nullptr);
  EXPECT_EQ(hit.x, 0.0f);
  tln::SgNode node;
  app.m_cameraNode = &node;
  app.m_traceHitPoint = CVector(1.0f, 2.0f, 3.0f);
  // Asking through the base class proves that its callers reach the game's version, which answers
  // from the trace fields.
  tln::Application& framework = app;
  EXPECT_EQ(framework.GetPickResult(&hit), &node);
  EXPECT_EQ(hit.x, 1.0f);
  EXPECT_EQ(hit.y, 2.0f);
  EXPECT_EQ(hit.z, 3.0f);
  // The point is optional; a caller that wants just the node passes null.
  EXPECT_EQ(framework.GetPickResult(nullptr), &node);
  app.m_cameraNode = nullptr;
}

TEST_F(Talon3dTest, ZoomDividesTheFirstFieldOfView) {
  CTalon3d app;
  // Index 8 is the field of view, the last of the nine camera variables counted from zero.
  tln::CVar& fov = app.GetCameraVar(8);
  EXPECT_EQ(app.GetZoom(), 1.0f);
  EXPECT_STREQ(fov.GetText().c_str(), "90");
  app.SetZoom(2.0f);
  EXPECT_STREQ(fov.GetText().c_str(), "45.00");
  // The getter gives the current field of view divided by the first one, 45 / 90 = 0.5, which is
  // the inverse of the factor passed to SetZoom.
  EXPECT_EQ(app.GetZoom(), 0.5f);
  // The division starts from the first value, not from the current one: 90 / 0.5 = 180, while
  // dividing the current 45 would give 90. Repeated zooming therefore does not add up.
  app.SetZoom(0.5f);
  EXPECT_STREQ(fov.GetText().c_str(), "180.00");
  // A read-only fov keeps its value.
  fov.SetFlags(fov.GetFlags() | tln::CVar::kFlagReadOnly);
  app.SetFov(10.0f);
  EXPECT_STREQ(fov.GetText().c_str(), "180.00");
}

TEST_F(Talon3dTest, TheSavedStateRoundTripsAndKeepsWhatIsAbsent) {
  CTalon3d app;
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> saved(xml->CreateNode(2, "Game"));
  CTalon3d::PlayerState& p = app.GetPlayerState();
  p.CameraMode = 3;
  p.GameLookAt = CVector(1.5f, -2.0f, 3.25f);
  p.LastObjQuat = Quaternion(0.0f, 0.7071f, 0.0f, 0.7071f);
  p.ElapsedTime = 77;
  game::g_GameState = game::GS_WINDOW;
  app.SaveState(xml.get(), saved.get());
  EXPECT_STREQ(saved->GetAttribute("CurGameMode"), "8");
  EXPECT_STREQ(saved->GetAttribute("Paused"), "0");
  // An empty node that FirstChild fills with the child it finds, so it has to be created before
  // the search.
  ref_ptr<tln::cmn::XmlNode> player(xml->CreateNode(0, nullptr));
  ASSERT_TRUE(saved->FirstChild(player.get(), "Player"));
  EXPECT_STREQ(player->GetAttribute("GameLookAt"), "1.500 -2.000 3.250");
  // Vectors are written with three decimals and quaternions with four. The numbers chosen above
  // fit into that, which is why they can be compared exactly after loading; finer values would
  // come back rounded.
  EXPECT_STREQ(player->GetAttribute("LastObjQuat"), "0.0000 0.7071 0.0000 0.7071");

  CTalon3d other;
  // The game state is global and not part of the object, so it is moved away first; otherwise the
  // saved state would still be there and the load would prove nothing.
  game::g_GameState = game::GS_GAME;
  other.LoadState(xml.get(), saved.get());
  EXPECT_EQ(game::g_GameState, game::GS_WINDOW);
  const CTalon3d::PlayerState& q = other.GetPlayerState();
  EXPECT_EQ(q.CameraMode, 3);
  EXPECT_EQ(q.GameLookAt.x, 1.5f);
  EXPECT_EQ(q.GameLookAt.z, 3.25f);
  EXPECT_EQ(q.LastObjQuat.y, 0.7071f);
  EXPECT_EQ(q.ElapsedTime, 77);

  // A node without the attributes or the child keeps everything; a mode that is no game state
  // is refused with a line.
  struct Case {
    const char* mode;  // null: absent
    int want;
    bool logged;
  };
  // Numbers that are no state, such as 1 in the gap, 9 above the range and -3 below it, are
  // refused with a log line. Text that is no number keeps the state without a line, just like an
  // absent attribute.
  const Case cases[] = {{nullptr, game::GS_GAME, false}, {"1", game::GS_GAME, true}, {"9", game::GS_GAME, true},
                        {"-3", game::GS_GAME, true},     {"x", game::GS_GAME, false}, {"6", game::GS_NETWAIT, false}};
  for (const Case& c : cases) {
    ref_ptr<tln::cmn::XmlNode> bare(xml->CreateNode(2, "Game"));
    if (c.mode) bare->SetAttribute("CurGameMode", c.mode);
    game::g_GameState = game::GS_GAME;
    tln_test::LogTail log;
    other.LoadState(xml.get(), bare.get());
    EXPECT_EQ(game::g_GameState, c.want) << (c.mode ? c.mode : "(absent)");
    EXPECT_EQ(log.Has("is not a game state"), c.logged) << (c.mode ? c.mode : "(absent)");
    // The 77 comes from the full load before the loop, so it shows that a node without a player
    // child does not reset the player's fields.
    EXPECT_EQ(other.GetPlayerState().ElapsedTime, 77);
  }
}

TEST_F(Talon3dTest, AnInitialisationFailureWithARendererButNoPhysicsNamesThePhysXDrivers) {
  CTalon3d app;
  // With no renderer either, the physics is not singled out and the message stays empty.
  EXPECT_STREQ(game::InitFailureMessage(app).c_str(), "");
  // Only the pointer is looked at.
  alignas(8) char renderer[8] = {};
  // The bytes are no real renderer, so the pointer may be tested against null but nothing may be
  // called through it.
  app.m_renderer = reinterpret_cast<tln::IRenderer*>(renderer);
  EXPECT_EQ(std::string(game::InitFailureMessage(app).c_str()),
            "You haven't install NVidia PhysX drivers, please download it from  or just install Nvidia Latest video "
            "if your have NVidia Graphics Adapter drivers and run game.Thank you.");
  auto* console = static_cast<tln::ConsoleImp*>(Cfg().GetConsole());
  console->FindVariable("physx_driverPage")->SetFromText("https://example.invalid/physx", true);
  // Searching for the words on both sides as well pins down where in the sentence the page is
  // inserted.
  EXPECT_NE(std::string(game::InitFailureMessage(app).c_str()).find("from https://example.invalid/physx or just"),
            std::string::npos);
  // Cleared before the application is destroyed, so that its clean-up does not meet a pointer to
  // plain bytes.
  app.m_renderer = nullptr;
}

TEST_F(Talon3dTest, LoadMapMakesTheClientAndLoadsTheLevelIntoItsWorld) {
  // Map names and the level's own folder stay inside the data folder (here the working folder).
  const tln_test::WorkFolder maps("talon3d_" + tln_test::CaseName());
  ASSERT_TRUE(maps.made());
  // A level has 16 samples for each unit of its size, so size 8 gives 128 a side. The water mask
  // is four times coarser, 32 a side.
  const int n = 16 * 8;  // samples a side of a level of size 8
  tln_test::WriteFile(maps / "height.raw", tln_test::MapBytes::HeightsU16(n, [](int c, int r) { return uint16_t(100 + c + r); }));
  tln_test::WriteFile(maps / "water.raw", tln_test::MapBytes::WaterMask(n / 4, [](int, int) { return false; }));
  tln_test::WriteFile(maps / "light.raw", tln_test::MapBytes::LightMap(n, [](int, int) { return uint8_t(255); }));
  tln_test::WriteFile(maps / "servers.xml", "<Servers/>");
  tln_test::WriteFile(maps / "island.ssl", "<Level><Level LevelName='island' LevelSize='8' Path='" + maps.path() +
                                               "' HighMap='height.raw' DetMap='water.raw' LightMap='light.raw' Servers='" +
                                               maps.path() + "/servers.xml'/></Level>");
  const std::string level = maps / "island.ssl";
  CTalon3d app;
  // Puts the application into the scripts as "game", so LoadMap is tested through the binding that
  // scripts use, with its arguments and result converted.
  tln_test::SetGlobalObject(State(), "game", &app);
  {
    tln_test::LogTail log;
    // A name without ".ssl" is a map of data/maps/; one that does not exist loads nothing.
    EXPECT_EQ(Eval("return game:LoadMap('nothere', '', false)"), "0");
    EXPECT_EQ(app.GetClient(), nullptr);
    EXPECT_FALSE(log.Has("World Loading"));
  }
  tln_test::LogTail log;
  EXPECT_EQ(Eval("return game:LoadMap('" + level + "', '', false)"), "1");
  ASSERT_NE(app.GetClient(), nullptr);
  // The global pointer and the application's own must name the same client, since code can reach
  // it through either.
  EXPECT_EQ(tln::g_Client, app.GetClient());
  EXPECT_TRUE(log.Has("-- Loading Level: " + level + " --"));
  EXPECT_STREQ(Cfg().levFileName.GetText().c_str(), level.c_str());
  EXPECT_STREQ(app.GetClient()->GetWorld()->GetCurrentLevel()->GetLevelName().c_str(), "island");
  EXPECT_TRUE(app.GetClient()->GetWorld()->GetLandscape()->IsLoaded());
  // A call with too few arguments, or a model that gives no node, places nothing.
  app.RegisterGameFunctions();
  EXPECT_EQ(Eval("return CreateNodeWithoutObj('box.xml')"), "nil");
  EXPECT_EQ(Eval("return CreateNodeWithoutObj('nothing', CVector(1, 2, 3), Quaternion(0, 0, 0, 1), CVector(1, 1, 1))"),
            "nil");
  // Leaving the network wait hands the camera scripts the client's level.
  Eval("function CameraManager:OnStartLevel(l, c) log = log .. 'OnStartLevel(' .. l:GetLandSize() .. ')' end");
  ScriptLog();
  game::g_GameState = game::GS_NETWAIT;
  tln::InputEvent start(2, true, -1, 0, 0);
  app.RequestGameMode(start);
  EXPECT_EQ(ScriptLog(), "OnStartLevel(8)");
  // Besides deleting the client this clears the global pointer and sets the level file setting
  // back to "Empty", so nothing still names the level that is gone.
  app.DestroyClient();
  EXPECT_EQ(tln::g_Client, nullptr);
  EXPECT_STREQ(Cfg().levFileName.GetText().c_str(), "Empty");
  // The script's reference goes before the application does, because the object is a local of this
  // test.
  Eval("game = nil");
}

TEST_F(Talon3dTest, ASecondLevelGivesItsOwnDefinitionsOfTheFirstLevelsItems) {
  const tln_test::WorkFolder maps("talon3d_" + tln_test::CaseName());
  ASSERT_TRUE(maps.made());
  const int n = 16 * 8;
  tln_test::WriteFile(maps / "height.raw", tln_test::MapBytes::HeightsU16(n, [](int, int) { return uint16_t(100); }));
  tln_test::WriteFile(maps / "water.raw", tln_test::MapBytes::WaterMask(n / 4, [](int, int) { return false; }));
  tln_test::WriteFile(maps / "light.raw", tln_test::MapBytes::LightMap(n, [](int, int) { return uint8_t(255); }));
  // Two levels whose model lists both name "shared", each with a file of its own.
  for (const char* name : {"first", "second"}) {
    // The level file names this list, the list names the model file, and the model file holds the
    // item. Each level has its own chain, while the terrain files are shared by both.
    const std::string list = maps / (std::string(name) + "_servers.xml");
    const std::string models = maps / (std::string(name) + "_models.xml");
    tln_test::WriteFile(list, "<Servers><ModelsServer file='" + models + "'/></Servers>");
    tln_test::WriteFile(models, "<Servers><ModelsServer><Item id='shared' file='" + std::string(name) +
                                    "/model.xml'/></ModelsServer></Servers>");
    tln_test::WriteFile(maps / (std::string(name) + ".ssl"),
                        "<Level><Level LevelName='" + std::string(name) + "' LevelSize='8' Path='" + maps.path() +
                            "' HighMap='height.raw' DetMap='water.raw' LightMap='light.raw' Servers='" + list +
                            "' notWaitForAnyKey='1'/></Level>");
  }
  CTalon3d app;
  // The servers must exist before a level is loaded, since the level's items are added to them.
  app.CreateResourceServers();
  tln::DataServer* models = app.GetResourceServer(1);
  ASSERT_NE(models, nullptr);
  // Counted before the first load, so the final check does not depend on how many models are built
  // in.
  const int builtIn = models->GetItemCount();
  // Looks the item up by name, because its index is not promised to stay the same from one level
  // to the next. It answers "none" when no item has that name, which fails the comparison with a
  // readable text.
  auto fileOfShared = [models]() -> std::string {
    for (int i = 0; i < models->GetItemCount(); ++i) {
      if (std::string(models->CopyItemName(i).c_str()) == "shared") return models->GetItem(i, true)->file.c_str();
    }
    return "none";
  };
  tln_test::LogTail log;
  ASSERT_EQ(app.LoadLevel(CStr((maps / "first.ssl").c_str()), CStr(), false), 1);
  EXPECT_EQ(fileOfShared(), "first/model.xml");
  // Loaded straight over the first level with no clean-up between them, so the load itself has to
  // drop the old definitions.
  ASSERT_EQ(app.LoadLevel(CStr((maps / "second.ssl").c_str()), CStr(), false), 1);
  EXPECT_EQ(fileOfShared(), "second/model.xml");
  // The first level's items went; the built-in ones came back at their indices.
  EXPECT_EQ(models->GetItemCount(), builtIn + 1);
  EXPECT_FALSE(log.Has("model already exists")) << log.Text();
  // The client goes first and the resource servers after it, so the level is gone before the
  // definitions it was loaded with.
  app.DestroyClient();
  app.DeleteResourceServers();
}

}  // namespace
