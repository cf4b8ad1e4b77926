// The world's frame: the order of its target binds, clears and states in one frame, the sun
// shadow's camera choices, the cube-map and top-down renders, and that every restore undoes a
// bind that succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"

namespace tln_test {
namespace {

using Light = TestNode<tln::SgLightNode>;

// A renderer that makes render targets of numbered handles, binds every one not refused and
// writes the frame's target, clear and state calls into its log.
class FrameRenderer : public NullRenderer {
 public:
  bool CreateRenderTexture(int* handle, int width, int height, int format, int) override {
    if (width < 1 || height < 1) {
      *handle = -1;
      return false;
    }
    *handle = m_next++;
    sizes[*handle] = {width, height};
    made.push_back("Create(" + std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(format) +
                   ")=" + std::to_string(*handle));
    Note("Create(" + std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(format) + ")=" +
         std::to_string(*handle));
    return true;
  }
  int ReleaseTexture(const int* handle) override {
    if (handle && *handle >= 0) Note("Release(" + std::to_string(*handle) + ")");
    return 0;
  }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    const auto it = handle ? sizes.find(*handle) : sizes.end();
    if (it == sizes.end()) return;
    *width = it->second.first;
    *height = it->second.second;
  }
  bool SetRenderTarget(const int* handle, int slot) override {
    const int h = handle ? *handle : -1;
    const bool ok = h >= 0 && !refused.count(h);
    Note("Target(" + std::to_string(h) + ", " + std::to_string(slot) + ")" + (ok ? "" : " refused"));
    if (ok) ++depth;
    return ok;
  }
  bool SetCubeRenderTarget(const int* cube, int face, int mode) override {
    const int h = cube ? *cube : -1;
    const bool ok = h >= 0 && !refused.count(h);
    Note("Cube(" + std::to_string(h) + ", " + std::to_string(face) + ", " + std::to_string(mode) + ")" +
         (ok ? "" : " refused"));
    viewsAtCube.push_back(view);
    if (ok) ++depth;
    return ok;
  }
  void RestoreRenderTarget() override {
    Note("Restore");
    if (depth == 0) ++emptyRestores;
    depth = std::max(depth - 1, 0);
  }
  bool PushDepthTarget(const int* handle) override {
    Note("PushDepth(" + std::to_string(handle ? *handle : -1) + ")");
    return true;
  }
  void PopDepthTarget() override { Note("PopDepth"); }
  void PushBlendMode(int code) override { Note("PushBlend(" + std::to_string(code) + ")"); }
  void PopBlendMode() override { Note("PopBlend"); }
  bool CopyDepthToCubeFace(const int* depth, const int* cube, int face) override {
    Note("CopyDepth(" + std::to_string(*depth) + ", " + std::to_string(*cube) + ", " + std::to_string(face) + ")");
    return true;
  }
  void Clear(unsigned flags, unsigned argb) override {
    char text[48];
    std::snprintf(text, sizeof text, "Clear(%u, %08X)", flags, argb);
    Note(text);
  }
  void SetViewport(const tln::RendererViewport& v) override {
    Note("Viewport(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.width) + ", " +
         std::to_string(v.height) + ")");
  }
  void SetDepthBias(float bias, float slope) override {
    char text[48];
    std::snprintf(text, sizeof text, "DepthBias(%g, %g)", double(bias), double(slope));
    Note(text);
  }
  void GetBackBufferSize(int* width, int* height) override {
    *width = 640;
    *height = 480;
  }
  void SetFog(bool on, unsigned argb, float start, float end) override {
    char text[64];
    std::snprintf(text, sizeof text, "Fog(%d, %08X, %g, %g)", int(on), argb, double(start), double(end));
    Note(text);
  }
  bool IsInScene() override { return inScene; }
  bool BeginScene() override {
    Note("BeginScene");
    inScene = true;
    return true;
  }
  void EndScene() override {
    Note("EndScene");
    inScene = false;
  }
  void GetViewMatrix(CMatrix* out) override { *out = view; }
  void SetViewMatrix(const CMatrix& m) override { view = m; }
  void GetCameraMatrix(CMatrix* out) override { *out = camera; }
  void GetProjectionMatrix(CMatrix* out) override { *out = projection; }

