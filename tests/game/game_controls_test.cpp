// The game's impulses and its camera and controls dispatch: the impulse and game-mode names,
// the routing of impulses to the window that takes the input or to the game, the drag
// selection, the action pick, the pause impulse and the debug keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/Obj.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/ui/Wnd.h"
#include "game/Controls.h"
#include "game/Talon3d.h"
#include "game/impulses/PlanetImpulse.h"
#include "tests/support/log_read.h"
#include "tests/support/own_file_root.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using game::CTalon3d;

// A window that takes the input and keeps each impulse it got.
class ImpulseWnd : public tln::ui::Wnd {
 public:
  bool OnImpulse(const CStr& impulse, int state, void* info0, void* info1) override {
    got.push_back(std::string(impulse.c_str()) + " " + std::to_string(state) + " " +
                  std::to_string(reinterpret_cast<intptr_t>(info0)) + " " +
                  std::to_string(reinterpret_cast<intptr_t>(info1)));
    return true;
  }
  std::vector<std::string> got;
};

// The scene as the controls ask it: a fixed pick and the questions they asked.
class RecordingControls : public game::ControlParts {
 public:
  using ControlParts::ControlParts;
  tln::SgNode* Pick(CVector* hitPoint) override {
    *hitPoint = pickPoint;
    return picked;
  }
  tln::SgNode* TraceModels(const CVector& from, const CVector& to, float) override {
    traces.push_back({from, to});
    return traced;
  }
  void ModelsInRect(std::vector<tln::SgNode*>* out, const CVector2& a, const CVector2& b) override {
    rects.push_back({a, b});
    for (tln::SgNode* n : inRect) out->push_back(n);
  }
  CVector RayDirection(float, float) override { return CVector(0.0f, -0.6f, 0.8f); }

  tln::SgNode* picked = nullptr;
  CVector pickPoint{0.0f, 0.0f, 0.0f};
  tln::SgNode* traced = nullptr;
  std::vector<tln::SgNode*> inRect;
  std::vector<std::pair<CVector, CVector>> traces;
  std::vector<std::pair<CVector2, CVector2>> rects;
};

// The commands posted since the log was last read, as "type:param1".
std::string Commands() {
  ai::CommandLog& log = ai::GetCommandLog();
  std::string out;
  for (const ai::PlayerCommand& c : log.GetPending().Commands()) {
    out += (out.empty() ? "" : " ") + std::to_string(c.commandType) + ":";
    if (c.param1.GetType() == tln::INT_LIST) {
      std::string ids;
      for (int id : c.param1.ToIntList()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      out += "[" + ids + "]";
    } else if (c.param1.GetType() != tln::UNDEFINE) {
      out += c.param1.ToString().c_str();
    }
  }
  log.ClearPending();
  return out;
}

// A model node carrying an AI object of the id.
struct GameObject {
  explicit GameObject(int id) {
    obj.id = id;
    ai::Obj* p = &obj;
    node.SetParam(tln::SgNode::kParamAiObject, &p);
  }
  ~GameObject() {
    ai::Obj* none = nullptr;
    node.SetParam(tln::SgNode::kParamAiObject, &none);
  }
  ai::Obj obj;
  tln::SgModelNode node;
};

class GameControlsTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ai::GetCommandLog().SetMode(ai::CommandLog::kRecording);
    ai::GetCommandLog().ClearPending();
    game::g_GameState = game::GS_GAME;
  }
  void TearDown() override {
    ai::GetCommandLog().Reset();
    tln_test::EvalOn(State(), "log = nil CameraManager = nil");
    ScriptServerTest::TearDown();
  }
  static int Packed(int x, int y) { return (x & 0xFFFF) | (y << 16); }
};

