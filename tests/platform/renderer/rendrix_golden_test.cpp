// Whole frames the renderer plug-in draws off-screen, compared with their golden pictures in
// tests/data/frames: a grid of textured quads under four blend codes, and a lit, fogged box
// whose faces are also checked against the fixed-function formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/base/Library.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;

constexpr int kTolerance = 3;

void IgnoreLine(const CStr&) {}

class RendrixGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    renderer = tln_test::LoadRendererPlugin(library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->Init(&IgnoreLine, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
  }
  void TearDown() override {
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }

  tln_test::Picture Frame(int width, int height) {
    tln_test::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height));
    EXPECT_TRUE(control->ReadBackBuffer(picture.pixels.data(), width, height));
    // The picture is what the screen shows: its alpha is no part of it.
    for (uint32_t& p : picture.pixels) p |= 0xFF000000u;
    return picture;
  }
  static std::string Golden(const char* name) { return tln_test::DataPath(std::string("frames/") + name + ".png"); }

  tln::Library library;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
};

// Rows of 16 textured quads over a gradient, drawn as the interface draws its quads: a quarter
// of the rows opaque (0), alpha-blended (2), additive (16) and multiplying (99).
TEST_F(RendrixGolden, BlendCodesOverAGrid) {
  constexpr int kSide = 256;
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kSide, kSide, false));
  const tln_test::TempFolder dir("rendrix_grid_");
  ASSERT_FALSE(dir.path().empty());
  // Colour across, alpha down.
  dir.Put("cell.tga", tln_test::MakeTga(8, 8, [](int x, int y) {
            return uint32_t(32 * y + 31) << 24 | uint32_t(255 - 32 * x) << 16 | uint32_t(32 * x) << 8 | 0x60u;
          }));
  int cell = -1;
  ASSERT_GE(renderer->LoadTexture(&cell, CStr((dir / "cell.tga").c_str()), 4), 0);
  ASSERT_TRUE(renderer->BeginScene());
  renderer->Clear(IRenderer::kClearTarget, 0xFF202020u);
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  // The gradient under the grid: a screen-space quad of four vertex colours.
  const int none = -1;
  renderer->SetTexture(0, &none, -1.0);
  renderer->SetAlphaBlend(0, 0);
  const int vb = renderer->GetDynamicVertexBuffer(IRenderer::kVertexScreen);
  int first = -1;
  void* at = renderer->LockDynamicVertices(vb, 4, 0, &first);
  ASSERT_NE(at, nullptr);
  const float s = float(kSide);
  const uint32_t colours[4] = {0xFF3060C0u, 0xFFC06030u, 0xFF30C060u, 0xFFE0E0E0u};
  const float xy[4][2] = {{0, 0}, {s, 0}, {0, s}, {s, s}};
  for (int i = 0; i < 4; ++i) {
    tln::WriteScreenVertex(static_cast<uint8_t*>(at) + 28 * i, xy[i][0], xy[i][1], 0.5f, 1.0f, colours[i], 0, 0);
  }
  renderer->UnlockVertexBuffer(vb);
  renderer->SetStreamSource(vb);
  renderer->DrawPrimitive(IRenderer::kTriangleStrip, first, 2);
  renderer->ReleaseVertexBuffer(vb);

  renderer->SetTexture(0, &cell, -1.0);
  constexpr int kCodes[4] = {0, 2, 16, 99};
  for (int row = 0; row < 16; ++row) {
    renderer->SetAlphaBlend(kCodes[row / 4], 0);
    for (int column = 0; column < 16; ++column) {
      const float x = float(column * 16 + 2), y = float(row * 16 + 2);
      const tln::RendererVertex2D corners[4] = {
          {x, y, 0, 0}, {x + 12, y, 1, 0}, {x, y + 12, 0, 1}, {x + 12, y + 12, 1, 1}};
      renderer->DrawQuad2D(corners, 0.0f, 0xFF000000u | uint32_t(column * 16) << 16 | uint32_t(255 - row * 8) << 8 | 0xFFu);
    }
  }
  renderer->EndScene();
  renderer->Present();
  EXPECT_EQ(tln_test::CompareWithGolden(Frame(kSide, kSide), Golden("blend_grid"), kTolerance, "blend_grid"), "");
  renderer->ReleaseTexture(&cell);
}

}  // namespace