  void Note(const std::string& line) { log.push_back(line); }
  // The lines that start with one of the prefixes, in order.
  std::vector<std::string> Lines(std::initializer_list<const char*> prefixes) const {
    return LinesStartingWith(log, prefixes);
  }
  int Count(const std::string& line) const { return int(std::count(log.begin(), log.end(), line)); }

  std::vector<std::string> log;
  // Every texture made, kept across the log's clearing.
  std::vector<std::string> made;
  std::map<int, std::pair<int, int>> sizes;
  std::set<int> refused;
  int depth = 0;
  int emptyRestores = 0;
  bool inScene = false;
  CMatrix view;
  CMatrix camera;
  CMatrix projection;
  std::vector<CMatrix> viewsAtCube;

 private:
  int m_next = 10;
};

// Sets configuration variables for a case and puts their texts back after it.
class Vars {
 public:
  ~Vars() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) it->first->SetFromText(it->second.c_str(), true);
  }
  void Set(tln::CVar& var, const char* text) {
    m_saved.emplace_back(&var, var.GetText().c_str());
    var.SetFromText(text, true);
  }

 private:
  std::vector<std::pair<tln::CVar*, std::string>> m_saved;
};

class WorldFrameTest : public SceneTest {
 protected:
  void SetUp() override {
    vars.Set(Cfg().dsShadows, "2");
    vars.Set(Cfg().r_enableFFP, "no");
    vars.Set(Cfg().lsDrawFeature, "yes");
    vars.Set(Cfg().r_multiSampling, "0");
    vars.Set(Cfg().dsSuperpositionShadows, "no");
    scope.Set(&renderer);
    SceneTest::SetUp();
    renderer.projection.SetPerspectiveFovLH(1.0f, 1.0f, 1.0f, 100.0f);
  }
  void TearDown() override {
    if (tln::ScriptServer* scripts = tln::ScriptServer::Get()) scripts->ExecuteString("g_Player = nil", "test");
    SceneTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  tln::World& World() { return *client->GetWorld(); }
  // The nth handle made for a size and format (-1 none): since the start, or in the log.
  int Made(const std::string& size, int format, int nth = 0) const { return Find(renderer.made, size, format, nth); }
  int Logged(const std::string& size, int format, int nth = 0) const { return Find(renderer.log, size, format, nth); }
  static int Find(const std::vector<std::string>& lines, const std::string& size, int format, int nth) {
    const std::string prefix = "Create(" + size + ", " + std::to_string(format) + ")=";
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0 && nth-- == 0) return std::stoi(line.substr(prefix.size()));
    }
    return -1;
  }
  std::string H(int handle) const { return std::to_string(handle); }

  Vars vars;
  FrameRenderer renderer;
  RendererScope scope{nullptr};
};