TEST_F(GameControlsTest, ImpulseAndGameModeNamesTranslateBothWays) {
  game::PlanetImpulse impulses;
  struct Row {
    const char* name;
    int id;
  };
  // Ends and gaps of the table, and what it does not hold.
  const Row rows[] = {{"IM_FWD", 6},          {"IM_RUN", 10},           {"IM_DEBUG_WIREFRAME", 25},
                      {"IM_GAME_SELECT", 32}, {"IM_PAUSE", 46},         {"IM_PLAYER_PAUSE", 47},
                      {"IM_UI_TOGGLE_INTERFACE", 48}, {"im_pause", -1}, {"", -1},
                      {"IM_PAUSE ", -1}};
  for (const Row& r : rows) EXPECT_EQ(impulses.GetImpulseId(CStr(r.name)), r.id) << r.name;
  for (const Row& r : rows) {
    if (r.id < 0) continue;
    CStr name;
    impulses.GetImpulseName(name, r.id);
    EXPECT_STREQ(name.c_str(), r.name);
  }
  for (int unused : {-1, 0, 5, 49, 50}) {
    CStr name("x");
    impulses.GetImpulseName(name, unused);
    EXPECT_TRUE(name.IsEmpty()) << unused;
  }
  const Row modes[] = {{"GS_GAME", 0},     {"GS_FOLLOW", 1},         {"GS_CINEMATIC", 2}, {"GS_SLOW_MOTION", 3},
                       {"GS_MAINMENU", 5}, {"GS_NETWAIT", 6},        {"GS_INITIALIZATION", 7},
                       {"GS_WINDOW", 8},   {"GS_GAME_OVER", -1},     {"gs_game", -1}, {"", -1}};
  for (const Row& m : modes) {
    EXPECT_EQ(impulses.GetGameModeId(CStr(m.name)), m.id) << m.name;
    if (m.id < 0) continue;
    CStr name;
    impulses.GetGameModeName(name, static_cast<unsigned>(m.id));
    EXPECT_STREQ(name.c_str(), m.name);
  }
  for (int none : {4, 9, -1}) {
    CStr name("x");
    impulses.GetGameModeName(name, none);
    EXPECT_TRUE(name.IsEmpty()) << none;
  }
}

TEST_F(GameControlsTest, AddImpulseNumbersNewNamesFromFiftyAndWarnsOfKnownOnes) {
  game::PlanetImpulse impulses;
  tln_test::LogTail log;
  EXPECT_EQ(impulses.AddImpulse(CStr("IM_MY_FIRST")), 50);
  EXPECT_EQ(impulses.AddImpulse(CStr("IM_MY_SECOND")), 51);
  EXPECT_FALSE(log.Has("AddImpulse"));
  EXPECT_EQ(impulses.AddImpulse(CStr("IM_RUN")), 10);
  EXPECT_TRUE(log.Has("Warning: AddImpulse - Impulse alredy exist IM_RUN"));
  EXPECT_EQ(impulses.AddImpulse(CStr("IM_MY_FIRST")), 50);
  EXPECT_EQ(impulses.AddImpulse(CStr("IM_MY_THIRD")), 52);
  EXPECT_EQ(impulses.GetImpulseId(CStr("IM_MY_SECOND")), 51);
}

TEST_F(GameControlsTest, AWindowTakingTheInputGetsEveryImpulseButThePlayersPauseByName) {
  CTalon3d app;
  game::PlanetImpulse impulses;
  ImpulseWnd wnd;
  // Game impulses, an unnamed id and the game-mode impulse all go to the window.
  for (int id : {6, 33, 46, 49, 5}) impulses.OnImpulse(tln::InputEvent(id, true, 0, Packed(3, 4), Packed(-1, 2)), &wnd);
  const std::string values = " " + std::to_string(Packed(3, 4)) + " " + std::to_string(Packed(-1, 2));
  EXPECT_EQ(wnd.got, (std::vector<std::string>{"IM_FWD 1" + values, "IM_GAME_ACTION 1" + values,
                                               "IM_PAUSE 1" + values, " 1" + values, " 1" + values}));
  EXPECT_EQ(Commands(), "");
  // The player's pause reaches the game: command 10 asking for the opposite of the pause.
  impulses.OnImpulse(tln::InputEvent(47, true, 0, 0, 0), &wnd);
  EXPECT_EQ(wnd.got.size(), 5u);
  EXPECT_EQ(Commands(), "10:TRUE");
  EXPECT_EQ(impulses.OnImpulse(tln::InputEvent(-1, true, 0, 0, 0), &wnd), 0);
  EXPECT_EQ(wnd.got.size(), 5u);
  // The window station (or no window) is the game: select in mode 1 posts 11.
  for (tln::ui::Wnd* game : {static_cast<tln::ui::Wnd*>(&app.GetStation()), static_cast<tln::ui::Wnd*>(nullptr)}) {
    EXPECT_EQ(impulses.OnImpulse(tln::InputEvent(32, true, 0, Packed(10, 20), 0), game), 1);
    EXPECT_EQ(Commands(), "11:TRUE");
  }
}

