// The frame counts GetFrameStats reports are of what reached the device: boxes of one material
// drawn as a model renderer draws them bring their texture to the device once and their world
// matrices once a box, a frame that repeats the last one's texture brings none, and a texture
// whose new pixels are sent before its draw is a change like any other.
#include <gtest/gtest.h>

#include <string>

#include "render/IRenderer.h"
#include "tests/support/box_frame.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kBoxes = 1000;

// The plug-in's renderer with a small off-screen device, and textures of one colour.
class RendrixFrameStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = plugin.renderer;
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->CreateDevice());
    ASSERT_TRUE(r->ResetDevice(nullptr, 64, 48, false));
  }
  // A loaded 4 x 4 texture of that colour; -1 when it did not load.
  int Load(const std::string& name, uint32_t argb) {
    dir.Put(name, tln_test::MakeTga(4, 4, [argb](int, int) { return argb; }));
    int texture = -1;
    r->LoadTexture(&texture, CStr((dir / name).c_str()), 4);
    return texture;
  }

  tln_test::PluginRenderer plugin;
  tln::IRenderer* r = nullptr;
  tln_test::TempFolder dir;
};

TEST_F(RendrixFrameStatsTest, BoxesOfOneMaterialBringTheirTextureOnceAndAWorldMatrixPerBox) {
  int texture = Load("box.tga", 0xFF808080u);
  ASSERT_GE(texture, 0);
  const tln_test::BoxBuffers buffers = tln_test::MakeBoxBuffers(r, tln_test::MakeBoxMesh());
  const tln_test::BoxScene scene = tln_test::MakeBoxScene(kBoxes);

  // Untextured first: the camera, the light and the buffers reach the device, and the texture
  // has not been sent yet.
  const int none = -1;
  tln_test::DrawBoxFrame(r, scene, buffers, none, 0xFF000000u);

  struct Frame {
    const char* what;
    uint32_t textureChanges;
  };
  // The texture goes to the device with the first frame that draws with it (its upload binds
  // it where the draws sample it) and stays bound through the next.
  const Frame frames[] = {{"the texture's first frame", 1}, {"the same frame again", 0}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    tln_test::DrawBoxFrame(r, scene, buffers, texture, 0xFF000000u);
    tln::RendererFrameStats stats;
    ASSERT_EQ(r->GetFrameStats(&stats), &stats);
    EXPECT_EQ(stats.textureChanges, f.textureChanges);
    EXPECT_EQ(stats.transformChanges, uint32_t(kBoxes));
    EXPECT_EQ(stats.indexedDraws, uint32_t(kBoxes));
    EXPECT_EQ(stats.triangles, uint32_t(kBoxes * tln_test::kBoxIndices / 3));
  }
  tln_test::ReleaseBoxBuffers(r, buffers);
  r->ReleaseTexture(&texture);
}

TEST_F(RendrixFrameStatsTest, ATextureWrittenSinceItsLastDrawIsAChangeWhenItIsDrawn) {
  int still = Load("still.tga", 0xFF0000FFu);
  int video = Load("video.tga", 0xFF00FF00u);
  ASSERT_GE(still, 0);
  ASSERT_GE(video, 0);
  const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 1}, {8, 8, 1, 1}};
  // Each frame draws the still texture, then the video texture with a new frame of its pixels,
  // as a playing video's texture is written before its draw: both are bound for their draws.
  tln::RendererFrameStats stats;
  for (int frame = 0; frame < 3; ++frame) {
    r->BeginScene();
    r->SetTexture(0, &still, -1.0);
    r->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
    int pitch = 0;
    auto* texels = static_cast<uint32_t*>(r->LockTexture(&video, 0, &pitch));
    ASSERT_NE(texels, nullptr);
    texels[0] = 0xFF000000u | uint32_t(frame);
    r->UnlockTexture(&video);
    r->SetTexture(0, &video, -1.0);
    r->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
    r->EndScene();
    r->Present();
  }
  ASSERT_EQ(r->GetFrameStats(&stats), &stats);
  EXPECT_EQ(stats.textureChanges, 2u);
  r->ReleaseTexture(&still);
  r->ReleaseTexture(&video);
}

}  // namespace
