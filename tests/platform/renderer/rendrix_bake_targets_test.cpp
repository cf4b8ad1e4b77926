// The light-map bake's targets on the GL device off-screen: targets of four full or half floats,
// a second target drawn beside the current one, and exact copies into lockable textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_quads.h"

namespace {

using tln::IRenderer;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSide = 8;
constexpr uint32_t kClear = 0xFF336699u;  // 0.2, 0.4, 0.6, 1
constexpr float kClearRgba[4] = {0.2f, 0.4f, 0.6f, 1.0f};
constexpr int kColour = 0;
constexpr int kDepth = 8;
constexpr int kColourCube = 13;
constexpr int kArgb = IRenderer::kFormatArgb32;
constexpr int kFloatTarget = IRenderer::kFormatFloat4Target;
constexpr int kHalfTarget = IRenderer::kFormatHalf4Target;
constexpr int kFloatCopy = IRenderer::kFormatFloat4Copy;
constexpr int kHalfCopy = IRenderer::kFormatHalf4Copy;

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const float mantissa = float(h & 0x3FF);
  const float magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0f + mantissa, exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

class RendrixBakeTargets : public ::testing::Test {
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

  int Target(int format, int side = kSide) {
    int handle = -1;
    EXPECT_TRUE(renderer->CreateRenderTexture(&handle, side, side, format, 0)) << format;
    made.push_back(handle);
    return handle;
  }
  int Lockable(int format, int side = kSide) {
    int handle = -1;
    EXPECT_TRUE(renderer->CreateTexture(&handle, CStr(""), side, side, format, 0)) << format;
    made.push_back(handle);
    return handle;
  }
  void ClearTarget(int target, uint32_t argb) {
    ASSERT_TRUE(renderer->SetRenderTarget(&target, 0));
    renderer->Clear(IRenderer::kClearTarget, argb);
    renderer->RestoreRenderTarget();
  }
  // Texel (x, y) of a lockable copy of format 15 or 16 as four floats.
  std::vector<float> CopyTexel(int copy, int x, int y) {
    int pitch = 0;
    const auto* bytes = static_cast<const uint8_t*>(renderer->LockTexture(&copy, IRenderer::kLockRead, &pitch));
    std::vector<float> rgba(4, -1.0f);
    EXPECT_NE(bytes, nullptr);
    if (!bytes) return rgba;
    int width = 0, height = 0;
    renderer->GetTextureSize(&copy, &width, &height);
    const uint8_t* row = bytes + size_t(pitch) * size_t(y);
    // The pitch tells the texel's size: four floats or four halves.
    const bool half = pitch < width * 16;
    for (int c = 0; c < 4; ++c) {
      if (half) {
        uint16_t h = 0;
        std::memcpy(&h, row + size_t(x) * 8 + size_t(c) * 2, 2);
        rgba[size_t(c)] = HalfToFloat(h);
      } else {
        std::memcpy(&rgba[size_t(c)], row + size_t(x) * 16 + size_t(c) * 4, 4);
      }
    }
    renderer->UnlockTexture(&copy);
    return rgba;
  }
  static void ExpectRgba(const std::vector<float>& seen, const float* expected, float tolerance) {
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(seen[c], expected[c], tolerance) << "channel " << c;
  }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = nullptr;
  std::vector<int> made;
};

// A float target's copy holds red, green, blue, alpha in that order as the target stored them:
// four floats for 17 -> 15, four halves for 18 -> 16, the rows at the copy's own pitch.
TEST_F(RendrixBakeTargets, FloatTargetsCopyExactlyIntoTheirLockableKind) {
  const struct Case {
    int target, copy, padding;
    float tolerance;
  } cases[] = {
      {kFloatTarget, kFloatCopy, 0, 1e-6f},
      {kHalfTarget, kHalfCopy, 0, 1e-3f},
      {kFloatTarget, kFloatCopy, 12, 1e-6f},
      {kHalfTarget, kHalfCopy, 12, 1e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " -> " << c.copy << " padding " << c.padding);
    plugin.control->SetLockPitchPadding(c.padding);
    const int target = Target(c.target);
    const int copy = Lockable(c.copy);
    plugin.control->SetLockPitchPadding(0);
    ClearTarget(target, kClear);
    ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&target, &copy));
    ExpectRgba(CopyTexel(copy, 0, 0), kClearRgba, c.tolerance);
    ExpectRgba(CopyTexel(copy, kSide - 1, kSide - 1), kClearRgba, c.tolerance);
  }
}

