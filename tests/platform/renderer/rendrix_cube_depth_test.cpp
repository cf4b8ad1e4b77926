// The GL device's cube-face targets, lent depth surfaces and the depth-to-face copy, as the
// world's cube maps, light passes and scene depth use them: drawn off-screen on the GL driver
// and read back (a cube's lock gives its six faces one after another, +X first; depth reads
// as grey).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/Kernel.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_quads.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;
using tln::RendererStack;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSide = 16;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kFaceColours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
// Formats: 0 a colour target, 8 a depth target, 12 a cube of distances, 13 a colour cube,
// 18 a colour target whose depth buffer the light pass borrows.
constexpr int kColour = 0;
constexpr int kDepth = 8;
constexpr int kDistanceCube = 12;
constexpr int kColourCube = 13;

class RendrixCubeDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = plugin.renderer;
    control = plugin.control;
    ASSERT_NE(control, nullptr);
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
    if (control) renderer->EndScene();
  }

  int Target(int side, int format) { return Target(side, side, format); }
  int Target(int width, int height, int format) {
    int handle = -1;
    EXPECT_TRUE(renderer->CreateRenderTexture(&handle, width, height, format, 0)) << format;
    return handle;
  }

  // A target's texels as its lock gives them (six faces for a cube), opaque.
  std::vector<uint32_t> Texels(int handle, size_t count) {
    int pitch = 0;
    const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&handle, IRenderer::kLockRead, &pitch));
    EXPECT_NE(texels, nullptr);
    if (!texels) return std::vector<uint32_t>(count);
    std::vector<uint32_t> out(texels, texels + count);
    renderer->UnlockTexture(&handle);
    for (uint32_t& t : out) t |= 0xFF000000u;
    return out;
  }
  static uint32_t At(const std::vector<uint32_t>& texels, int face, int x, int y) {
    return texels[size_t(face) * kSide * kSide + size_t(y) * kSide + size_t(x)];
  }
  static int Grey(uint32_t texel) { return int(texel & 0xFF); }

  // A 3D quad from (x0, y0) to (x1, y1) at z, in one colour; z lands at depth
  // 0.5 + (z + 100) / 2000.
  void Quad3D(float x0, float y0, float x1, float y1, float z, uint32_t argb) {
    tln_test::DrawQuad3D(renderer, x0, y0, x1, y1, z, argb);
  }
  // A screen quad over pixels [x0, x1) x [y0, y1) with one texture coordinate pair.
  void Rect(float x0, float y0, float x1, float y1, uint32_t argb, float u = 0.0f, float v = 0.0f) {
    const tln::RendererVertex2D corners[4] = {{x0, y0, u, v}, {x1, y0, u, v}, {x0, y1, u, v}, {x1, y1, u, v}};
    renderer->DrawQuad2D(corners, 0.0f, argb);
  }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
};

// Each face drawn through its own bind keeps its own picture, its first row its top as in a 2D
// target; sampled by direction the faces are where the world's cameras looked (+X, -X, +Y, -Y,
// +Z as a cube sampler finds them; on +Z the picture's top left is up and towards -X).
TEST_F(RendrixCubeDepth, EachFaceKeepsItsPictureWhereASamplerLooks) {
  const int cube = Target(kSide, kColourCube);
  for (int f = 0; f < 6; ++f) {
    ASSERT_TRUE(renderer->SetCubeRenderTarget(&cube, f, 1)) << f;
    renderer->Clear(IRenderer::kClearTarget, kFaceColours[f]);
    // A mark in the top-left quarter.
    Rect(0, 0, kSide / 2, kSide / 2, kWhite);
    renderer->RestoreRenderTarget();
  }
  EXPECT_EQ(control->StackDepth(RendererStack::RenderTarget), 0);
  const std::vector<uint32_t> faces = Texels(cube, size_t(6) * kSide * kSide);
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(At(faces, f, 2, 2), kWhite);
    EXPECT_EQ(At(faces, f, kSide - 3, 2), kFaceColours[f]);
    EXPECT_EQ(At(faces, f, 2, kSide - 3), kFaceColours[f]);
  }

  // The fixed stages read a cube in the direction (u, v, 1).
  const struct Probe {
    float u, v;
    uint32_t seen;
  } probes[] = {
      {40.0f, 0.0f, kFaceColours[0]},  {-40.0f, 0.0f, kFaceColours[1]}, {0.0f, 40.0f, kFaceColours[2]},
      {0.0f, -40.0f, kFaceColours[3]}, {-0.5f, 0.5f, kWhite},           {0.5f, 0.5f, kFaceColours[4]},
      {-0.5f, -0.5f, kFaceColours[4]},
  };
  renderer->Clear(IRenderer::kClearTarget, kBlack);
  renderer->SetTexture(0, &cube, -1.0);
  for (size_t i = 0; i < std::size(probes); ++i) {
    Rect(float(i) * 8, 0, float(i) * 8 + 8, 8, kWhite, probes[i].u, probes[i].v);
  }
  renderer->SetTexture(0, nullptr, -1.0);
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  ASSERT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
  for (size_t i = 0; i < std::size(probes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame[size_t(4) * kWidth + i * 8 + 4] | 0xFF000000u, probes[i].seen);
  }
  renderer->ReleaseTexture(&cube);
}

