#pragma once
// The painting tests' world: the terrain tests' client, renderer and node, with a scratch folder
// as "%data_engine%" and as the folder plain names resolve in, and a default detail texture.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/engine/landscape/landscape_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"

namespace tln_test {

class PaintTest : public LandscapeTest {
 protected:
  static constexpr const char* kMap = "maps/test";

  void SetUp() override {
    LandscapeTest::SetUp();
    ASSERT_FALSE(dir.path().empty());
    dir.Put("data/FileServer.cfg", "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n<Folder name=\"data_engine\" path=\"" +
                                       dir.path() + "\" gdpPath=\"\" />\n</FileServer>\n");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str())));
    Cfg().lsDrawFeature.SetFromText("yes", true);
    Cfg().r_enableFFP.SetFromText("yes", true);
    dir.Put("data/textures/terrain/default_terrain.dds", SolidTga(4, 4, 0xFF606060u));
    level.SetPath(CStr(kMap));
  }
  void TearDown() override {
    LandscapeTest::TearDown();
    Cfg().r_enableFFP.SetFromText("no", true);
    g_Kernel->GetFileServer()->Reset();
  }

  tln::IRenderer* R() { return plugin.renderer; }
  tln::IRendererControl* Control() { return plugin.control; }

  // The node on a flat terrain of that level size and height, made anew.
  tln::Landscape& Flat(int levelSize, float height = 0.0f) {
    World().SetLandscape(nullptr);
    land = std::make_unique<tln::Landscape>();
    land->SetWorld(&World());
    World().SetLandscape(land.get());
    LandscapeTest::Flat(levelSize, height);
    return *land;
  }

  // Texel (u, row) of a texture; 0xDEADBEEF when it cannot be locked.
  uint32_t Texel(int handle, int u, int row) {
    int pitch = 0;
    const auto* bits = static_cast<const uint8_t*>(R()->LockTexture(&handle, tln::IRenderer::kLockRead, &pitch));
    if (!bits) return 0xDEADBEEFu;
    uint32_t texel = 0;
    std::memcpy(&texel, bits + size_t(row) * size_t(pitch) + size_t(u) * 4, 4);
    R()->UnlockTexture(&handle);
    return texel;
  }
  void SetTexel(int handle, int u, int row, uint32_t texel) {
    int pitch = 0;
    auto* bits = static_cast<uint8_t*>(R()->LockTexture(&handle, tln::IRenderer::kLockWrite, &pitch));
    ASSERT_NE(bits, nullptr);
    std::memcpy(bits + size_t(row) * size_t(pitch) + size_t(u) * 4, &texel, 4);
    R()->UnlockTexture(&handle);
  }
  void Fill(int handle, uint32_t texel) {
    int pitch = 0, width = 0, height = 0;
    R()->GetTextureSize(&handle, &width, &height);
    auto* bits = static_cast<uint8_t*>(R()->LockTexture(&handle, tln::IRenderer::kLockWrite, &pitch));
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) std::memcpy(bits + size_t(y) * size_t(pitch) + size_t(x) * 4, &texel, 4);
    R()->UnlockTexture(&handle);
  }
  // A texture loaded from a TGA of one colour written under name.
  int LoadSolid(const std::string& name, uint32_t argb, int side = 4) {
    dir.Put(name, SolidTga(side, side, argb));
    int handle = -1;
    R()->LoadTexture(&handle, CStr(name.c_str()), 2);
    return handle;
  }
  std::vector<std::string> CallsWith(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& call : plugin.Calls())
      if (call.find(text) != std::string::npos) out.push_back(call);
    return out;
  }

  TempFolder dir{"landscape_paint_"};
};

}  // namespace tln_test
