// The game's media and level loading: InitMedia and DoneMedia, the map name rules, LoadLevel
// and StartLevel in their order (the world, terrain, servers, cinematic and key bindings are
// recorded parts, the sound a recording fake, the script objects Lua tables that log), the
// same map again, the presentation choices, the press-any-key screen, CleanLevel, the script
// methods and demo playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/app/Demo.h"
#include "engine/app/NetManager.h"
#include "engine/client/Client.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/recording_sound.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_impulses.h"

namespace {

using game::CTalon3d;
using Calls = std::vector<std::string>;

// Takes the state from the script server and not from the fixture, because the recording classes
// below call it too and are no fixtures.
std::string ScriptEval(const std::string& code) { return tln_test::EvalOn(tln::ScriptServer::GetState(), code); }

// The four little-endian bytes of a demo file's 32-bit value.
std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  // The shifts give the same bytes on a machine of either byte order: 1025, which is 0x401,
  // becomes 01 04 00 00.
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char(v >> (8 * i));
  return out;
}

// What the script objects were asked since the last look, each call one entry.
void TakeScriptCalls(Calls& into) {
  // One chunk reads the log and empties it, so an entry is handed out once.
  const std::string text = ScriptEval("local t = log log = '' return t");
  size_t at = 0;
  // The script side ends each entry with ';', so "a;b;" gives a and b. Text after the last ';'
  // would be dropped, and an entry must not hold a ';' itself.
  for (size_t end; (end = text.find(';', at)) != std::string::npos; at = end + 1) into.push_back(text.substr(at, end - at));
}

// The level's parts, each call one entry in the common record (script calls made before it
// come first). The world's load reads only the level description, as the world would, and
// names the file in levFileName.
class RecordingLevelParts : public game::LevelParts {
 public:
  RecordingLevelParts(CTalon3d& game, Calls& calls) : LevelParts(game), m_calls(calls) {}
  // Answers from the field and leaves no entry, so the expected lists hold no line for it.
  int NetworkMode() override { return networkMode; }
  void ResetUseCounts() override { Add("ResetUseCounts"); }
  bool WorldLoad(const CStr& path, bool newMap) override {
    // Recorded before the failure test, so a load that fails still shows up as the last entry.
    Add("WorldLoad(" + std::string(path.c_str()) + "," + std::to_string(newMap) + ")");
    if (!worldLoads) return false;
    tln::LevelCamera camera;
    // The level description has to be really read, because the loading that follows takes the
    // dialogs, the key-screen choice and other attributes from it.
    m_game.GetClient()->GetWorld()->GetCurrentLevel()->Load(path, &camera);
    g_Kernel->GetEngineCfg().levFileName.SetFromText(path.c_str(), true);
    return true;
  }
  void CreateTriggerMap() override { Add("CreateTriggerMap"); }
  void ServerInit() override { Add("ServerInit"); }
  void ServerLoad(const CStr& scene, bool fromSave) override {
    Add("ServerLoad(" + std::string(scene.c_str()) + "," + std::to_string(fromSave) + ")");
  }
  void AfterServerLoad() override { Add("AfterServerLoad"); }
  void LoadCinematicTracks(const CStr& file) override { Add("Cinematic(" + std::string(file.c_str()) + ")"); }
  void LoadDialogs(const CStr& file) override { Add("Dialogs(" + std::string(file.c_str()) + ")"); }
  void LoadQuests(const CStr& file) override { Add("Quests(" + std::string(file.c_str()) + ")"); }
  void FinishLoading() override { Add("FinishServers"); }
  void LoadKeyBindings() override { Add("LoadProfile"); }
  void ClearCinematic() override { Add("ClearCinematic"); }
  void ClearScreen() override { Add("ClearScreen"); }
  void ServerUnload() override { Add("ServerUnload"); }
  void ClientClear() override { Add("ClientClear"); }
  void WorldClear(bool full) override { Add("WorldClear(" + std::to_string(full) + ")"); }
  void ReleaseIdleItems() override { Add("ReleaseIdleItems"); }
  void ClearDecals() override { Add("ClearDecals"); }

  // Script calls wait in the Lua log until someone fetches them. Fetching them before the new
  // entry keeps both kinds in the order they happened. Without it, a script call made between two
  // parts would land behind the second.
  void Add(const std::string& call) {
    TakeScriptCalls(m_calls);
    m_calls.push_back(call);
  }
  int networkMode = 0;
  // Set to false, it makes WorldLoad fail before it touches the level or levFileName.
  bool worldLoads = true;

 private:
  // The fixture's vector, shared with LevelSound, which puts the sound's calls and the parts'
  // calls in one sequence.
  Calls& m_calls;
};

