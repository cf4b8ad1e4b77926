// The sample level loaded by a world over the renderer plug-in, on a copy of the sample data
// folder: the loading lines, no failure line, a few frames, and no renderer handle left once the
// client goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/sample_level_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

class SampleLevel : public tln_test::SampleLevelFixture {
 protected:
  SampleLevel() : SampleLevelFixture("tln_sample_level_") {}

  // The world of a new client, which the engine reaches as the current client.
  static tln::World& WorldOf(tln::CClient& client) {
    client.CreateWorld();
    tln::g_Client = &client;
    return *client.GetWorld();
  }
};

TEST_F(SampleLevel, LoadsWithItsTimingLinesAndLeavesNoHandle) {
  // The renderer's built-in textures, made at their first use, stay for its life.
  for (int kind = 0; kind < 5; ++kind) plugin.renderer->GetDefaultTexture(kind);
  const int textures = plugin.control->LiveTextures();
  const int vertexBuffers = plugin.control->LiveVertexBuffers();
  const int indexBuffers = plugin.control->LiveIndexBuffers();
  {
    tln_test::LogTail log;
    tln::CClient client;
    tln::World& world = WorldOf(client);
    tln::LevelCamera camera;
    // The renderer's own lines are kept while its call log is on.
    plugin.control->EnableCallLog(true);
    EXPECT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
    plugin.control->EnableCallLog(false);
    // The renderer finds every file of the level: its shadow texture, the water's caustics and
    // the light-map atlases.
    EXPECT_EQ(plugin.control->DroppedLogLines(), 0);
    for (int i = 0; i < plugin.control->LogCount(); ++i) ADD_FAILURE() << plugin.control->LogLine(i);
    EXPECT_EQ(world.GetCurrentLevel()->GetLevelSize(), 8);
    EXPECT_EQ(world.GetLandscape()->GetGridSize(), 16 * 8 + 1);
    EXPECT_NEAR(camera.worldOrigin.x, 40.0f, 1e-4f);
    for (int frame = 0; frame < 3; ++frame) {
      world.Update();
      ASSERT_TRUE(plugin.renderer->BeginScene());
      world.Render();
      plugin.renderer->EndScene();
    }
    world.Unload(true);
    tln::g_Client = nullptr;
    const std::string text = log.Text();
    size_t at = 0;
    for (const char* line : {"----------------------- World Loading", "----------------------- Landscape loaded in: ",
                             "----------------------- Servers loaded in: ", "----------------------- Nodes loaded in: ",
                             "----------------------- World loaded in: "}) {
      const size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << text;
      if (found != std::string::npos) at = found;
    }
    for (const char* bad : {"Cannot", "Unknown model", "[ ERROR ]"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
  }
  EXPECT_EQ(plugin.control->LiveTextures(), textures);
  EXPECT_EQ(plugin.control->LiveVertexBuffers(), vertexBuffers);
  EXPECT_EQ(plugin.control->LiveIndexBuffers(), indexBuffers);
}

// The terrain is painted: block 0 has its colour map and both blend maps, its six slots hold
// grass, rock, sand, earth, grass and rock of the four details, which load with their normal
// maps, and the blend maps put sand on the hollow's floor, grass on the hill's top and rock on
// the steep flank between them (a picture turned or flipped in x puts them elsewhere).
TEST_F(SampleLevel, PaintsItsTerrainWithColourAndBlendMapsAndFourDetails) {
  tln_test::LogTail log;
  tln::CClient client;
  tln::World& world = WorldOf(client);
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  tln::Landscape& land = *world.GetLandscape();
  const tln::ColorMapBlock& block = land.GetBlock(0);
  EXPECT_GE(block.colorMap, 0);
  EXPECT_GE(block.blendMaps[0], 0);
  EXPECT_GE(block.blendMaps[1], 0);
  const int slots[6] = {0, 1, 2, 3, 0, 1};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(block.detailSlots[s], slots[s]) << "slot " << s;
  ASSERT_EQ(land.GetDetails().size(), 4u);
  for (int s = 0; s < 6; ++s) EXPECT_GE(land.GetDetailMap(0, s), 0) << "slot " << s;
  for (const tln::DetailTexture& d : land.GetDetails()) EXPECT_GE(d.normalTexture, 0) << d.name.c_str();
  EXPECT_FALSE(log.Has("Can't load detail texture")) << log.Text();
  EXPECT_FALSE(log.Has("[ ERROR ]")) << log.Text();

  struct Place {
    const char* what;
    float cellX, cellZ;
    int detail;
  };
  const float cell = land.GetCellSize();
  // The colour map holds the file's grey tint, not a new texture's black.
  const uint32_t tint = land.GetLandscapeColor(CVector(96.5f * cell, 0.0f, 64.5f * cell));
  for (int shift : {0, 8, 16}) EXPECT_NEAR(int((tint >> shift) & 0xFF), 128, 32) << std::hex << tint;
  for (const Place& p : {Place{"hollow", 32.5f, 64.5f, 2}, Place{"hill top", 96.5f, 64.5f, 0}, Place{"flank", 64.5f, 64.5f, 1}}) {
    int weight = 0;
    const int strongest = land.GetMaxDetail(CVector(p.cellX * cell, 0.0f, p.cellZ * cell), &weight);
    ASSERT_GE(strongest, 0) << p.what;
    EXPECT_EQ(block.detailSlots[strongest], p.detail) << p.what << " slot " << strongest;
    EXPECT_GT(weight, 127) << p.what;
  }
  world.Unload(true);
  tln::g_Client = nullptr;
}

}  // namespace
