// The shared drawing helpers: screen quads, world-space debug lines and boxes, screen-space
// triangles, the texture blur, the 2D quad batch and the height-to-normal conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/RenderHelpers.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"

namespace {

// Records the calls as text and keeps the last vertices written. Its transient buffers are
// 10 (format 2), 11 (format 4) and 12 (format 7); the index buffer is 20.
class DrawRenderer : public tln_test::TextureTableRenderer {
 public:
  // Each entry is a call name followed by its arguments, separated by spaces, so a test can match
  // a whole call or just its opening words. Order matters too: some tests look at the first or
  // last entry.
  std::vector<std::string> calls;
  std::vector<tln::RendererVertex2D> quads;  // four corners per 2D quad, in the renderer's order
  // Every dynamic buffer shares this one block and each lock starts at its beginning, so a later
  // draw overwrites an earlier one and only the last can be read back.
  unsigned char vertices[28 * 4096] = {};
  int bufferAnswer = 0;  // added to the handle: -100 gives a negative one
  bool refuseLock = false;
  bool targetFails = false;
  int textureWidth = 64;

  int GetDynamicVertexBuffer(int format) override {
    const int handle = format == 2 ? 10 : (format == 4 ? 11 : (format == 7 ? 12 : -1));
    return handle + bufferAnswer;
  }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* first) override {
    // Recorded before the refusal below, so a refused lock still shows up in the count.
    calls.push_back("lock " + std::to_string(buffer) + " " + std::to_string(count));
    // More than 4096 vertices would not fit in the block above, so such a request gets null, just
    // like a refused lock.
    if (refuseLock || count > 4096) return nullptr;
    *first = 0;
    return vertices;
  }
  void UnlockDynamicVertices(int buffer) override { calls.push_back("unlock " + std::to_string(buffer)); }
  void DrawPrimitive(int kind, int first, int n) override {
    calls.push_back("draw " + std::to_string(kind) + " " + std::to_string(first) + " " + std::to_string(n));
  }
  void DrawIndexedPrimitive(int kind, int minVertex, int count, int start, int n) override {
    calls.push_back("indexed " + std::to_string(kind) + " " + std::to_string(minVertex) + " " + std::to_string(count) +
                    " " + std::to_string(start) + " " + std::to_string(n));
  }
  void DrawQuad2D(const tln::RendererVertex2D* c, float, unsigned) override {
    calls.push_back("quad");
    // The corners are copied because the array belongs to the caller.
    for (int i = 0; i < 4; ++i) quads.push_back(c[i]);
  }
  int CreateIndexBuffer(int count, unsigned) override {
    // One 16-bit entry per index, zeroed. The handle 20 is the one that LockIndexBuffer answers,
    // and it hands out the array from its start whatever range is asked for.
    indices.assign(static_cast<size_t>(count), 0);
    return 20;
  }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override { return buffer == 20 ? indices.data() : nullptr; }
  void PushDepthMode(int mode) override { calls.push_back("push depth " + std::to_string(mode)); }
  void PopDepthMode() override { calls.push_back("pop depth"); }
  void PushRenderState(int mode) override { calls.push_back("push state " + std::to_string(mode)); }
  void PopRenderState() override { calls.push_back("pop state"); }
  // Success is not recorded in the call list; a test sees it through the quads that follow and the
  // closing restore.
  bool SetRenderTarget(const int*, int) override { return !targetFails; }
  void RestoreRenderTarget() override { calls.push_back("restore target"); }
  void GetTextureSize(const int*, int* w, int* h) override {
    *w = textureWidth;
    *h = textureWidth;
  }

  // Searching backwards from position 0 can match only at the start of the text, so "lock" does
  // not count "unlock" and "draw" does not count "indexed". Being a prefix test, "draw 1 0 1"
  // would also count "draw 1 0 12".
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<uint16_t> indices;
};

class RenderHelpersTest : public tln_test::SceneTest {
 protected:
  // Must stay declared before the scope: members are built in this order and destroyed in reverse,
  // so the renderer outlives the scope that holds its address.
  DrawRenderer renderer;
  tln_test::RendererScope scope{&renderer};
};