TEST_F(GameControlsTest, ModeTwoSelectsByRayOnAClickAndByRectangleOnADrag) {
  CTalon3d app;
  RecordingControls parts(app);
  app.SetControlParts(&parts);
  app.SetControlMode(2);
  app.GetCamera().SetWorldOrigin(CVector(1.0f, 50.0f, 2.0f));
  GameObject unit(7);
  GameObject other(9);
  tln::SgModelNode scenery;  // no game object: left out of the ids
  struct Case {
    float x1, y1, x2, y2;
    bool ray;
    std::vector<tln::SgNode*> found;
    const char* commands;
  };
  const Case cases[] = {
      {100, 100, 105, 104, true, {&unit.node}, "2: 0:[7]"},          // 6.4 apart: a click
      {100, 100, 100, 107.99f, true, {}, "2: 0:[]"},                 // nothing under the cursor
      {100, 100, 108, 100, false, {&unit.node, &scenery, &other.node}, "2: 0:[7,9]"},  // 8 apart
      {300, 250, 100, 90, false, {}, "2: 0:[]"},                     // from bottom right
  };
  for (const Case& c : cases) {
    parts.traces.clear();
    parts.rects.clear();
    parts.traced = c.ray && !c.found.empty() ? c.found[0] : nullptr;
    parts.inRect = c.found;
    app.GameSelect(true, c.x1, c.y1);
    EXPECT_TRUE(app.IsSelectionPending());
    app.GameSelect(true, c.x1 + 50, c.y1 + 50);  // a second press does not restart it
    app.GameSelect(false, c.x2, c.y2);
    EXPECT_FALSE(app.IsSelectionPending());
    EXPECT_EQ(Commands(), c.commands) << c.x2;
    if (c.ray) {
      ASSERT_EQ(parts.traces.size(), 1u);
      EXPECT_TRUE(parts.rects.empty());
      const CVector& from = parts.traces[0].first;
      const CVector& to = parts.traces[0].second;
      EXPECT_EQ(from.y, 50.0f);
      EXPECT_NEAR(to.y, 50.0f - 0.6f * 20000.0f, 0.01f);
      EXPECT_NEAR(to.z, 2.0f + 0.8f * 20000.0f, 0.01f);
    } else {
      ASSERT_EQ(parts.rects.size(), 1u);
      EXPECT_TRUE(parts.traces.empty());
      EXPECT_EQ(parts.rects[0].first.x, c.x1);
      EXPECT_EQ(parts.rects[0].second.y, c.y2);
    }
  }
  // A release with no selection pending does nothing.
  app.GameSelect(false, 5, 5);
  EXPECT_EQ(Commands(), "");
  // Mode 1 posts the flag each time and opens no selection; another mode does nothing.
  app.SetControlMode(1);
  app.GameSelect(true, 5, 5);
  EXPECT_FALSE(app.IsSelectionPending());
  EXPECT_EQ(Commands(), "11:TRUE");
  app.GameSelect(false, 50, 50);
  EXPECT_EQ(Commands(), "11:FALSE");
  app.SetControlMode(3);
  app.GameSelect(true, 5, 5);
  EXPECT_EQ(Commands(), "");
  app.SetControlParts(nullptr);
}

TEST_F(GameControlsTest, AnActionPostsThePointOnTheTerrainAndTheObjectsIdOnAnObject) {
  CTalon3d app;
  RecordingControls parts(app);
  app.SetControlParts(&parts);
  tln::Landscape terrain;
  GameObject unit(7);
  // A model part of the unit, under a plain node: the plain node is passed over.
  tln::SgNode between;
  tln::SgModelNode part;
  unit.node.AddChild(&between);
  between.AddChild(&part);
  // The plain node's own AI object is never asked.
  ai::Obj decoy;
  decoy.id = 99;
  ai::Obj* decoyPtr = &decoy;
  between.SetParam(tln::SgNode::kParamAiObject, &decoyPtr);
  parts.pickPoint = CVector(1.5f, 2.0f, 3.0f);
  struct Case {
    tln::SgNode* picked;
    int mode;
    bool pressed;
    const char* commands;
  };
  const Case cases[] = {
      {&terrain, 1, true, "7:1.500 2.000 3.000"}, {&terrain, 2, true, "7:1.500 2.000 3.000"},
      {&terrain, 3, true, "7:1.500 2.000 3.000"}, {&terrain, 1, false, ""},
      {&unit.node, 1, true, "7:7"},               {&unit.node, 2, true, "8:7"},
      {&unit.node, 3, true, ""},                  {&unit.node, 2, false, ""},
      {&part, 2, true, "8:7"},                    {nullptr, 1, true, ""},
  };
  for (const Case& c : cases) {
    parts.picked = c.picked;
    app.SetControlMode(c.mode);
    EXPECT_EQ(app.GameAction(c.pressed, 0, 0), 1);
    EXPECT_EQ(Commands(), c.commands) << c.mode << (c.pressed ? " pressed" : " released");
  }
  ai::Obj* none = nullptr;
  between.SetParam(tln::SgNode::kParamAiObject, &none);
  between.RemoveChild(&part);
  unit.node.RemoveChild(&between);
  app.SetControlParts(nullptr);
}

