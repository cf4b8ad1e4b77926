// The renderer plug-in's GL device as frames show it: which way up textures, targets and
// screenshots are, where 3D vertices land through the engine's row-vector matrices, what the
// depth and cull states keep, multisampling, and the sizes a reset refuses. Frames are real:
// drawn off-screen on the GL driver and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
#include "tests/support/renderer_quads.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"

namespace {

using tln::IRenderer;
using tln::IRendererControl;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kBlack = 0xFF000000u;

std::vector<std::string> g_lines;
void CollectLine(const CStr& text) { g_lines.emplace_back(text.c_str()); }

class RendrixDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    renderer = tln_test::LoadRendererPlugin(library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    g_lines.clear();
    ASSERT_TRUE(renderer->Init(&CollectLine, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
    renderer->SetTexture(0, &kNone, -1.0);
    renderer->SetAlphaBlend(0, 0);
  }
  void TearDown() override {
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }

  std::vector<uint32_t> Frame() {
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    EXPECT_TRUE(control->ReadBackBuffer(frame.data(), kWidth, kHeight));
    return frame;
  }
  static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    return frame[size_t(y) * kWidth + size_t(x)] | 0xFF000000u;
  }

  void BenchmarkCamera() { tln_test::SetBenchmarkCamera(renderer); }
  void Quad3D(float x0, float y0, float x1, float y1, float z, uint32_t argb, bool reversed = false) {
    tln_test::DrawQuad3D(renderer, x0, y0, x1, y1, z, argb, reversed);
  }

  void Begin(uint32_t clear = kBlack) {
    ASSERT_TRUE(renderer->BeginScene());
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, clear);
  }
  void End() {
    renderer->EndScene();
    renderer->Present();
  }

  static constexpr int kNone = -1;
  tln::Library library;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
};

// A texture's first row is its top: drawn into a target, the target's first row is the top;
// sampled back onto the screen, the screen's first row is the top; and so is a screenshot's.
TEST_F(RendrixDevice, TexturesTargetsAndScreenshotsAreTheSameWayUp) {
  const tln_test::TempFolder dir("rendrix_way_up_");
  ASSERT_FALSE(dir.path().empty());
  dir.Put("top_red.tga", tln_test::MakeTga(2, 2, [](int, int y) { return y == 0 ? kRed : kBlue; }));
  int texture = -1;
  ASSERT_GE(renderer->LoadTexture(&texture, CStr((dir / "top_red.tga").c_str()), 4), 0);
  int target = -1;
  ASSERT_TRUE(renderer->CreateRenderTexture(&target, 8, 8, 0, 0));

  Begin();
  ASSERT_TRUE(renderer->SetRenderTarget(&target, 0));
  renderer->SetTexture(0, &texture, -1.0);
  renderer->DrawScreenQuad(0);
  renderer->RestoreRenderTarget();
  int pitch = 0;
  const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&target, IRenderer::kLockRead, &pitch));
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0] | 0xFF000000u, kRed);
  EXPECT_EQ(texels[size_t(7) * size_t(pitch / 4)] | 0xFF000000u, kBlue);
  renderer->UnlockTexture(&target);

  renderer->SetTexture(0, &target, -1.0);
  renderer->DrawScreenQuad(0);
  End();
  const std::vector<uint32_t> frame = Frame();
  EXPECT_EQ(At(frame, 5, 2), kRed);
  EXPECT_EQ(At(frame, 5, kHeight - 3), kBlue);

  const std::string shot = dir / "shot.tga";
  renderer->SaveScreenshotAs(CStr((":" + shot).c_str()));
  // The screenshot's rows run from the top (its descriptor says so).
  const std::string bytes = tln_test::ReadFile(shot);
  ASSERT_EQ(bytes.size(), 18u + size_t(kWidth) * kHeight * 4u);
  EXPECT_EQ(uint8_t(bytes[17]) & 0x20, 0x20);
  const auto pixel = [&](int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + 18 + (size_t(y) * kWidth + size_t(x)) * 4, 4);
    return v;
  };
  EXPECT_EQ(pixel(5, 2), kRed);
  EXPECT_EQ(pixel(5, kHeight - 3), kBlue);
  renderer->ReleaseTexture(&target);
  renderer->ReleaseTexture(&texture);
}

