// The water surface: the shader level it takes, what it loads, its release, its batches of
// water cells with their placing constants, and the water frame with its refraction copy and
// the shore waves.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/world/World.h"
#include "tests/engine/landscape/landscape_fixture.h"
#include "tests/engine/landscape/terrain_world.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/terrain_draw_recorder.h"

namespace tln_test {
namespace {

using tln::Landscape;
using tln::Water;

// The terrain recorder with the water's own calls noted and shader profiles that can be absent.
class WaterRecorder : public TerrainDrawRecorder {
 public:
  // Support is given unless a test lists the profile as missing, so the default is a renderer that
  // can do everything.
  bool HasShaderSupport(int profile) override { return !missingProfiles.count(profile); }
  // Only the request is noted, and no shader object is handed out. That is enough for tests that
  // ask which files a level loads.
  tln::IRendererShader* LoadAssembledShader(const CStr& file, int) override {
    Note(std::string("LoadAsm(") + file.c_str() + ")");
    return nullptr;
  }
  tln::IRendererShader* LoadShader(const CStr& file, const CStr& entry, int kind) override {
    Note(std::string("LoadShader(") + file.c_str() + ")");
    // The base recorder still makes the shader, so its refusal list and recorded shader values go
    // on working.
    return TerrainDrawRecorder::LoadShader(file, entry, kind);
  }
  int LoadTexture(int* handle, const CStr& file, unsigned) override {
    Note(std::string("LoadTexture(") + file.c_str() + ")");
    // All textures share this made-up handle; tests tell them apart by the file name in the log.
    if (handle) *handle = 700;
    return 1;
  }
  void CopyFrameToTexture(const int* texture) override {
    Note("CopyFrame(" + std::to_string(texture ? *texture : -1) + ")");
  }
  void SetPixelShaderConstants(int first, const float* xyzw, int count) override {
    Note("PsRegisters(" + std::to_string(first) + ", " + std::to_string(count) + ")");
    // Only the first vector of the run is kept, under its first register, however many the count
    // names.
    psRegisters[first] = {xyzw[0], xyzw[1], xyzw[2], xyzw[3]};
  }
  // Hands out own zeroed memory of 28 bytes a vertex, which is seven floats. Each lock replaces
  // the content, so after a draw of several batches only the last one can be inspected.
  void* LockDynamicVertices(int, int count, unsigned, int* firstVertex) override {
    if (firstVertex) *firstVertex = 0;
    dynamicVertices.assign(size_t(count) * 28, 0);
    return dynamicVertices.data();
  }
  void DrawIndexedPrimitive(int kind, int minVertex, int vertices, int startIndex, int primitives) override {
    Note("DrawIndexed(" + std::to_string(kind) + ", " + std::to_string(minVertex) + ", " + std::to_string(vertices) +
         ", " + std::to_string(startIndex) + ", " + std::to_string(primitives) + ")");
  }
  std::set<int> missingProfiles;
  std::map<int, std::vector<float>> psRegisters;
  std::vector<uint8_t> dynamicVertices;
};

class WaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are fixed before the terrain exists, because the water takes its shader level
    // when it is made. Going through Set also saves the old texts, which lets the tests change
    // these variables freely with SetFromText.
    Set(Cfg().r_enableFFP, "no");
    Set(Cfg().g_forceWaterPSVersion, "0");
    Set(Cfg().g_waterReflectionCoeff, "1.0");
    Set(Cfg().g_drawShores, "yes");
    MakeTerrainWorld(client, land);
  }
  void TearDown() override {
    DropTerrainWorld(client, land);
    // Restored backwards, so that a variable set more than once ends with the text it had first.
    // The terrain and client are gone by then and no longer see the changes.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) it->first->SetFromText(it->second.c_str(), true);
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  void Set(tln::CVar& var, const char* text) {
    saved.emplace_back(&var, var.GetText().c_str());
    var.SetFromText(text, true);
  }
  tln::SceneGraph& Scene() { return *client->GetWorld()->GetSceneGraph(); }
  // A flat terrain of level size 8 (32 x 32 water cells); its water made anew.
  Water& Flat() {
    // The water is created along with the flat terrain, so it takes up the settings and missing
    // profiles in force at this call. Tests change those first and then call Flat again.
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    EXPECT_TRUE(land->CreateFlat(0.0f));
    EXPECT_NE(land->GetWater(), nullptr);
    // The calls made during creation are dropped, so a test sees only what it causes itself.
    renderer.log.clear();
    return *land->GetWater();
  }
  // Water cells 8 .. 8 + count - 1 of the tiles in a row along z = 0 onwards (16 per tile),
  // at 1.5 units, and the tiles they lie on seen by the current queue.
  void WetAndSee(int count) {
    tln::VisibleSet& set = Scene().GetQueue(Scene().GetCurrentQueue()).set;
    // Tiles from an earlier call must go, or their cells would be drawn as well and spoil the
    // counts.
    set.Clear();
    for (int tile = 0; tile * 16 < count; ++tile) {
      const int tx = tile % 8, tz = tile / 8;
      tln::VisCell& cell = Scene().GetVisCell(tx, tz);
      cell.SetGridPos(tx, tz);
      set.AddCell(&cell);
      // Fills the 4 by 4 water cells of a tile row by row: cell k is at column 4 * tx + k % 4 and
      // row 4 * tz + k / 4. With a count of 130, tiles 0 to 7 are full and tile 8, at (0, 1), gets
      // the last two cells.
      for (int k = 0; k < 16 && tile * 16 + k < count; ++k) land->SetWaterHeight(4 * tx + k % 4, 4 * tz + k / 4, 1.5f);
    }
  }
  std::vector<std::string> Lines(std::initializer_list<const char*> prefixes) const { return renderer.Lines(prefixes); }

  WaterRecorder renderer;
  // Declared after the recorder it points to, so it is destroyed first and the recorder outlives
  // its use.
  RendererScope scope{&renderer};
  std::vector<std::pair<tln::CVar*, std::string>> saved;
  std::unique_ptr<tln::CClient> client;
  tln::Level level;
  std::unique_ptr<Landscape> land;
};

// The forced version is an upper wish and the profiles decide: 20 without profile 6 falls to 14,
// and without 5 as well to 11. An unknown version such as 7 acts like 0 and gives the best level.
// Fixed function overrides everything and gives 0.
TEST_F(WaterTest, TheLevelFollowsTheForcedVersionAndTheProfilesTheRendererLacks) {
  struct Case {
    const char* ffp;
    const char* forced;
    std::set<int> missing;
    int level;
  };
  const Case cases[] = {
      {"no", "0", {}, 20},     {"no", "11", {}, 11},    {"no", "14", {}, 14},      {"no", "0", {6}, 14},
      {"no", "20", {6}, 14},   {"no", "0", {6, 5}, 11}, {"no", "11", {6, 5}, 11}, {"no", "7", {}, 20},
      {"yes", "20", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ffp) + " forced " + c.forced + " level " + std::to_string(c.level));
    Cfg().r_enableFFP.SetFromText(c.ffp, true);
    Cfg().g_forceWaterPSVersion.SetFromText(c.forced, true);
    renderer.missingProfiles = c.missing;
    EXPECT_EQ(Flat().GetShaderLevel(), c.level);
  }
}

