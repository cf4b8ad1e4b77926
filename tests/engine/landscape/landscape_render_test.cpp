// The terrain's render passes over a recording renderer: the runs of visible tiles each block
// draws, the layers and modes of the main pass, the tiles shared by the shadow passes, the
// per-block textures, the constants each pass sets, the overlay pairs, the lighting composite,
// and the order in which the world's scene drawing calls the passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/landscape/terrain_world.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/terrain_draw_recorder.h"

namespace tln_test {
namespace {

using tln::Landscape;
using Tiles = std::vector<std::pair<int, int>>;

// One strip draw of tiles first .. first + count - 1 of a block.
std::string Draw(int first, int count) {
  return "DrawShaded(4, " + std::to_string(first * 289) + ", " + std::to_string(count * 289) + ", " +
         std::to_string(first * 768) + ", " + std::to_string(count * 768 - 3) + ")";
}

class LandscapeRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Set(Cfg().r_enableFFP, "no");
    Set(Cfg().lsCloudsEnable, "0");
    Set(Cfg().r_enableDiffuseColor, "yes");
    Set(Cfg().g_drawWheelTraces, "yes");
    Set(Cfg().lsDrawFeature, "yes");
    Set(Cfg().dsShadows, "2");
    Set(Cfg().dsSuperpositionShadows, "no");
    MakeTerrainWorld(client, land);
  }
  void TearDown() override {
    DropTerrainWorld(client, land);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) it->first->SetFromText(it->second.c_str(), true);
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  void Set(tln::CVar& var, const char* text) {
    saved.emplace_back(&var, var.GetText().c_str());
    var.SetFromText(text, true);
  }
  tln::World& World() { return *client->GetWorld(); }
  tln::SceneGraph& Scene() { return *World().GetSceneGraph(); }

  // A flat terrain of level size l (l / 8 blocks a side).
  void Flat(int l) {
    level.SetLevelSize(l);
    World().SetCurrentLevel(&level);
    ASSERT_TRUE(land->CreateFlat(0.0f));
  }
  // The tiles the current queue sees.
  void See(const Tiles& tiles) {
    tln::VisibleSet& set = Scene().GetQueue(Scene().GetCurrentQueue()).set;
    set.Clear();
    for (const auto& [x, z] : tiles) {
      tln::VisCell& cell = Scene().GetVisCell(x, z);
      cell.SetGridPos(x, z);
      set.AddCell(&cell);
    }
  }
  // Every tile of rows z0 .. z1 and columns x0 .. x1.
  static Tiles Rect(int x0, int z0, int x1, int z1) {
    Tiles t;
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) t.emplace_back(x, z);
    return t;
  }
  std::vector<std::string> Draws() const { return renderer.Lines({"DrawShaded"}); }
  const std::vector<float>& Value(const std::string& key) { return renderer.values[key]; }

  TerrainDrawRecorder renderer;
  RendererScope scope{&renderer};
  std::vector<std::pair<tln::CVar*, std::string>> saved;
  std::unique_ptr<tln::CClient> client;
  tln::Level level;
  std::unique_ptr<Landscape> land;
};

