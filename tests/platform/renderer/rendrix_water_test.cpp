// The water's device calls on the GL device off-screen: the frame drawn so far copied, scaled,
// into a render texture, and a stage's texture coordinates taken through its texture matrix.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_quads.h"

namespace {

using tln::IRenderer;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

class RendrixWater : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = plugin.renderer;
    ASSERT_NE(plugin.control, nullptr);
    ASSERT_TRUE(renderer->CreateDevice());
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
    renderer->SetTexture(0, nullptr, -1.0);
    renderer->SetAlphaBlend(0, 0);
    tln_test::SetBenchmarkCamera(renderer);
    ASSERT_TRUE(renderer->BeginScene());
  }
  void TearDown() override {
    if (plugin.control) renderer->EndScene();
    for (int& handle : made) renderer->ReleaseTexture(&handle);
  }
  int Target(int side) {
    int handle = -1;
    EXPECT_TRUE(renderer->CreateRenderTexture(&handle, side, side, 0, 0));
    made.push_back(handle);
    return handle;
  }
  // The texels of a side x side target, rows top first.
  std::vector<uint32_t> Texels(int target, int side) {
    int pitch = 0;
    const auto* bytes = static_cast<const uint8_t*>(renderer->LockTexture(&target, IRenderer::kLockRead, &pitch));
    std::vector<uint32_t> out;
    EXPECT_NE(bytes, nullptr);
    if (!bytes) return out;
    for (int y = 0; y < side; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(bytes + size_t(pitch) * size_t(y));
      out.insert(out.end(), row, row + side);
    }
    renderer->UnlockTexture(&target);
    return out;
  }
  std::vector<uint32_t> Frame() {
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    EXPECT_TRUE(plugin.control->ReadBackBuffer(frame.data(), kWidth, kHeight));
    return frame;
  }
  static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[size_t(y) * kWidth + size_t(x)] | kBlack; }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = nullptr;
  std::vector<int> made;
};

TEST_F(RendrixWater, TheFrameDrawnSoFarIsCopiedScaledIntoARenderTexture) {
  // The back buffer: black with its top-left quarter white (the camera spans -500..500).
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kBlack);
  tln_test::DrawQuad3D(renderer, -500.0f, 0.0f, 0.0f, 500.0f, 0.0f, kWhite);
  const int copy = Target(8);
  renderer->CopyFrameToTexture(&copy);
  const std::vector<uint32_t> texels = Texels(copy, 8);
  ASSERT_EQ(texels.size(), 64u);
  EXPECT_EQ(texels[1 * 8 + 1] | kBlack, kWhite);
  EXPECT_EQ(texels[1 * 8 + 6] | kBlack, kBlack);
  EXPECT_EQ(texels[6 * 8 + 1] | kBlack, kBlack);
  EXPECT_EQ(texels[6 * 8 + 6] | kBlack, kBlack);
  // The back buffer itself is left as it was, and so is where draws go.
  const std::vector<uint32_t> frame = Frame();
  EXPECT_EQ(At(frame, 4, 4), kWhite);
  EXPECT_EQ(At(frame, 60, 44), kBlack);

  // From a render target: what it holds, into a texture of another size.
  const int drawn = Target(16);
  const int small = Target(4);
  ASSERT_TRUE(renderer->SetRenderTarget(&drawn, 0));
  renderer->Clear(IRenderer::kClearTarget, kGreen);
  renderer->CopyFrameToTexture(&small);
  // A copy into the target drawn into is refused; it keeps what it holds.
  renderer->CopyFrameToTexture(&drawn);
  renderer->RestoreRenderTarget();
  for (uint32_t t : Texels(small, 4)) EXPECT_EQ(t | kBlack, kGreen);
  for (uint32_t t : Texels(drawn, 16)) EXPECT_EQ(t | kBlack, kGreen);
  EXPECT_TRUE(plugin.Logged("ERROR! rendrix::CopyFrameToTexture -- cannot copy the frame into " + std::to_string(drawn)));
}

TEST_F(RendrixWater, TheTextureMatrixMovesTheStagesCoordinates) {
  // Red at u < 0.5, blue at u > 0.5, four texels each, so that filtering mixes no colour into
  // the pixels looked at.
  int texture = -1;
  ASSERT_TRUE(renderer->CreateTexture(&texture, CStr(""), 8, 1, IRenderer::kFormatArgb32, 0));
  made.push_back(texture);
  int pitch = 0;
  auto* texels = static_cast<uint32_t*>(renderer->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  for (int i = 0; i < 8; ++i) texels[i] = i < 4 ? kRed : kBlue;
  renderer->UnlockTexture(&texture);
  const auto draw = [&] {
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kBlack);
    renderer->SetTexture(0, &texture, -1.0);
    tln_test::DrawQuad3D(renderer, -500.0f, -500.0f, 500.0f, 500.0f, 0.0f, kWhite);
    const std::vector<uint32_t> frame = Frame();
    return std::vector<uint32_t>{At(frame, 8, 24), At(frame, 55, 24)};
  };
  EXPECT_EQ(draw(), (std::vector<uint32_t>{kRed, kBlue}));
  // u' = 1 - u: the texture seen mirrored.
  CMatrix mirror;
  mirror._11 = -1.0f;
  mirror._31 = 1.0f;
  renderer->SetTextureMatrix(0, mirror);
  EXPECT_EQ(draw(), (std::vector<uint32_t>{kRed, kBlue}));
  renderer->SetTextureTransformFlags(0, 2);
  EXPECT_EQ(draw(), (std::vector<uint32_t>{kBlue, kRed}));
  renderer->SetTextureTransformFlags(0, 0);
  EXPECT_EQ(draw(), (std::vector<uint32_t>{kRed, kBlue}));
  renderer->SetTexture(0, nullptr, -1.0);
}

}  // namespace