// The sound's level-loading operations go into the common record too.
class LevelSound : public tln_test::RecordingSound {
 public:
  explicit LevelSound(Calls& calls) : m_calls(calls) {}
  // Fetches the script calls first, as RecordingLevelParts::Add does, then passes the call on so
  // that the base class keeps its own record as well.
  bool Unload(bool keepMarked) override {
    TakeScriptCalls(m_calls);
    m_calls.push_back("Unload(" + std::to_string(keepMarked) + ")");
    return RecordingSound::Unload(keepMarked);
  }
  int StopAll() override {
    TakeScriptCalls(m_calls);
    m_calls.push_back("StopAll");
    return RecordingSound::StopAll();
  }

 private:
  Calls& m_calls;
};

// A receiver that keeps the types of the events it gets.
class EventRecord : public tln::IEventHandler {
 public:
  int OnEvent(const tln::AppEvent& event) override {
    types.push_back(event.type);
    return 1;
  }
  std::vector<int> types;
};

class LevelLoadingTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    // These tables take the place of the game's script objects. OnStartLevel logs the types of its
    // arguments and not their values, so a level and a client handed over as objects read
    // "userdata,userdata".
    ScriptEval(
        "log = '' local function add(t) log = log .. t .. ';' end "
        "SplashViewer = {FinishLoading = function(self) add('FinishLoading') end} "
        "g_MI = {ShowWaitForAnykey = function(self, on) add('ShowWaitForAnykey(' .. tostring(on) .. ')') end} "
        "CameraManager = {OnStartLevel = function(self, l, c) add('OnStartLevel(' .. type(l) .. ',' .. type(c) .. ')') end}");
    // The console keeps printed lines once it has a size.
    if (Console().GetLineWidth() < 0) Console().Init(1024, 768);
    app.SetLevelParts(&parts);
    app.m_sound = &sound;
    ASSERT_TRUE(folder.made());
  }
  void TearDown() override {
    // app is declared before sound and parts and so outlives them. Both pointers are taken away
    // here, before the members are destroyed.
    app.m_sound = nullptr;
    app.SetLevelParts(nullptr);
    // A test may end with or without a client. The recording parts are already detached, so this
    // adds nothing to the record.
    if (app.GetClient()) app.DestroyClient();
    ScriptEval("log = nil SplashViewer = nil g_MI = nil CameraManager = nil");
    Cfg().snd_Enable.SetFromText("yes", true);
    Cfg().mus_Enable.SetFromText("yes", true);
    ScriptServerTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  static tln::ConsoleImp& Console() { return *static_cast<tln::ConsoleImp*>(Cfg().GetConsole()); }

  // A level file in the case's folder, which is also its map folder: map names stay inside
  // the data folder (here the working folder).
  std::string PutLevel(const std::string& name, const std::string& attributes) {
    // The attributes are pasted into the XML as they are, so callers must bring their own single
    // quotes. Path points at the case's folder, and the level's other files are looked for there.
    tln_test::WriteFile(folder / name, "<Level><Level LevelName='l' Path='" + MapFolder() + "' " + attributes + "/></Level>");
    return folder / name;
  }
  std::string MapFolder() const { return folder.path(); }
  // Fetches the waiting script calls, then swaps the record out, so each Take covers the time
  // since the one before.
  Calls Take() {
    TakeScriptCalls(calls);
    Calls out;
    out.swap(calls);
    return out;
  }
  // Whether a console line since mark holds text.
  static bool ConsoleHas(int64_t mark, const std::string& text) {
    // mark is the number of the last line before the action, so the search starts one after it and
    // older messages do not count.
    for (int64_t n = mark + 1; n <= Console().GetLastLine(); ++n)
      if (std::string(Console().GetLine(n).c_str()).find(text) != std::string::npos) return true;
    return false;
  }

  // Stands first because parts and sound keep references to it: it is made before them and
  // destroyed after them.
  Calls calls;
  CTalon3d app;
  RecordingLevelParts parts{app, calls};
  LevelSound sound{calls};
  // Named after the test case, so that cases do not find each other's level files.
  tln_test::WorkFolder folder{"level_loading_" + tln_test::CaseName()};
};