// Values above 1 survive in a float target (an 8-bit one would keep 1): two additive white
// quads give 2; the target's own lock still reads colour, clamped.
TEST_F(RendrixBakeTargets, FloatTargetsKeepValuesAboveOne) {
  for (const auto& [format, copyFormat] : {std::pair{kFloatTarget, kFloatCopy}, std::pair{kHalfTarget, kHalfCopy}}) {
    SCOPED_TRACE(format);
    const int target = Target(format);
    const int copy = Lockable(copyFormat);
    ASSERT_TRUE(renderer->SetRenderTarget(&target, 0));
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000u);
    renderer->SetBlendMode(1);
    tln_test::DrawQuad3D(renderer, -500, -500, 500, 500, 0.0f, 0xFFFFFFFFu);
    tln_test::DrawQuad3D(renderer, -500, -500, 500, 500, 0.0f, 0xFFFFFFFFu);
    renderer->SetAlphaBlend(0, 0);
    renderer->RestoreRenderTarget();
    ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&target, &copy));
    const std::vector<float> centre = CopyTexel(copy, kSide / 2, kSide / 2);
    EXPECT_NEAR(centre[0], 2.0f, 1e-3f);
    EXPECT_NEAR(centre[1], 2.0f, 1e-3f);
    EXPECT_NEAR(centre[2], 2.0f, 1e-3f);
    int pitch = 0;
    int handle = target;
    const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&handle, IRenderer::kLockRead, &pitch));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(pitch, kSide * 4);
    EXPECT_EQ(texels[size_t(kSide / 2) * kSide + kSide / 2] & 0x00FFFFFFu, 0x00FFFFFFu);
    renderer->UnlockTexture(&handle);
  }
}

// The copy takes only a 2D target into a lockable texture of its size and texel kind; a
// refused copy leaves the texture as it was.
TEST_F(RendrixBakeTargets, CopyRefusesPairsThatDoNotMatch) {
  const int halfTarget = Target(kHalfTarget);
  const int floatTarget = Target(kFloatTarget);
  const int depth = Target(kDepth);
  const int cube = Target(kColourCube);
  const int halfCopy = Lockable(kHalfCopy);
  const int floatCopy = Lockable(kFloatCopy);
  const int largeCopy = Lockable(kHalfCopy, kSide * 2);
  const int colourCopy = Lockable(kArgb);
  ClearTarget(halfTarget, kClear);
  ClearTarget(floatTarget, kClear);
  const int unknown = 9999;
  const struct Case {
    const char* name;
    int from, to;
  } cases[] = {
      {"half into float", halfTarget, floatCopy},
      {"float into half", floatTarget, halfCopy},
      {"other size", halfTarget, largeCopy},
      {"float into colour", floatTarget, colourCopy},
      {"depth target", depth, colourCopy},
      {"cube", cube, colourCopy},
      {"copy is a target", halfTarget, floatTarget},
      {"unknown target", unknown, halfCopy},
      {"unknown copy", halfTarget, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(renderer->CopyRenderTargetToTexture(&c.from, &c.to));
  }
  EXPECT_FALSE(renderer->CopyRenderTargetToTexture(nullptr, &halfCopy));
  EXPECT_FALSE(renderer->CopyRenderTargetToTexture(&halfTarget, nullptr));
  const float zero[4] = {0, 0, 0, 0};
  ExpectRgba(CopyTexel(floatCopy, 1, 1), zero, 0.0f);
  ExpectRgba(CopyTexel(halfCopy, 1, 1), zero, 0.0f);
  // A colour target copies into a colour texture as its lock would read it.
  const int colour = Target(kColour);
  ClearTarget(colour, kClear);
  ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&colour, &colourCopy));
  int pitch = 0;
  int handle = colourCopy;
  const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&handle, IRenderer::kLockRead, &pitch));
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0], kClear);
  renderer->UnlockTexture(&handle);
}