TEST_F(WaterTest, EachLevelLoadsItsOwnShadersAndTextureAndTheFixedFunctionOneNone) {
  struct Case {
    const char* forced;
    const char* ffp;
    std::vector<std::string> loads;
  };
  const Case cases[] = {
      {"20",
       "no",
       {"LoadShader(%data_engine%/shaders/waterTest_ps20.vs)", "LoadShader(%data_engine%/shaders/waterTest_ps20.ps)",
        "LoadTexture(data/textures/water.tga)"}},
      {"14",
       "no",
       {"LoadShader(%data_engine%/shaders/waterTest_vs11.vs)", "LoadAsm(%data_engine%/shaders/waterTest_ps14.asm)",
        "LoadTexture(data/textures/water_dsdt.shader)"}},
      {"11",
       "no",
       {"LoadShader(%data_engine%/shaders/waterTest_vs11.vs)", "LoadAsm(%data_engine%/shaders/waterTest_ps11.asm)",
        "LoadTexture(data/textures/water_dsdt.shader)"}},
      {"20", "yes", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.forced) + " ffp " + c.ffp);
    Cfg().g_forceWaterPSVersion.SetFromText(c.forced, true);
    Cfg().r_enableFFP.SetFromText(c.ffp, true);
    Flat();
    // Flat has already loaded once. The log is emptied and Init run again, so the list holds the
    // loads of a single Init in their order.
    renderer.log.clear();
    land->GetWater()->Init();
    std::vector<std::string> loads;
    for (const std::string& l : Lines({"LoadShader(", "LoadAsm(", "LoadTexture("})) {
      // Init may ask for other files too; only those with "water" in the path belong to the
      // comparison.
      if (l.find("water") != std::string::npos) loads.push_back(l);
    }
    EXPECT_EQ(loads, c.loads);
  }
}