// One frame with shadows on, no post effects and no multisampling: the shadow map, the scene
// target's clear, the terrain's feature target (the light target's depth then stays), the
// light target with its depth surface, the shadow mask, then the main view's clear to the fog
// colour.
TEST_F(WorldFrameTest, OneFrameBindsClearsAndRestoresInItsOrder) {
  const int shadow = Made("2048x512", 9);
  const int scene = Made("640x480", 8);
  const int light = Made("320x240", 18);
  const int lightDepth = Made("320x240", 18, 1);
  const int feature = Made("320x240", 0);
  const int mask = Made("320x240", 0, 1);
  ASSERT_TRUE(shadow >= 0 && scene >= 0 && feature >= 0 && light >= 0 && lightDepth >= 0 && mask >= 0);
  renderer.log.clear();
  World().Render();
  const std::vector<std::string> expected = {
      "Target(" + H(shadow) + ", 1)", "Clear(2, FFFFFFFF)", "Clear(1, FFFFFFFF)", "DepthBias(0.0005, 3)",
      // Every split lies within the shadow distance: one strip of the texture each.
      "Viewport(0, 0, 512, 512)", "Viewport(512, 0, 512, 512)", "Viewport(1024, 0, 512, 512)",
      "Viewport(1536, 0, 512, 512)", "DepthBias(0, 0)", "Restore",
      "Target(" + H(scene) + ", 0)", "Clear(1, FFFFFFFF)", "Restore",
      "Target(" + H(feature) + ", 1)", "Clear(1, FF7FFF7F)", "Restore",
      "Target(" + H(light) + ", 1)", "PushDepth(" + H(lightDepth) + ")", "Clear(1, 00000000)", "PopDepth", "Restore",
      "Target(" + H(mask) + ", 1)", "Clear(1, FF0000FF)", "Restore",
      "Clear(3, FF000000)"};
  EXPECT_EQ(renderer.Lines({"Target", "Cube", "Clear", "Restore", "DepthBias", "Viewport", "PushDepth", "PopDepth"}),
            expected);
  // The scene's drawing starts opaque whatever blending was left on, and gives it back; the
  // sun flare's glow (after the sky) and its halos (after the scene) add within it.
  const std::string sceneBind = "Target(" + H(scene) + ", 0)";
  const std::vector<std::string> blends = {"PushBlend(0)", sceneBind,       "PushBlend(16)", "PopBlend",
                                           "PushBlend(16)", "PopBlend",     "PopBlend"};
  EXPECT_EQ(renderer.Lines({"PushBlend", "PopBlend", sceneBind.c_str()}), blends);
  EXPECT_EQ(renderer.emptyRestores, 0);
  EXPECT_EQ(renderer.depth, 0);
  EXPECT_EQ(World().GetCurrentTarget(), -1);
}

// A terrain with water is reflected first: the view mirrored in the water plane, drawn into the
// water's reflection target with shadows off, which are on again afterwards.
TEST_F(WorldFrameTest, WaterIsReflectedIntoItsTargetBeforeTheMainView) {
  tln::Level level;
  level.SetLevelSize(8);
  World().SetCurrentLevel(&level);
  tln::Landscape* land = World().GetLandscape();
  ASSERT_TRUE(land->CreateFlat(0.0f));
  ASSERT_NE(land->GetWater(), nullptr);
  land->GetWater()->GetReflectionPlane()[3] = 2.0f;
  int reflection = -1;
  land->GetWaterTarget1(&reflection);
  ASSERT_GE(reflection, 0);
  renderer.log.clear();
  renderer.viewsAtCube.clear();
  World().Render();
  const std::string bind = "Cube(" + H(reflection) + ", -1, 3)";
  // The terrain's lighting composite and the scene after it go into the reflection target.
  EXPECT_EQ(renderer.Count(bind), 2);
  ASSERT_FALSE(renderer.viewsAtCube.empty());
  const CMatrix& mirrored = renderer.viewsAtCube.front();
  EXPECT_EQ(mirrored._22, -1.0f);
  EXPECT_EQ(mirrored._42, 4.0f);
  EXPECT_EQ(mirrored._11, 1.0f);
  EXPECT_EQ(Cfg().dsShadows.GetText(), CStr("2"));
  World().SetCurrentLevel(nullptr);
}