TEST_F(LevelLoadingTest, InitMediaSetsTheStateVariablesVolumesAndSeed) {
  struct Case {
    bool music;
    bool sound;
    Calls volumes;
  };
  // The global volume is set whatever the switches say. The music switch decides about the group
  // Music and the sound switch about Default, and the order stays the same.
  const Case cases[] = {
      {true, true, {"Global 0.25", "Music 0.5", "Default 0.75"}},
      {false, true, {"Global 0.25", "Default 0.75"}},
      {true, false, {"Global 0.25", "Music 0.5"}},
      {false, false, {"Global 0.25"}},
  };
  // Three different values, so that a volume given to the wrong group would show.
  Cfg().gsnd_Volume.SetFromText("0.25", true);
  Cfg().mus_Volume.SetFromText("0.5", true);
  Cfg().snd_Volume.SetFromText("0.75", true);
  for (const Case& c : cases) {
    // A game of its own for each round, not the fixture's app: the variables checked below must be
    // absent before InitMedia, which also shows that the last round's game took its own away.
    CTalon3d media;
    LevelSound volumes(calls);
    media.m_sound = &volumes;
    media.SetImpulses(new tln_test::TestImpulses());
    Cfg().mus_Enable.SetFromText(c.music ? "yes" : "no", true);
    Cfg().snd_Enable.SetFromText(c.sound ? "yes" : "no", true);
    EXPECT_EQ(Console().FindVariable("maxDist"), nullptr);
    // A state other than the expected one, so that the change made by InitMedia is visible.
    game::g_GameState = game::GS_GAME;
    tln_test::LogTail log;
    // The seed is a tick count read somewhere inside InitMedia. The readings before and after it
    // limit the seeds that have to be tried.
    const unsigned before = game::TickCount();
    EXPECT_EQ(media.InitMedia(), 1);
    const unsigned after = game::TickCount();
    // Has to be the first number drawn after InitMedia, since the search below compares it with
    // the first number of each possible seed.
    const int drawn = tln::Rand();
    EXPECT_TRUE(log.Has("--- Init Media ---"));
    // The user's key bindings are loaded (these impulses were never initialised, and say so).
    EXPECT_TRUE(log.Has("Key bindings: error load from profile cause impulses were not inited"));
    EXPECT_EQ(game::g_GameState, game::GS_INITIALIZATION);
    for (const char* name : {"maxDist", "minDist", "camSpeed", "camHeight", "camcolradius", "smoothcamradius", "minAngle",
                             "maxAngle", "fov"})
      EXPECT_NE(Console().FindVariable(name), nullptr) << name;
    Calls set;
    for (const tln_test::RecordingSound::Call& call : volumes.calls)
      if (call.op == "SetGroupVolume") set.push_back(call.name + " " + tln_test::RecordingSound::Number(call.f));
    EXPECT_EQ(set, c.volumes) << c.music << c.sound;
    // The engine's generator starts from the tick count of the call.
    bool seeded = false;
    // Comparing distances from before keeps the loop right when the tick count wraps. With before
    // at 0xFFFFFFFE and after at 1 the distance is 3, and the four seeds 0xFFFFFFFE, 0xFFFFFFFF, 0
    // and 1 are tried.
    for (unsigned seed = before; seed - before <= after - before && !seeded; ++seed) {
      tln::SRand(seed);
      seeded = tln::Rand() == drawn;
    }
    EXPECT_TRUE(seeded);
    // volumes is destroyed before media, so the pointer must be gone by then.
    media.m_sound = nullptr;
  }
  Cfg().gsnd_Volume.SetFromText("1.0", true);
  Cfg().mus_Volume.SetFromText("1.0", true);
  Cfg().snd_Volume.SetFromText("1.0", true);
  // The search left the generator at some tick count; a fixed seed makes the numbers after this
  // test repeatable.
  tln::SRand(1);
}

TEST_F(LevelLoadingTest, DoneMediaStopsTheSoundsCleansFullyAndDestroysTheClient) {
  app.CreateClient();
  ASSERT_NE(app.GetClient(), nullptr);
  Cfg().levFileName.SetFromText("data/maps/x.ssl", true);
  ASSERT_TRUE(Cfg().levFileName.IsReadOnly());
  tln_test::LogTail log;
  app.DoneMedia();
  // The sounds stop first, then comes the full cleaning, the same sequence CleanLevel(true) gives
  // in its own test.
  EXPECT_EQ(Take(), (Calls{"StopAll", "ClearCinematic", "ClearScreen", "ServerUnload", "ClientClear", "WorldClear(1)",
                           "ReleaseIdleItems", "ClearDecals"}));
  EXPECT_EQ(app.GetClient(), nullptr);
  EXPECT_EQ(tln::g_Client, nullptr);
  EXPECT_STREQ(Cfg().levFileName.GetText().c_str(), "Empty");
  const std::string text = log.Text();
  const size_t begin = text.find("--- Done Media ---");
  EXPECT_NE(begin, std::string::npos);
  // Searched from the first message on, so the closing line has to come after the opening one.
  EXPECT_NE(text.find("--- Done Media: Ok ---", begin), std::string::npos);
}