// A clear of the current target reaches the second target too; once the current target is
// restored away the second one is no longer drawn into.
TEST_F(RendrixBakeTargets, TheSecondTargetIsDrawnBesideTheFirstUntilRestored) {
  const int first = Target(kHalfTarget);
  const int second = Target(kHalfTarget);
  const int copy = Lockable(kHalfCopy);
  ASSERT_TRUE(renderer->SetRenderTarget(&first, 0));
  ASSERT_TRUE(renderer->SetSecondRenderTarget(&second));
  renderer->Clear(IRenderer::kClearTarget, kClear);
  renderer->RestoreRenderTarget();
  ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&second, &copy));
  ExpectRgba(CopyTexel(copy, 3, 3), kClearRgba, 1e-3f);

  ClearTarget(first, 0x00000000u);
  ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&second, &copy));
  ExpectRgba(CopyTexel(copy, 3, 3), kClearRgba, 1e-3f);

  // Removed by -1 before the restore: the same.
  ASSERT_TRUE(renderer->SetRenderTarget(&first, 0));
  ASSERT_TRUE(renderer->SetSecondRenderTarget(&second));
  const int none = -1;
  ASSERT_TRUE(renderer->SetSecondRenderTarget(&none));
  renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
  renderer->RestoreRenderTarget();
  ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&second, &copy));
  ExpectRgba(CopyTexel(copy, 3, 3), kClearRgba, 1e-3f);
  ASSERT_TRUE(renderer->CopyRenderTargetToTexture(&first, &copy));
  const float white[4] = {1, 1, 1, 1};
  ExpectRgba(CopyTexel(copy, 3, 3), white, 1e-3f);
}

// A second target must be a 2D colour target of the current target's size, beside a 2D target.
TEST_F(RendrixBakeTargets, SecondTargetsThatCannotDrawBesideAreRefused) {
  const int first = Target(kHalfTarget);
  const int large = Target(kHalfTarget, kSide * 2);
  const int depth = Target(kDepth);
  const int cube = Target(kColourCube);
  const int lockable = Lockable(kHalfCopy);
  const int unknown = 9999;
  EXPECT_FALSE(renderer->SetSecondRenderTarget(&first)) << "beside the back buffer";
  ASSERT_TRUE(renderer->SetRenderTarget(&first, 0));
  const struct Case {
    const char* name;
    int handle;
  } cases[] = {
      {"itself", first}, {"other size", large}, {"depth", depth},
      {"cube", cube},    {"lockable", lockable}, {"unknown", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(renderer->SetSecondRenderTarget(&c.handle));
  }
  renderer->RestoreRenderTarget();
  ASSERT_TRUE(renderer->SetCubeRenderTarget(&cube, 0, 0));
  const int same = Target(kColour);
  EXPECT_FALSE(renderer->SetSecondRenderTarget(&same)) << "beside a cube face";
  renderer->RestoreRenderTarget();
}

// A volume texture of colour texels is transparent black at first; its lock gives the slices
// one after another at the row pitch, and what is written there is what the next lock reads,
// after the device has taken it for drawing. Sizes it cannot hold are refused.
TEST_F(RendrixBakeTargets, AVolumeTextureLocksItsSlicesOneAfterAnother) {
  int volume = -1;
  ASSERT_TRUE(renderer->CreateVolumeTexture(&volume, 256, 256, 256, kArgb));
  made.push_back(volume);
  int pitch = 0;
  auto* texels = static_cast<uint32_t*>(renderer->LockTexture(&volume, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  ASSERT_EQ(pitch, 256 * 4);
  const size_t slice = size_t(pitch / 4) * 256;
  EXPECT_EQ(texels[0], 0u);
  EXPECT_EQ(texels[slice * 256 - 1], 0u);
  texels[slice * 255 + size_t(pitch / 4) * 7 + 3] = 0xFF102030u;
  renderer->UnlockTexture(&volume);
  // Taken by the device (a draw with it bound), then read again.
  renderer->SetTexture(0, &volume, -1.0);
  tln_test::DrawQuad3D(renderer, -500, -500, 500, 500, 0.0f, 0xFFFFFFFFu);
  renderer->SetTexture(0, nullptr, -1.0);
  texels = static_cast<uint32_t*>(renderer->LockTexture(&volume, IRenderer::kLockRead, &pitch));
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[slice * 255 + size_t(pitch / 4) * 7 + 3], 0xFF102030u);
  renderer->UnlockTexture(&volume);

  const struct Case {
    const char* name;
    int width, height, depth, format;
  } refused[] = {
      {"no depth", 4, 4, 0, kArgb},      {"no width", 0, 4, 4, kArgb},
      {"negative", 4, -4, 4, kArgb},     {"float texels", 4, 4, 4, kFloatCopy},
      {"too many texels", 4096, 4096, 4096, kArgb},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    int handle = 7;
    EXPECT_FALSE(renderer->CreateVolumeTexture(&handle, c.width, c.height, c.depth, c.format));
    EXPECT_EQ(handle, -1);
  }
}

}  // namespace
