// The block vertex buffers, the shared index buffers and the blocks under a brush circle.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/engine/landscape/landscape_fixture.h"

namespace tln_test {
namespace {

// Reads the terrain's vertex and index data back from the renderer and checks the block lookup
// behind a brush circle. The tests start from a flat terrain made by Flat, which already leaves
// buffers to read; some then change single heights or a water level and run a build or a refresh.
// Vertex and Indices fetch the results, which are compared with values worked out by hand. The
// layout they rely on is 64 chunks to a block, 17 x 17 vertices to a chunk and 16 bytes to a
// vertex.
class LandscapeBuffers : public LandscapeTest {
 protected:
  // The 16 bytes of vertex (j, i) of chunk k of a block.
  const uint8_t* Vertex(int block, int k, int j, int i) {
    const int vb = land->GetBlock(block).vertexBuffer;
    auto* bytes = static_cast<const uint8_t*>(plugin.renderer->LockVertexBuffer(vb, 0, 0, 0));
    plugin.renderer->UnlockVertexBuffer(vb);
    // Chunks lie one after another with 289 vertices each, row by row inside a chunk. Chunk 9,
    // vertex (2, 5) is therefore vertex 289 * 9 + 5 * 17 + 2 = 2688, at byte 43008.
    return bytes ? bytes + (size_t(289 * k) + size_t(i * 17 + j)) * 16 : nullptr;
  }
  static float HeightOf(const uint8_t* v) {
    float h;
    std::memcpy(&h, v, 4);
    return h;
  }
  std::vector<uint16_t> Indices(int buffer, int count) {
    auto* p = static_cast<const uint16_t*>(plugin.renderer->LockIndexBuffer(buffer, 0, count, 0));
    std::vector<uint16_t> out;
    // The indices are copied while the buffer is still locked. A failed lock gives an empty
    // vector, so callers assert the size before they index into it.
    if (p) out.assign(p, p + count);
    plugin.renderer->UnlockIndexBuffer(buffer);
    return out;
  }
};

TEST_F(LandscapeBuffers, BlockVerticesCarryHeightPositionAndPackedFramesChunkByChunk) {
  Flat(16, 2.0f);
  // Grid vertex of block 3 (column 1, row 1), chunk 9 (x 16, z 16), vertex (2, 5).
  land->SetGridHeight(128 + 16 + 2, 128 + 16 + 5, 7.5f);
  land->BuildBlockBuffers(false);
  const uint8_t* v = Vertex(3, 9, 2, 5);
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(HeightOf(v), 7.5f);
  // Positions count cells from the block's own corner, not the grid's: 16 + 2 = 18 here and 16 + 5
  // = 21 below, although the grid vertex is (146, 149).
  EXPECT_EQ(v[4], 18);
  EXPECT_EQ(v[5], 21);
  EXPECT_FLOAT_EQ(HeightOf(Vertex(0, 9, 2, 5)), 2.0f);
  // Up: (0, 1, 0) packs to 128, 255, 128 with alpha 0; the tangent (1, 0, 0) with w 1 or 0.
  uint32_t normal;
  std::memcpy(&normal, v + 8, 4);
  EXPECT_EQ(normal, 0x0080FF80u);
  uint32_t tangent;
  std::memcpy(&tangent, v + 12, 4);
  // The mask drops the top byte, which holds w, so either value of w passes.
  EXPECT_EQ(tangent & 0x00FFFFFFu, 0x00FF8080u);
  // Byte 6 repeats x in every vertex; the last vertex of the last chunk is at 128, 128.
  for (int k : {0, 37, 63}) {
    for (int at : {0, 100, 288}) {
      // The flat index splits into column and row: 0 is (0, 0), 100 is (15, 5) and 288 is (16,
      // 16), the chunk's last vertex.
      const uint8_t* e = Vertex(2, k, at % 17, at / 17);
      EXPECT_EQ(e[6], e[4]);
      EXPECT_EQ(e[7], e[5]);
    }
  }
  EXPECT_EQ(Vertex(1, 63, 16, 16)[4], 128);
  unsigned flags = 0;
  int stride = 0;
  ASSERT_TRUE(plugin.renderer->GetVertexFormatInfo(31, &flags, &stride));
  EXPECT_EQ(stride, 16);
}

TEST_F(LandscapeBuffers, RefreshedVerticesCarryTheUnderwaterByte) {
  Flat(8, 20.0f);
  level.SetUnderwaterFogStart(0.0f);
  level.SetUnderwaterFogEnd(30.0f);
  land->SetWaterHeight(1, 0, 40.0f);  // cells 4..7 x 0..3
  // Depths are measured from the level the terrain reports, not from the 40 passed in, so any
  // rounding in storing it cannot shift the expected bytes.
  const float water = land->GetWaterHeight(1, 0);
  land->SetGridHeight(4, 0, water);
  land->SetGridHeight(5, 0, water - 15.0f);
  land->SetGridHeight(6, 0, water - 60.0f);
  land->RefreshBlockBuffers(CVector(3.0f, 0.0f, 3.0f), 1.0f);
  struct Case {
    int x;
    // The byte falls from 255 at fog start to 0 at fog end. Depth 15 of 30 gives 127.5, cut to
    // 127, and depth 60 is clamped to 0. Columns 3 and 8 lie outside the water square and expect
    // 255 rather than their own x.
    int expected;
  } cases[] = {{3, 255}, {4, 255}, {5, 127}, {6, 0}, {8, 255}};
  for (const Case& c : cases) EXPECT_EQ(Vertex(0, 0, c.x, 0)[6], c.expected) << c.x;
  // A new build writes x again.
  land->BuildBlockBuffers(false);
  EXPECT_EQ(Vertex(0, 0, 5, 0)[6], 5);
}

TEST_F(LandscapeBuffers, SharedIndexBuffersAreMadeOnceInTheirPatchPattern) {
  Flat(8, 0.0f);
  const int chunk = land->GetChunkIndexBuffer();
  const int dynamic = land->GetDynamicIndexBuffer();
  const int vb = land->GetBlock(0).vertexBuffer;
  ASSERT_GE(chunk, 0);
  ASSERT_GE(dynamic, 0);
  EXPECT_EQ(land->GetChunkIndexCount(), 768);
  // One row of a four-cell patch, zigzagging between vertex rows 17 apart. The doubled first and
  // last indices make empty triangles that join it to the next row.
  const std::vector<uint16_t> strip0 = {0, 0, 17, 1, 18, 2, 19, 3, 20, 4, 21, 21};
  EXPECT_EQ(std::vector<uint16_t>(land->GetPatchStrip(), land->GetPatchStrip() + 12), strip0);
  // Row 3 of the patch starts at entry 3 * 12 = 36 with vertex 3 * 17 = 51; its last entry is 21 +
  // 51 = 72.
  EXPECT_EQ(land->GetPatchStrip()[36], 51);
  EXPECT_EQ(land->GetPatchStrip()[47], 72);
  const std::vector<uint16_t> all = Indices(chunk, 49152);
  ASSERT_EQ(all.size(), 49152u);
  // Chunk 2, patch row 1, column 3.
  const size_t at = (size_t(2) * 16 + 1 * 4 + 3) * 48;
  for (int i = 0; i < 48; ++i) EXPECT_EQ(all[at + i], land->GetPatchStrip()[i] + 289 * 2 + 68 + 12) << i;
  land->BuildBlockBuffers(false);
  EXPECT_EQ(land->GetChunkIndexBuffer(), chunk);
  EXPECT_EQ(land->GetDynamicIndexBuffer(), dynamic);
  EXPECT_EQ(land->GetBlock(0).vertexBuffer, vb);
  const std::vector<uint16_t> groups = Indices(land->GetCellGroupIndexBuffer(), 384);
  ASSERT_EQ(groups.size(), 384u);
  EXPECT_EQ(std::vector<uint16_t>(groups.begin(), groups.begin() + 6), (std::vector<uint16_t>{2, 0, 3, 1, 1, 6}));
  // The 64th group is the first one plus 63 * 4 = 252. The sixth index names the first corner of
  // the following quad, hence 258.
  EXPECT_EQ(std::vector<uint16_t>(groups.end() - 6, groups.end()), (std::vector<uint16_t>{254, 252, 255, 253, 253, 258}));
  EXPECT_EQ(land->GetCellGroupIndexCount(), 6);
  land->BuildBlockBuffers(true);
  // The block's buffer and the water's template quads.
  EXPECT_EQ(plugin.control->LiveVertexBuffers(), worldVertexBuffers + 2);
}

TEST_F(LandscapeBuffers, BrushCirclesTouchTheBlocksTheyReachAndNoneBeyondTheGrid) {
  Flat(16, 0.0f);
  const float d = 128.0f * Cell();
  struct Case {
    const char* name;
    float x, z, r;
    // Block numbers run x first in a 2 x 2 grid. A centre outside the grid yields just the nearest
    // block, even when the radius spans the whole grid or falls short of it.
    std::vector<int> blocks;
  } cases[] = {
      {"inside block 0", 0.5f * d, 0.5f * d, 3.0f, {0}},
      {"over the x edge", 0.98f * d, 0.5f * d, 3.0f, {0, 1}},
      {"over the low z edge", 0.5f * d, 1.02f * d, 3.0f, {2, 0}},
      {"around the middle corner", 1.01f * d, 1.01f * d, 3.0f, {3, 2, 1, 0}},
      {"at the corner, not reaching it", 0.99f * d, 0.99f * d, 0.0125f * d, {0, 1, 2}},
      // 3-4-5: the radius reaches the corner exactly, from either side of it.
      {"reaching the corner exactly from below", d - 3.0f, d - 4.0f, 5.0f, {0, 1, 2, 3}},
      {"reaching the corner exactly from above", d + 3.0f, d + 4.0f, 5.0f, {0, 1, 2, 3}},
      {"centre outside the grid", -0.5f * d, -0.5f * d, 3.0f, {0}},
      {"centre far outside", 9.0f * d, 9.0f * d, 100.0f * d, {3}},
      {"centre beyond x", 2.3f * d, 0.5f * d, 0.4f * d, {1}},
      {"centre two blocks beyond x", 3.5f * d, 0.5f * d, 0.2f * d, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is no valid block number, so a slot that is counted but left unwritten fails the
    // range checks below.
    int out[4] = {-7, -7, -7, -7};
    const int count = land->GetBlocksInCircle(CVector(c.x, 0.0f, c.z), c.r, out);
    // This must stop the test on a mismatch, because the count bounds the reads from the four-slot
    // array.
    ASSERT_EQ(count, int(c.blocks.size()));
    for (int i = 0; i < count; ++i) {
      EXPECT_GE(out[i], 0);
      EXPECT_LT(out[i], 4);
    }
    std::vector<int> got(out, out + count);
    // Both lists are sorted because the order in which blocks are reported is not part of what is
    // checked.
    std::sort(got.begin(), got.end());
    std::vector<int> want = c.blocks;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tln_test