// A cube bound as a whole (face -1, or SetRenderTarget of the cube) clears all six faces.
TEST_F(RendrixCubeDepth, TheCubeAsAWholeClearsEveryFace) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "SetCubeRenderTarget -1" : "SetRenderTarget");
    const int cube = Target(kSide, kDistanceCube);
    ASSERT_TRUE(whole ? renderer->SetCubeRenderTarget(&cube, -1, 3) : renderer->SetRenderTarget(&cube, 1));
    renderer->Clear(IRenderer::kClearTarget, kWhite);
    renderer->RestoreRenderTarget();
    const std::vector<uint32_t> faces = Texels(cube, size_t(6) * kSide * kSide);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(At(faces, f, 7, 9), kWhite) << f;
    renderer->ReleaseTexture(&cube);
  }
}

// Restoring after a nested bind draws into the face bound before it, not the cube's first face
// or the whole cube; a 2D target passed with face -1 binds as SetRenderTarget does.
TEST_F(RendrixCubeDepth, RestoreReturnsToTheFaceBoundBefore) {
  const int cube = Target(kSide, kColourCube);
  const int flat = Target(kSide, kColour);
  ASSERT_TRUE(renderer->SetCubeRenderTarget(&cube, 3, 1));
  ASSERT_TRUE(renderer->SetCubeRenderTarget(&flat, -1, 3));
  EXPECT_EQ(control->CurrentValue(RendererStack::RenderTarget), flat);
  renderer->Clear(IRenderer::kClearTarget, kRed);
  renderer->RestoreRenderTarget();
  renderer->Clear(IRenderer::kClearTarget, kWhite);
  renderer->RestoreRenderTarget();
  EXPECT_EQ(control->StackDepth(RendererStack::RenderTarget), 0);
  const std::vector<uint32_t> faces = Texels(cube, size_t(6) * kSide * kSide);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(At(faces, f, 5, 5), f == 3 ? kWhite : kBlack) << f;
  EXPECT_EQ(Texels(flat, size_t(kSide) * kSide)[40], kRed);
  renderer->ReleaseTexture(&cube);
  renderer->ReleaseTexture(&flat);
}

// A depth texture pushed as the depth surface of the current target (a 2D target, a cube's
// face, the back buffer) takes the depth of what is drawn there and depth-tests against it; the
// pop gives the target its own depth back and the texture keeps what it caught.
TEST_F(RendrixCubeDepth, APushedDepthTextureCatchesTheDrawnDepth) {
  const struct Case {
    const char* name;
    int format;  // of the target; -1 the back buffer
    int face;
    int width, height;
  } cases[] = {
      {"2D target", kColour, -1, kSide, kSide},
      {"cube face", kColourCube, 4, kSide, kSide},
      {"back buffer", -1, -1, kWidth, kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int target = c.format < 0 ? -1 : Target(c.width, c.height, c.format);
    const int depth = Target(c.width, c.height, kDepth);
    if (target >= 0) {
      ASSERT_TRUE(renderer->SetCubeRenderTarget(&target, c.face, 1));
    }
    ASSERT_TRUE(renderer->PushDepthTarget(&depth));
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kBlack);
    // Near on the left half (depth 0.55); a far quad over all then shows only on the right.
    Quad3D(-500, -500, 0, 500, 0.0f, kWhite);
    Quad3D(-500, -500, 500, 500, 400.0f, kRed);
    renderer->PopDepthTarget();
    // With its own depth back (cleared far), the target takes a farther quad everywhere, and
    // neither the clear nor the quad reaches the pushed texture.
    renderer->Clear(IRenderer::kClearDepth, kBlack);
    Quad3D(-500, -500, 500, 500, 800.0f, kWhite);
    if (target >= 0) renderer->RestoreRenderTarget();
    const size_t count = size_t(c.width) * size_t(c.height);
    std::vector<uint32_t> colour(count);
    if (target < 0) {
      ASSERT_TRUE(control->ReadBackBuffer(colour.data(), kWidth, kHeight));
      for (uint32_t& t : colour) t |= 0xFF000000u;
    } else {
      const std::vector<uint32_t> all = Texels(target, count * (c.face >= 0 ? 6 : 1));
      colour.assign(all.begin() + std::ptrdiff_t(count) * std::max(c.face, 0),
                    all.begin() + std::ptrdiff_t(count) * (std::max(c.face, 0) + 1));
    }
    const std::vector<uint32_t> depths = Texels(depth, count);
    const size_t left = size_t(c.height / 2) * size_t(c.width) + 2;
    const size_t right = size_t(c.height / 2) * size_t(c.width) + size_t(c.width) - 3;
    EXPECT_NEAR(Grey(depths[left]), 140, 2);   // 0.55
    EXPECT_NEAR(Grey(depths[right]), 191, 2);  // 0.75
    EXPECT_EQ(colour[left], kWhite);
    EXPECT_EQ(colour[right], kWhite);
    EXPECT_EQ(control->EmptyRestores(), 0);
    renderer->ReleaseTexture(&depth);
    if (target >= 0) renderer->ReleaseTexture(&target);
  }
}

