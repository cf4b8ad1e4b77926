// The game's frame effects: the slow-motion envelope on real time, the flash colour, the mist
// factor, the physics debug reach, the post-processing chain's parameters, the map-start
// fader, the camera read-out's alignment and the cinematic overlay after the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Cinematic.h"
#include "engine/app/PostEffects.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "game/FrameEffects.h"
#include "game/Talon3d.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/null_renderer.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using game::CTalon3d;

// Keeps the passes' order in one string, while levels, flash colours and fades go to their own
// vectors. An expectation on calls therefore names only Begin, Glow, Blur, Correct and End, even
// in a frame that also draws a flash.
class RecordingEffects : public tln::PostEffects {
 public:
  void BeginFrame() override { Add("Begin"); }
  void RenderGlow() override { Add("Glow"); }
  void RenderMotionBlur(uint8_t alpha) override { Add("Blur " + std::to_string(alpha)); }
  void BuildHistogram(int* red, int* green, int* blue) override {
    // A frame whose levels run from 10 to 200 on every channel.
    for (int* h : {red, green, blue}) {
      // Only bins 10 and 200 are written, with equal counts; the other bins keep whatever the
      // caller put there.
      h[10] = 100;
      h[200] = 100;
    }
  }
  void SetInBlack(const CVector& black) override { blacks.push_back(black); }
  void SetInWhite(const CVector& white) override { whites.push_back(white); }
  void RenderColorCorrection() override { Add("Correct"); }
  void RenderFlash(const CVector&, const CVector& colour) override { flashes.push_back(colour); }
  void RenderFade(float alpha) override { fades.push_back(alpha); }
  void EndFrame() override { Add("End"); }
  // The space goes in only before a second or later entry, so one frame reads "Begin End" with no
  // space at either end.
  void Add(const std::string& call) { calls += (calls.empty() ? "" : " ") + call; }
  std::string calls;
  std::vector<CVector> blacks, whites, flashes;
  std::vector<float> fades;
};

// A frame without mist leaves the vector empty, which lets a test tell "not drawn" from "drawn
// with factor 0".
class RecordingMist : public game::MistOfWar {
 public:
  void Render(float factor) override { factors.push_back(factor); }
  std::vector<float> factors;
};

// Stands in for the frame's drawing parts and notes what would be drawn. Lines and triangles are
// known by the x of their first point alone, so geometry in a test needs distinct x values there.
class DrawnParts : public game::FrameParts {
 public:
  using FrameParts::FrameParts;
  void WorldRender() override { ++worlds; }
  void DebugLine(const CVector& from, const CVector&, unsigned) override { lines.push_back(from.x); }
  void DebugTriangle(const CVector& a, const CVector&, const CVector&, unsigned) override { triangles.push_back(a.x); }
  // The position is cut to whole numbers and the colour written in decimal, giving entries such as
  // "824,12 4294901760 text".
  void Text2D(float x, float y, unsigned colour, const CStr& text) override {
    texts.push_back(std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)) + " " +
                    std::to_string(colour) + " " + text.c_str());
  }
  void Frame2D(const CVector2&, const CVector2&, unsigned colour) override { frames.push_back(colour); }
  int worlds = 0;
  std::vector<float> lines, triangles;
  std::vector<std::string> texts;
  std::vector<unsigned> frames;
};

// Debug geometry: each line and triangle placed by its x.
class DebugEngine : public tln::cEngineNovodex {
 public:
  int GetDebugLineCount() override { return static_cast<int>(lines.size()); }
  void GetDebugLine(int i, CVector* from, CVector* to, uint32_t* colour) override {
    *from = lines[i].first;
    *to = lines[i].second;
    *colour = 1;
  }
  int GetDebugTriangleCount() override { return static_cast<int>(triangles.size()); }
  void GetDebugTriangle(int i, CVector* a, CVector* b, CVector* c, uint32_t* colour) override {
    *a = triangles[i][0];
    *b = triangles[i][1];
    *c = triangles[i][2];
    *colour = 2;
  }
  // Counts the call but keeps the geometry, so a second Render sees the same lines and triangles
  // again.
  void ClearDebugRecords() override { ++clears; }
  std::vector<std::pair<CVector, CVector>> lines;
  std::vector<std::vector<CVector>> triangles;
  int clears = 0;
};

