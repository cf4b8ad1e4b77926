#pragma once
// A terrain node on the heap in a client's world, with the renderer plug-in reachable as the
// application hands it down, and a map folder to load from.
#include <gtest/gtest.h>

#include <memory>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "tests/engine/landscape/terrain_world.h"
#include "tests/support/log_read.h"
#include "tests/support/map_folder.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"

namespace tln_test {

class LandscapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plugin.renderer, nullptr);
    MakeTerrainWorld(client, land);
    // The world's own renderer resources (its full-screen quad among them) stay while the
    // client lives.
    worldVertexBuffers = plugin.control ? plugin.control->LiveVertexBuffers() : 0;
  }
  void TearDown() override {
    DropTerrainWorld(client, land);
    Cfg().lsDrawFeature.SetFromText("yes", true);
  }
  tln::World& World() { return *client->GetWorld(); }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  float Cell() const { return tln::Landscape::CellSize(); }

  // A flat terrain of level size l at the given height.
  void Flat(int l, float height) {
    level.SetLevelSize(l);
    World().SetCurrentLevel(&level);
    ASSERT_TRUE(land->CreateFlat(height));
  }
  // Writes the map folder's files through put, then loads them.
  bool LoadFrom(const MapFolder& map) {
    map.Apply(level, World());
    return land->Load();
  }

  PluginRenderer plugin;
  RendererScope reach{plugin.renderer};
  std::unique_ptr<tln::CClient> client;
  tln::Level level;
  std::unique_ptr<tln::Landscape> land;
  int worldVertexBuffers = 0;
};

}  // namespace tln_test