// A multisampled back buffer takes no single-sampled depth texture: the push is refused and
// the back buffer keeps its own depth, which a far quad is then tested against.
TEST_F(RendrixCubeDepth, AMultisampledBackBufferKeepsItsOwnDepth) {
  renderer->EndScene();
  renderer->SetMultiSampling(4);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  ASSERT_TRUE(renderer->BeginScene());
  const int depth = Target(kWidth, kHeight, kDepth);
  EXPECT_FALSE(renderer->PushDepthTarget(&depth));
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kBlack);
  Quad3D(-500, -500, 500, 500, 0.0f, kWhite);
  Quad3D(-500, -500, 500, 500, 400.0f, kRed);
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  ASSERT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
  EXPECT_EQ(frame[size_t(20) * kWidth + 30] | 0xFF000000u, kWhite);
  renderer->ReleaseTexture(&depth);
}

// A colour target pushed as a depth surface lends its own depth buffer (the light pass's light
// depth): what the light target's draw left there depth-tests the lender's own draws later.
TEST_F(RendrixCubeDepth, AColourTargetLendsItsOwnDepthBuffer) {
  const int light = Target(kSide, 18);
  const int lender = Target(kSide, 18);
  ASSERT_TRUE(renderer->SetRenderTarget(&light, 1));
  ASSERT_TRUE(renderer->PushDepthTarget(&lender));
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kBlack);
  Quad3D(-500, -500, 0, 500, 0.0f, kWhite);
  renderer->PopDepthTarget();
  renderer->RestoreRenderTarget();
  ASSERT_TRUE(renderer->SetRenderTarget(&lender, 1));
  renderer->Clear(IRenderer::kClearTarget, kBlack);
  Quad3D(-500, -500, 500, 500, 400.0f, kRed);
  renderer->RestoreRenderTarget();
  const std::vector<uint32_t> texels = Texels(lender, size_t(kSide) * kSide);
  EXPECT_EQ(texels[size_t(8) * kSide + 2], kBlack);
  EXPECT_EQ(texels[size_t(8) * kSide + kSide - 3], kRed);
  renderer->ReleaseTexture(&light);
  renderer->ReleaseTexture(&lender);
}