// A DXT1 file of a square side whose every mip level is one solid colour (0xRRGGBB, as
// 5-6-5), levels largest first.
std::string SolidMipsDds(int side, const std::vector<uint32_t>& colours) {
  std::string bytes = "DDS ";
  const auto word = [&bytes](uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.push_back(char(v >> (8 * b)));
  };
  word(124);
  word(0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
  word(uint32_t(side));
  word(uint32_t(side));
  word(uint32_t(side / 4 * side / 4 * 8));
  word(0);
  word(uint32_t(colours.size()));
  for (int i = 0; i < 11; ++i) word(0);
  word(32);
  word(0x4);
  bytes += "DXT1";
  for (int i = 0; i < 5; ++i) word(0);
  word(0x1000 | 0x8 | 0x400000);
  for (int i = 0; i < 4; ++i) word(0);
  int level = side;
  for (uint32_t c : colours) {
    const uint16_t c565 = uint16_t(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F));
    const int blocks = std::max(1, level / 4) * std::max(1, level / 4);
    for (int b = 0; b < blocks; ++b) {
      // Both end colours the same, every index 0: one colour.
      for (int k = 0; k < 2; ++k) {
        bytes.push_back(char(c565 & 0xFF));
        bytes.push_back(char(c565 >> 8));
      }
      word(0);
    }
    level /= 2;
  }
  return bytes;
}

// A compressed file's own mip levels reach the device: drawn at a quarter of its size, the
// quad shows the third level; at its size, the first. A write through a lock replaces them.
TEST_F(RendrixDevice, CompressedFilesKeepTheirMipLevels) {
  const tln_test::TempFolder dir("rendrix_mips_");
  ASSERT_FALSE(dir.path().empty());
  dir.Put("levels.dds", SolidMipsDds(16, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00}));
  int texture = -1;
  ASSERT_GE(renderer->LoadTexture(&texture, CStr((dir / "levels.dds").c_str()), 4), 0);
  BenchmarkCamera();
  renderer->SetTexture(0, &texture, -1.0);
  // 1000 units span the 64 pixels across and the 48 down: 250 by 333 units make 16 by 16
  // pixels.
  const struct Case {
    const char* name;
    float scale;
    uint32_t seen;
  } cases[] = {{"at its size", 1.0f, kRed}, {"at a quarter", 0.25f, kBlue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    const float x = 125.0f * c.scale, y = 125.0f * 64.0f / 48.0f * c.scale;
    Quad3D(-x, -y, x, y, 0, 0xFFFFFFFFu);
    End();
    EXPECT_LE(tln_test::ChannelDistance(At(Frame(), kWidth / 2, kHeight / 2), c.seen), 8);
  }
  int pitch = 0;
  auto* texels = static_cast<uint32_t*>(renderer->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0] | 0xFF000000u, kRed);
  for (int i = 0; i < 16 * 16; ++i) texels[i] = 0xFF00FF00u;
  renderer->UnlockTexture(&texture);
  Begin();
  Quad3D(-31.25f, -31.25f, 31.25f, 31.25f, 0, 0xFFFFFFFFu);
  End();
  EXPECT_EQ(At(Frame(), kWidth / 2, kHeight / 2), 0xFF00FF00u);
  renderer->ReleaseTexture(&texture);
}