TEST_F(GameControlsTest, ThePauseImpulseTogglesTheServersPauseAtTheNextGameFrame) {
  tln_test::EvalOn(State(), "log = '' CameraManager = {OnGameControls = function(self, f, b, r, l) "
                            "log = log .. tostring(f) .. tostring(b) .. tostring(r) .. tostring(l) .. ' ' end}");
  CTalon3d app;
  app.InitImpulses();
  tln::GameImpulse& impulses = *app.GetImpulses();
  ai::AIServer server;
  ai::AIServer* const before = ai::g_AIServer;
  ai::g_AIServer = &server;
  tln::CClient* client = reinterpret_cast<tln::CClient*>(&server);  // only its presence is asked
  app.SetClient(client);
  // The manager keeps states of bound impulses only.
  for (const char* key : {"KEY_P", "KEY_W", "KEY_S", "KEY_A", "KEY_D"}) {
    const char* name = key[4] == 'P' ? "IM_PAUSE" : key[4] == 'W' ? "IM_FWD" : key[4] == 'S' ? "IM_BK"
                       : key[4] == 'A' ? "IM_LEFT" : "IM_RIGHT";
    impulses.BindKey(CStr("GS_GAME"), CStr(key), CStr(name));
  }
  auto press = [&](int id, bool on) { impulses.SetImpulseState(tln::InputEvent(id, on, 0, 0, 0), &app.GetStation()); };
  struct Step {
    int state;
    bool pressPause;
    bool paused;  // after the frame
  };
  const Step steps[] = {{game::GS_GAME, true, true},      {game::GS_GAME, false, true},
                        {game::GS_SLOWMO, true, false},   {game::GS_MAINMENU, true, false},
                        {game::GS_GAME, false, true}};
  for (const Step& s : steps) {
    game::g_GameState = s.state;
    const bool was = server.IsPaused();
    if (s.pressPause) press(game::IM_PAUSE, true);
    EXPECT_EQ(server.IsPaused(), was);  // nothing before the frame
    app.OnGameControls();
    EXPECT_EQ(server.IsPaused(), s.paused) << s.state;
  }
  // The four movement states, in the order forward, back, right, left.
  tln_test::EvalOn(State(), "log = ''");
  press(game::IM_FWD, true);
  press(game::IM_LEFT, true);
  app.OnGameControls();
  EXPECT_EQ(tln_test::EvalOn(State(), "return log"), "truefalsefalsetrue ");
  server.SetPause(false);
  app.SetClient(nullptr);
  ai::g_AIServer = before;
}

TEST_F(GameControlsTest, DebugKeysActOnPressAndTheWireframeKeyAlwaysStartsRecording) {
  // Starting the recording writes the replay file: into a folder of the case's own.
  tln_test::OwnFileRoot root("TlnDebugKeys_");
  ASSERT_TRUE(root.ok());
  CTalon3d app;
  g_Kernel->GetEngineCfg().debugMode.SetFromText("no", true);
  for (int id : {25, 26}) {
    ai::GetCommandLog().SetMode(ai::CommandLog::kReplaying);
    EXPECT_EQ(app.OnDebugKey(tln::InputEvent(id, false, 0, 0, 0)), 1);
    EXPECT_EQ(ai::GetCommandLog().GetMode(), ai::CommandLog::kReplaying) << id;
    EXPECT_EQ(app.OnDebugKey(tln::InputEvent(id, true, 0, 0, 0)), 1);
    EXPECT_EQ(ai::GetCommandLog().GetMode(), ai::CommandLog::kRecording) << id;
  }
  app.OnDebugKey(tln::InputEvent(17, true, 0, 0, 0));
  app.OnDebugKey(tln::InputEvent(18, false, 0, 0, 0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(app.GetDebugKey(i), i == 2) << i;
}

}  // namespace