// The sun shadow's camera: none with shadows off, the cascaded one unless a player node is
// found, else a camera over the player's node that the lights at or above its box bottom pull.
TEST_F(WorldFrameTest, TheSunShadowCameraFollowsShadowsPlayerAndLights) {
  tln::ScriptServer* scripts = tln::ScriptServer::Get();
  ASSERT_NE(scripts, nullptr);
  ASSERT_EQ(scripts->ExecuteString("function TestSetPlayer(k) g_Player = { m_Pers = { Kernel = k } } end", "test"), 0);
  tln::Level level;
  level.SetSunAzimuth(0.0f);
  level.SetSunAscension(90.0f);  // the sun overhead: (0, 1, 0)
  World().SetCurrentLevel(&level);
  World().UpdateSunDirection();
  const int shadow = Made("2048x512", 9);
  const CVector centre(30, 1, 30);
  Node* player = Placed<Node>();
  player->hasShape = true;
  player->shape = Aabb(CVector(-3, -4, -1), CVector(3, 4, 1));
  player->SetOriginAbs(centre);
  player->UpdateXForms(false, true);
  const float bottom = player->GetBounds().min.y;
  Light lamp;
  lamp.staticLight = false;
  lamp.SetModelHandle(0);
  lamp.outerRadius = 10.0f;
  lamp.hasShape = true;
  lamp.shape = Aabb(CVector(-3, -4, -1), CVector(3, 4, 1));

  struct Case {
    const char* name;
    const char* shadows;
    const char* superposition;
    bool player;
    float lightY;  // NaN: no light
    bool centred;
    float eyeY;  // the player-centred camera's eye height
  };
  const float none = std::nanf("");
  const Case cases[] = {
      {"shadows off", "0", "yes", true, none, false, 0},
      {"cascaded", "2", "no", true, none, false, 0},
      {"no g_Player", "2", "yes", false, none, false, 0},
      // Nothing pulls: straight down from 10 above the centre.
      {"no lights", "2", "yes", true, none, true, centre.y + 10},
      // The light at the bottom pulls the camera below, to its distance (4).
      {"light at the box bottom", "2", "yes", true, bottom, true, centre.y - (centre.y - bottom)},
      {"light below the box", "2", "yes", true, bottom - 0.5f, true, centre.y + 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Vars local;
    local.Set(Cfg().dsShadows, k.shadows);
    local.Set(Cfg().dsSuperpositionShadows, k.superposition);
    if (k.player) {
      tln::FuncArgs args;
      args.AddArg(tln::FuncArg(static_cast<tln::IScriptable*>(player)));
      ASSERT_EQ(scripts->CallFunction(CStr("TestSetPlayer"), args), 0);
    } else {
      ASSERT_EQ(scripts->ExecuteString("g_Player = nil", "test"), 0);
    }
    if (!std::isnan(k.lightY)) {
      lamp.SetOriginAbs(CVector(centre.x, k.lightY, centre.z));
      lamp.UpdateXForms(false, true);
      sg->InsertNode(&lamp);
    }
    player->SetLightsDirty(true);
    tln::CascadedShadowMap& map = World().GetShadowMap();
    // A mark the frame overwrites: one split of far 77 from an identity camera.
    map.SetCamera(Matrix44(), Matrix44(), 77.0f);
    renderer.log.clear();
    World().Render();
    const bool on = std::string(k.shadows) != "0";
    EXPECT_EQ(renderer.Count("Target(" + H(shadow) + ", 1)"), on ? 1 : 0);
    EXPECT_EQ(World().IsShadowPlayerCentred(), k.centred);
    // The player's camera keeps one split; the camera's splits are four; no shadows keep the mark.
    EXPECT_EQ(map.GetSplitCount(), on && !k.centred ? 4 : 1);
    EXPECT_EQ(map.GetFarDistance(), !on ? 77.0f : k.centred ? 30.0f : Cfg().worldDynamicShadowDistance.GetFloat());
    if (k.centred) {
      Matrix44 camera;
      D3DXMatrixInverse(&camera, nullptr, &map.GetView());
      EXPECT_NEAR(camera._41, centre.x, 1e-4f);
      EXPECT_NEAR(camera._42, k.eyeY, 1e-4f);
      EXPECT_NEAR(camera._43, centre.z, 1e-4f);
      // It looks at the centre: straight down or straight up.
      EXPECT_NEAR(std::fabs(map.GetView()._23), 1.0f, 1e-5f);
      EXPECT_EQ(map.GetFarDistance(), 30.0f);
    }
    if (!std::isnan(k.lightY)) sg->RemoveNodeFromGrid(&lamp);
  }
  World().SetCurrentLevel(nullptr);
}

// The cube faces: a negative cube draws nothing; the environment cube picks its target pairs
// by its side; the depth cubes bind each face (mode 1) or a depth texture copied into it
// (mode 0).
TEST_F(WorldFrameTest, CubeMapsPickTheirTargetsBySizeAndMode) {
  struct Case {
    const char* name;
    int side;  // 0: a negative handle
    int mode;
    const char* colour;  // the colour pair's side, mode 2
    const char* small;   // the small pair's side, mode 2
  };
  const Case cases[] = {
      {"negative", 0, 2, "", ""},
      {"100 in mode 2", 100, 2, "128x128", "64x64"},
      {"1024 in mode 2", 1024, 2, "512x512", "256x256"},
      {"20 in mode 2", 20, 2, "32x32", "64x64"},
      {"mode 1", 64, 1, "", ""},
      {"mode 0", 64, 0, "", ""},
  };
  const CVector at(5, 6, 7);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int cube = -1;
    if (k.side > 0) renderer.CreateRenderTexture(&cube, k.side, k.side, 12, 0);
    renderer.log.clear();
    EXPECT_EQ(World().RenderCubeMap(cube, &at, 50.0f, k.mode), k.side > 0);
    EXPECT_EQ(renderer.emptyRestores, 0);
    EXPECT_EQ(renderer.depth, 0);
    if (k.side == 0) {
      EXPECT_TRUE(renderer.log.empty());
      continue;
    }
    const auto binds = renderer.Lines({"Target", "Cube", "CopyDepth", "Create"});
    if (k.mode == 2) {
      const int colour = Made(k.colour, 0), lightTarget = Made(k.small, 0, 0), mask = Made(k.small, 0, 1);
      for (int f = 0; f < 6; ++f) {
        for (const std::string& line :
             {"Target(" + H(lightTarget) + ", 1)", "Target(" + H(mask) + ", 1)", "Target(" + H(colour) + ", 3)",
              "Cube(" + H(cube) + ", " + std::to_string(f) + ", 3)"}) {
          EXPECT_EQ(std::count(binds.begin(), binds.end(), line), line.rfind("Cube", 0) == 0 ? 2 : 6) << line;
        }
      }
    } else if (k.mode == 1) {
      for (int f = 0; f < 6; ++f) EXPECT_EQ(renderer.Count("Cube(" + H(cube) + ", " + std::to_string(f) + ", 1)"), 1);
    } else {
      ASSERT_FALSE(binds.empty());
      ASSERT_EQ(binds[0].rfind("Create(64x64, 8)=", 0), 0u) << binds[0];
      const int depth = std::stoi(binds[0].substr(binds[0].find('=') + 1));
      for (int f = 0; f < 6; ++f)
        EXPECT_EQ(renderer.Count("CopyDepth(" + H(depth) + ", " + H(cube) + ", " + std::to_string(f) + ")"), 1);
      EXPECT_EQ(renderer.Count("Target(" + H(depth) + ", 1)"), 6);
      EXPECT_EQ(renderer.log.back(), "Release(" + H(depth) + ")");
    }
  }
}