// position x world x view x projection, the engine's row-vector order: the world's translation
// moves the quad, +x is right and +y is up on the screen.
TEST_F(RendrixDevice, ThreeDimensionalVerticesFollowTheRowVectorMatrices) {
  BenchmarkCamera();
  const struct Case {
    const char* name;
    float dx, dy;        // the world's translation
    int litX, litY;      // a pixel the quad covers
    int darkX, darkY;    // one it leaves
  } cases[] = {
      // The quad spans x -500..0 and y 0..500: the top-left quarter.
      {"in place", 0, 0, 5, 5, kWidth - 5, kHeight - 5},
      {"moved right", 500, 0, kWidth - 5, 5, 5, 5},
      {"moved down", 0, -500, 5, kHeight - 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    CMatrix world;
    world._41 = c.dx;
    world._42 = c.dy;
    renderer->PushWorldMatrix(&world);
    Quad3D(-500, 0, 0, 500, 0, kRed);
    renderer->PopWorldMatrix();
    End();
    const std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(At(frame, c.litX, c.litY), kRed);
    EXPECT_EQ(At(frame, c.darkX, c.darkY), kBlack);
  }
}

// Depth function 1 lets no fragment through and 3 every one; a depth scope of 3 ignores the
// depth a nearer quad left.
TEST_F(RendrixDevice, DepthFunctionsAndScopesDecideWhatIsDrawn) {
  BenchmarkCamera();
  const struct Case {
    const char* name;
    int function;
    int scope;  // 0 none
    uint32_t seen;
  } cases[] = {
      {"nearer, less or equal", 4, 0, kRed},
      {"rejects every fragment", 1, 0, kBlue},
      {"accepts every fragment", 3, 0, kRed},
      {"farther, less or equal", 4, 0, kBlue},
      {"farther, scope without depth", 4, 3, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    renderer->SetDepthTest(1, 0);
    renderer->SetDepthFunc(4, 0);
    Quad3D(-500, -500, 500, 500, 0, kBlue);
    renderer->SetDepthFunc(c.function, 0);
    if (c.scope) renderer->PushDepthMode(c.scope);
    // Farther quads lie behind the blue one.
    const bool farther = std::string(c.name).find("farther") != std::string::npos;
    Quad3D(-500, -500, 500, 500, farther ? 400.0f : -50.0f, kRed);
    if (c.scope) renderer->PopDepthMode();
    End();
    EXPECT_EQ(At(Frame(), kWidth / 2, kHeight / 2), c.seen);
  }
  EXPECT_EQ(control->EmptyRestores(), 0);
}

// Front faces turn clockwise on the screen: the default culls the others; cull scope 2 culls
// the clockwise ones, and 1 culls none.
TEST_F(RendrixDevice, CullScopesKeepTheFacesTheySay) {
  BenchmarkCamera();
  const struct Case {
    const char* name;
    int scope;  // 0: no scope
    bool reversed;
    bool drawn;
  } cases[] = {
      {"clockwise, default", 0, false, true},   {"counter-clockwise, default", 0, true, false},
      {"clockwise, scope 2", 2, false, false},  {"counter-clockwise, scope 2", 2, true, true},
      {"counter-clockwise, scope 1", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    if (c.scope) renderer->PushCullMode(c.scope);
    Quad3D(-500, -500, 500, 500, 0, kRed, c.reversed);
    if (c.scope) renderer->PopCullMode();
    End();
    EXPECT_EQ(At(Frame(), kWidth / 2, kHeight / 2), c.drawn ? kRed : kBlack);
  }
}

// The frame's own states: a viewport narrows the draws to its part of the target (y from the
// top) until the next frame, the plain cull mode keeps the faces it says, and a negative depth
// bias lets a quad at the same depth through a "less" test.
TEST_F(RendrixDevice, ViewportsCullModesAndDepthBiasDecideWhatIsDrawn) {
  BenchmarkCamera();
  const struct Case {
    const char* name;
    tln::RendererViewport viewport;  // width 0: none set
    int cull;                        // -1: not set
    bool reversed;
    float bias;
    int litX, litY;
    int darkX, darkY;  // -1: every pixel drawn
  } cases[] = {
      {"left half", {0, 0, kWidth / 2, kHeight, 0, 1}, -1, false, 0, 5, 5, kWidth - 5, 5},
      {"top half", {0, 0, kWidth, kHeight / 2, 0, 1}, -1, false, 0, 5, 5, 5, kHeight - 5},
      {"right part", {kWidth / 2, 0, kWidth / 2, kHeight, 0, 1}, -1, false, 0, kWidth - 5, 5, 5, 5},
      {"no viewport after one", {}, -1, false, 0, 5, 5, -1, -1},
      {"usual cull, clockwise", {}, 2, false, 0, -1, -1, 5, 5},
      {"usual cull, counter-clockwise", {}, 2, true, 0, 5, 5, -1, -1},
      {"mirrored cull, clockwise", {}, 3, false, 0, 5, 5, -1, -1},
      {"mirrored cull, counter-clockwise", {}, 3, true, 0, -1, -1, 5, 5},
      {"no cull, clockwise", {}, 1, false, 0, 5, 5, -1, -1},
      {"no cull, counter-clockwise", {}, 0, true, 0, 5, 5, -1, -1},
      {"same depth, no bias", {}, -1, false, 0, -1, -1, 5, 5},
      {"same depth, nearer bias", {}, -1, false, -0.01f, 5, 5, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    const bool depthCase = std::string(c.name).find("depth") != std::string::npos;
    if (depthCase) {
      renderer->SetDepthTest(1, 0);
      renderer->SetDepthFunc(4, 0);
      Quad3D(-500, -500, 500, 500, 0, kBlue);
      renderer->SetDepthFunc(2, 0);
      renderer->SetDepthBias(c.bias, 0.0f);
    }
    if (c.viewport.width > 0) renderer->SetViewport(c.viewport);
    if (c.cull >= 0) renderer->SetCullMode(c.cull, 0);
    Quad3D(-500, -500, 500, 500, 0, kRed, c.reversed);
    // Back to the device's default.
    renderer->SetCullMode(3, 0);
    renderer->SetDepthBias(0.0f, 0.0f);
    renderer->SetDepthFunc(4, 0);
    renderer->SetDepthTest(0, 0);
    End();
    const std::vector<uint32_t> frame = Frame();
    if (c.litX >= 0) {
      EXPECT_EQ(At(frame, c.litX, c.litY), kRed);
    }
    if (c.darkX >= 0) {
      EXPECT_NE(At(frame, c.darkX, c.darkY), kRed);
    }
  }
}

// A light map's stream feeds the second coordinate set, which stage 1 reads: each stream from
// its own offset, both from the draw's base vertex (stream 0's offset moves stream 0 only).
// Binding stream 0 lets the last stream 1 go; a stream 1 too short for the draw refuses it.
TEST_F(RendrixDevice, TheLightMapStreamFeedsTheSecondCoordinateSet) {
  BenchmarkCamera();
  const tln_test::TempFolder dir("rendrix_stream_1_");
  ASSERT_FALSE(dir.path().empty());
  dir.Put("red_blue.tga", tln_test::MakeTga(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; }));
  int texture = -1;
  ASSERT_GE(renderer->LoadTexture(&texture, CStr((dir / "red_blue.tga").c_str()), 4), 0);
  // Stream 0: four decoy corners (a speck in a corner), then the quad over the whole view; its
  // own set points at the red texel.
  const int vb = renderer->CreateVertexBuffer(7, 8, 0);
  auto* v = static_cast<tln_test::Vertex7*>(renderer->LockVertexBuffer(vb, 0, 8, 0));
  ASSERT_NE(v, nullptr);
  const float corners[4][2] = {{-500, 500}, {500, 500}, {-500, -500}, {500, -500}};
  for (int i = 0; i < 8; ++i) {
    const float scale = i < 4 ? 0.01f : 1.0f, shift = i < 4 ? -450.0f : 0.0f;
    v[i] = {corners[i % 4][0] * scale + shift, corners[i % 4][1] * scale + shift, 0.0f, 0xFFFFFFFFu, 0.25f, 0.5f};
  }
  renderer->UnlockVertexBuffer(vb);
  // Stream 1: eight pairs, the first four at the red texel, the last four at the blue one.
  const int uv = renderer->CreateVertexBuffer(IRenderer::kVertexLightMapStream, 8, 0);
  const int shortUv = renderer->CreateVertexBuffer(IRenderer::kVertexLightMapStream, 2, 0);
  auto* pairs = static_cast<float*>(renderer->LockVertexBuffer(uv, 0, 8, 0));
  ASSERT_NE(pairs, nullptr);
  for (int i = 0; i < 8; ++i) {
    pairs[2 * i] = i < 4 ? 0.25f : 0.75f;
    pairs[2 * i + 1] = 0.5f;
  }
  renderer->UnlockVertexBuffer(uv);
  const int ib = renderer->CreateIndexBuffer(6, 0);
  auto* indices = static_cast<uint16_t*>(renderer->LockIndexBuffer(ib, 0, 6, 0));
  ASSERT_NE(indices, nullptr);
  const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(indices, quad, sizeof quad);
  renderer->UnlockIndexBuffer(ib);

  constexpr int kNoStream = -2;
  const struct Case {
    const char* name;
    int offset0;      // stream 0's offset in vertices
    int stream1;      // kNoStream: not bound
    int offset1;      // in pairs
    int baseVertex;   // of the draw
    bool rebind0;     // stream 0 bound again after stream 1
    uint32_t seen;    // at the middle
  } cases[] = {
      {"each stream at its own offset", 4, uv, 4, 0, false, kBlue},
      {"stream 0 at an offset, stream 1 from its start", 4, uv, 0, 0, false, kRed},
      {"both from the draw's base vertex", 0, uv, 0, 4, false, kBlue},
      {"no stream 1: the first set", 4, kNoStream, 0, 0, false, kRed},
      {"stream 0 bound again lets stream 1 go", 4, uv, 4, 0, true, kRed},
      {"a stream 1 too short refuses the draw", 4, shortUv, 0, 0, false, kBlack},
  };
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 3);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 2);
  renderer->SetTexture(1, &texture, -1.0);
  renderer->SetIndices(ib, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    Begin();
    renderer->SetStreamSource(0, &vb, c.offset0 * 24);
    if (c.stream1 != kNoStream) renderer->SetStreamSource(1, &c.stream1, c.offset1 * 8);
    if (c.rebind0) renderer->SetStreamSource(0, &vb, c.offset0 * 24);
    renderer->DrawIndexed(IRenderer::kTriangleList, c.baseVertex, 0, 4, 0, 2);
    End();
    const std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(At(frame, kWidth / 2, kHeight / 2), c.seen);
    const bool refused = std::any_of(g_lines.begin(), g_lines.end(), [](const std::string& line) {
      return line.find("rendrix::DrawIndexed") != std::string::npos;
    });
    EXPECT_EQ(refused, c.stream1 == shortUv);
  }

  // Vertices with a second set of their own (format 19, at the red texel): stream 1 still gives
  // the set, also when the next draw binds other vertices beside the same stream 1.
  struct Vertex19 {
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
  };
  int own[2] = {renderer->CreateVertexBuffer(19, 4, 0), renderer->CreateVertexBuffer(19, 4, 0)};
  for (int b : own) {
    auto* w = static_cast<Vertex19*>(renderer->LockVertexBuffer(b, 0, 4, 0));
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 4; ++i) w[i] = {corners[i][0], corners[i][1], 0, 0, 0, -1, 0.25f, 0.5f, 0.25f, 0.5f};
    renderer->UnlockVertexBuffer(b);
  }
  // The first draw of each uploads its buffer; the third meets both already there.
  for (int b : {own[0], own[1], own[0]}) {
    SCOPED_TRACE(b);
    Begin();
    renderer->SetStreamSource(0, &b, 0);
    renderer->SetStreamSource(1, &uv, 4 * 8);
    renderer->DrawIndexed(IRenderer::kTriangleList, 0, 0, 4, 0, 2);
    End();
    EXPECT_EQ(At(Frame(), kWidth / 2, kHeight / 2), kBlue);
  }
  for (int b : own) renderer->ReleaseVertexBuffer(b);
  renderer->SetTexture(1, &kNone, -1.0);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
  renderer->ReleaseIndexBuffer(ib);
  renderer->ReleaseVertexBuffer(shortUv);
  renderer->ReleaseVertexBuffer(uv);
  renderer->ReleaseVertexBuffer(vb);
  renderer->ReleaseTexture(&texture);
}