TEST_F(LevelLoadingTest, MapNamesBecomeMapFilesInsideTheDataFolder) {
  // A bare name gets the folder data/maps and the ending .ssl. A name that already ends in .ssl
  // keeps its own folder and just has its backslashes turned. An empty result means refused:
  // "data\..\..\test.ssl" goes down one folder and up two, so it would end outside.
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"test", "data/maps/test.ssl"},
      {"data/maps/test.ssl", "data/maps/test.ssl"},
      {"maps\\Other.ssl", "maps/Other.ssl"},
      {"sub\\test", "data/maps/sub/test.ssl"},
      {"../test", ""},
      {"data\\..\\..\\test.ssl", ""},
      {"/etc/test.ssl", ""},
      {":/etc/test.ssl", ""},
      {"\\test.ssl", ""},
      {"C:\\maps\\test.ssl", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(game::MapFileOfName(CStr(c.name)).c_str(), c.file) << c.name;
  // A map that is missing, or that would lie outside the data folder, changes nothing.
  for (const char* name : {"test", "../../etc/test", "/etc/test.ssl", ":/etc/test.ssl"}) {
    // Taken anew for each name, so that the message for an earlier one cannot satisfy the check.
    const int64_t mark = Console().GetLastLine();
    game::g_GameState = game::GS_MAINMENU;
    EXPECT_EQ(app.LoadLevel(CStr(name), CStr(), false), 0);
    EXPECT_TRUE(ConsoleHas(mark, std::string("Map ") + name + " not found")) << name;
    EXPECT_EQ(app.GetClient(), nullptr);
    EXPECT_EQ(game::g_GameState, game::GS_MAINMENU);
    // Even CleanLevel without a client would leave ClearCinematic and ClearScreen here, so an
    // empty record shows that the name is refused before any cleaning.
    EXPECT_EQ(Take(), Calls{});
  }
}

TEST_F(LevelLoadingTest, LoadLevelCleansThenStartsTheLevelInItsOrder) {
  const std::string level = PutLevel("a.ssl", "Dialogs='talk.xml'");
  EventRecord previous;
  app.SetFocusHandler(&previous);
  // Drops whatever the handover itself sent, so that the list shows just what LoadLevel causes.
  previous.types.clear();
  Console().Show(true);
  // A key waiting in the queue, which the load has to throw away. The open console, the forbidden
  // rendering and the menu state are likewise opposites of what is expected afterwards.
  app.PostEvent(tln::kEventKeyDown, 1);
  app.ForbidRendering();
  game::g_GameState = game::GS_MAINMENU;
  tln_test::LogTail log;
  EXPECT_EQ(app.LoadLevel(CStr(level.c_str()), CStr("saved.lua"), false), 1);
  const std::string folderPath = MapFolder();
  // ServerUnload and the calls after it need a client, and the test made none, so LoadLevel
  // creates it before it cleans. cinTracks.lua and quests.xml are names used when the level gives
  // none, while talk.xml comes from its Dialogs attribute.
  EXPECT_EQ(Take(), (Calls{"ClearCinematic", "ClearScreen", "ServerUnload", "ClientClear", "WorldClear(1)",
                           "ReleaseIdleItems", "ClearDecals", "Unload(0)", "ResetUseCounts",
                           "WorldLoad(" + level + ",1)", "CreateTriggerMap", "ServerInit", "ServerLoad(saved.lua,0)",
                           "AfterServerLoad", "Cinematic(" + folderPath + "/cinTracks.lua)",
                           "Dialogs(" + folderPath + "/talk.xml)", "Quests(" + folderPath + "/quests.xml)",
                           "FinishServers", "LoadProfile", "OnStartLevel(userdata,userdata)",
                           "ShowWaitForAnykey(true)"}));
  EXPECT_TRUE(log.Has("-- Loading Level: " + level + " --"));
  EXPECT_EQ(game::g_GameState, game::GS_GAME);
  ASSERT_NE(app.GetClient(), nullptr);
  EXPECT_EQ(tln::g_Client, app.GetClient());
  // The press-any-key screen is up, the queue empty, the fader waits for the first frame.
  EXPECT_TRUE(app.IsWaitingForAnyKey());
  EXPECT_TRUE(app.IsRenderingAllowed());
  EXPECT_TRUE(app.IsFaderPending());
  tln::AppEvent event;
  EXPECT_FALSE(app.PeekEvent(event, false));
  // The console is hidden and the game's own face receives the events.
  EXPECT_FALSE(Console().IsOpen());
  EXPECT_EQ(previous.types, std::vector<int>{tln::kEventFocusLost});
  EXPECT_EQ(app.GetFocusHandler(), app.GetEventFace());
  app.SetFocusHandler(nullptr);
}