TEST_F(RenderHelpersTest, TexturedSquarePassesItsCornersInStripOrder) {
  tln::DrawTexturedSquare(100, 100, 10, 0xFFFFFFFFu);
  ASSERT_EQ(4u, renderer.quads.size());
  // The renderer's quad is top-left, top-right, bottom-left, bottom-right: back to strip order
  // (left-bottom, left-top, right-bottom, right-top) that is corners 2, 0, 3, 1.
  const int strip[4] = {2, 0, 3, 1};
  // Centre 100 and half size 10 give edges at 90 and 110. Y grows downwards, so the bottom corners
  // have y 110 and v 1.
  const float want[4][4] = {{90, 110, 0, 1}, {90, 90, 0, 0}, {110, 110, 1, 1}, {110, 90, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const tln::RendererVertex2D& c = renderer.quads[static_cast<size_t>(strip[i])];
    EXPECT_EQ(want[i][0], c.x) << i;
    EXPECT_EQ(want[i][1], c.y) << i;
    EXPECT_EQ(want[i][2], c.u) << i;
    EXPECT_EQ(want[i][3], c.v) << i;
  }
}

TEST_F(RenderHelpersTest, InterfaceQuadsAndSpritesGoTopLeftFirst) {
  tln::Quad2DRecord quad;
  quad.p[0] = CVector2(0, 0);
  quad.p[1] = CVector2(10, 0);
  quad.p[2] = CVector2(10, 10);
  quad.p[3] = CVector2(0, 10);
  tln::DrawQuad2D(quad);
  ASSERT_EQ(4u, renderer.quads.size());
  // (p0, 0, 0), (p1, 1, 0), (p3, 0, 1), (p2, 1, 1).
  EXPECT_EQ(10.0f, renderer.quads[1].x);
  // The record's points run around the outline while the renderer wants row by row, so the last
  // two points change places: p3 (0, 10) arrives third and p2 (10, 10) fourth.
  EXPECT_EQ(1.0f, renderer.quads[1].u);
  EXPECT_EQ(10.0f, renderer.quads[2].y);
  EXPECT_EQ(0.0f, renderer.quads[2].x);
  EXPECT_EQ(1.0f, renderer.quads[3].v);

  renderer.quads.clear();
  tln::Sprite2DRecord sprite;
  sprite.centre = CVector2(100, 100);
  sprite.halfSize = CVector2(10, 5);
  tln::DrawSprite2D(sprite);
  ASSERT_EQ(4u, renderer.quads.size());
  // Half size (10, 5) about (100, 100) gives x from 90 to 110 and y from 95 to 105.
  const float want[4][4] = {{90, 95, 0, 0}, {110, 95, 1, 0}, {90, 105, 0, 1}, {110, 105, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i][0], renderer.quads[static_cast<size_t>(i)].x) << i;
    EXPECT_EQ(want[i][1], renderer.quads[static_cast<size_t>(i)].y) << i;
    EXPECT_EQ(want[i][2], renderer.quads[static_cast<size_t>(i)].u) << i;
    EXPECT_EQ(want[i][3], renderer.quads[static_cast<size_t>(i)].v) << i;
  }
}

TEST_F(RenderHelpersTest, TexSoftenDrawsOneOrNTimesNSquaresAndLogsAFailedTarget) {
  renderer.textureWidth = 64;
  const int target = 1, source = 2;
  tln::TexSoften(&target, &source, 1, 0.1f, 0xFFFFFFFFu);
  ASSERT_EQ(4u, renderer.quads.size());
  // For a 64 texel texture the square runs from -0.5 to 64.5, half a unit beyond the target on
  // each side.
  EXPECT_FLOAT_EQ(32.0f - 32.5f, renderer.quads[0].x);  // half size w / 2 + 0.5 about (32, 32)
  EXPECT_FLOAT_EQ(32.0f + 32.5f, renderer.quads[3].y);
  EXPECT_EQ(1, renderer.Count("push state 2"));
  EXPECT_EQ("restore target", renderer.calls.back());

  renderer.quads.clear();
  tln::TexSoften(&target, &source, 3, 0.1f, 0xFFFFFFFFu);
  // A count of 3 gives 3 x 3 = 9 squares, 36 corners in all.
  EXPECT_EQ(9u * 4u, renderer.quads.size());

  renderer.quads.clear();
  renderer.targetFails = true;
  tln_test::LogTail log;
  tln::TexSoften(&target, &source, 3, 0.1f, 0xFFFFFFFFu);
  EXPECT_TRUE(renderer.quads.empty());
  EXPECT_TRUE(log.Has("TexSoften: cannot set rt to tex"));
}