// A block's visible tiles as the rows' first and last columns give them: a run per row, or
// one run on while a full row meets a row starting at column 1.
TEST_F(LandscapeRenderTest, EachRunOfTilesIsOneStripDraw) {
  Flat(8);
  const struct {
    const char* what;
    Tiles tiles;
    std::vector<std::string> draws;
  } cases[] = {
      {"columns 3..5 of one row", Rect(2, 0, 4, 0), {Draw(2, 3)}},
      {"columns 3..5 of row 1", Rect(2, 1, 4, 1), {Draw(10, 3)}},
      {"rows 0 and 1 in full", Rect(0, 0, 7, 1), {Draw(0, 16)}},
      {"a full row, then one from column 2", [] {
         Tiles t = Rect(0, 0, 7, 0);
         for (const auto& tile : Rect(1, 1, 7, 1)) t.push_back(tile);
         return t;
       }(),
       {Draw(0, 8), Draw(9, 7)}},
      {"two full rows with an empty one between", [] {
         Tiles t = Rect(0, 0, 7, 0);
         for (const auto& tile : Rect(0, 2, 7, 2)) t.push_back(tile);
         return t;
       }(),
       {Draw(0, 8), Draw(16, 8)}},
      {"a gap inside a row is drawn over", {{0, 3}, {2, 3}}, {Draw(24, 3)}},
      {"the whole block", Rect(0, 0, 7, 7), {Draw(0, 64)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renderer.log.clear();
    land->ClearTileLists();
    See(c.tiles);
    land->Render(5, 0);
    EXPECT_EQ(Draws(), c.draws);
  }
}

// Every block draws from its own vertex buffer with tile indices of its own 64 tiles, placed by
// its first cell.
TEST_F(LandscapeRenderTest, ABlockDrawsItsOwnTilesFromItsOwnBuffer) {
  Flat(16);
  See({{10, 9}, {1, 0}});  // block 3: row 1, column 3; block 0: row 0, column 2
  land->Render(5, 0);
  EXPECT_EQ(renderer.Lines({"Stream", "DrawShaded"}),
            (std::vector<std::string>{"Stream(0, " + std::to_string(land->GetBlock(0).vertexBuffer) + ")", Draw(1, 1),
                                      "Stream(0, " + std::to_string(land->GetBlock(3).vertexBuffer) + ")", Draw(10, 1)}));
  const float cell = Landscape::CellSize();
  EXPECT_EQ(Value("ls_detail_sm.vs.LandFac"), (std::vector<float>{128, 128, cell, 256 * cell}));
}

// A level whose tiles are all visible (more than a thousand) draws every block whole: the main
// pass one draw per block and layer (one layer here: the flat terrain has one blend texture).
TEST_F(LandscapeRenderTest, EveryVisibleTileIsDrawnOnALargeLevel) {
  for (int l : {40, 64}) {  // 25 blocks and 1600 tiles; 64 blocks and 4096 tiles
    SCOPED_TRACE(l);
    const size_t blocks = size_t(l / 8) * size_t(l / 8);
    const size_t tiles = size_t(l) * size_t(l);
    Flat(l);
    land->ClearTileLists();
    See(Rect(0, 0, l - 1, l - 1));
    renderer.log.clear();
    land->Render(3, 0);
    EXPECT_EQ(Draws(), std::vector<std::string>(blocks, Draw(0, 64)));
    EXPECT_EQ(land->GetPassTiles().size(), tiles);
    renderer.log.clear();
    land->Render(0, 0);
    EXPECT_EQ(land->GetMainTiles().size(), tiles);
    EXPECT_EQ(Draws(), std::vector<std::string>(blocks, Draw(0, 64)));
  }
}

// The main pass: the first layer under depth mode 1 and opaque blending, with the colour mode
// pushed only when the block has a second blend texture, which then draws additively under depth
// mode 2 with no water fog of its own.
TEST_F(LandscapeRenderTest, TheMainPassDrawsASecondLayerOnlyForASecondBlendTexture) {
  Flat(8);
  // The under-water colour 0xFF336699 from the world's current weather.
  tln::WeatherManager& weather = World().GetWeatherManager();
  weather.AddWeather(CStr("w"), CStr("WeatherClear"));
  weather.SetActiveWeather(weather.GetStateCount() - 1);
  weather.GetCurrent()->SetColor(tln::WeatherManager::kUnderWater, 0, CVector(0x33, 0x66, 0x99));
  weather.GetCurrent()->ComputeColor(tln::WeatherManager::kUnderWater, 0, 0, -1.0f);
  const struct {
    const char* what;
    int secondBlend;
    std::vector<std::string> lines;
    std::vector<float> lastWaterFog;
  } cases[] = {
      {"one blend texture", -1,
       {"PushDepth(1)", "PushBlend(0)", "Set(ls_detail.ps, g_WaterFog)", Draw(0, 1), "PopBlend", "PopDepth",
        "PushCull(2)", "PopCull"},
       {0.2f, 0.4f, 0.6f, 1.0f}},
      {"two blend textures", 77,
       {"PushDepth(1)", "PushBlend(0)", "PushColour(0)", "Set(ls_detail.ps, g_WaterFog)", Draw(0, 1), "PopBlend",
        "PopDepth", "PopColour", "PushDepth(2)", "PushBlend(16)", "Set(ls_detail.ps, g_WaterFog)", Draw(0, 1),
        "PopBlend", "PopDepth", "PushCull(2)", "PopCull"},
       {0.0f, 0.0f, 0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    land->GetBlock(0).blendMaps[0] = 70;
    land->GetBlock(0).blendMaps[1] = c.secondBlend;
    renderer.log.clear();
    land->ClearTileLists();
    See({{0, 0}});
    land->Render(0, 0);
    EXPECT_EQ(renderer.Lines({"Push", "Pop", "Set(ls_detail.ps, g_WaterFog)", "DrawShaded"}), c.lines);
    const std::vector<float>& fog = Value("ls_detail.ps.g_WaterFog");
    ASSERT_EQ(fog.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fog[size_t(i)], c.lastWaterFog[size_t(i)], 1e-6f);
  }
  // Without the wheel traces no cull mode is pushed.
  Set(Cfg().g_drawWheelTraces, "no");
  renderer.log.clear();
  land->Render(0, 0);
  EXPECT_TRUE(renderer.Lines({"PushCull"}).empty());
}

// A layer's textures: its blend texture on stage 1 and, on stages 2..4, each slot's detail
// texture while the diffuse colour is on, the grey stock texture otherwise.
TEST_F(LandscapeRenderTest, ALayerBindsItsBlendTextureAndItsDetails) {
  Flat(8);
  land->GetDetails().clear();
  land->GetDetails().resize(2);
  land->GetDetails()[0].texture = 40;
  land->GetDetails()[1].texture = 41;
  tln::ColorMapBlock& block = land->GetBlock(0);
  block.blendMaps[0] = 70;
  block.blendMaps[1] = 71;
  const int slots[6] = {0, -1, 1, -1, 1, 7};  // 7 lies past the list
  std::copy(slots, slots + 6, block.detailSlots);
  const int grey = TerrainDrawRecorder::kStock + tln::IRenderer::kDefaultNoDiffuse;
  const struct {
    int layer;
    const char* diffuse;
    bool drawn;
    std::vector<int> stages;  // stages 1..4
  } cases[] = {
      {0, "yes", true, {70, 40, grey, 41}},
      {1, "yes", true, {71, grey, 41, grey}},
      {0, "no", true, {70, grey, grey, grey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.layer) + " " + c.diffuse);
    Set(Cfg().r_enableDiffuseColor, c.diffuse);
    renderer.log.clear();
    EXPECT_EQ(land->BindBlockLayer(c.layer, 0), c.drawn);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.stages.size(); ++i)
      expected.push_back("Texture(" + std::to_string(i + 1) + ", " + std::to_string(c.stages[i]) + ")");
    EXPECT_EQ(renderer.Lines({"Texture"}), expected);
  }
  block.blendMaps[1] = -1;
  renderer.log.clear();
  EXPECT_FALSE(land->BindBlockLayer(1, 0));
  EXPECT_TRUE(renderer.log.empty());
  EXPECT_TRUE(land->BindBlockLayer(0, 0));
}

// The normal pass's textures: the first blend texture and its slots' normal maps (the flat stock
// normal where a slot or its map is missing; without a blend texture the lit stock texture),
// then the second layer's when it has a blend texture and a slot.
TEST_F(LandscapeRenderTest, TheNormalPassBindsBumpMapsAndItsPixelShaderPerBlock) {
  Flat(8);
  land->GetDetails().clear();
  land->GetDetails().resize(2);
  land->GetDetails()[0].normalTexture = 50;
  land->GetDetails()[1].normalTexture = -1;
  tln::ColorMapBlock& block = land->GetBlock(0);
  const int flat = TerrainDrawRecorder::kStock + tln::IRenderer::kDefaultBump;
  const int lit = TerrainDrawRecorder::kStock + tln::IRenderer::kDefaultFurColour;
  const struct {
    const char* what;
    int blends[2];
    int slots[6];
    bool second;
    std::vector<int> stages;  // from stage 0
  } cases[] = {
      {"no blend texture", {-1, -1}, {0, 1, -1, -1, -1, -1}, false, {lit, flat, flat, flat}},
      {"one layer", {70, -1}, {0, 1, -1, -1, -1, -1}, false, {70, 50, flat, flat}},
      {"a second blend texture without slots", {70, 71}, {0, -1, -1, -1, -1, -1}, false, {70, 50, flat, flat}},
      {"two layers", {70, 71}, {-1, -1, -1, 1, -1, 0}, true, {70, flat, flat, flat, 71, flat, flat, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    block.blendMaps[0] = c.blends[0];
    block.blendMaps[1] = c.blends[1];
    std::copy(c.slots, c.slots + 6, block.detailSlots);
    renderer.log.clear();
    EXPECT_EQ(land->BindBlockBumpTextures(0), c.second);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.stages.size(); ++i)
      expected.push_back("Texture(" + std::to_string(i) + ", " + std::to_string(c.stages[i]) + ")");
    EXPECT_EQ(renderer.Lines({"Texture"}), expected);
  }
  // The pixel shader follows the second blend texture.
  for (const int second : {-1, 71}) {
    block.blendMaps[1] = second;
    renderer.log.clear();
    land->ClearTileLists();
    See({{0, 0}});
    land->Render(3, 0);
    EXPECT_TRUE(renderer.Has(second < 0 ? "Bind(ls_splatting_bump_one_pass.ps)" : "Bind(ls_splatting_bump_two_pass.ps)"));
    EXPECT_FALSE(renderer.Has(second < 0 ? "Bind(ls_splatting_bump_two_pass.ps)" : "Bind(ls_splatting_bump_one_pass.ps)"));
  }
}

// Pass 4 flags the tiles it draws; pass 5 of the same frame leaves them out, and draws them all
// once the frame's lists are cleared.
TEST_F(LandscapeRenderTest, ThePassAfterTheShadowPassDrawsOnlyWhatItLeft) {
  Flat(8);
  land->ClearTileLists();
  See(Rect(0, 0, 1, 0));
  land->Render(4, 0);
  EXPECT_EQ(Draws(), std::vector<std::string>{Draw(0, 2)});
  EXPECT_EQ(land->GetShadowTiles(), (std::vector<int>{0, 1}));
  const struct {
    const char* what;
    bool clear;
    std::vector<std::string> draws;
  } cases[] = {
      {"after pass 4", false, {Draw(2, 2)}},
      {"in a new frame", true, {Draw(0, 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.clear) land->ClearTileLists();
    renderer.log.clear();
    See(Rect(0, 0, 3, 0));
    land->Render(5, 0);
    EXPECT_EQ(Draws(), c.draws);
    // Both passes write the mask's alpha and blue only, opaque.
    EXPECT_EQ(renderer.Lines({"PushBlend", "PushColour", "PopBlend", "PopColour"}),
              (std::vector<std::string>{"PushBlend(0)", "PushColour(FF0000FF)", "PopBlend", "PopColour"}));
  }
  EXPECT_TRUE(land->GetShadowTiles().empty());
}

// The clouds' stage: their texture and transform when they are on and there is a texture; the
// white stock texture and no transform otherwise.
TEST_F(LandscapeRenderTest, CloudsWithoutATextureTakeTheWhiteStockTexture) {
  Flat(8);
  for (const char* on : {"0", "1"}) {
    SCOPED_TRACE(on);
    Set(Cfg().lsCloudsEnable, on);
    renderer.log.clear();
    See({{0, 0}});
    land->Render(0, 0);
    EXPECT_TRUE(renderer.Has("Texture(5, " + std::to_string(TerrainDrawRecorder::kStock) + ")"));
    EXPECT_FALSE(renderer.Has("Set(ls_detail.vs, TextureTransform)"));
  }
}

// The constants a pass sets only when its shader has them are left out for a shader without
// them; the others are set in any case.
TEST_F(LandscapeRenderTest, ConstantsSetWhenPresentSkipAShaderThatLacksThem) {
  renderer.missingConstants["ls_detail.vs"] = {"mViewProj", "ViewPos"};
  renderer.missingConstants["ls_detail.ps"] = {"g_FogTerm", "g_SunDir"};
  land = std::make_unique<Landscape>();
  land->SetWorld(&World());
  World().SetLandscape(land.get());
  Flat(8);
  renderer.cameraPosition = CVector(1, 2, 3);
  const struct {
    int pass;
    std::vector<std::string> sets;
  } cases[] = {
      // ViewPos is set whether or not the shader has it; LandFac and the water fog always.
      {0, {"Set(ls_detail.vs, <missing>)", "Set(ls_detail.vs, LandFac)", "Set(ls_detail.ps, g_WaterFog)"}},
      {5, {"Set(ls_detail_sm.vs, mViewProj)", "Set(ls_detail_sm.ps, g_FogTerm)", "Set(ls_detail_sm.ps, g_SunDir)",
           "Set(ls_detail_sm.vs, camPos)", "Set(ls_detail_sm.vs, LandFac)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    renderer.log.clear();
    land->ClearTileLists();
    See({{0, 0}});
    land->Render(c.pass, 0);
    EXPECT_EQ(renderer.Lines({"Set("}), c.sets);
  }
  EXPECT_EQ(Value("ls_detail_sm.vs.camPos"), (std::vector<float>{1, 2, 3, 1}));
  const CVector& sun = World().GetSunVector();
  EXPECT_EQ(Value("ls_detail_sm.ps.g_SunDir"), (std::vector<float>{sun.x, sun.y, sun.z, 0}));
}

// A pass whose shaders did not load draws nothing; nothing draws before the terrain is loaded
// or when no tile is visible; the light-map pass skips a block without both light maps.
TEST_F(LandscapeRenderTest, PassesWithoutTheirShadersTilesOrLightMapsDrawNothing) {
  See({{0, 0}});
  renderer.log.clear();
  land->Render(0, 0);
  EXPECT_TRUE(renderer.log.empty()) << "not loaded";
  Flat(8);
  See({});
  land->Render(0, 0);
  EXPECT_TRUE(Draws().empty()) << "nothing visible";
  See({{0, 0}});
  for (const int second : {-1, 81}) {
    land->GetBlock(0).lightMaps[0] = 80;
    land->GetBlock(0).lightMaps[1] = second;
    renderer.log.clear();
    land->Render(7, 0);
    EXPECT_EQ(Draws().size(), second < 0 ? 0u : 1u);
    if (second >= 0) {
      EXPECT_EQ(renderer.Lines({"Texture(0", "Texture(1"}), (std::vector<std::string>{"Texture(0, 81)", "Texture(1, 80)"}));
    }
  }
  renderer.refusedShaders = {"ls_detail_sm.ps"};
  land = std::make_unique<Landscape>();
  land->SetWorld(&World());
  World().SetLandscape(land.get());
  Flat(8);
  renderer.log.clear();
  See({{0, 0}});
  land->Render(5, 0);
  EXPECT_TRUE(Draws().empty());
  land->Render(0, 0);
  EXPECT_EQ(Draws().size(), 1u);
}

// The overlay kinds bind their pairs; kinds 2 and 3 set useSpecular off and on.
TEST_F(LandscapeRenderTest, OverlayKindsBindTheirPairs) {
  const struct {
    int kind;
    std::vector<std::string> lines;
    float specular;  // -1: not set
  } cases[] = {
      {0, {"Bind(ls_detail_overlay.vs)", "Bind(ls_overlay.ps)"}, -1},
      {2, {"Set(ls_detail_bump.ps, useSpecular)", "Bind(ls_detail_bump.vs)", "Bind(ls_detail_bump.ps)"}, 0},
      {3, {"Set(ls_detail_bump.ps, useSpecular)", "Bind(ls_detail_bump.vs)", "Bind(ls_detail_bump.ps)"}, 1},
      {5, {"Bind(ls_detail_dynamic_light_new.vs)", "Bind(ls_detail_dynamic_light_shadow.ps)"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    renderer.log.clear();
    land->SetShaderPass(c.kind);
    EXPECT_EQ(renderer.log, c.lines);
    EXPECT_EQ(land->GetOverlayKind(), c.kind);
    if (c.specular >= 0) {
      EXPECT_EQ(Value("ls_detail_bump.ps.useSpecular"), std::vector<float>{c.specular});
    }
  }
  renderer.log.clear();
  land->SetShaderPass(6);
  EXPECT_TRUE(renderer.log.empty());
  EXPECT_EQ(land->GetOverlayKind(), 5);
}

// The composite: the pixel shader with the light target when there is one, without it
// otherwise; the white stock texture where the main view has no target of its own, and then
// the quad writes half its lighting and multiplies onto the target twice over, so that the
// lighting may rise above 1.
TEST_F(LandscapeRenderTest, TheCompositePicksItsPixelShaderByTheLightTarget) {
  const int none = -1, scene = 60, mask = 61, light = 62, depth = 63;
  const int white = TerrainDrawRecorder::kStock;
  const std::string multiply = "PushBlend(" + std::to_string(tln::IRenderer::BlendCode(8, 2)) + ")";
  const struct {
    const char* what;
    const int* t0;
    const int* t2;
    std::vector<std::string> lines;
  } cases[] = {
      {"scene target and lights", &scene, &light,
       {"Texture(0, 60)", "Texture(1, 61)", "Texture(2, 62)", "Texture(4, 63)", "Bind(ls_composite.vs)",
        "Bind(ls_composite.ps)", "ScreenQuad(1)"}},
      {"no scene target, no lights", &none, &none,
       {"Texture(0, " + std::to_string(white) + ")", "Texture(1, 61)", "Bind(ls_composite.vs)",
        "Bind(ls_compositeNoDl.ps)", multiply, "ScreenQuad(1)", "PopBlend"}},
  };
  renderer.missingConstants["ls_composite.ps"] = {"g_Ambient", "g_Fog"};
  land = std::make_unique<Landscape>();
  land->SetWorld(&World());
  World().SetLandscape(land.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renderer.log.clear();
    land->BindLightingShaders(c.t0, &mask, c.t2, &depth);
    EXPECT_EQ(renderer.Lines({"Texture", "Bind", "ScreenQuad", "PushBlend", "PopBlend"}), c.lines);
  }
  // g_Ambient is set only when present, g_Fog in any case.
  renderer.log.clear();
  land->BindLightingShaders(&scene, &mask, &light, &depth);
  EXPECT_EQ(renderer.Lines({"Set("}),
            (std::vector<std::string>{"Set(ls_composite.ps, g_OutputScale)", "Set(ls_composite.ps, g_Diffuse)",
                                      "Set(ls_composite.ps, g_Shadow)", "Set(ls_composite.ps, g_SunDir)",
                                      "Set(ls_composite.ps, <missing>)"}));
  EXPECT_EQ(Value("ls_composite.ps.g_OutputScale"), (std::vector<float>{1, 0, 0, 0}));
  renderer.log.clear();
  land->BindLightingShaders(&none, &mask, &none, &none);
  EXPECT_TRUE(renderer.Has("Set(ls_compositeNoDl.ps, g_Ambient)"));
  EXPECT_EQ(Value("ls_compositeNoDl.ps.g_OutputScale"), (std::vector<float>{0.5f, 0, 0, 0}));
  EXPECT_EQ(Value("ls_compositeNoDl.ps.g_Shadow"), (std::vector<float>{76 / 255.0f, 76 / 255.0f, 76 / 255.0f, 1}));
}

// The world's scene drawing calls the terrain's passes as its targets need them: the frame's
// reset, normals into the feature target, the shadow and baked-shadow passes into the mask,
// the main image, then the composite over the main view.
TEST_F(LandscapeRenderTest, TheWorldDrawsTheTerrainPassesInItsOrder) {
  Flat(8);
  land->GetBlock(0).blendMaps[0] = 70;
  See({{0, 0}});
  tln::WorldRenderParams p;
  p.landscape = p.shadows = p.sceneObjects = true;
  p.lightMaps = true;
  int sceneTarget = -1;
  World().GetSceneTargetTexture(&sceneTarget);
  p.featureTarget = 520;
  p.shadowMaskTarget = 521;
  p.lightTarget = 522;
  renderer.log.clear();
  World().RenderScene(&p);
  const std::vector<std::string> expected = {
      "Target(" + std::to_string(sceneTarget) + ", 0)", "Clear(1, FFFFFFFF)", "Restore", "Target(520, 1)", "Clear(1, FF7FFF7F)", "Bind(ls_splatting_bump.vs)", "Bind(ls_splatting_bump_one_pass.ps)",
      "Restore", "Target(522, 1)", "Clear(1, 00000000)", "Restore", "Target(521, 1)", "Clear(1, FF0000FF)",
      "Bind(ls_detail_ss.vs)", "Bind(ls_detail_ss.ps)", "Restore", "Clear(3, FF000000)", "Bind(ls_detail.vs)",
      "Bind(ls_detail.ps)", "Bind(ls_composite.vs)", "Bind(ls_composite.ps)", "ScreenQuad(1)"};
  EXPECT_EQ(renderer.Lines({"Target", "Clear", "Restore", "Bind", "ScreenQuad"}), expected);
  // Pass 5 found every tile drawn by pass 4; its shaders were not bound.
  EXPECT_FALSE(renderer.Has("Bind(ls_detail_sm.vs)"));
  // Without shadows pass 5 draws the mask.
  p.shadows = false;
  renderer.log.clear();
  World().RenderScene(&p);
  EXPECT_TRUE(renderer.Has("Bind(ls_detail_sm.vs)"));
  EXPECT_FALSE(renderer.Has("Bind(ls_detail_ss.vs)"));
  EXPECT_EQ(World().GetCurrentTarget(), -1);
}

// The reflection's visibility takes the frame's clip volume, and keeps its last one while
// "lockVis" is on.
TEST_F(LandscapeRenderTest, LockedVisibilityKeepsTheReflectionVolume) {
  Flat(8);
  See({{0, 0}});
  Matrix44 projection;
  projection.SetPerspectiveFovLH(1.0f, 1.0f, 1.0f, 100.0f);
  Matrix44 first;
  first._41 = 10.0f;
  Matrix44 second;
  second._41 = 20.0f;
  tln::ClipVolume a;
  a.BuildFromCamera(projection, first);
  tln::ClipVolume b;
  b.BuildFromCamera(projection, second);
  land->UpdateVisibleTiles(&a);
  EXPECT_EQ(land->GetReflectionVolume().centre.x, a.centre.x);
  land->SetLockVis(true);
  land->UpdateVisibleTiles(&b);
  EXPECT_EQ(land->GetReflectionVolume().centre.x, a.centre.x);
  land->SetLockVis(false);
  land->UpdateVisibleTiles(&b);
  EXPECT_EQ(land->GetReflectionVolume().centre.x, b.centre.x);
  EXPECT_NE(a.centre.x, b.centre.x);
}

// The world's frame gives the terrain the camera's clip volume for the reflection's
// visibility only in a frame whose view changed.
TEST_F(LandscapeRenderTest, TheWorldUpdatesTheVisibleTilesWhenTheViewChanged) {
  Flat(8);
  renderer.projection.SetPerspectiveFovLH(1.0f, 1.0f, 1.0f, 100.0f);
  tln::ClipVolume frustum;
  World().BuildViewFrustum(&frustum);
  const float untouched = land->GetReflectionVolume().centre.z;
  ASSERT_NE(untouched, frustum.centre.z);
  World().Render();  // the first frame takes the view
  EXPECT_EQ(land->GetReflectionVolume().centre.z, untouched);
  World().Render();
  EXPECT_EQ(land->GetReflectionVolume().centre.z, untouched) << "the same view";
  renderer.view._41 = 5.0f;
  World().Render();
  EXPECT_EQ(land->GetReflectionVolume().centre.z, frustum.centre.z);
}

// The top-down map: the main pass into its full-size target, the baked-shadow pass into its
// half-size one, then the composite of the two (a target of its own: no multiplying blend)
// into the map.
TEST_F(LandscapeRenderTest, TheTopDownMapComposesTheTerrainsOverviewPasses) {
  Flat(8);
  See({{0, 0}});
  renderer.log.clear();
  EXPECT_TRUE(World().RenderTopDownMap(64));
  EXPECT_EQ(renderer.Lines({"Bind", "ScreenQuad", "PushBlend(99)"}),
            (std::vector<std::string>{"Bind(ls_detail.vs)", "Bind(ls_detail.ps)", "Bind(ls_detail_sm.vs)",
                                      "Bind(ls_detail_sm.ps)", "Bind(ls_composite.vs)", "Bind(ls_compositeNoDl.ps)",
                                      "ScreenQuad(1)"}));
}


// ---- overlays ----

// The block's stream, its "LandFac" and one strip draw of the patches' tiles.
struct PatchDraw {
  int block;
  int firstTile;
  int lastTile;
  int indices;
};

class LandscapeOverlayTest : public LandscapeRenderTest {
 protected:
  // The lines of the overlay draws and, per draw, the block's "LandFac" x and z.
  std::vector<std::string> Expected(const std::vector<PatchDraw>& draws, const char* vs) {
    std::vector<std::string> lines;
    int at = 0;
    for (const PatchDraw& d : draws) {
      lines.push_back("LockIndices(" + std::to_string(land->GetDynamicIndexBuffer()) + ", " + std::to_string(d.indices) + ")");
      lines.push_back("Stream(0, " + std::to_string(land->GetBlock(d.block).vertexBuffer) + ")");
      lines.push_back(std::string("Set(") + vs + ", LandFac)");
      lines.push_back("DrawShaded(4, " + std::to_string(d.firstTile * 289) + ", " +
                      std::to_string((d.lastTile - d.firstTile + 1) * 289) + ", " + std::to_string(at) + ", " +
                      std::to_string(d.indices - 2) + ")");
      at += d.indices;
    }
    return lines;
  }
  std::vector<std::string> DrawLines() const { return renderer.Lines({"LockIndices", "Stream", "Set(ls_detail_overlay.vs, LandFac", "Set(ls_detail_dynamic_light_new.vs, LandFac", "DrawShaded"}); }
  void Sprite(float x, float z, float scale, float angle = 0.0f) {
    const float colour[4] = {1.0f, 0.5f, 0.25f, 0.75f};
    const float scales[2] = {scale, scale};
    land->DrawTerrainSprite(colour, CVector(x, 0.0f, z), scales, angle);
  }
  void Light(float x, float z, float radius, bool shadow) {
    const float place[4] = {x, 1.0f, z, 0.5f};
    const float colour[4] = {1.0f, 1.0f, 0.0f, 0.5f};
    const float spot[4] = {0.0f, -1.0f, 0.0f, -1.0f};
    land->DrawTerrainLight(place, colour, spot, radius, shadow);
  }
};

// Patches are 2.56 units (4 cells) a side, 32 to a block.
TEST_F(LandscapeOverlayTest, ASpriteDrawsThePatchesUnderItWithItsCentreInTheTexturesMiddle) {
  Flat(16);
  land->SetShaderPass(0);
  renderer.log.clear();
  Sprite(100.0f, 100.0f, 0.1f);
  // 95..105 is patches 37..41 of both axes: local 5..9 of block 3 (row 1, column 1), tiles 9..18.
  EXPECT_EQ(DrawLines(), Expected({{3, 9, 18, 25 * 48}}, "ls_detail_overlay.vs"));
  EXPECT_EQ(renderer.log.back(), "ClearStage(0)");
  EXPECT_EQ(Value("ls_detail_overlay.vs.LandFac"), (std::vector<float>{128.0f, 128.0f, 0.64f, 163.84f}));
  EXPECT_EQ(Value("ls_overlay.ps.MulColor"), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.75f}));
  // The first patch's strip starts at its own first vertex: tile 9, column 1, row 1 inside it.
  ASSERT_EQ(renderer.dynamicIndices.size(), size_t(25 * 48));
  EXPECT_EQ(renderer.dynamicIndices[0], land->GetPatchStrip()[0] + 9 * 289 + 4 + 68);
  EXPECT_EQ(renderer.dynamicIndices[48], land->GetPatchStrip()[0] + 9 * 289 + 8 + 68);
  EXPECT_EQ(renderer.dynamicIndices[5 * 48], land->GetPatchStrip()[0] + 9 * 289 + 4 + 136);
  // The texture transform puts the centre at (0.5, 0.5) and the corners at 0 and 1, turned by
  // the angle about the centre.
  const struct {
    float angle;
    CVector world;
    float u, v;
  } points[] = {
      {0.0f, {100, 7, 100}, 0.5f, 0.5f}, {0.0f, {95, 0, 95}, 0.0f, 0.0f}, {0.0f, {105, 0, 105}, 1.0f, 1.0f},
      {1.5707964f, {100, 0, 100}, 0.5f, 0.5f}, {1.5707964f, {105, 0, 100}, 0.5f, 1.0f},
  };
  for (const auto& p : points) {
    Sprite(100.0f, 100.0f, 0.1f, p.angle);
    CVector uv;
    D3DXVec3TransformCoord(&uv, &p.world, &land->GetOverlayTransform());
    EXPECT_NEAR(uv.x, p.u, 1e-5f) << p.angle;
    EXPECT_NEAR(uv.y, p.v, 1e-5f) << p.angle;
  }
  EXPECT_EQ(Value("ls_detail_overlay.vs.TextureTransform").size(), 16u);
  // The roads' overlay shader takes the same transform.
  land->GetWorld()->GetRoadManager().InitMedia();
  Sprite(100.0f, 100.0f, 0.1f, 0.5f);
  EXPECT_EQ(Value("road_overlay.vs.TextureTransform"), Value("ls_detail_overlay.vs.TextureTransform"));
  EXPECT_EQ(Value("road_overlay.vs.TextureTransform").size(), 16u);
}

TEST_F(LandscapeOverlayTest, RectanglesAcrossBordersAndOutsideTheTerrain) {
  Flat(16);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float x, z, hx, hz;
    std::vector<PatchDraw> draws;
  } cases[] = {
      // 76.92..86.92 by 35..45: patches 30..33 by 13..17, over blocks 0 and 1.
      {"across a block border", 81.92f, 40.0f, 5.0f, 5.0f, {{0, 31, 39, 2 * 5 * 48}, {1, 24, 32, 2 * 5 * 48}}},
      {"before the terrain", -50.0f, -50.0f, 10.0f, 10.0f, {{0, 0, 0, 48}}},
      {"beyond the terrain", 1e30f, 1e30f, 1.0f, 1.0f, {{3, 63, 63, 48}}},
      {"an infinite rectangle", 0.0f, 0.0f, inf, 1.0f, {{0, 0, 7, 32 * 48}, {1, 0, 7, 32 * 48}}},
      {"not a number", std::nanf(""), 0.0f, 1.0f, 1.0f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    renderer.log.clear();
    renderer.dynamicIndices.clear();
    land->DrawTerrainRect(c.x, c.z, c.hx, c.hz, false);
    EXPECT_EQ(DrawLines(), Expected(c.draws, "ls_detail_overlay.vs"));
  }
}

// 19999 indices at most per block: a block's whole rectangle is cut at 416 patches.
TEST_F(LandscapeOverlayTest, ABlocksIndicesAreCutAtTheirLimit) {
  Flat(8);
  land->DrawTerrainRect(40.0f, 40.0f, 100.0f, 100.0f, false);
  const std::vector<std::string> locks = renderer.Lines({"LockIndices"});
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0], "LockIndices(" + std::to_string(land->GetDynamicIndexBuffer()) + ", " + std::to_string(416 * 48) + ")");
}

TEST_F(LandscapeOverlayTest, AnExcludedAreaStopsWhatTouchesItUnlessForced) {
  Flat(8);
  auto* area = new tln::ExcludedArea;
  const float box[6] = {10.0f, -5.0f, 10.0f, 20.0f, 5.0f, 20.0f};
  std::copy(box, box + 6, area->box);
  land->GetExcludedAreas().push_back(area);
  const struct {
    float x, z;
    bool force;
    bool drawn;
  } cases[] = {
      {5.0f, 5.0f, false, false},   // touches the corner (10, 10)
      {5.0f, 5.0f, true, true},     {4.9f, 5.0f, false, true},
      {15.0f, 15.0f, false, false}, {25.1f, 15.0f, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + (c.force ? " forced" : ""));
    renderer.log.clear();
    land->DrawTerrainRect(c.x, c.z, 5.0f, 5.0f, c.force);
    EXPECT_EQ(renderer.Lines({"DrawShaded"}).size(), c.drawn ? 1u : 0u);
  }
}

TEST_F(LandscapeOverlayTest, ALightDrawsThePatchesInItsRadius) {
  Flat(8);
  for (bool shadow : {false, true}) {
    SCOPED_TRACE(shadow);
    renderer.log.clear();
    renderer.dynamicIndices.clear();
    Light(10.0f, 10.0f, 0.0f, shadow);
    // Radius 0 still draws the patch under the light: patch 3 of both axes, in tile 0.
    EXPECT_EQ(DrawLines(), Expected({{0, 0, 0, 48}}, "ls_detail_dynamic_light_new.vs"));
    const std::string ps = shadow ? "ls_detail_dynamic_light_shadow.ps" : "ls_detail_dynamic_light_new.ps";
    EXPECT_EQ(Value(ps + ".LightPos"), (std::vector<float>{10.0f, 1.0f, 10.0f, 0.5f}));
    EXPECT_EQ(Value(ps + ".LightColor"), (std::vector<float>{1.0f, 1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(Value(ps + ".LightSpot"), (std::vector<float>{0.0f, -1.0f, 0.0f, -1.0f}));
    EXPECT_TRUE(renderer.Has("Set(ls_detail_dynamic_light_new.vs, ViewPos)"));
  }
  renderer.log.clear();
  Light(10.0f, 10.0f, 3.0f, false);
  // 7..13: patches 2..5 of both axes.
  EXPECT_EQ(renderer.Lines({"LockIndices"}).back(),
            "LockIndices(" + std::to_string(land->GetDynamicIndexBuffer()) + ", " + std::to_string(16 * 48) + ")");
}

// Frame after frame of sprites and lights on the ground, the terrain keeps nothing of them.
TEST_F(LandscapeOverlayTest, OverlaysKeepNothingFromFrameToFrame) {
  Flat(8);
  const auto frame = [&] {
    for (int i = 0; i < 100; ++i) {
      Sprite(float(i % 40), float(i / 3), 0.5f);
      Light(float(i % 50), float(i % 30), 2.0f, i % 2 == 0);
    }
    renderer.log.clear();
    renderer.dynamicIndices.clear();
  };
  for (int i = 0; i < 10; ++i) frame();
  const int before = g_Kernel->GetUsedBytes();
  for (int i = 0; i < 1000; ++i) frame();
  EXPECT_LT(g_Kernel->GetUsedBytes() - before, 4096);
}

}  // namespace
}  // namespace tln_test
