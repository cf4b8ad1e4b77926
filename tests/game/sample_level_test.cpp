// The sample level loaded by a world over the renderer plug-in, on a copy of the sample data
// folder: the loading lines, no failure line, a few frames, and no renderer handle left once the
// client goes.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "tests/support/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;

TEST(SampleLevel, LoadsWithItsTimingLinesAndLeavesNoHandle) {
  const tln_test::TempFolder temp("tln_sample_level_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path data = stdfs::path(temp.path()) / "sample";
  stdfs::copy(tln_test::DataPath("../../sample"), data, stdfs::copy_options::recursive);
  tln_test::RemoveOldCompiledEffects(data / "shaders");
  tln::fs::FileServer* files = g_Kernel->GetFileServer();
  ASSERT_NE(files, nullptr);
  // The engine's own folder ("%data_engine%", the shaders) is the working folder, as for the
  // executable.
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(data);
  files->Reset();
  ASSERT_TRUE(g_Kernel->InitFileServer(CStr(data.c_str())));

  tln_test::PluginRenderer plugin;
  ASSERT_NE(plugin.control, nullptr);
  tln_test::RendererScope scope(plugin.renderer);
  ASSERT_TRUE(plugin.renderer->CreateDevice());
  ASSERT_TRUE(plugin.renderer->ResetDevice(nullptr, 1024, 768, false));
  // The renderer's built-in textures, made at their first use, stay for its life.
  for (int kind = 0; kind < 5; ++kind) plugin.renderer->GetDefaultTexture(kind);
  const int textures = plugin.control->LiveTextures();
  const int vertexBuffers = plugin.control->LiveVertexBuffers();
  const int indexBuffers = plugin.control->LiveIndexBuffers();
  {
    tln_test::LogTail log;
    tln::CClient client;
    client.CreateWorld();
    tln::g_Client = &client;
    tln::World& world = *client.GetWorld();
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
  stdfs::current_path(before);
  files->Reset();
}

}  // namespace