// The copy puts a depth texture's values into one face, texel for texel and the same way up,
// as grey (a cube of distances holds the value itself), and leaves the other faces, the
// current target and its viewport as they were.
TEST_F(RendrixCubeDepth, DepthCopiesIntoOneFace) {
  for (const int format : {kDistanceCube, kColourCube}) {
    SCOPED_TRACE(format);
    const int cube = Target(kSide, format);
    const int depth = Target(kSide, kDepth);
    const int flat = Target(kSide, kColour);
    // As the world's depth cube: the depth target drawn alone, then copied.
    ASSERT_TRUE(renderer->SetRenderTarget(&depth, 1));
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, kWhite);
    // Near in the top-left quarter (0.55), farther (0.75) in the top-right.
    Quad3D(-500, 0, 0, 500, 0.0f, kWhite);
    Quad3D(0, 0, 500, 500, 400.0f, kWhite);
    renderer->RestoreRenderTarget();

    ASSERT_TRUE(renderer->SetRenderTarget(&flat, 1));
    tln::RendererViewport quarter;
    quarter.width = kSide / 2;
    quarter.height = kSide / 2;
    quarter.maxZ = 1.0f;
    renderer->SetViewport(quarter);
    ASSERT_TRUE(renderer->CopyDepthToCubeFace(&depth, &cube, 2));
    // Drawn over the whole target, the quad shows in the quarter the viewport still holds.
    Rect(0, 0, kSide, kSide, kRed);
    renderer->RestoreRenderTarget();
    const std::vector<uint32_t> picture = Texels(flat, size_t(kSide) * kSide);
    EXPECT_EQ(picture[size_t(2) * kSide + 2], kRed);
    EXPECT_EQ(picture[size_t(12) * kSide + 12] & 0xFFFFFFu, 0u);

    const std::vector<uint32_t> faces = Texels(cube, size_t(6) * kSide * kSide);
    EXPECT_NEAR(Grey(At(faces, 2, 3, 3)), 140, 2);
    EXPECT_NEAR(Grey(At(faces, 2, 12, 3)), 191, 2);
    EXPECT_EQ(Grey(At(faces, 2, 6, 12)), 255);
    EXPECT_EQ(At(faces, 2, 3, 3) & 0xFFFFFFu, uint32_t(Grey(At(faces, 2, 3, 3))) * 0x010101u);
    for (int f : {0, 1, 3, 4, 5}) EXPECT_EQ(At(faces, f, 3, 3) & 0xFFFFFFu, 0u) << f;
    for (int handle : {cube, depth, flat}) renderer->ReleaseTexture(&handle);
  }
}

// Creating a render target while another is bound leaves that one current.
TEST_F(RendrixCubeDepth, MakingATargetLeavesTheCurrentOneBound) {
  for (const int format : {kColour, kDepth, kColourCube}) {
    SCOPED_TRACE(format);
    const int flat = Target(kSide, kColour);
    ASSERT_TRUE(renderer->SetRenderTarget(&flat, 1));
    const int made = Target(8, format);
    renderer->Clear(IRenderer::kClearTarget, kRed);
    renderer->RestoreRenderTarget();
    EXPECT_EQ(Texels(flat, size_t(kSide) * kSide)[17], kRed);
    for (int handle : {flat, made}) renderer->ReleaseTexture(&handle);
  }
}

// A target's own depth starts each frame cleared, as the one depth surface all targets share
// does on the interface's side: a pass that clears only the colour still depth-tests against
// the far plane, in its first frame and after a frame that left a near depth.
TEST_F(RendrixCubeDepth, ATargetsDepthStartsEachFrameCleared) {
  renderer->SetDepthTest(1, 0);
  const int target = Target(kSide, kColour);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(renderer->SetRenderTarget(&target, 1));
    renderer->Clear(IRenderer::kClearTarget, kBlack);
    Quad3D(-500, -500, 500, 500, 400.0f, kRed);
    renderer->RestoreRenderTarget();
    EXPECT_EQ(Texels(target, size_t(kSide) * kSide)[17], kRed);
    // A nearer quad leaves a near depth behind for the next frame; within the frame the depth
    // holds: a far quad after it does not land.
    ASSERT_TRUE(renderer->SetRenderTarget(&target, 1));
    Quad3D(-500, -500, 500, 500, 0.0f, kWhite);
    Quad3D(-500, -500, 500, 500, 800.0f, kRed);
    renderer->RestoreRenderTarget();
    EXPECT_EQ(Texels(target, size_t(kSide) * kSide)[17], kWhite);
    renderer->EndScene();
    renderer->Present();
    ASSERT_TRUE(renderer->BeginScene());
  }
  renderer->SetDepthTest(0, 0);
  int handle = target;
  renderer->ReleaseTexture(&handle);
}

// Cubes have square faces; the others may be of any size.
TEST_F(RendrixCubeDepth, CubesOfUnequalSidesAreRefused) {
  for (const int format : {12, 13, 14}) {
    int handle = 5;
    EXPECT_FALSE(renderer->CreateRenderTexture(&handle, 16, 8, format, 0)) << format;
    EXPECT_EQ(handle, -1);
  }
}

