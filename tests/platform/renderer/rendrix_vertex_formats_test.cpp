// The vertex format table's own consistency, and the renderer plug-in's refusal of undeclared
// formats and of draws that reach past their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "platform/renderer/VertexFormats.h"
#include "tests/support/renderer_plugin.h"

namespace {

using tln::FindAttribute;
using tln::FindVertexFormat;
using tln::IRenderer;
using tln::VertexAttribute;
using tln::VertexFormatDesc;
using tln::VertexSemantic;

// Checks the vertex format table against itself, then drives a loaded renderer plug-in through its
// IRenderer interface with good and bad requests. The table test needs no renderer; the others
// share a fixture that loads the plug-in and creates a device before each test and releases it
// afterwards. What the renderer reports goes through a callback into one global list, and the
// tests judge a refusal by that text together with return values or frame statistics. Draw tests
// first bind six vertices and six indices, so every limit they probe is six.
TEST(VertexFormatTable, EachFormatsAttributesTileItsStrideAndAgreeWithItsFlags) {
  for (const VertexFormatDesc& f : tln::kVertexFormats) {
    SCOPED_TRACE(f.id);
    // Fatal, because the loop below uses this count to index the attributes.
    ASSERT_LE(f.attributeCount, tln::kMaxVertexAttributes);
    // In order, each starting where the one before ends, the last ending at the stride.
    int end = 0;
    for (size_t i = 0; i < f.attributeCount; ++i) {
      const VertexAttribute& a = f.attributes[i];
      EXPECT_EQ(a.offset, end) << i;
      // Continues from the attribute's own offset, so one gap is reported once instead of shifting
      // every later check. Three 4-byte components at offset 0 make the next expected offset 12.
      end = a.offset + a.components * tln::ComponentBytes(a.type);
    }
    EXPECT_EQ(end, f.stride);
    const bool positioned = FindAttribute(f, VertexSemantic::Position) ||
                            FindAttribute(f, VertexSemantic::ScreenPosition) ||
                            FindAttribute(f, VertexSemantic::Height);
    EXPECT_EQ((f.flags & 0x1) != 0, positioned);
    EXPECT_EQ((f.flags & 0x4) != 0, FindAttribute(f, VertexSemantic::Normal) != nullptr);
    EXPECT_EQ((f.flags & 0x10) != 0, FindAttribute(f, VertexSemantic::Colour) != nullptr);
    // A stream 1 format must carry 0x40 whatever its attributes are, and the next check forbids it
    // 0x80 even if it has TexCoord1.
    EXPECT_EQ((f.flags & 0x40) != 0, FindAttribute(f, VertexSemantic::TexCoord0) != nullptr || f.stream == 1);
    EXPECT_EQ((f.flags & 0x80) != 0, FindAttribute(f, VertexSemantic::TexCoord1) != nullptr && f.stream == 0);
    EXPECT_EQ((f.flags & 0x400) != 0, FindAttribute(f, VertexSemantic::BlendWeights) != nullptr);
    // Compares addresses, so if two entries shared an id, at least one of them would fail here.
    EXPECT_EQ(FindVertexFormat(f.id), &f);
  }
  EXPECT_EQ(FindVertexFormat(3), nullptr);
}

std::vector<std::string> g_lines;
// Init takes a plain function pointer with no context argument, which is why the lines live in a
// global.
void CollectLine(const CStr& text) { g_lines.emplace_back(text.c_str()); }

class RendrixRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = tln_test::LoadRendererPlugin(m_library);
    ASSERT_NE(renderer, nullptr);
    // Cleared before Init, so anything logged during Init or CreateDevice stays in the list that
    // the tests compare.
    g_lines.clear();
    ASSERT_TRUE(renderer->Init(&CollectLine, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
  }
  void TearDown() override {
    // TearDown runs even when a fatal check ends SetUp early, so the pointer may still be null.
    // The library member is destroyed later, with the fixture.
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }
  // Six screen vertices and six indices, both bound.
  void BindSix() {
    vb = renderer->CreateVertexBuffer(4, 6, 0);
    ib = renderer->CreateIndexBuffer(6, 0);
    // A fatal check in a helper leaves only the helper; the calling test carries on.
    ASSERT_GE(vb, 0);
    ASSERT_GE(ib, 0);
    if (auto* v = static_cast<uint8_t*>(renderer->LockVertexBuffer(vb, 0, 0, 0))) {
      // 28 is the byte size of one format 4 vertex, so vertex 3 starts at byte 84.
      for (int i = 0; i < 6; ++i) tln::WriteScreenVertex(v + 28 * i, float(i), float(i % 2), 0.5f, 1.0f, ~0u, 0, 0);
    }
    renderer->UnlockVertexBuffer(vb);
    if (auto* idx = static_cast<uint16_t*>(renderer->LockIndexBuffer(ib, 0, 0, 0))) {
      for (uint16_t i = 0; i < 6; ++i) idx[i] = i;
    }
    renderer->UnlockIndexBuffer(ib);
    renderer->SetStreamSource(vb);
    renderer->SetIndices(ib, 0);
  }
  void ReleaseSix() {
    renderer->ReleaseVertexBuffer(vb);
    renderer->ReleaseIndexBuffer(ib);
  }
  // Counts the refused draws logged so far. The list keeps growing within a test, so callers take
  // the difference between two counts.
  int Refusals() const {
    int n = 0;
    for (const std::string& line : g_lines) n += line.find(", not drawn") != std::string::npos;
    return n;
  }

  IRenderer* renderer = nullptr;
  int vb = -1;
  int ib = -1;

 private:
  tln::Library m_library;
};

TEST_F(RendrixRangeTest, UndeclaredFormatsMakeNoBufferAndSaySo) {
  EXPECT_EQ(renderer->CreateVertexBuffer(3, 4, 0), -1);
  EXPECT_EQ(renderer->GetDynamicVertexBuffer(12345), -1);
  tln::RendererVertexBufferDesc desc;
  EXPECT_FALSE(renderer->CreateVertexBuffer(&desc, 11, 4));
  // Compares the entire log, so setup must have logged nothing. Three calls give four lines: the
  // descriptor overload reports the format and then the failed range.
  EXPECT_EQ(g_lines,
            (std::vector<std::string>{"ERROR! rendrix::CreateVertexBuffer -- vertex format 3 is not declared",
                                      "ERROR! rendrix::GetDynamicVertexBuffer -- vertex format 12345 is not declared",
                                      "ERROR! rendrix::CreateVertexBuffer -- vertex format 11 is not declared",
                                      "ERROR! rendrix::CreateVertexBuffer -- cannot create a range of 4 vertices"}));
  // Every declared one makes a buffer.
  for (const tln::VertexFormatDesc& f : tln::kVertexFormats) {
    const int b = renderer->CreateVertexBuffer(f.id, 2, 0);
    EXPECT_GE(b, 0) << f.id;
    renderer->ReleaseVertexBuffer(b);
  }
}

TEST_F(RendrixRangeTest, ADrawReachingPastItsBuffersDrawsNothingAndIsReportedOncePerCallSite) {
  BindSix();
  struct Case {
    const char* what;
    // Returns after the draw, so that the draw is not a tail call and each case is its own call site.
    std::function<IRenderer*(IRenderer*)> draw;
    bool fits;
    // Triangles for one draw; the loop issues each draw twice and doubles this.
    uint32_t triangles;
  };
  const Case cases[] = {
      {"list of all six",
       [](IRenderer* r) {
         r->DrawPrimitive(IRenderer::kTriangleList, 0, 2);
         return r;
       },
       true, 2},
      {"list from the second",
       [](IRenderer* r) {
         // Two listed triangles take 6 vertices, so starting at 1 the range ends at 7, one past
         // the buffer.
         r->DrawPrimitive(IRenderer::kTriangleList, 1, 2);
         return r;
       },
       false, 0},
      {"strip of six",
       [](IRenderer* r) {
         // A strip of n triangles takes n + 2 vertices: 4 need exactly 6, and the next case's 5
         // need 7.
         r->DrawPrimitive(IRenderer::kTriangleStrip, 0, 4);
         return r;
       },
       true, 4},
      {"strip of seven",
       [](IRenderer* r) {
         r->DrawPrimitive(IRenderer::kTriangleStrip, 0, 5);
         return r;
       },
       false, 0},
      {"fan from before the start",
       [](IRenderer* r) {
         // The range is -1 to 2, so only its start is out of bounds; checking the end alone would
         // let it through.
         r->DrawPrimitive(IRenderer::kTriangleFan, -1, 1);
         return r;
       },
       false, 0},
      {"huge count",
       [](IRenderer* r) {
         // Three vertices per triangle makes 6442450941, more than 32 bits hold, and the draw must
         // still be refused.
         r->DrawPrimitive(IRenderer::kTriangleList, 0, 0x7fffffff);
         return r;
       },
       false, 0},
      {"indexed, all",
       [](IRenderer* r) {
         r->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, 6, 0, 2);
         return r;
       },
       true, 2},
      {"indexed, indices past",
       [](IRenderer* r) {
         r->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, 6, 3, 2);
         return r;
       },
       false, 0},
      {"indexed, vertices past",
       [](IRenderer* r) {
         // The indices read hold 0 to 5, all within the buffer; the declared vertex range, 1 + 6 =
         // 7, is what gets refused.
         r->DrawIndexedPrimitive(IRenderer::kTriangleList, 1, 6, 0, 2);
         return r;
       },
       false, 0},
      {"based, inside",
       [](IRenderer* r) {
         // Base 2 plus 4 declared vertices ends exactly at 6; the next case declares 5 and ends at
         // 7.
         r->DrawIndexed(IRenderer::kTriangleList, 2, 0, 4, 0, 1);
         return r;
       },
       true, 1},
      {"based, vertices past",
       [](IRenderer* r) {
         r->DrawIndexed(IRenderer::kTriangleList, 2, 0, 5, 0, 1);
         return r;
       },
       false, 0},
      {"based, negative start",
       [](IRenderer* r) {
         r->DrawIndexed(IRenderer::kTriangleList, 0, 0, 6, -3, 1);
         return r;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = Refusals();
    ASSERT_TRUE(renderer->BeginScene());
    // Twice from one place: the second draw adds no line.
    for (int i = 0; i < 2; ++i) c.draw(renderer);
    renderer->EndScene();
    renderer->Present();
    tln::RendererFrameStats stats;
    // Read after Present, and expected to hold this case's draws alone, so the counts must not
    // carry over between frames.
    renderer->GetFrameStats(&stats);
    EXPECT_EQ(stats.draws + stats.indexedDraws, c.fits ? 2u : 0u);
    EXPECT_EQ(stats.triangles, 2 * c.triangles);
    EXPECT_EQ(Refusals() - before, c.fits ? 0 : 1);
  }
  // The upper figure in the message is exclusive: first vertex 1 plus 6 gives 7. The index message
  // below works alike, 3 + 6 = 9.
  EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                      "ERROR! rendrix::DrawPrimitive -- vertices 1..7 reach past the 6 of vertex buffer " +
                          std::to_string(vb) + ", not drawn"),
            g_lines.end());
  EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                      "ERROR! rendrix::DrawIndexedPrimitive -- indices 3..9 reach past the 6 of index buffer " +
                          std::to_string(ib) + ", not drawn"),
            g_lines.end());

  // A stream bound from an offset starts there; nothing bound draws nothing.
  const int before = Refusals();
  // Skipping two vertices of 28 bytes leaves four: the list needs six and is refused, while the
  // two-triangle strip needs exactly four and draws.
  renderer->SetStreamSource(0, &vb, 2 * 28);
  renderer->DrawPrimitive(IRenderer::kTriangleList, 0, 2);
  renderer->DrawPrimitive(IRenderer::kTriangleStrip, 0, 2);
  // Released while still bound, so the next draw must find no vertex buffer rather than use the
  // old one.
  ReleaseSix();
  renderer->DrawPrimitive(IRenderer::kTriangleList, 0, 1);
  renderer->Present();
  tln::RendererFrameStats stats;
  renderer->GetFrameStats(&stats);
  EXPECT_EQ(stats.draws, 1u);
  // One refusal for the list past the offset stream and one for the draw with nothing bound, each
  // from its own call site.
  EXPECT_EQ(Refusals() - before, 2);
  EXPECT_EQ(g_lines.back(), "ERROR! rendrix::DrawPrimitive -- no vertex buffer is bound, not drawn");
}

}  // namespace