TEST_F(RenderHelpersTest, NegativeBuffersAndRefusedLocksDrawNothing) {
  // Format 2 would then answer 10 - 100 = -90. The helpers have to stop on a negative handle
  // before they try to lock.
  renderer.bufferAnswer = -100;
  tln::DrawLine3D(CVector(), CVector(1, 0, 0), 0xFFFFFFFFu);
  tln::DrawLine2D(CVector2(0, 0), CVector2(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(0, renderer.Count("lock"));
  EXPECT_EQ(0, renderer.Count("draw"));
  renderer.bufferAnswer = 0;
  renderer.refuseLock = true;
  tln::DrawLine3D(CVector(), CVector(1, 0, 0), 0xFFFFFFFFu);
  // The calls were not cleared, but the first half added no lock, so this one belongs to the
  // refused line. A lock that returned null must be followed by neither a draw nor an unlock.
  EXPECT_EQ(1, renderer.Count("lock"));
  EXPECT_EQ(0, renderer.Count("draw"));
  EXPECT_EQ(0, renderer.Count("unlock"));
}

TEST_F(RenderHelpersTest, ShapesDrawTheirPrimitiveCounts) {
  // Expected draws read "draw kind first count", where count is in primitives, not vertices.
  const struct {
    const char* name;
    std::function<void()> draw;
    std::vector<std::string> draws;
  } cases[] = {
      {"line", [] { tln::DrawLine3D(CVector(), CVector(1, 0, 0), 1); }, {"draw 1 0 1"}},
      {"strip", [] {
         // The 3 is the number of segments, so the array needs one point more.
         const CVector p[4] = {};
         tln::DrawLineStrip3D(p, 3, 1);
       }, {"draw 2 0 3"}},
      {"triangle strip", [] {
         // Here the 3 is the number of triangles, and a strip needs two points more than that.
         const CVector p[5] = {};
         tln::DrawTriangleStrip3D(p, 3, 1);
       }, {"draw 4 0 3"}},
      {"triangle", [] {
         const float p[9] = {};
         tln::DrawTriangle3D(p, 1);
       }, {"draw 3 0 1"}},
      {"quad", [] {
         const float p[12] = {};
         tln::DrawQuad3D(p, 1);
       }, {"draw 3 0 2"}},
      {"7 points make 2 triangles", [] {
         // 7 / 3 leaves one point over, which is dropped instead of starting a third triangle.
         const CVector2 p[7] = {};
         tln::DrawTriangles2D(p, 7, 1, 0, 0, 1, 1);
       }, {"draw 3 0 2"}},
      {"outline", [] { tln::DrawRectOutline2D(CVector2(0, 0), CVector2(4, 4), 1); }, {"draw 1 0 4"}},
      {"axis cross", [] { tln::DrawAxisCross(CVector(), 1, 1); }, {"draw 1 0 1", "draw 1 0 1", "draw 1 0 1"}},
      {"frustum: four rays and the ring", [] {
         // Four rays and four ring sides are drawn as eight separate one-line draws, unlike the
         // rectangle outline, which puts its four lines in one.
         const float record[10] = {0, 0, 1, 2, 3, 0, 0, 0, 90, 60};
         tln::DrawWireFrustum(record, 10, 1);
       }, std::vector<std::string>(8, "draw 1 0 1")},
      {"circle of no segments", [] { tln::DrawCircle3D(CVector(0, 1, 0), CVector(), 1, 0, 1); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renderer.calls.clear();
    c.draw();
    std::vector<std::string> draws;
    for (const std::string& call : renderer.calls) {
      // Only draws are compared, so locks, unlocks and state changes do not affect these cases.
      if (call.rfind("draw", 0) == 0) draws.push_back(call);
    }
    EXPECT_EQ(c.draws, draws);
  }
}

TEST_F(RenderHelpersTest, CircleClosesOnItsFirstPointAndSphereDrawsThreeCircles) {
  // The vertices of the last line drawn are read back.
  tln::DrawCircle3D(CVector(0, 1, 0), CVector(5, 0, 0), 2.0f, 32, 0xFF00FF00u);
  EXPECT_EQ(32, renderer.Count("draw 1 0 1"));
  // Eight floats are two line vertices of 16 bytes: three floats of position, then a 32-bit
  // colour.
  float last[8];
  std::memcpy(last, renderer.vertices, sizeof last);
  // The last line runs from the point at angle 2 pi (the first point) back to the one before.
  CVector u;
  // The start direction is taken from the same vector method, so the check does not depend on
  // which perpendicular it picks. At a full turn the point is the centre plus 2 times that
  // direction.
  CVector(0, 1, 0).GetPerpendicular(u);
  u.Normalize();
  EXPECT_NEAR(5.0f + 2.0f * u.x, last[0], 1e-4f);
  EXPECT_NEAR(2.0f * u.z, last[2], 1e-4f);
  uint32_t colour;
  std::memcpy(&colour, renderer.vertices + 12, 4);
  EXPECT_EQ(0xFF00FF00u, colour);
  renderer.calls.clear();
  tln::DrawWireSphere(CVector(), 1.0f, 1);
  // Three circles of 32 segments give 96 lines, and three further single lines make 99.
  EXPECT_EQ(3 + 3 * 32, renderer.Count("draw 1 0 1"));
}

TEST_F(RenderHelpersTest, BoxesDrawTwelveEdgesAndOnlyTheOverlayTouchesDepth) {
  tln::Obb box;
  box.Set(CVector(-1, -1, -1), CVector(1, 1, 1), nullptr, true);
  tln::DebugDrawObb(box, 1, false);
  EXPECT_EQ(12, renderer.Count("draw 1 0 1"));
  EXPECT_EQ(0, renderer.Count("push depth"));
  renderer.calls.clear();
  tln::DebugDrawObb(box, 1, true);
  // The push has to come before the first lock and the pop after the last draw, so that the depth
  // change covers all twelve edges and does not outlast them.
  EXPECT_EQ("push depth 3", renderer.calls.front());
  EXPECT_EQ("pop depth", renderer.calls.back());
  renderer.calls.clear();
  tln::DebugDrawAabb(Aabb(CVector(0, 0, 0), CVector(1, 2, 3)), 1);
  EXPECT_EQ(12, renderer.Count("draw 1 0 1"));
  // The last edge is the fourth vertical one, at (max x, min z).
  float v[8];
  // Each vertex takes four floats, so v[0] to v[2] are one end and v[4] to v[6] the other. The
  // edge rises from (1, 0, 0) to y = 2.
  std::memcpy(v, renderer.vertices, 16);
  std::memcpy(v + 4, renderer.vertices + 16, 16);
  EXPECT_EQ(1.0f, v[0]);
  EXPECT_EQ(0.0f, v[1]);
  EXPECT_EQ(0.0f, v[2]);
  EXPECT_EQ(2.0f, v[5]);
}

TEST_F(RenderHelpersTest, SpriteBatchFlushesWhenFullAndDrawsTwoTrianglesAQuad) {
  tln::SpriteBatch batch;
  batch.Begin(4);
  ASSERT_EQ(6u * tln::SpriteBatch::kIndexQuads, renderer.indices.size());
  // Each quad takes six indices and four vertices, so quad 1 starts at entry 6 with vertex 4. Its
  // two triangles share the diagonal from 4 to 6.
  EXPECT_EQ(4, renderer.indices[6]);  // quad 1: 4, 5, 6, 4, 6, 7
  EXPECT_EQ(6, renderer.indices[8]);
  EXPECT_EQ(7, renderer.indices[11]);
  EXPECT_EQ(nullptr, batch.AllocQuad24());  // the wrong layout for this kind
  // 999 quads of four vertices make 3996. Filling the batch does not draw it; the next quad does,
  // and then becomes the first of a new batch.
  for (int i = 0; i < 999; ++i) batch.AddSquare(10, 10, 2, 1);
  EXPECT_EQ(3996, batch.Count());
  EXPECT_EQ(0, renderer.Count("indexed"));
  batch.AddSquare(10, 10, 2, 1);
  // 3996 vertices are 999 quads, hence 1998 triangles.
  EXPECT_EQ(1, renderer.Count("indexed 3 0 3996 0 1998"));
  EXPECT_EQ(4, batch.Count());
  batch.FlushIfNotEmpty();
  EXPECT_EQ(1, renderer.Count("indexed 3 0 4 0 2"));
  // With nothing added since the last flush, this must not issue an empty draw, so the total stays
  // at two.
  batch.FlushIfNotEmpty();
  EXPECT_EQ(2, renderer.Count("indexed"));
}

TEST(RenderHelpers, HeightsToNormalMapStaysInsideTheField) {
  // Exactly three rows of three: two rows of two are converted, from right and lower neighbours.
  const std::vector<uint16_t> heights = {0, 10, 30, 5, 5, 5, 0, 0, 0};
  // Room for exactly the 2 x 2 results: the last column and last row have no right or lower
  // neighbour to subtract.
  std::vector<uint32_t> out(4, 0xDEADBEEFu);
  EXPECT_EQ(1, tln::HeightsToNormalMap(heights.data(), out.data(), 3, 3));
  CVector n;
  // Right minus own height is 10 - 0 and lower minus own is 5 - 0, with z fixed at 1 before
  // normalizing. The height itself, 0, goes in as the second packed value.
  CVector(10, 5, 1).GetNormalized(n);
  EXPECT_EQ(tln::PackNormalToColor(n, 0.0f), out[0]);
  // At the start of the second row the right neighbour is equal, 5 - 5 = 0, and the lower one
  // gives 0 - 5 = -5.
  CVector(0, -5, 1).GetNormalized(n);
  EXPECT_EQ(tln::PackNormalToColor(n, 5.0f), out[2]);  // the second row starts w entries on
  std::vector<uint32_t> none(1, 7u);
  tln::HeightsToNormalMap(heights.data(), none.data(), 3, 0);
  // With a last argument of 0 there are no rows to convert, so the output keeps its old value.
  EXPECT_EQ(7u, none[0]);
}

}  // namespace