// Refused binds, pushes and copies answer false and change nothing: the target stack and the
// current target stay (draws still land in it), no depth surface is pushed (its pop finds
// nothing), and the copy writes no face. A renderer without a device answers the same from its
// records alone.
TEST_F(RendrixCubeDepth, RefusedCallsChangeNothing) {
  tln_test::PluginRenderer bare;
  ASSERT_NE(bare.control, nullptr);
  // The fixture's own renderer comes back however the loop ends.
  struct Swap {
    IRenderer*& slot;
    IRendererControl*& controlSlot;
    IRenderer* renderer;
    IRendererControl* control;
    ~Swap() {
      slot = renderer;
      controlSlot = control;
    }
  } keep{renderer, control, renderer, control};
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "with a device" : "without a device");
    renderer = device ? keep.renderer : bare.renderer;
    control = device ? keep.control : bare.control;
    const int flat = Target(kSide, kColour);
    const int small = Target(8, kColour);
    const int cube = Target(kSide, kColourCube);
    const int depth = Target(kSide, kDepth);
    const int smallDepth = Target(8, kDepth);
    int file = -1;
    ASSERT_TRUE(renderer->CreateTexture(&file, CStr(), kSide, kSide, IRenderer::kFormatArgb32, 0));
    const int unknown = 999;
    enum Call { kBindFace, kPushDepth, kCopy };
    const struct Case {
      const char* name;
      Call call;
      int current;  // bound first (-1 none) at currentFace
      int currentFace;
      int a, b, face;
    } cases[] = {
        {"bind an unknown handle", kBindFace, flat, -1, unknown, 0, 0},
        {"bind a texture that is no target", kBindFace, flat, -1, file, 0, -1},
        {"bind face 6", kBindFace, flat, -1, cube, 0, 6},
        {"bind face -2", kBindFace, flat, -1, cube, 0, -2},
        {"bind a face of a 2D target", kBindFace, flat, -1, flat, 0, 0},
        {"push an unknown depth", kPushDepth, flat, -1, unknown, 0, 0},
        {"push a depth of another size", kPushDepth, flat, -1, smallDepth, 0, 0},
        {"push a colour target of another size", kPushDepth, flat, -1, small, 0, 0},
        {"push a cube", kPushDepth, flat, -1, cube, 0, 0},
        {"push onto a depth target", kPushDepth, depth, -1, depth, 0, 0},
        {"push onto the whole cube", kPushDepth, cube, -1, depth, 0, 0},
        {"push a target's size onto the back buffer", kPushDepth, -1, -1, depth, 0, 0},
        {"copy an unknown depth", kCopy, flat, -1, unknown, cube, 0},
        {"copy into an unknown cube", kCopy, flat, -1, depth, unknown, 0},
        {"copy a depth of another size", kCopy, flat, -1, smallDepth, cube, 0},
        {"copy a colour target", kCopy, flat, -1, flat, cube, 0},
        {"copy into a 2D target", kCopy, flat, -1, depth, flat, 0},
        {"copy into face 6", kCopy, flat, -1, depth, cube, 6},
        {"copy into face -1", kCopy, flat, -1, depth, cube, -1},
    };
    // The depth holds something a copy would show.
    ASSERT_TRUE(renderer->SetRenderTarget(&depth, 1));
    renderer->Clear(IRenderer::kClearDepth, 0);
    Quad3D(-500, -500, 500, 500, 0.0f, kWhite);
    renderer->RestoreRenderTarget();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.current >= 0) {
        ASSERT_TRUE(renderer->SetCubeRenderTarget(&c.current, c.currentFace, 1));
      }
      const int depthBefore = control->StackDepth(RendererStack::RenderTarget);
      const int emptyBefore = control->EmptyRestores();
      switch (c.call) {
        case kBindFace: EXPECT_FALSE(renderer->SetCubeRenderTarget(&c.a, c.face, 1)); break;
        case kPushDepth:
          EXPECT_FALSE(renderer->PushDepthTarget(&c.a));
          renderer->PopDepthTarget();
          EXPECT_EQ(control->EmptyRestores(), emptyBefore + 1);
          break;
        case kCopy: EXPECT_FALSE(renderer->CopyDepthToCubeFace(&c.a, &c.b, c.face)); break;
      }
      EXPECT_EQ(control->StackDepth(RendererStack::RenderTarget), depthBefore);
      EXPECT_EQ(control->CurrentValue(RendererStack::RenderTarget), c.current);
      if (device && c.current == flat) renderer->Clear(IRenderer::kClearTarget, kFaceColours[1]);
      if (c.current >= 0) renderer->RestoreRenderTarget();
      if (device && c.current == flat) {
        EXPECT_EQ(Texels(flat, size_t(kSide) * kSide)[33], kFaceColours[1]);
      }
    }
    if (device) {
      const std::vector<uint32_t> faces = Texels(cube, size_t(6) * kSide * kSide);
      for (int f = 0; f < 6; ++f) EXPECT_EQ(At(faces, f, 3, 3) & 0xFFFFFFu, 0u) << f;
    }
    EXPECT_EQ(control->StackDepth(RendererStack::RenderTarget), 0);
    for (int handle : {flat, small, cube, depth, smallDepth, file}) renderer->ReleaseTexture(&handle);
  }
}

}  // namespace