// The top-down map: its half-size target is truncated, and it closes only a frame it opened.
TEST_F(WorldFrameTest, TopDownMapMakesItsTargetsAndClosesOnlyItsOwnFrame) {
  struct Case {
    int size;
    bool inScene;
    const char* half;
  };
  const Case cases[] = {{101, false, "50x50"}, {64, true, "32x32"}, {64, false, "32x32"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    renderer.inScene = k.inScene;
    renderer.log.clear();
    EXPECT_TRUE(World().RenderTopDownMap(k.size));
    const std::string full = std::to_string(k.size) + "x" + std::to_string(k.size);
    EXPECT_EQ(renderer.Lines({"Create"}).size(), 3u);
    EXPECT_GE(Logged(full, 0, 1), 0);
    EXPECT_GE(Logged(k.half, 0), 0);
    EXPECT_EQ(renderer.Count("BeginScene"), k.inScene ? 0 : 1);
    EXPECT_EQ(renderer.Count("EndScene"), k.inScene ? 0 : 1);
    EXPECT_EQ(renderer.inScene, k.inScene);
    int map = -1;
    World().GetTopDownMapTexture(&map);
    EXPECT_EQ(map, Logged(full, 0));
    EXPECT_EQ(renderer.emptyRestores, 0);
    EXPECT_EQ(renderer.depth, 0);
  }
}

// A target that cannot be bound is not restored: each restore undoes a bind that succeeded.
TEST_F(WorldFrameTest, RestoresMatchTheBindsThatSucceeded) {
  int cube = -1;
  renderer.CreateRenderTexture(&cube, 64, 64, 12, 0);
  int main = -1;
  renderer.CreateRenderTexture(&main, 64, 64, 0, 0);
  struct Case {
    const char* name;
    std::string refused;  // the size and format of the target refused
    bool frame;           // World::Render, else one RenderScene of the record below
    bool landscape;
    bool multisampling;
    bool useCube;
    bool useMain;
  };
  const Case cases[] = {
      {"shadow map", "2048x512, 9", true, true, false, false, false},
      {"scene target", "640x480, 8", true, true, false, false, false},
      {"light target", "320x240, 18", true, true, false, false, false},
      {"feature target", "320x240, 0", true, true, false, false, false},
      {"cube without terrain", "cube", false, false, false, true, false},
      {"cube with terrain", "cube", false, true, false, true, false},
      {"main with multisampling", "main", false, false, true, false, true},
      {"main with terrain", "main", false, true, true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    renderer.refused.clear();
    const int handle = k.refused == "cube" ? cube : k.refused == "main" ? main : Made(k.refused.substr(0, k.refused.find(',')), std::stoi(k.refused.substr(k.refused.find(',') + 2)));
    ASSERT_GE(handle, 0);
    renderer.refused.insert(handle);
    renderer.emptyRestores = 0;
    renderer.depth = 0;
    if (k.frame) {
      World().Render();
    } else {
      tln::WorldRenderParams p;
      p.landscape = k.landscape;
      p.multisampling = k.multisampling;
      p.sceneObjects = true;
      p.cubeTarget = k.useCube ? cube : -1;
      p.mainTarget = k.useMain ? main : -1;
      World().RenderScene(&p);
    }
    EXPECT_EQ(renderer.emptyRestores, 0);
    EXPECT_EQ(renderer.depth, 0);
  }
}

// Each scene drawing copies r_enableFFP into the frame's fixed-function flag, whatever the
// flag held.
TEST_F(WorldFrameTest, SceneDrawingLatchesTheFixedFunctionSwitch) {
  for (const char* on : {"yes", "no", "yes"}) {
    SCOPED_TRACE(on);
    Vars local;
    local.Set(Cfg().r_enableFFP, on);
    tln::SetFixedFunctionFrame(std::string(on) != "yes");
    tln::WorldRenderParams p;
    World().RenderScene(&p);
    EXPECT_EQ(tln::IsFixedFunctionFrame(), std::string(on) == "yes");
  }
  tln::SetFixedFunctionFrame(false);
}

// The scene's fog runs over the fog constants' range: from the minimum fog share of the view
// distance to the view distance, on or off as the record says.
TEST_F(WorldFrameTest, SceneFogSpansTheFogRange) {
  Vars local;
  local.Set(Cfg().worldViewDistance, "100");
  local.Set(Cfg().worldMinFogDistance, "0.5");
  local.Set(Cfg().r_enableFog, "yes");
  for (bool fog : {true, false}) {
    SCOPED_TRACE(fog);
    tln::WorldRenderParams p;
    p.fog = fog;
    renderer.log.clear();
    World().RenderScene(&p);
    const std::string line = std::string("Fog(") + (fog ? "1" : "0") + ", FF000000, 50, 100)";
    EXPECT_EQ(renderer.Lines({"Fog"}), (std::vector<std::string>{line, line}));
  }
}

}  // namespace
}  // namespace tln_test
