// The terrain's block vertex buffers (64 chunks of 17 x 17 compact vertices each) and the
// shared index buffers that tile every chunk with 4 x 4-cell strip patches.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/RendererReach.h"
#include "engine/landscape/ColorMaps.h"
#include "engine/landscape/Landscape.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// Maps -1..1 to 1..255: -1 gives 1, 0 gives 128, 0.5 gives 191 and 1 gives 255. The input must
// stay in that range, since the byte wraps: 1.01 becomes 256 and is stored as 0.
uint8_t Pack(float v) { return static_cast<uint8_t>(static_cast<int>(v * 127.0f + 128.0f)); }

uint32_t PackColor(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Writes the lowest byte first whatever the host's byte order, and needs no alignment. A packed
// colour therefore lies in memory as b, g, r, a.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Rewrites the whole vertex buffer of one block from the terrain's arrays. It leaves the buffer
// untouched when there is no renderer or buffer, or when the heights, normals or tangents do not
// match the (n + 1) x (n + 1) vertex grid.
void Landscape::FillBlockBuffer(int block, bool waterByte) {
  IRenderer* renderer = CurrentRenderer();
  const int n = m_cellsPerSide;
  const size_t count = size_t(n + 1) * size_t(n + 1);
  if (!renderer || m_blocks[block].vertexBuffer < 0 || m_heights.size() != count || m_normals.size() != count ||
      m_tangents.size() != count * 4) {
    return;
  }
  auto* out = static_cast<uint8_t*>(renderer->LockVertexBuffer(m_blocks[block].vertexBuffer, 0, kBlockVertices, 0));
  if (!out) return;
  const int perSide = n / 128;
  // With 256 cells a side there are two blocks per side, so block 3 is column 1, row 1.
  const int bc = block % perSide;
  const int br = block / perSide;
  const size_t row = size_t(n + 1);
  Level* level = CurrentLevel();
  const float fogStart = level ? level->GetUnderwaterFogStart() : 0.0f;
  const float fogEnd = level ? level->GetUnderwaterFogEnd() : 30.0f;
  // Neighbouring chunks repeat their common edge: chunk 9 with j = 16 and chunk 10 with j = 0 both
  // give x = 32. Each chunk owns 289 consecutive vertices, and the index buffer relies on that
  // layout.
  for (int k = 0; k < 64; ++k) {
    for (int i = 0; i < 17; ++i) {
      for (int j = 0; j < 17; ++j) {
        const int x = 16 * (k % 8) + j;
        const int z = 16 * (k / 8) + i;
        const int c = 128 * bc + x;
        const int r = 128 * br + z;
        const size_t at = size_t(c) + size_t(r) * row;
        uint8_t* v = out + (size_t(289 * k) + size_t(i * 17 + j)) * kVertexBytes;
        const float h = m_heights[at];
        std::memcpy(v, &h, 4);
        // Positions are stored as cell offsets within the block. The largest is 16 * 7 + 16 = 128,
        // so a byte is enough.
        v[4] = static_cast<uint8_t>(x);
        v[5] = static_cast<uint8_t>(z);
        v[6] = static_cast<uint8_t>(x);
        v[7] = static_cast<uint8_t>(z);
        // The water value takes the place of the second copy of x in byte 6. Without waterByte
        // that byte keeps x.
        if (waterByte) {
          // One water grid cell spans four terrain cells in each direction.
          const float water = GetWaterHeight(c / 4, r / 4);
          uint8_t byte = 255;
          if (water > 0.0f && h < water && fogEnd != 0.0f) {
            // Falls from 1 at the depth where the fog starts to 0 at fogStart + fogEnd below the
            // surface. With fog values 0 and 30, water at 50 and a vertex at 35, (35 - 20) / 30 is
            // 0.5 and the byte is 127. Dry vertices keep 255, and a fogEnd of 0 is kept out of the
            // division.
            const float d = std::clamp((h - (water - fogStart - fogEnd)) / fogEnd, 0.0f, 1.0f);
            byte = static_cast<uint8_t>(static_cast<int>(d * 255.0f));
          }
          v[6] = byte;
        }
        const CVector& nv = m_normals[at];
        PutU32(v + 8, PackColor(0, Pack(nv.x), Pack(nv.y), Pack(nv.z)));
        const float* t = &m_tangents[at * 4];
        // The tangent's fourth component goes in the top byte as 0..255, not through Pack, so it
        // is expected to lie between 0 and 1.
        PutU32(v + 12, PackColor(static_cast<uint8_t>(static_cast<int>(t[3] * 255.0f)), Pack(t[0]), Pack(t[1]), Pack(t[2])));
      }
    }
  }
  renderer->UnlockVertexBuffer(m_blocks[block].vertexBuffer);
}

// With recreate the vertex buffers are replaced; otherwise existing ones are kept and just
// refilled. The shared index buffers are created once, whatever recreate says.
void Landscape::BuildBlockBuffers(bool recreate) {
  IRenderer* renderer = CurrentRenderer();
  for (int b = 0; b < m_blockCount; ++b) {
    ColorMapBlock& block = m_blocks[b];
    if (renderer && recreate && block.vertexBuffer >= 0) {
      renderer->ReleaseVertexBuffer(block.vertexBuffer);
      block.vertexBuffer = -1;
    }
    if (renderer && block.vertexBuffer < 0) block.vertexBuffer = renderer->CreateVertexBuffer(kVertexFormat, kBlockVertices, 0);
    // This fill has no water values; they arrive when RefreshBlockBuffers rewrites the block.
    FillBlockBuffer(b, false);
    if (block.blendMaps[0] < 0 && block.blendMaps[1] < 0 && TerrainDrawFeature()) {
      // No weights at all: every slot sums to 0 and slot 0 wins both halves of every cell, so
      // the table is filled without walking the texels.
      std::fill_n(block.dominantDetail, sizeof block.dominantDetail, static_cast<uint8_t>(block.detailSlots[0]));
    } else {
      ComputeDominantDetails(b);
    }
  }
  // Four strips of 12: a leading link, five column pairs, a trailing link.
  for (int f = 0; f < 4; ++f) {
    // For f = 0 the strip is 0, 0, 17, 1, 18, 2, 19, 3, 20, 4, 21, 21. The doubled first and last
    // indices form zero-area triangles that join it to the next strip, which starts 17, 17. Twelve
    // is even, so every strip starts with the same winding.
    uint16_t* s = m_patchStrip + 12 * f;
    s[0] = static_cast<uint16_t>(17 * f);
    for (int j = 0; j <= 4; ++j) {
      s[1 + 2 * j] = static_cast<uint16_t>(17 * f + j);
      s[2 + 2 * j] = static_cast<uint16_t>(17 * (f + 1) + j);
    }
    s[11] = static_cast<uint16_t>(17 * (f + 1) + 4);
  }
  if (!renderer) return;
  if (m_chunkIndexBuffer < 0) {
    m_chunkIndexBuffer = renderer->CreateIndexBuffer(kChunkIndices, 0);
    if (auto* out = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_chunkIndexBuffer, 0, kChunkIndices, 0))) {
      for (int k = 0; k < 64; ++k) {
        for (int pz = 0; pz < 4; ++pz) {
          for (int px = 0; px < 4; ++px) {
            // The offset moves the patch to its chunk (289 vertices), its patch row (four rows of
            // 17) and its patch column. Chunk 1, row 1, column 1 starts at 289 + 68 + 4 = 361. The
            // largest index is 18495, which fits in 16 bits.
            CopyIndicesWithOffset(out, m_patchStrip, 48, 289 * k + 68 * pz + 4 * px);
            out += 48;
          }
        }
      }
      renderer->UnlockIndexBuffer(m_chunkIndexBuffer);
    }
    // Indices per chunk: 16 patches of 48.
    m_chunkIndexCount = 768;
  }
  if (m_dynamicIndexBuffer < 0) m_dynamicIndexBuffer = renderer->CreateIndexBuffer(kDynamicIndices, IRenderer::kBufferDynamic);
}

