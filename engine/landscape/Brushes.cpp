// The editor's circular brushes: a tint of the colour maps, or the weight of a detail texture
// painted into the blend maps of every block the circle touches.
#include <algorithm>
#include <cmath>

#include "engine/core/RendererReach.h"
#include "engine/landscape/ColorMaps.h"
#include "engine/landscape/Landscape.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// power x 255, kept within a byte.
uint32_t ByteOf(float power) {
  const float v = power * 255.0f;
  // Written as !(v > 0) so that a NaN power also gives 0. The rest is truncated: 0.5 gives 127.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255u : uint32_t(int(v));
}

}  // namespace

// Type 0 tints the colour map only, type 1 paints detail weight only, and other values do both in
// turn. The result counts paint calls, so one block may count twice; it does not say how many
// texels changed. Blocks handled before an early return stay painted.
int Landscape::DrawTerrRadius(int type, const CVector& centre, float radius, float blendPortion, int texture,
                              uint32_t colour, float power, const char* material) {
  IRenderer* renderer = CurrentRenderer();
  const int side = m_cellsPerSide / ColorMapBlock::kCells;
  if (!renderer || side < 1 || m_blockCount < 1 || !std::isfinite(radius) || !std::isfinite(centre.x) ||
      !std::isfinite(centre.z))
    return 0;
  int blocks[4];
  const int count = GetBlocksInCircle(centre, radius, blocks);
  const float cell = CellSize();
  // From here on positions are in cells, the unit that the block origins below and
  // PaintBlockTexture use.
  const float cx = centre.x / cell, cz = centre.z / cell, r = radius / cell;
  const uint32_t strength = ByteOf(power);
  // For type 0 the alpha byte carries the strength, which PaintBlockTexture reads back as the
  // pattern's share; the alpha passed in colour is dropped.
  const uint32_t tint = type == 0 ? (colour & 0x00FFFFFFu) | strength << 24 : colour;
  int painted = 0;
  for (int k = 0; k < count; ++k) {
    const int b = blocks[k];
    if (b < 0 || b >= m_blockCount) continue;
    ColorMapBlock& block = m_blocks[b];
    const float x0 = float(ColorMapBlock::kCells * (b % side)), z0 = float(ColorMapBlock::kCells * (b / side));
    if (type != 1) {
      if (block.colorMap < 0) block.colorMap = CreateBlockTexture(renderer);
      PaintBlockTexture(block.colorMap, cx, cz, blendPortion, x0, z0, r, tint, type == 0 ? texture : -1, -1, 0);
      ++painted;
      if (type == 0) continue;
    }
    if (texture < 0) return painted;
    if (block.blendMaps[0] < 0) block.blendMaps[0] = CreateBlockTexture(renderer);
    int entry = -1;
    for (size_t e = 0; e < m_details.size() && entry < 0; ++e)
      if (m_details[e].texture == texture) entry = static_cast<int>(e);
    const bool appended = entry < 0;
    if (appended) {
      DetailTexture detail;
      detail.texture = texture;
      if (material) detail.materialName = CStr(material);
      // The list holds its own reference, released with the list.
      renderer->AddRefTexture(&texture);
      m_details.push_back(detail);
      entry = static_cast<int>(m_details.size()) - 1;
    }
    int slot = -1;
    for (int s = 0; s < ColorMapBlock::kSlots && slot < 0; ++s)
      if (block.detailSlots[s] == entry || block.detailSlots[s] == -1) slot = s;
    if (slot < 0) {
      // appended is true only in the pass that added the entry, so no block refers to it yet. It
      // is taken back, reference first, or the list would keep a texture that no slot uses.
      if (appended) {
        renderer->ReleaseTexture(&texture);
        m_details.pop_back();
      }
      return painted;
    }
    block.detailSlots[slot] = entry;
    // Three slots share a map, one colour channel each: slot 4 lies in map 1 with shift 8, so
    // strength 127 becomes 0x00007F00.
    const int map = slot / 3;
    if (block.blendMaps[map] < 0) block.blendMaps[map] = CreateBlockTexture(renderer);
    const uint32_t weight = strength << (16 - 8 * (slot % 3));
    PaintBlockTexture(block.blendMaps[map], cx, cz, blendPortion, x0, z0, r, weight, -1, block.blendMaps[1 - map], 1);
    ++painted;
  }
  return painted;
}