TEST_F(LevelLoadingTest, TheSameMapAgainIsNoNewMap) {
  const std::string level = PutLevel("a.ssl", "notWaitForAnyKey='1'");
  ASSERT_EQ(app.LoadLevel(CStr(level.c_str()), CStr(), false), 1);
  // Throws away the calls of the first load, so that second holds the reload alone.
  Take();
  // Named the other way round, it is still the same file.
  std::string again = level;
  for (char& c : again)
    if (c == '/') c = '\\';
  ASSERT_EQ(app.LoadLevel(CStr(again.c_str()), CStr(), false), 1);
  const Calls second = Take();
  for (const char* kept : {"Unload(0)", "CreateTriggerMap", "AfterServerLoad", "ReleaseIdleItems"})
    EXPECT_EQ(std::count(second.begin(), second.end(), kept), 0) << kept;
  // The reload still cleans and loads the server's part again, but the world is cleared with 0,
  // the lighter form that CleanLevel(false) gives.
  EXPECT_EQ(std::count(second.begin(), second.end(), "WorldClear(0)"), 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "ServerLoad(,0)"), 1);
  // Another map is a new one again.
  const std::string other = PutLevel("b.ssl", "notWaitForAnyKey='1'");
  ASSERT_EQ(app.LoadLevel(CStr(other.c_str()), CStr(), false), 1);
  const Calls third = Take();
  // Each of these appears exactly once, which rules out both a skipped step and a second cleaning.
  for (const char* made : {"Unload(0)", "CreateTriggerMap", "AfterServerLoad", "ReleaseIdleItems", "WorldClear(1)"})
    EXPECT_EQ(std::count(third.begin(), third.end(), made), 1) << made;
}

TEST_F(LevelLoadingTest, TheLevelStartsBehindTheKeyScreenUnlessSavedNetworkedOrNotWaiting) {
  struct Case {
    const char* attributes;
    bool fromSave;
    int networkMode;
    Calls tail;  // the calls after the key bindings' reload
    bool rendering;
    bool waiting;
    int state;
  };
  // A saved game leaves out OnStartLevel. A network mode other than 0 or the level's
  // notWaitForAnyKey replaces the key screen with FinishLoading. The network mode also leaves the
  // game state alone and allows rendering, even with the attribute set, as the last row shows; the
  // attribute alone forbids rendering.
  const Case cases[] = {
      {"", false, 0, {"OnStartLevel(userdata,userdata)", "ShowWaitForAnykey(true)"}, true, true, game::GS_GAME},
      {"", true, 0, {"ShowWaitForAnykey(true)"}, true, true, game::GS_GAME},
      {"", false, 1, {"OnStartLevel(userdata,userdata)", "FinishLoading"}, true, false, game::GS_MAINMENU},
      {"notWaitForAnyKey='1'", false, 0, {"OnStartLevel(userdata,userdata)", "FinishLoading"}, false, false, game::GS_GAME},
      {"notWaitForAnyKey='1'", true, 2, {"FinishLoading"}, true, false, game::GS_MAINMENU},
  };
  for (const Case& c : cases) {
    const std::string level = PutLevel("c.ssl", c.attributes);
    parts.networkMode = c.networkMode;
    game::g_GameState = game::GS_MAINMENU;
    app.SetWaitingForAnyKey(false);
    // Starts from the opposite of the expected setting, so that a load which does not touch it
    // fails the check.
    c.rendering ? app.ForbidRendering() : app.AllowRendering();
    if (app.GetClient()) app.DestroyClient();
    ASSERT_EQ(app.LoadLevel(CStr(level.c_str()), CStr(), c.fromSave), 1);
    Calls all = Take();
    EXPECT_EQ(std::count(all.begin(), all.end(), "ServerLoad(," + std::to_string(c.fromSave) + ")"), 1);
    // LoadProfile is the last call common to all the cases; what follows it is the part that
    // differs.
    const auto reload = std::find(all.begin(), all.end(), "LoadProfile");
    // Must stop the test when nothing was found, because reload + 1 would then lie past the end of
    // the list.
    ASSERT_NE(reload, all.end());
    EXPECT_EQ(Calls(reload + 1, all.end()), c.tail) << c.attributes << c.fromSave << c.networkMode;
    EXPECT_EQ(app.IsRenderingAllowed(), c.rendering) << c.attributes << c.fromSave << c.networkMode;
    EXPECT_EQ(app.IsWaitingForAnyKey(), c.waiting) << c.attributes << c.fromSave << c.networkMode;
    EXPECT_EQ(game::g_GameState, c.state) << c.attributes << c.fromSave << c.networkMode;
  }
  app.SetWaitingForAnyKey(false);
}