// Refills every vertex of each block the circle touches, not just those inside it, this time with
// the water byte.
void Landscape::RefreshBlockBuffers(const CVector& centre, float radius) {
  int blocks[4];
  const int count = GetBlocksInCircle(centre, radius, blocks);
  for (int i = 0; i < count; ++i) FillBlockBuffer(blocks[i], true);
}

// Writes the centre's block first, then at most one neighbour in x, one in z and the one diagonal
// to it. One neighbour per axis is enough while the circle is no wider than a block.
int Landscape::GetBlocksInCircle(const CVector& centre, float radius, int out[4]) const {
  const int perSide = m_cellsPerSide / 128;
  if (perSide < 1 || m_blockCount < 1) return 0;
  const double d = 128.0 * CellSize();
  const double x = centre.x;
  const double z = centre.z;
  const double rr = radius;
  // NaN would pass through the clamp and has no defined conversion to an integer, so non-finite
  // input yields block 0 alone.
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(rr)) {
    out[0] = 0;
    return 1;
  }
  // Block indices of coordinates, kept inside the int range (far values are outside anyway).
  auto at = [&](double v) { return static_cast<long long>(std::clamp(v / d, -1.0e6, 1.0e6)); };
  const int last = perSide - 1;
  // A centre off the terrain is moved to the nearest border block, so there is always a first
  // result.
  const long long bx = std::clamp<long long>(at(x), 0, last);
  const long long bz = std::clamp<long long>(at(z), 0, last);
  int count = 0;
  out[count++] = int(bx + perSide * bz);
  const long long xl = at(x - rr);
  const long long xh = at(x + rr);
  long long xn = -1;
  // The lower side is tried first; the upper side counts only when the lower gives no other block
  // on the terrain.
  if (xl != bx && xl >= 0 && xl <= last) {
    xn = xl;
  } else if (xh != bx && xh < perSide && xh >= 0) {
    xn = xh;
  }
  if (xn >= 0) out[count++] = int(xn + perSide * bz);
  const long long zl = at(z - rr);
  const long long zh = at(z + rr);
  long long zn = -1;
  double edgeZ = 0.0;
  if (zl != bz && zl >= 0 && zl <= last) {
    zn = zl;
    edgeZ = double(bz) * d;
  } else if (zh != bz && zh < perSide && zh >= 0) {
    zn = zh;
    edgeZ = double(zh) * d;
  }
  if (zn < 0) return count;
  out[count++] = int(bx + perSide * zn);
  if (xn < 0) return count;
  const double r2 = rr * rr;
  const double ez = (edgeZ - z) * (edgeZ - z);
  // The diagonal block counts only if the circle reaches the shared corner. With blocks 128 wide
  // and the centre at (120, 120), the corner is at squared distance 64 + 64 = 128: radius 10 gives
  // 100 and three blocks, radius 12 gives 144 and all four.
  if (r2 >= (double(xh) * d - x) * (double(xh) * d - x) + ez || r2 >= (double(bx) * d - x) * (double(bx) * d - x) + ez) {
    out[count++] = int(xn + perSide * zn);
  }
  return count;
}