class FrameEffectsTest : public tln_test::ScriptServerTest {
 protected:
  // The configuration, the timer's scale and the game state are global and outlive a test's app,
  // so they are put back here. r_enableMapStartFader is not among them; the test that switches it
  // must restore it itself.
  void TearDown() override {
    tln::EngineConfig& cfg = Cfg();
    for (tln::CVar* var : {&cfg.g_mistOfWar, &cfg.g_motionBlur, &cfg.g_colorCorrection, &cfg.camInfo,
                           &cfg.physics_drawDebugInfo}) {
      var->SetFromText("no", true);
    }
    cfg.g_motionBlurAlpha.SetFromText("0.4", true);
    cfg.physics_debugDrawDistance.SetFromText("5.0", true);
    cfg.g_glow.SetFromText("3", true);
    g_Kernel->GetTimer()->SetTimeScale(1.0f);
    game::g_GameState = game::GS_GAME;
    ScriptServerTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
};

TEST_F(FrameEffectsTest, SlowMotionRampsInHoldsAndRampsOutOnRealTime) {
  CTalon3d app;
  // Set before the start because the envelope takes its first blur from this variable, and the
  // table below expects the same 0.3 once it is over.
  Cfg().g_motionBlurAlpha.SetFromText("0.3", true);
  game::g_GameState = game::GS_GAME;
  Eval("CallSlowMo(2, 1, 0.8, 0.2)");
  ASSERT_EQ(game::g_GameState, game::GS_SLOWMO);
  EXPECT_FLOAT_EQ(app.GetSlowMotion().currentBlur, 0.3f);
  // A second call during slow motion is ignored.
  Eval("CallSlowMo(9, 9, 0.1, 0.9)");
  // The duration is still the first call's 2, not 9.
  EXPECT_EQ(app.GetSlowMotion().duration, 2.0f);
  struct Step {
    float at;  // seconds of real time since the start
    int state;
    float scale;
    float blur;
  };
  // Ramp 1 + hold 2 + ramp 1 makes 4 seconds. Half-way through a ramp the scale is the mean of 1
  // and 0.2, which is 0.6. The blur there is half of 0.8, so 0.4, and not the mean of 0.3 and 0.8.
  // At exactly 4 seconds the state is already back to GS_GAME.
  const Step steps[] = {{0.5f, game::GS_SLOWMO, 0.6f, 0.4f}, {1.0f, game::GS_SLOWMO, 0.2f, 0.8f},
                        {2.0f, game::GS_SLOWMO, 0.2f, 0.8f}, {3.0f, game::GS_SLOWMO, 0.2f, 0.8f},
                        {3.5f, game::GS_SLOWMO, 0.6f, 0.4f}, {4.0f, game::GS_GAME, 1.0f, 0.3f}};
  float now = 0.0f;
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  for (const Step& s : steps) {
    // AdvanceSlowMo takes the time since the last call, while the table holds times since the
    // start, hence the difference.
    app.AdvanceSlowMo(s.at - now);
    now = s.at;
    EXPECT_EQ(game::g_GameState, s.state) << s.at;
    EXPECT_NEAR(timer->GetTimeScale(), s.scale, 1e-5f) << s.at;
    EXPECT_NEAR(app.GetSlowMotion().currentBlur, s.blur, 1e-5f) << s.at;
  }
  // Paused, the envelope stands still; without ramps it jumps straight in and out.
  app.StartSlowMo(1.0f, 0.0f, 0.5f, 0.25f);
  // The pause comes right after the start, so elapsed must still be exactly 0 after half a second
  // is offered.
  app.OnPause();
  app.AdvanceSlowMo(0.5f);
  EXPECT_EQ(app.GetSlowMotion().elapsed, 0.0f);
  app.OnResume();
  // With a ramp of 0 the first half second already lies in the hold, at the full 0.25. The next
  // one reaches the duration of 1 and ends the effect, with the scale at exactly 1.
  app.AdvanceSlowMo(0.5f);
  EXPECT_NEAR(timer->GetTimeScale(), 0.25f, 1e-6f);
  app.AdvanceSlowMo(0.5f);
  EXPECT_EQ(game::g_GameState, game::GS_GAME);
  EXPECT_EQ(timer->GetTimeScale(), 1.0f);
}

TEST_F(FrameEffectsTest, TheFlashIsWhiteAtItsEndsAndItsColourDuringTheHold) {
  CTalon3d app;
  Eval("StartFlashEffect(2, 1, CVector(0.2, 0.4, 0.6), CVector(1, 2, 3))");
  ASSERT_TRUE(app.GetFlash().active);
  Eval("StartFlashEffect(5, 5, CVector(0, 0, 0), CVector(0, 0, 0))");  // ignored during a flash
  // Time and position still belong to the first call: 2 rather than 5, and z = 3 rather than 0.
  EXPECT_EQ(app.GetFlash().time, 2.0f);
  EXPECT_EQ(app.GetFlash().worldPos.z, 3.0f);
  struct Step {
    float at;
    CVector colour;
    bool active;
  };
  // Ramp 1, hold 2, ramp 1. At 0.5 each channel is half the flash colour plus 0.25: 0.5 * 0.2 +
  // 0.25 = 0.35 for red. The flash is still active at exactly 4 seconds and ends only beyond it,
  // which the 4.01 row checks.
  const Step steps[] = {{0.0f, {1, 1, 1}, true},         {0.5f, {0.35f, 0.45f, 0.55f}, true},
                        {1.5f, {0.2f, 0.4f, 0.6f}, true}, {3.0f, {0.2f, 0.4f, 0.6f}, true},
                        {4.0f, {1, 1, 1}, true},         {4.01f, {1, 1, 1}, false}};
  // A copy is advanced, so the app's own flash is still running when the new client is created
  // below.
  game::Flash flash = app.GetFlash();
  float now = 0.0f;
  for (const Step& s : steps) {
    flash.Advance(s.at - now);
    now = s.at;
    EXPECT_EQ(flash.active, s.active) << s.at;
    // Once the flash has ended its colour is no longer compared; the last row checks only the
    // active flag.
    if (!flash.active) continue;
    const CVector c = flash.DrawnColour();
    EXPECT_NEAR(c.x, s.colour.x, 1e-5f) << s.at;
    EXPECT_NEAR(c.y, s.colour.y, 1e-5f) << s.at;
    EXPECT_NEAR(c.z, s.colour.z, 1e-5f) << s.at;
  }
  // A new client switches a running flash off.
  app.CreateClient();
  EXPECT_FALSE(app.GetFlash().active);
  app.DestroyClient();
}

TEST_F(FrameEffectsTest, ThePassesGetTheirGameDrivenParameters) {
  CTalon3d app;
  RecordingEffects effects;
  RecordingMist mist;
  DrawnParts parts(app);
  app.SetPostEffects(&effects);
  app.SetMist(&mist);
  app.SetFrameParts(&parts);
  // Glow is switched off so that no "Glow" entry turns up in the expected call strings; TearDown
  // sets it back to 3.
  Cfg().g_glow.SetFromText("0", true);
  Cfg().g_mistOfWar.SetFromText("yes", true);
  // The mist by the camera's distance from (700, 300, 700).
  struct Mist {
    float distance;
    float factor;  // 0: not drawn
  };
  // The factor rises linearly from 0 at 150 to 1 at 300 and stays there: (225 - 150) / 150 = 0.5.
  // At 150 and nearer the pass is not called at all.
  const Mist mists[] = {{301.0f, 1.0f}, {300.0f, 1.0f}, {225.0f, 0.5f}, {150.0f, 0.0f}, {100.0f, 0.0f}};
  for (const Mist& m : mists) {
    mist.factors.clear();
    app.GetCamera().SetWorldOrigin(CVector(700.0f, 300.0f + m.distance, 700.0f));
    app.Render();
    EXPECT_EQ(mist.factors, m.factor == 0.0f ? std::vector<float>{} : std::vector<float>{m.factor}) << m.distance;
  }
  // Five frames have been recorded by now; the first nine characters are the whole of the first
  // one.
  EXPECT_EQ(effects.calls.substr(0, 9), "Begin End");
  // Motion blur: its switch with its alpha, or slow motion with the envelope's.
  effects.calls.clear();
  Cfg().g_motionBlur.SetFromText("yes", true);
  Cfg().g_motionBlurAlpha.SetFromText("0.5", true);
  app.Render();
  // 0.5 * 255 = 127.5, and the fraction is dropped.
  EXPECT_EQ(effects.calls, "Begin Blur 127 End");
  Cfg().g_motionBlur.SetFromText("no", true);
  app.StartSlowMo(2.0f, 1.0f, 0.8f, 0.2f);
  // 1.5 seconds is past the ramp of 1, so the blur is at its full 0.8 and the alpha is 0.8 * 255 =
  // 204, although g_motionBlur is off.
  app.AdvanceSlowMo(1.5f);
  effects.calls.clear();
  app.Render();
  EXPECT_EQ(effects.calls, "Begin Blur 204 End");
  // Leaving slow motion stops its blur, which would otherwise appear in the colour correction's
  // call strings.
  game::g_GameState = game::GS_GAME;
  // The colour levels move 10 % a frame from black 0 and white 255 toward the frame's own.
  effects.calls.clear();
  Cfg().g_colorCorrection.SetFromText("yes", true);
  app.Render();
  app.Render();
  EXPECT_EQ(effects.calls, "Begin Correct End Begin Correct End");
  // Two entries for two frames: the frames before the switch was turned on set no levels.
  ASSERT_EQ(effects.blacks.size(), 2u);
  // Black goes 0 + 0.1 * 10 = 1, then 1 + 0.1 * 9 = 1.9. White goes 255 - 0.1 * 55 = 249.5, then
  // 249.5 - 0.1 * 49.5 = 244.55.
  EXPECT_NEAR(effects.blacks[0].x, 1.0f, 1e-4f);
  EXPECT_NEAR(effects.blacks[1].y, 1.9f, 1e-4f);
  EXPECT_NEAR(effects.whites[0].z, 249.5f, 1e-3f);
  EXPECT_NEAR(effects.whites[1].x, 244.55f, 1e-3f);
  Cfg().g_colorCorrection.SetFromText("no", true);
  // The flash and the selection frame.
  app.StartFlash(1.0f, 1.0f, CVector(0.0f, 0.5f, 0.0f), CVector(0.0f, 0.0f, 0.0f));
  app.Render();
  ASSERT_EQ(effects.flashes.size(), 1u);
  // No time has passed since the start, so the flash is drawn white, with y = 1 and not its
  // colour's 0.5.
  EXPECT_EQ(effects.flashes[0].y, 1.0f);
  app.SetControlMode(2);
  app.GameSelect(true, 10.0f, 10.0f);
  app.Render();
  app.SetControlMode(1);
  app.Render();
  // One entry for two frames: the selection frame is drawn in control mode 2 and not in mode 1,
  // though the selection was never ended.
  EXPECT_EQ(parts.frames, (std::vector<unsigned>{0xFF00FF00u}));
  // The recorders are locals declared after the app and are destroyed before it, so the app must
  // let go of them first.
  app.SetPostEffects(nullptr);
  app.SetMist(nullptr);
  app.SetFrameParts(nullptr);
}

TEST_F(FrameEffectsTest, PhysicsDebugGeometryIsCulledByItsMidpointsDistance) {
  CTalon3d app;
  DebugEngine engine;
  DrawnParts parts(app);
  app.SetPhysicEngine(&engine);
  app.SetFrameParts(&parts);
  // With the camera at the origin, a midpoint's distance is simply its length. The limit is
  // physics_debugDrawDistance, which TearDown keeps at 5.
  app.GetCamera().SetWorldOrigin(CVector(0.0f, 0.0f, 0.0f));
  // Midpoints at 5 (not drawn), 4.99 (drawn) and 6 with its ends within 5 (not drawn).
  engine.lines = {{{1, 0, 4}, {1, 0, -4}}, {{4.99f, -1, 0}, {4.99f, 1, 0}}, {{2, 0, 6}, {2, 0, 6}}};
  // The length of (3, 0, 4) is exactly 5, which shows that the limit itself is excluded. The 4.99
  // line has both ends just beyond 5 and is still drawn, so its midpoint decides.
  engine.lines[0] = {CVector(3.0f, 0.0f, 4.0f), CVector(3.0f, 0.0f, 4.0f)};
  engine.lines[2] = {CVector(6.0f, 0.0f, -4.0f), CVector(6.0f, 0.0f, 4.0f)};
  // Centroids at 5 and 3.
  engine.triangles = {{CVector(5, 0, 0), CVector(5, 1, 0), CVector(5, -1, 0)},
                      {CVector(3, 0, 0), CVector(3, 2, 0), CVector(3, -2, 0)}};
  app.Render();
  EXPECT_TRUE(parts.lines.empty());  // switched off: nothing drawn
  EXPECT_EQ(engine.clears, 1);       // but the records go every frame
  Cfg().physics_drawDebugInfo.SetFromText("true", true);
  app.Render();
  EXPECT_EQ(parts.lines, (std::vector<float>{4.99f}));
  // The drawn triangle has its centroid at (3, 0, 0); the other one lies exactly on the limit and
  // is dropped, as with the lines.
  EXPECT_EQ(parts.triangles, (std::vector<float>{3.0f}));
  EXPECT_EQ(engine.clears, 2);
  app.SetPhysicEngine(nullptr);
  app.SetFrameParts(nullptr);
}

TEST_F(FrameEffectsTest, TheMapStartFaderShowsBlackFromItsStartFrameThenClears) {
  struct Row {
    int f;
    float alpha;
    bool ends;
  };
  // Start frame 100, 40 black frames, 50 fading ones.
  const Row rows[] = {{100, 1.0f, false}, {101, 1.0f, false}, {140, 1.0f, false}, {141, 0.98f, false},
                      {165, 0.5f, false}, {189, 0.02f, false}, {190, 0.0f, true},  {250, 0.0f, true}};
  for (const Row& r : rows) {
    bool ends = false;
    EXPECT_NEAR(game::FaderAlpha(r.f, 100, 40, 50, &ends), r.alpha, 1e-5f) << r.f;
    EXPECT_EQ(ends, r.ends) << r.f;
  }
  // In the game: the frame that records the start draws black and keeps the fader.
  CTalon3d app;
  RecordingEffects effects;
  app.SetPostEffects(&effects);
  game::FrameParts parts(app);
  app.SetClient(reinterpret_cast<tln::CClient*>(&effects));  // only its presence is asked
  app.SetFaderPending(true);
  // Empties the parts of the frame that would need a real client, server, physics or scene, so
  // FrameUpdate can run for its handling of the fader alone.
  class Quiet : public game::FrameParts {
   public:
    using FrameParts::FrameParts;
    void PhysicsOutput(bool) override {}
    void PhysicsStep(float) override {}
    void RenderStages() override {}
    void UpdateCamera(bool) override {}
    void ClientUpdate(double, float) override {}
    void ServerTick() override {}
  } quiet(app);
  app.SetFrameParts(&quiet);
  game::g_GameState = game::GS_GAME;
  // Turns the pending fader into a start frame equal to the timer's current one, which
  // UpdateMapFader then measures from.
  app.FrameUpdate();
  const int start = g_Kernel->GetTimer()->GetCurFrame();
  EXPECT_EQ(app.GetFaderStartFrame(), start);
  app.UpdateMapFader();
  EXPECT_EQ(effects.fades, (std::vector<float>{1.0f}));
  EXPECT_EQ(app.GetFaderStartFrame(), start);
  Cfg().r_enableMapStartFader.SetFromText("no", true);
  app.UpdateMapFader();
  // Still one entry: with the switch off, no fade is drawn at all.
  EXPECT_EQ(effects.fades.size(), 1u);
  // TearDown does not reset this variable, so leaving it at "no" would carry over into later
  // tests.
  Cfg().r_enableMapStartFader.SetFromText("yes", true);
  app.SetClient(nullptr);
  app.SetFrameParts(nullptr);
  app.SetPostEffects(nullptr);
}

TEST_F(FrameEffectsTest, TheCameraReadOutIsRightAlignedInRed) {
  // The text ends at x = 1024 with 10 units a character: 1024 - 30 * 10 = 724.
  EXPECT_EQ(CTalon3d::CamInfoX("123456789012345678901234567890"), 724.0f);
  CTalon3d app;
  DrawnParts parts(app);
  app.SetFrameParts(&parts);
  Cfg().camInfo.SetFromText("yes", true);
  app.GetCamera().SetWorldOrigin(CVector(1.0f, 2.0f, 3.0f));
  app.Render();
  EXPECT_TRUE(parts.texts.empty());  // no client
  tln::CClient client;
  app.SetClient(&client);
  app.Render();
  app.SetClient(nullptr);
  const std::string red = std::to_string(0xFFFF0000u);
  // The position has 20 characters and starts at 1024 - 200 = 824; the angles have 26 and start at
  // 1024 - 260 = 764.
  EXPECT_EQ(parts.texts, (std::vector<std::string>{"824,12 " + red + " 1.0000 2.0000 3.0000",
                                                   "764,37 " + red + " Y=0.0000 P=0.0000 R=0.0000"}));
  app.SetFrameParts(nullptr);
}

// An application whose scene and interface hooks note their turn.
class OverlayApp : public tln::Application {
 public:
  // The Lua state is borrowed from the fixture. The hooks append to its global log, the same
  // string the script's Cinematic.Render writes to, so one string shows the order across C++ and
  // Lua.
  explicit OverlayApp(lua_State* L) : m_L(L) {}
  void RenderScene(int) override { tln_test::EvalOn(m_L, "log = log .. 'scene '"); }
  int AfterUIRender() override {
    tln_test::EvalOn(m_L, "log = log .. 'interface '");
    return 1;
  }

 private:
  lua_State* m_L;
};

TEST_F(FrameEffectsTest, TheCinematicOverlayIsDrawnAfterTheInterface) {
  // The log and the Cinematic table must exist before BindScript and the first frame, since the
  // hooks and Render append to log.
  Eval("log = '' Cinematic = {Render = function(self) log = log .. 'cinematic ' end}");
  OverlayApp app(State());
  tln_test::NullRenderer renderer;
  app.SetRenderer(&renderer);
  tln::Cinematic cinematic;
  cinematic.BindScript();
  app.m_cinematic = &cinematic;
  app.AllowRendering();
  app.RenderFrame();
  EXPECT_EQ(Eval("return log"), "scene interface cinematic ");
  Eval("log = ''");
  app.ForbidRendering();
  app.RenderFrame();
  // Forbidding rendering silences the scene and interface hooks too, not just the overlay.
  EXPECT_EQ(Eval("return log"), "");
  // The cinematic and the renderer are locals that go before the app does, so both pointers are
  // cleared first.
  app.m_cinematic = nullptr;
  app.SetRenderer(nullptr);
  Eval("log = nil Cinematic = nil");
}

}  // namespace