TEST_F(LevelLoadingTest, ALevelTheWorldCannotLoadAsksToQuit) {
  const std::string level = PutLevel("a.ssl", "");
  parts.worldLoads = false;
  app.CreateClient();
  tln_test::LogTail log;
  // Called directly and not through LoadLevel, so the record starts with the sound's Unload and
  // holds no cleaning. It also means the client has to be made by the test.
  EXPECT_EQ(app.StartLevel(CStr(level.c_str()), true, CStr(), false), 0);
  // Nothing follows the failed WorldLoad: no trigger map, no server and no key bindings.
  EXPECT_EQ(Take(), (Calls{"Unload(0)", "ResetUseCounts", "WorldLoad(" + level + ",1)"}));
  EXPECT_TRUE(log.Has("Level file " + level + " not found"));
  tln::AppEvent event;
  // Quitting is asked for with an event in the queue; StartLevel itself just returns 0.
  ASSERT_TRUE(app.PeekEvent(event, true));
  EXPECT_EQ(event.type, tln::kEventQuit);
  EXPECT_FALSE(app.IsWaitingForAnyKey());
  // Without a client nothing starts.
  app.DestroyClient();
  EXPECT_EQ(app.StartLevel(CStr(level.c_str()), true, CStr(), false), 0);
  // Not even Unload is recorded, so the client is checked before the first step.
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(LevelLoadingTest, TheLevelsMapFilesStayInsideItsFolder) {
  // Three ways out of the folder: one step up with a backslash, two steps up with slashes, and an
  // absolute path.
  const std::string level =
      PutLevel("a.ssl", "notWaitForAnyKey='1' Dialogs='..\\talk.xml' ServerDyn='../../x.lua' TriggersScript='/etc/t.lua'");
  tln_test::LogTail log;
  // A refused name does not stop the load. The name is emptied, so LoadDialogs is still called,
  // with an empty path.
  ASSERT_EQ(app.LoadLevel(CStr(level.c_str()), CStr(), false), 1);
  const Calls all = Take();
  EXPECT_NE(std::find(all.begin(), all.end(), "Dialogs()"), all.end());
  tln::Level* loaded = app.GetClient()->GetWorld()->GetCurrentLevel();
  EXPECT_STREQ(loaded->GetServerDyn().c_str(), "");
  EXPECT_STREQ(loaded->GetTriggersScript().c_str(), "");
  // Each refused attribute is reported under its own name, so one message for all three would not
  // pass.
  for (const char* name : {"Dialogs", "ServerDyn", "TriggersScript"})
    EXPECT_TRUE(log.Has(std::string("Error: the level's ") + name + " names a file outside the map folder")) << name;
}

TEST_F(LevelLoadingTest, ThePressAnyKeyScreenEndsOnAReleaseOrAMouseButton) {
  for (int ending : {tln::kEventKeyUp, tln::kEventMouseButton0, tln::kEventMouseButton1, tln::kEventMouseButton2}) {
    app.AllowRendering();
    // Waits in the queue when the screen comes up and must be gone afterwards.
    app.PostEvent(tln::kEventKeyDown, 1);
    app.BeginWaitForAnyKey();
    app.BeginWaitForAnyKey();
    // One call for two starts: beginning again while the screen is up does nothing.
    EXPECT_EQ(Take(), Calls{"ShowWaitForAnykey(true)"});
    tln::AppEvent queued;
    EXPECT_FALSE(app.PeekEvent(queued, false));
    // A key press and any other event are swallowed.
    for (int swallowed : {tln::kEventKeyDown, tln::kEventMouseMove, tln::kEventStartCommand}) {
      tln::AppEvent e;
      e.type = swallowed;
      // The 1 says the event was handled, though nothing was done with it.
      EXPECT_EQ(app.OnEvent(e), 1);
      EXPECT_TRUE(app.IsWaitingForAnyKey()) << swallowed;
    }
    tln::AppEvent end;
    end.type = ending;
    EXPECT_EQ(app.OnEvent(end), 1);
    EXPECT_FALSE(app.IsWaitingForAnyKey()) << ending;
    // Rendering was allowed at the top of the round, so ending the screen is what forbids it.
    EXPECT_FALSE(app.IsRenderingAllowed()) << ending;
    EXPECT_EQ(Take(), Calls{"ShowWaitForAnykey(false)"}) << ending;
    app.EndWaitForAnyKey();
    // The screen has already ended, so a second end must not tell the scripts again.
    EXPECT_EQ(Take(), Calls{});
  }
}

TEST_F(LevelLoadingTest, CleanLevelResetsThePickAndEmptiesTheLevelWithAClient) {
  tln::SgNode node;
  // Moves each field away from its reset value, so that a reset which was left out cannot pass
  // unnoticed.
  const auto spoil = [&] {
    app.m_traceHitPoint = CVector(1.0f, 2.0f, 3.0f);
    app.m_traceHitNormal = CVector(1.0f, 0.0f, 0.0f);
    app.m_cameraNode = &node;
    app.m_cameraNodeId = 7;
    g_Kernel->GetTimer()->SetTimeScale(0.5f);
  };
  const auto expectReset = [&] {
    EXPECT_EQ(app.m_traceHitPoint.x, 0.0f);
    EXPECT_EQ(app.m_traceHitPoint.y, 0.0f);
    EXPECT_EQ(app.m_traceHitPoint.z, 0.0f);
    EXPECT_EQ(app.m_traceHitNormal.x, 0.0f);
    // The reset normal points straight up, (0, 1, 0), and is not a zero vector.
    EXPECT_EQ(app.m_traceHitNormal.y, 1.0f);
    EXPECT_EQ(app.m_traceHitNormal.z, 0.0f);
    EXPECT_EQ(app.m_cameraNode, nullptr);
    EXPECT_EQ(app.m_cameraNodeId, -1);
  };
  spoil();
  // Without a client the pick is still reset and the cinematic and the screen are cleared, and the
  // result is 1 as well. The time scale keeps its 0.5; with a client, below, it goes back to 1.
  EXPECT_EQ(app.CleanLevel(true), 1);
  expectReset();
  EXPECT_EQ(Take(), (Calls{"ClearCinematic", "ClearScreen"}));
  EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 0.5f);
  app.CreateClient();
  struct Case {
    bool full;
    Calls calls;
  };
  // A full cleaning differs in two places: WorldClear gets 1, and ReleaseIdleItems is called
  // before the decals go.
  const Case cases[] = {
      {false, {"ClearCinematic", "ClearScreen", "ServerUnload", "ClientClear", "WorldClear(0)", "ClearDecals"}},
      {true, {"ClearCinematic", "ClearScreen", "ServerUnload", "ClientClear", "WorldClear(1)", "ReleaseIdleItems", "ClearDecals"}},
  };
  for (const Case& c : cases) {
    spoil();
    EXPECT_EQ(app.CleanLevel(c.full), 1);
    expectReset();
    EXPECT_EQ(Take(), c.calls);
    EXPECT_EQ(g_Kernel->GetTimer()->GetTimeScale(), 1.0f);
  }
  // The game's own part empties the world's decals.
  app.SetLevelParts(nullptr);
  const int model = 3;
  const Matrix44 at{};
  // The content of this decal does not matter; it just makes the list non-empty, so that the
  // emptying can be seen.
  app.GetClient()->GetWorld()->GetDecals().Add(&model, &at);
  app.CleanLevel(false);
  EXPECT_TRUE(app.GetClient()->GetWorld()->GetDecals().GetEntries().empty());
  app.SetLevelParts(&parts);
}