void Landscape::FillCellGroupIndices() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  if (m_cellGroupIndexBuffer < 0) m_cellGroupIndexBuffer = renderer->CreateIndexBuffer(4096, 0);
  auto* out = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_cellGroupIndexBuffer, 0, 384, 0));
  if (!out) return;
  for (int g = 0; g < 64; ++g) {
    const int base = 4 * g;
    // Each group is a four-vertex strip followed by a link: the last vertex repeated, then the
    // next group's first index. Group 0 is 2, 0, 3, 1, 1, 6 and group 1 begins with 6, so the
    // quads join through zero-area triangles.
    const int pattern[6] = {base + 2, base, base + 3, base + 1, base + 1, base + 6};
    for (int i = 0; i < 6; ++i) out[6 * g + i] = static_cast<uint16_t>(pattern[i]);
  }
  renderer->UnlockIndexBuffer(m_cellGroupIndexBuffer);
  m_cellGroupIndexCount = 6;
}

void Landscape::ReleaseBlocks() {
  IRenderer* renderer = CurrentRenderer();
  // Walks all kMaxBlocks entries rather than m_blockCount, so every entry ends up reset. Without a
  // renderer the handles are only forgotten.
  for (int b = 0; b < kMaxBlocks; ++b) {
    ColorMapBlock& block = m_blocks[b];
    if (renderer) {
      if (block.vertexBuffer >= 0) renderer->ReleaseVertexBuffer(block.vertexBuffer);
      if (block.colorMap >= 0) renderer->ReleaseTexture(&block.colorMap);
      for (int& map : block.blendMaps) {
        if (map >= 0) renderer->ReleaseTexture(&map);
      }
      for (int& map : block.lightMaps) {
        if (map >= 0) renderer->ReleaseTexture(&map);
      }
    }
    // -1 marks a missing resource, which is what BuildBlockBuffers tests before creating a new
    // buffer.
    block.vertexBuffer = -1;
    block.colorMap = -1;
    block.blendMaps[0] = block.blendMaps[1] = -1;
    block.lightMaps[0] = block.lightMaps[1] = -1;
    std::fill_n(block.detailSlots, ColorMapBlock::kSlots, -1);
  }
  if (renderer && m_chunkIndexBuffer >= 0) renderer->ReleaseIndexBuffer(m_chunkIndexBuffer);
  if (renderer && m_dynamicIndexBuffer >= 0) renderer->ReleaseIndexBuffer(m_dynamicIndexBuffer);
  m_chunkIndexBuffer = -1;
  m_dynamicIndexBuffer = -1;
  // With a count of 0, GetBlocksInCircle returns no blocks and RefreshBlockBuffers does nothing.
  m_blockCount = 0;
}

}  // namespace tln
