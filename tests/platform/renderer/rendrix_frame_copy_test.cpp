// Targets of the post effects on the renderer plug-in's device: a texture of format 0 is a
// colour target that draws can go into, and the back buffer copied into a target arrives there
// scaled, the right way up, for the next draw that samples it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_plugin.h"

namespace {

using tln::IRenderer;

constexpr int kWidth = 32;
constexpr int kHeight = 24;

class RendrixFrameCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(renderer->CreateDevice());
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    ASSERT_TRUE(renderer->BeginScene());
    renderer->SetBlendMode(IRenderer::kBlendOpaque);
    // The screen quads show stage 0's texture as it is.
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 2);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 2);
    renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
  }
  void TearDown() override {
    for (int* t : {&target, &stripes})
      if (*t >= 0) renderer->ReleaseTexture(t);
  }
  // The back buffer's pixel as 0xRRGGBB.
  uint32_t At(int x, int y) {
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    EXPECT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
    return frame[size_t(y) * kWidth + size_t(x)] & 0x00FFFFFFu;
  }
  // The texture over the whole back buffer, after a black clear.
  void Show(const int* texture) {
    renderer->Clear(IRenderer::kClearTarget, 0xFF000000u);
    renderer->SetTexture(0, texture, -1.0);
    renderer->DrawScreenQuad(0);
  }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = plugin.renderer;
  tln::IRendererControl* control = plugin.control;
  void CopyKeepsRowsAndScale();

  int target = -1;
  int stripes = -1;
};

TEST_F(RendrixFrameCopyTest, AFormatZeroTextureIsATargetDrawnIntoAndSampled) {
  ASSERT_TRUE(renderer->CreateTexture(&target, CStr(), 16, 12, 0, 0));
  ASSERT_TRUE(renderer->SetRenderTarget(&target, 3));
  renderer->Clear(IRenderer::kClearTarget, 0xFF20C040u);
  renderer->RestoreRenderTarget();
  Show(&target);
  EXPECT_EQ(At(kWidth / 2, kHeight / 2), 0x20C040u);
  // Sizes out of reach are refused with the handle -1.
  int refused = 7;
  EXPECT_FALSE(renderer->CreateTexture(&refused, CStr(), 0, 12, 0, 0));
  EXPECT_EQ(refused, -1);
}

// The cubes the scene renders into come from CreateTexture too: an environment (13) and a
// light's shadow cubes (12, 14), each face a target of its own.
TEST_F(RendrixFrameCopyTest, CubeFormatsAreCubeTargetsWhoseFacesCanBeDrawnInto) {
  for (const int format : {12, 13, 14}) {
    SCOPED_TRACE(format);
    int cube = -1;
    ASSERT_TRUE(renderer->CreateTexture(&cube, CStr(), 64, 64, format, 0));
    ASSERT_GE(cube, 0);
    for (int face = 0; face < 6; ++face) {
      EXPECT_TRUE(renderer->SetCubeRenderTarget(&cube, face, 1)) << face;
      renderer->RestoreRenderTarget();
    }
    renderer->ReleaseTexture(&cube);
  }
  // A cube's faces are square.
  int refused = 7;
  EXPECT_FALSE(renderer->CreateTexture(&refused, CStr(), 64, 32, 13, 0));
  EXPECT_EQ(refused, -1);
}

// A multisampled back buffer is resolved for the copy.
TEST_F(RendrixFrameCopyTest, TheFrameCopiedIntoATargetKeepsItsRowsAndScale) {
  for (const int samples : {0, 4}) {
    SCOPED_TRACE("samples " + std::to_string(samples));
    renderer->EndScene();
    renderer->SetMultiSampling(samples);
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    ASSERT_TRUE(renderer->BeginScene());
    CopyKeepsRowsAndScale();
    for (int* t : {&target, &stripes}) {
      if (*t >= 0) renderer->ReleaseTexture(t);
      *t = -1;
    }
  }
}

void RendrixFrameCopyTest::CopyKeepsRowsAndScale() {
  // A frame of a red top half and a blue bottom half, from a 1 x 2 texture.
  ASSERT_TRUE(renderer->CreateTexture(&stripes, CStr(), 1, 2, IRenderer::kFormatArgb32, 0));
  int pitch = 0;
  auto* texels = static_cast<uint8_t*>(renderer->LockTexture(&stripes, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  const uint32_t red = 0xFFD02010u, blue = 0xFF1030D0u;
  std::memcpy(texels, &red, 4);
  std::memcpy(texels + pitch, &blue, 4);
  renderer->UnlockTexture(&stripes);
  Show(&stripes);
  ASSERT_EQ(At(kWidth / 2, 2), 0xD02010u);
  ASSERT_EQ(At(kWidth / 2, kHeight - 3), 0x1030D0u);
  // Half the size, as the passes' smaller targets take it.
  ASSERT_TRUE(renderer->CreateTexture(&target, CStr(), kWidth / 2, kHeight / 2, 0, 0));
  ASSERT_TRUE(renderer->CopyBackBuffer(&target));
  Show(&target);
  EXPECT_EQ(At(kWidth / 2, 2), 0xD02010u);
  EXPECT_EQ(At(kWidth / 2, kHeight - 3), 0x1030D0u);
  // A copy made while the target is being drawn into is the frame's too, and the draws after
  // it still reach the target.
  ASSERT_TRUE(renderer->SetRenderTarget(&target, 3));
  renderer->Clear(IRenderer::kClearTarget, 0xFF000000u);
  ASSERT_TRUE(renderer->CopyBackBuffer(&target));
  renderer->RestoreRenderTarget();
  Show(&target);
  EXPECT_EQ(At(kWidth / 2, 2), 0xD02010u);
}

}  // namespace