// A batch holds at most 63 cells, one constant register each from register 20 on, so 130 cells go
// out as 63, 63 and 4. A cell has 4 vertices, hence 252 and 16. The primitive count is six per
// cell less three: 375, 375 and 21, which add up to 771.
TEST_F(WaterTest, CellsDrawInBatchesOf63PlacedByTheirColumnLevelAndRow) {
  Water& water = Flat();
  WetAndSee(130);
  tln::NameRegistry lines;
  // The lambda captures nothing, so it can reach the local registry only through a static pointer.
  // The host is unset right after the draw, before the registry and the host itself go out of
  // scope.
  static tln::NameRegistry* current = nullptr;
  current = &lines;
  tln::SceneHost host;
  host.nameRegistry = [] { return current; };
  tln::SetSceneHost(&host);
  water.DrawSurface();
  tln::SetSceneHost(nullptr);
  // The triangles on the on-screen debug lines.
  ASSERT_EQ(lines.GetTextLineCount(), 1);
  EXPECT_EQ(std::string(lines.GetTextLine(0)), "waterTris = 771");
  const int w = land->GetCellGroupIndexCount();
  ASSERT_EQ(w, 6);
  EXPECT_EQ(Lines({"DrawShaded("}),
            (std::vector<std::string>{"DrawShaded(4, 0, 252, 0, 375)", "DrawShaded(4, 0, 252, 0, 375)",
                                      "DrawShaded(4, 0, 16, 0, 21)"}));
  EXPECT_EQ(Lines({"Registers("}),
            (std::vector<std::string>{"Registers(20, 63)", "Registers(20, 63)", "Registers(20, 4)"}));
  EXPECT_EQ(water.GetTriangleCount(), 771);
  // The last batch: cells 126 .. 129 lie on tile (7, 0), row 3, columns 2 and 3, then tile
  // (0, 1), row 4, columns 0 and 1.
  const float t = 4.0f * Landscape::CellSize();
  const float h = land->GetWaterHeight(0, 0);
  EXPECT_NEAR(h, 1.5f, land->GetWaterUnit());
  const std::vector<std::vector<float>> expected = {
      {30 * t, h, 3 * t, 0}, {31 * t, h, 3 * t, 0}, {0, h, 4 * t, 0}, {t, h, 4 * t, 0}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // Every batch writes from register 20 again, so the first four registers now hold the last
    // batch.
    ASSERT_EQ(renderer.registers[20 + k].size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(renderer.registers[20 + k][size_t(i)], expected[size_t(k)][size_t(i)], 1e-3f);
  }
}

TEST_F(WaterTest, TheReflectionCoefficientIsClampedToOne) {
  const std::pair<const char*, float> cases[] = {{"1.7", 1.0f}, {"0.4", 0.4f}, {"-2", 0.0f}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    Cfg().g_waterReflectionCoeff.SetFromText(text, true);
    Water& water = Flat();
    // One wet cell in view is needed, as the coefficient is handed over only when something is
    // drawn.
    WetAndSee(1);
    water.DrawSurface();
    const std::vector<float>& coeff = renderer.values["waterTest_ps20.ps.reflectionCoeff"];
    ASSERT_EQ(coeff.size(), 1u);
    EXPECT_FLOAT_EQ(coeff[0], value);
  }
}

// The wave pass runs on its own setting and needs no visible water, while the copy of the frame is
// made only if water is seen. That copy comes before the surface is drawn, so it does not contain
// the water itself, and the waves follow last under a depth mode of their own.
TEST_F(WaterTest, AFrameWithoutVisibleWaterDrawsTheWavesAndLeavesTheRefractionAlone) {
  Water& water = Flat();
  // A shore with a strip: the wave pass starts with its depth mode.
  land->GetShores().GetShores().push_back(tln::Shore());
  land->GetShores().GetShores().back().points = {CVector(1, 0, 1), CVector(5, 0, 1), CVector(9, 0, 1)};
  land->GetShores().BuildMesh();
  WetAndSee(5);
  struct Case {
    int visible;
    const char* shores;
    std::vector<std::string> calls;
  };
  int target = -1;
  // The handle is asked for and not written down, so the expected line names the very texture the
  // water refracts with.
  land->GetWaterTarget2(&target);
  const std::string copy = "CopyFrame(" + std::to_string(target) + ")";
  const Case cases[] = {
      {0, "yes", {"PushDepth(2)", "PopDepth"}},
      {0, "no", {}},
          {1,
       "yes",
       {copy, "PushCull(0)", "PushDepth(1)", "DrawShaded(4, 0, 20, 0, 27)", "PopDepth", "PopCull", "PushDepth(2)",
        "PopDepth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.visible) + c.shores);
    Cfg().g_drawShores.SetFromText(c.shores, true);
    water.SetVisible(c.visible);
    renderer.log.clear();
    water.RenderFrame();
    EXPECT_EQ(Lines({"CopyFrame(", "PushCull(", "PopCull", "PushDepth(", "PopDepth", "DrawShaded("}), c.calls);
  }
}

TEST_F(WaterTest, AShaderThatFailsIsLoggedOnceAndTheSurfaceIsNotDrawn) {
  // The refusal has to be set before Flat, since the shaders are loaded while the water is made.
  renderer.refusedShaders = {"waterTest_ps20.ps"};
  LogTail log;
  Water& water = Flat();
  WetAndSee(3);
  water.DrawSurface();
  water.DrawSurface();
  EXPECT_TRUE(Lines({"DrawShaded(", "Registers("}).empty());
  const std::string text = log.Text();
  const std::string line = "the water surface is not drawn";
  EXPECT_NE(text.find(line), std::string::npos);
  // First and last occurrence are the same place, so the line stands in the log once although the
  // surface was asked to draw twice.
  EXPECT_EQ(text.find(line), text.rfind(line));
  // Without the refusal the same cells draw.
  renderer.refusedShaders.clear();
  // A failed load is not final: a new Init asks for the shaders again. The three cells then draw
  // with 12 vertices and 6 * 3 - 3 = 15 primitives.
  water.Init();
  renderer.log.clear();
  water.DrawSurface();
  EXPECT_EQ(Lines({"DrawShaded("}), std::vector<std::string>{"DrawShaded(4, 0, 12, 0, 15)"});
}

TEST_F(WaterTest, TheFixedFunctionSurfaceWritesEachCellsCornersIntoTheDynamicBuffer) {
  Cfg().r_enableFFP.SetFromText("yes", true);
  Water& water = Flat();
  // Two cells more than a batch holds, which leaves a short second batch of 8 vertices for the
  // checks.
  WetAndSee(65);
  water.DrawSurface();
  EXPECT_EQ(Lines({"DrawIndexed("}),
            (std::vector<std::string>{"DrawIndexed(4, 0, 252, 0, 375)", "DrawIndexed(4, 0, 8, 0, 9)"}));
  // The last batch: cells 63 (tile 3, row 3, column 15) and 64 (tile 4, row 0, column 16).
  const float t = 4.0f * Landscape::CellSize();
  const float h = land->GetWaterHeight(0, 0);
  // The size of the last lock: 8 vertices of 28 bytes, so the first batch is already overwritten.
  ASSERT_EQ(renderer.dynamicVertices.size(), 8u * 28u);
  const auto* v = reinterpret_cast<const float*>(renderer.dynamicVertices.data());
  // Corners go left to right along x and then on to the next z. Cell 63 is the last of tile 3, at
  // column 12 + 3 = 15 and row 3; cell 64 opens tile 4 at column 16 and row 0.
  const float corners[8][3] = {{15 * t, h, 3 * t}, {16 * t, h, 3 * t}, {15 * t, h, 4 * t}, {16 * t, h, 4 * t},
                               {16 * t, h, 0},     {17 * t, h, 0},     {16 * t, h, t},     {17 * t, h, t}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const float* at = v + 7 * i;
    EXPECT_NEAR(at[0], corners[i][0], 1e-3f);
    EXPECT_NEAR(at[1], corners[i][1], 1e-3f);
    EXPECT_NEAR(at[2], corners[i][2], 1e-3f);
    // The fifth and seventh floats repeat the world x and z, moved by half a unit.
    EXPECT_NEAR(at[4], corners[i][0] + 0.5f, 1e-3f);
    EXPECT_NEAR(at[6], corners[i][2] + 0.5f, 1e-3f);
  }
}

// On the renderer plug-in itself.
class WaterPluginTest : public LandscapeTest {};

TEST_F(WaterPluginTest, ThePluginTakesLevel20AndASecondInitReleasesTheFirstOnesResources) {
  Flat(8, 0.0f);
  Water* water = land->GetWater();
  ASSERT_NE(water, nullptr);
  EXPECT_EQ(water->GetShaderLevel(), 20);
  // The live counts are taken when one set of resources exists. If the second Init did not release
  // the first set, they would grow with each call.
  const int textures = plugin.control->LiveTextures();
  const int buffers = plugin.control->LiveVertexBuffers();
  const int shaders = plugin.control->LiveShaders();
  water->Init();
  EXPECT_EQ(plugin.control->LiveTextures(), textures);
  EXPECT_EQ(plugin.control->LiveVertexBuffers(), buffers);
  EXPECT_EQ(plugin.control->LiveShaders(), shaders);
  water->Release();
  // Release also takes the water out of the terrain, so whoever needs it has to ask the terrain
  // and check for null.
  EXPECT_EQ(land->GetWater(), nullptr);
  EXPECT_LT(plugin.control->LiveTextures(), textures);
}

}  // namespace
}  // namespace tln_test