TEST_F(LevelLoadingTest, TheScriptMethodsCheckTheirReceiverAndGiveNumbers) {
  const std::string level = PutLevel("a.ssl", "notWaitForAnyKey='1'");
  tln_test::SetGlobalObject(State(), "game", &app);
  // An object of another class, used below as a wrong receiver.
  tln::Level other;
  tln_test::SetGlobalObject(State(), "other", &other);
  EXPECT_EQ(ScriptEval("return type(game:LoadMap('" + level + "', '', false))"), "number");
  EXPECT_EQ(ScriptEval("return game:LoadMap('nothere', '', false)"), "0");
  EXPECT_EQ(ScriptEval("return game:CleanLevel(true)"), "1");
  Take();
  // The dot call passes other in the place of self. The method notices the wrong class, gives nil
  // and, as the empty record below shows, loads nothing.
  EXPECT_EQ(ScriptEval("return game.LoadMap(other, '" + level + "', '', false)"), "nil");
  EXPECT_EQ(ScriptEval("return game.CleanLevel(other, true)"), "nil");
  EXPECT_EQ(Take(), Calls{});
  // Both globals refer to objects that end with this test, so scripts must not keep them.
  ScriptEval("game = nil other = nil");
}

TEST_F(LevelLoadingTest, PlayDemoLoadsTheMapItsHeaderNames) {
  const std::string level = PutLevel("a.ssl", "notWaitForAnyKey='1'");
  const std::string steps = Le32(0) + Le32(0);
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  };
  // A header is a 32-bit length followed by that many bytes of map name. The bad ones fail in
  // different ways: one byte where four are needed, a length one more than the bytes left, and
  // 0xFFFFFFFF, which plus the 4 bytes of the length itself is 3 in 32 bits. The 1025-byte name is
  // there in full, so the limit of 1024 alone refuses it.
  const Case cases[] = {
      {"a whole header", Le32(uint32_t(level.size())) + level + steps, true},
      {"no file", "", false},
      {"a short length", "\x03", false},
      {"a name past the end", Le32(uint32_t(level.size()) + 1) + level, false},
      {"a length that wraps", Le32(0xFFFFFFFFu) + level + steps, false},
      {"a name above 1024 bytes", Le32(1025) + std::string(1025, 'a') + steps, false},
  };
  for (const Case& c : cases) {
    const std::string file = folder / "demo.dem";
    // The file of the round before must go, or the case without a file would find it.
    std::remove(file.c_str());
    if (!c.bytes.empty()) tln_test::WriteFile(file, c.bytes);
    if (app.GetClient()) app.DestroyClient();
    app.PlayDemo(CStr(file.c_str()));
    const Calls all = Take();
    const bool loaded = std::find(all.begin(), all.end(), "WorldLoad(" + level + ",1)") != all.end();
    EXPECT_EQ(loaded, c.loads) << c.what;
    // Mode 2 is a running playback and 0 is none, so a refused file must not leave the game in
    // playback.
    EXPECT_EQ(app.GetDemoMode(), c.loads ? 2 : 0) << c.what;
    if (!c.loads) {
      EXPECT_EQ(app.GetClient(), nullptr) << c.what;
    }
    app.StopDemo();
  }
}

