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

// Both comparisons with golden pictures allow this much difference. The check against the formulas
// in ALitBoxInFog has its own, tighter limit of 2.
constexpr int kTolerance = 3;

void IgnoreLine(const CStr&) {}

// Holds the plug-in from loading to release. SetUp stops at CreateDevice, so each test first calls
// ResetDevice with the frame size it needs, draws between BeginScene and EndScene, presents, and
// only then reads the picture back through Frame.
class RendrixGolden : public ::testing::Test {
 protected:
  // The order matters: the control interface is asked of the loaded renderer, Init comes before
  // CreateDevice, and a failed ASSERT leaves at once, so no later step runs on a null pointer.
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    renderer = tln_test::LoadRendererPlugin(library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->Init(&IgnoreLine, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
  }
  // GoogleTest runs this even after SetUp has failed an assertion, so the renderer may still be
  // null. A result of 0 from Release shows that the test left no reference behind.
  void TearDown() override {
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }

  // Width and height are those the test gave to ResetDevice. The vector gets its full size before
  // the read, which writes straight into it. The check is an EXPECT because ASSERT macros cannot
  // be used in a function that returns a value.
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

  // A member, so it outlives TearDown: the plug-in is still held while its renderer is being
  // released.
  tln::Library library;
  IRenderer* renderer = nullptr;
  IRendererControl* control = nullptr;
};

// Rows of 16 textured quads over a gradient, drawn as the interface draws its quads: a quarter
// of the rows opaque (0), alpha-blended (2), additive (16) and multiplying (99).
TEST_F(RendrixGolden, BlendCodesOverAGrid) {
  // 16 cells of 16 pixels fill the side exactly; the loops below count on it.
  constexpr int kSide = 256;
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kSide, kSide, false));
  const tln_test::TempFolder dir("rendrix_grid_");
  ASSERT_FALSE(dir.path().empty());
  // Colour across, alpha down.
  dir.Put("cell.tga", tln_test::MakeTga(8, 8, [](int x, int y) {
            // From x = 0 to x = 7 red falls from 255 to 31 while green rises from 0 to 224; from y
            // = 0 to y = 7 alpha rises from 31 to 255. A picture that is mirrored or upside down
            // would therefore differ from the golden one.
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
  // The lock puts the place of these four vertices in the shared buffer into first, and
  // DrawPrimitive must start from there, not from 0.
  void* at = renderer->LockDynamicVertices(vb, 4, 0, &first);
  ASSERT_NE(at, nullptr);
  const float s = float(kSide);
  // Colours and corners go in strip order: top left, top right, bottom left, bottom right. Four
  // vertices in that order make the two triangles of the draw.
  const uint32_t colours[4] = {0xFF3060C0u, 0xFFC06030u, 0xFF30C060u, 0xFFE0E0E0u};
  const float xy[4][2] = {{0, 0}, {s, 0}, {0, s}, {s, s}};
  for (int i = 0; i < 4; ++i) {
    // 28 is the step in bytes from one vertex to the next, so the last of the four starts at byte
    // 84. It has to agree with the stride of kVertexScreen.
    tln::WriteScreenVertex(static_cast<uint8_t*>(at) + 28 * i, xy[i][0], xy[i][1], 0.5f, 1.0f, colours[i], 0, 0);
  }
  renderer->UnlockVertexBuffer(vb);
  renderer->SetStreamSource(vb);
  renderer->DrawPrimitive(IRenderer::kTriangleStrip, first, 2);
  renderer->ReleaseVertexBuffer(vb);

  renderer->SetTexture(0, &cell, -1.0);
  constexpr int kCodes[4] = {0, 2, 16, 99};
  for (int row = 0; row < 16; ++row) {
    // Row / 4 picks the code: rows 0 to 3 take 0, rows 4 to 7 take 2, rows 8 to 11 take 16 and
    // rows 12 to 15 take 99.
    renderer->SetAlphaBlend(kCodes[row / 4], 0);
    for (int column = 0; column < 16; ++column) {
      // A 12-pixel quad set 2 pixels into its 16-pixel cell leaves a border of bare gradient, so
      // neighbours never overlap and each blends with the gradient alone. Column 15 covers 242 to
      // 254.
      const float x = float(column * 16 + 2), y = float(row * 16 + 2);
      const tln::RendererVertex2D corners[4] = {
          {x, y, 0, 0}, {x + 12, y, 1, 0}, {x, y + 12, 0, 1}, {x + 12, y + 12, 1, 1}};
      // The tint differs from cell to cell: red grows with the column, green falls with the row.
      // Row 5, column 3 gets red 48, green 215 and blue 255.
      renderer->DrawQuad2D(corners, 0.0f, 0xFF000000u | uint32_t(column * 16) << 16 | uint32_t(255 - row * 8) << 8 | 0xFFu);
    }
  }
  renderer->EndScene();
  renderer->Present();
  EXPECT_EQ(tln_test::CompareWithGolden(Frame(kSide, kSide), Golden("blend_grid"), kTolerance, "blend_grid"), "");
  renderer->ReleaseTexture(&cell);
}

namespace lit_box {

// Serves both the arithmetic and the vertex memory of Vertex8, so it must stay three plain floats.
struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not be zero, as its length is divided by.
V3 Unit(V3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }

// A row-vector point times a matrix.
void Transform(const CMatrix& m, V3 p, float out[4]) {
  // The point's w is taken as 1, which is why row 3, the translation, is added whole. out[3] is
  // the w that the caller divides by after a projection.
  for (int j = 0; j < 4; ++j) out[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
}

// With row vectors a acts first and b second, so view times projection is Multiply(view,
// projection).
CMatrix Multiply(const CMatrix& a, const CMatrix& b) {
  CMatrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  }
  return r;
}

// Left-handed: looking along +z from eye, x to the right, y up.
CMatrix LookAt(V3 eye, V3 at, V3 up) {
  // up must not be parallel to the line of sight, or the cross product is zero and Unit divides by
  // zero. y needs no Unit, being the product of two unit vectors at right angles.
  const V3 z = Unit(at - eye), x = Unit(Cross(up, z)), y = Cross(z, x);
  CMatrix m;
  m._11 = x.x, m._12 = y.x, m._13 = z.x, m._14 = 0;
  m._21 = x.y, m._22 = y.y, m._23 = z.y, m._24 = 0;
  m._31 = x.z, m._32 = y.z, m._33 = z.z, m._34 = 0;
  // The last row moves the eye to the origin of view space.
  m._41 = -Dot(x, eye), m._42 = -Dot(y, eye), m._43 = -Dot(z, eye), m._44 = 1;
  return m;
}

// Depth 0 at the near plane, 1 at the far one.
CMatrix Perspective(float fovY, float aspect, float zn, float zf) {
  const float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
  CMatrix m;
  // _34 copies the view depth into w. Depth zn then gives 0 / zn = 0, and depth zf gives zf / zf =
  // 1. A new CMatrix is the identity, so _44 has to be cleared while the other untouched elements
  // are already 0.
  m._11 = xs, m._22 = ys, m._33 = zf / (zf - zn), m._34 = 1, m._43 = -zn * zf / (zf - zn), m._44 = 0;
  return m;
}

// Written straight into the locked vertex buffer: 12 + 12 + 8 = 32 bytes, which must match the
// layout of kVertexLit.
struct Vertex8 {
  V3 position, normal;
  float u, v;
};

}  // namespace lit_box

// A box lit by one directional light through the material, in linear fog. Each visible face's
// centre pixel is also what the fixed-function formulas give: material x (ambient + diffuse x
// N.L), blended towards the fog colour by the fog factor at the face's view depth.
TEST_F(RendrixGolden, ALitBoxInFog) {
  using namespace lit_box;
  constexpr int kW = 320, kH = 240;
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kW, kH, false));
  // The box reaches from -1 to 1 on each axis. The eye lies beyond 1 in x and y and before -1 in
  // z, so it sees the +x, +y and -z faces.
  const V3 eye{2.5f, 2.0f, -4.0f};
  const CMatrix view = LookAt(eye, {0, 0, 0}, {0, 1, 0});
  const CMatrix projection = Perspective(1.0f, float(kW) / float(kH), 0.5f, 50.0f);
  const float fogStart = 2.0f, fogEnd = 9.0f;
  const uint32_t fogColour = 0xFF8090A0u;
  tln::RendererMaterial material;
  const float diffuse[4] = {0.9f, 0.7f, 0.5f, 1.0f}, ambient[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  std::copy(diffuse, diffuse + 4, material.diffuse);
  std::copy(ambient, ambient + 4, material.ambient);
  tln::RendererFixedLight light;
  light.type = 2;  // directional
  const float lightDiffuse[4] = {1.0f, 0.95f, 0.9f, 1.0f}, lightAmbient[4] = {0.25f, 0.25f, 0.3f, 1.0f};
  std::copy(lightDiffuse, lightDiffuse + 4, light.diffuse);
  std::copy(lightAmbient, lightAmbient + 4, light.ambient);
  const V3 travels = Unit({-0.4f, -0.7f, 0.6f});
  light.direction[0] = travels.x, light.direction[1] = travels.y, light.direction[2] = travels.z;

  // Six faces, each wound clockwise as seen from outside.
  struct Face {
    V3 normal, up;
  };
  const Face faces[6] = {{{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 1, 0}},
                         {{1, 0, 0}, {0, 1, 0}},  {{0, 1, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}}};
  // 24 vertices and not 8, because the three faces that meet at a corner each need their own
  // normal there. Six faces of two triangles take 36 indices.
  const int vb = renderer->CreateVertexBuffer(IRenderer::kVertexLit, 24, 0);
  const int ib = renderer->CreateIndexBuffer(36, 0);
  auto* v = static_cast<Vertex8*>(renderer->LockVertexBuffer(vb, 0, 24, 0));
  auto* index = static_cast<uint16_t*>(renderer->LockIndexBuffer(ib, 0, 36, 0));
  ASSERT_NE(v, nullptr);
  ASSERT_NE(index, nullptr);
  for (int f = 0; f < 6; ++f) {
    // For the face towards -z with y up, right comes out as +x, as seen from outside. The corners
    // then run top left, top right, bottom left, bottom right, and the bits of k give u and v in
    // the same order.
    const V3 n = faces[f].normal, up = faces[f].up, right = Cross(up, n * -1.0f);
    const V3 corners[4] = {n + up - right, n + up + right, n - up - right, n - up + right};
    for (int k = 0; k < 4; ++k) v[4 * f + k] = {corners[k], n, float(k & 1), float(k >> 1)};
    const uint16_t base = uint16_t(4 * f);
    // The triangles are 0, 1, 2 and 2, 1, 3. Both run clockwise; swapping two indices of one would
    // turn it to face inwards.
    const uint16_t tris[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2), uint16_t(base + 1),
                              uint16_t(base + 3)};
    std::copy(tris, tris + 6, index + 6 * f);
  }
  renderer->UnlockVertexBuffer(vb);
  renderer->UnlockIndexBuffer(ib);

  ASSERT_TRUE(renderer->BeginScene());
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, fogColour);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  const int none = -1;
  renderer->SetTexture(0, &none, -1.0);
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  renderer->SetAlphaBlend(0, 0);
  renderer->SetDepthTest(1, 0);
  renderer->SetMaterial(material);
  renderer->SetFixedLight(0, light);
  renderer->EnableFixedLight(0, true);
  renderer->SetLighting(1);
  renderer->SetFog(true, fogColour, fogStart, fogEnd);
  renderer->SetStreamSource(vb);
  renderer->SetIndices(ib, 0);
  renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, 24, 0, 12);
  renderer->SetFog(false, 0, 0, 1);
  renderer->SetLighting(0);
  renderer->EndScene();
  renderer->Present();
  const tln_test::Picture frame = Frame(kW, kH);
  EXPECT_EQ(tln_test::CompareWithGolden(frame, Golden("lit_box_fog"), kTolerance, "lit_box_fog"), "");

  int visible = 0;
  for (const Face& face : faces) {
    // The box's half side is 1, so a face's normal is also its centre point. The face is seen when
    // the eye is on its outer side: for +x 2.5 - 1 = 1.5 is in front, for -x -2.5 - 1 = -3.5 is
    // behind.
    if (Dot(face.normal, eye - face.normal) <= 0) continue;
    ++visible;
    float viewed[4], clip[4];
    Transform(view, face.normal, viewed);
    Transform(Multiply(view, projection), face.normal, clip);
    // Clip x and y from -1 to 1 become pixels, with y turned over because rows count downwards.
    // The clip point (0, 0) lands on pixel 160, 120.
    const int px = int((clip[0] / clip[3] + 1.0f) * 0.5f * kW), py = int((1.0f - clip[1] / clip[3]) * 0.5f * kH);
    // The factor is the share of the lit colour that is left: 1 up to depth 2, 0.5 at depth 5.5, 0
    // from depth 9 on.
    const float fog = std::clamp((fogEnd - viewed[2]) / (fogEnd - fogStart), 0.0f, 1.0f);
    // travels points away from the light, hence the minus sign. The top face gets 0.7 / 1.005,
    // about 0.70.
    const float ndl = std::max(0.0f, -Dot(face.normal, travels));
    const float fogChannel[3] = {float((fogColour >> 16) & 0xFF) / 255, float((fogColour >> 8) & 0xFF) / 255,
                                 float(fogColour & 0xFF) / 255};
    uint32_t want = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      // The light is clamped before the fog is mixed in; the other order would change any channel
      // that exceeds 1. Red on the top face is 0.3 x 0.25 + 0.9 x 1.0 x 0.70, about 0.70.
      const float lit = std::clamp(ambient[c] * lightAmbient[c] + diffuse[c] * lightDiffuse[c] * ndl, 0.0f, 1.0f);
      const float mixed = fogChannel[c] + (lit - fogChannel[c]) * fog;
      want |= uint32_t(std::lround(mixed * 255.0f)) << (16 - 8 * c);
    }
    SCOPED_TRACE("face " + std::to_string(visible));
    EXPECT_LE(tln_test::ChannelDistance(frame.At(px, py), want), 2)
        << std::hex << frame.At(px, py) << " wanted " << want << " at " << std::dec << px << ", " << py;
  }
  // Without this the loop could skip every face and still pass.
  EXPECT_EQ(visible, 3);
  renderer->ReleaseVertexBuffer(vb);
  renderer->ReleaseIndexBuffer(ib);
}

}  // namespace