void Landscape::PaintBlockTexture(int target, float cx, float cz, float blendPortion, float x0, float z0, float radius,
                                  uint32_t value, int source, int partner, int mode) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || target < 0 || !(radius > 0.0f)) return;
  int width = 0, height = 0;
  renderer->GetTextureSize(&target, &width, &height);
  // The circle's bounding box relative to the block, cut at the block's lower edges; texelOf turns
  // it into texels at four per cell.
  const float xlo = std::max(0.0f, cx - radius - x0), zlo = std::max(0.0f, cz - radius - z0);
  // Far outside the block the bounds stay within int before the texture's size limits them.
  const auto texelOf = [](float cells, int limit) {
    const float v = 4.0f * cells;
    return v >= float(limit) ? limit : int(v);
  };
  const int ulo = texelOf(xlo, width), vlo = texelOf(zlo, height);
  const int uhi = std::min(texelOf(cx + radius - x0, width), width);
  const int vhi = std::min(texelOf(cz + radius - z0, height), height);
  if (ulo >= uhi || vlo >= vhi) return;
  TexelLock map(renderer, target, IRenderer::kLockWrite);
  if (!map) return;
  // A partner or source of -1 leaves its lock empty, which tests false below. The destructors
  // unlock whatever was locked on each way out.
  TexelLock other(renderer, partner, IRenderer::kLockWrite);
  TexelLock pattern(renderer, source, IRenderer::kLockRead);
  const bool paired = other && other.Width() == map.Width() && other.Height() == map.Height();
  const int lastU = std::min({uhi, map.Width() - 1, ColorMapBlock::kTexels - 1});
  const int lastT = std::min({vhi, map.Height() - 1, ColorMapBlock::kTexels - 1});
  const float r2 = radius * radius;
  for (int t = vlo; t <= lastT; ++t) {
    // Texture rows run against z: t = 0 is the last row, so with a height of 512 it lies in row
    // 511.
    const int row = map.Height() - 1 - t;
    const float dz = z0 + zlo + float(t - vlo) / 4.0f - cz;
    for (int u = ulo; u <= lastU; ++u) {
      const float dx = x0 + xlo + float(u - ulo) / 4.0f - cx;
      const float d2 = dx * dx + dz * dz;
      if (d2 >= r2) continue;
      const float d = std::sqrt(d2) / radius;
      // Full strength inside, then a linear fall to 0 at the rim. With blendPortion 0.25 and d =
      // 0.9, f is 0.1 / 0.25 = 0.4. A portion of 0 gives a hard edge.
      const float f = blendPortion == 0.0f || d <= 1.0f - blendPortion ? 1.0f : (1.0f - d) / blendPortion;
      uint32_t texel = map.Get(u, row);
      if (mode == 0) {
        uint32_t paint = value;
        if (pattern) {
          // The pattern is stretched over the block: its texel at the scaled position mixes with
          // the block's own by the painted alpha.
          const int pu = int(int64_t(u) * pattern.Width() / map.Width());
          const int prow = int(int64_t(row) * pattern.Height() / map.Height());
          paint = LerpColorArgb(texel, pattern.Get(pu, prow), float(value >> 24) / 255.0f);
        }
        texel = f < 1.0f ? LerpColorArgb(texel, paint, f) : paint;
      } else {
        // Scales only the colour channels by f: 0x00007F00 at f = 0.4 adds 50 to green
        // (0x00003200). RenormaliseWeights then shrinks the weights of both maps to make room.
        const uint32_t extra = LerpColorArgb(value & 0xFF000000u, value, f);
        if (paired) {
          uint32_t b = other.Get(u, row);
          RenormaliseWeights(texel, &b, extra);
          other.Set(u, row, b);
        } else {
          RenormaliseWeights(texel, nullptr, extra);
        }
      }
      map.Set(u, row, texel);
    }
  }
}

}  // namespace tln