// With samples above 1 the back buffer is multisampled and resolved: a slanted edge leaves
// pixels between its two colours; without, every pixel is one or the other.
TEST_F(RendrixDevice, MultisamplingBlendsEdgesOnceResolved) {
  for (const int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    renderer->SetMultiSampling(samples);
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    Begin();
    const tln::RendererVertex2D corners[4] = {{0, 0, 0, 0}, {kWidth, 7, 1, 0}, {0, kHeight, 0, 1}, {kWidth, 41, 1, 1}};
    renderer->DrawQuad2D(corners, 0.0f, 0xFFFFFFFFu);
    End();
    int between = 0;
    for (uint32_t p : Frame()) {
      const uint32_t red = (p >> 16) & 0xFF;
      if (red > 8 && red < 247) ++between;
    }
    if (samples) {
      EXPECT_GT(between, kWidth / 2);
    } else {
      EXPECT_EQ(between, 0);
    }
  }
}

// Sizes of 0, or beyond the largest the device makes, are refused and the back buffer stays.
TEST_F(RendrixDevice, ResetRefusesSizesTheDeviceCannotMake) {
  control->LimitTextureSide(256);
  const struct Case {
    int width, height;
    bool ok;
  } cases[] = {{0, 48, false}, {64, 0, false}, {257, 48, false}, {64, 300, false}, {256, 200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int before[2] = {};
    renderer->GetBackBufferSize(&before[0], &before[1]);
    EXPECT_EQ(renderer->ResetDevice(nullptr, c.width, c.height, false), c.ok);
    int after[2] = {};
    renderer->GetBackBufferSize(&after[0], &after[1]);
    if (c.ok) {
      EXPECT_EQ(after[0], c.width);
      EXPECT_EQ(after[1], c.height);
    } else {
      EXPECT_EQ(after[0], before[0]);
      EXPECT_EQ(after[1], before[1]);
    }
  }
  control->LimitTextureSide(0);
}

}  // namespace