// The recorded steps drive the clock only while the playback runs: once its file ends, or it
// is stopped, the next frame's start gives the timer back its own step.
TEST_F(LevelLoadingTest, AfterAPlaybackTheClockTakesRealStepsAgain) {
  const std::string level = PutLevel("a.ssl", "notWaitForAnyKey='1'");
  // The header and one frame step of 250 ms; then the file ends.
  const std::string file = folder / "steps.dem";
  // The step is stored as the bits of a float: 250.0f is 0x437A0000, written as the bytes 00 00 7A
  // 43.
  tln_test::WriteFile(file, Le32(uint32_t(level.size())) + level + Le32(std::bit_cast<uint32_t>(250.0f)));
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  // With 0 alone, a timer simply set to zero would pass; 8 shows that the former step is really
  // remembered and given back.
  for (double before : {0.0, 8.0}) {
    for (bool stopped : {false, true}) {
      SCOPED_TRACE(std::to_string(before) + (stopped ? " stopped" : " to the end"));
      timer->SetFixedFrameTimeMs(before);
      app.PlayDemo(CStr(file.c_str()));
      ASSERT_EQ(app.GetDemoMode(), 2);
      app.DemoTimerUpdate(timer);
      app.StartFrame();
      EXPECT_EQ(timer->GetFixedFrameTime(), 250.0);  // still playing
      if (stopped) {
        app.StopDemo();  // Escape or a command
      } else {
        // The file held one step, so this second read meets its end and ends the playback. The
        // timer itself gets its step back in the StartFrame below.
        app.DemoTimerUpdate(timer);  // no step left
      }
      EXPECT_EQ(app.GetDemoMode(), 0);
      app.StartFrame();
      EXPECT_EQ(timer->GetFixedFrameTime(), before);
    }
  }
  timer->SetFixedFrameTimeMs(0.0);
  Take();
}

}  // namespace

// A network game is the mode the scripts set on the first network manager.
TEST_F(LevelLoadingTest, TheNetworkModeIsTheOneScriptsSetOnTheFirstManager) {
  // The game's own parts, not the recording ones, whose NetworkMode answers from a field.
  game::LevelParts real(app);
  ASSERT_NE(app.GetNetManager(0), nullptr);
  EXPECT_EQ(real.NetworkMode(), 0);
  app.GetNetManager(0)->SetMode(2);
  EXPECT_EQ(real.NetworkMode(), 2);
  app.GetNetManager(1)->SetMode(5);
  // Still 2: the 5 set on the second manager has no influence.
  EXPECT_EQ(real.NetworkMode(), 2);
  app.GetNetManager(0)->SetMode(0);
  app.GetNetManager(1)->SetMode(0);
}
