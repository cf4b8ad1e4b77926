/*
 * Turns a mesh's render, read back as half floats, into encoded texels of a light-map page.
 * ConvertHalfTexels fills the float buffers, a colour buffer C and a direction buffer D that are
 * indexed alike. ResampleIntoPage then samples both for each texel of the mesh's rectangle,
 * encodes the pair and notes it in the page's coverage. A second pass gives empty texels beside a
 * covered one the nearest direction-bearing buffer texels. That pass reads coverage but does not
 * write it, so filled texels cannot seed further fills.
 */
#include "engine/scene/bake/LightMapPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/scene/Obb.h"

namespace tln {
namespace {

// Coverage sits in the w of a colour texel; any nonzero w counts, fractions from an earlier blend
// included.
bool Covered(const CVector4& v) { return v.w != 0.0f; }
// Four exact zeros mean that no direction was stored here; -0 compares equal to zero too.
bool AllZero(const CVector4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

CVector4 Lerp(const CVector4& a, const CVector4& b, float t) {
  return CVector4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

// trunc(v x 255) within one byte: a negative or too bright channel cannot wrap.
uint32_t ColourByte(float v) {
  const float b = v * 255.0f;
  if (!(b > 0.0f)) return 0;
  return b >= 255.0f ? 255u : static_cast<uint32_t>(b);
}

}  // namespace

// For 100 x 60, need is 400, s becomes 512, log2 is 9, the level 4 and t 512. For 300 x 10, s is
// 2048 but the level is capped at 5, so t stays 1024 while s keeps the larger value. A size of 0
// gives s 1, level 0 and t 32.
LightMapLevel LightMapTargetLevel(int width, int height) {
  LightMapLevel l;
  const int64_t need = 4 * static_cast<int64_t>(std::max(width, height));
  int log2 = 0;
  l.s = 1;
  while (l.s < need) {
    l.s <<= 1;
    ++log2;
  }
  l.level = std::clamp(log2 - 5, 0, kLightMapLevels - 1);
  l.t = 32 << l.level;
  return l;
}

void EncodeLightMapTexel(const CVector4& d, const CVector4& c, uint32_t& colour, uint32_t& direction) {
  // No direction means no light was sampled: opaque black, and a direction word of 0, which
  // ResampleIntoPage reads as not covered.
  if (AllZero(d)) {
    colour = 0xFF000000u;
    direction = 0;
    return;
  }
  CVector n(d.x, d.y, d.z);
  n.Normalize();
  float r = c.x, g = c.y, b = c.z;
  // Dividing by the largest channel keeps the hue, and the intensity carries the lost scale in
  // eighths. Colour (2, 1, 0.5) has m = 2, so it is stored as bytes 255, 127, 63 with intensity
  // 0.25. At m = 1 or below the colour is kept as it is with intensity 0.125.
  const float m = std::max({r, g, b});
  float intensity = 0.125f;
  if (m > 1.0f) {
    // Above a maximum of 8 the scale no longer fits its byte: it stays at full.
    intensity = std::min(m * 0.125f, 1.0f);
    r /= m;
    g /= m;
    b /= m;
  }
  colour = 0xFF000000u | ColourByte(r) << 16 | ColourByte(g) << 8 | ColourByte(b);
  direction = PackNormalToColor(n, intensity);
}

// Moves the exponent from the half's bias of 15 to the float's 127 and widens the mantissa from 10
// to 23 bits. 0x3C00 has exponent 15, which becomes 127, giving 0x3F800000 or 1.0.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // A subnormal: shift it up to a normal float.
      int e = -1;
      // Shifts until the leading one reaches bit 10, where a normal half has its implicit one.
      // 0x0001 takes ten shifts, e ends at 9 and the exponent is 103, which is 2^-24.
      do {
        ++e;
        mantissa <<= 1;
      } while (!(mantissa & 0x400u));
      bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3FFu) << 13;
    }
  } else if (exponent == 31) {
    // Exponent 31 becomes the float's all-ones exponent; a mantissa of zero stays infinity and a
    // nonzero one stays NaN.
    bits = sign | 0x7F800000u | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void ConvertHalfTexels(const uint8_t* bits, size_t rowBytes, int side, CVector4* out) {
  for (int y = 0; y < side; ++y) {
    // Source rows are stepped by rowBytes, which may hold padding, while the output is packed with
    // side texels a row.
    const uint8_t* row = bits + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < side; ++x) {
      uint16_t h[4];
      std::memcpy(h, row + static_cast<size_t>(x) * 8, 8);
      out[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
          CVector4(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3]));
    }
  }
}

void LerpTexelPair(const CVector4& a0, const CVector4& a1, const CVector4& b0, const CVector4& b1, float t,
                   CVector4& a, CVector4& b) {
  // The colour pair's w decides for both results, so colour and direction come from the same
  // texels. With one side uncovered the other is taken whole, whatever t is; blending towards an
  // empty texel would darken the edges.
  const bool c0 = Covered(a0), c1 = Covered(a1);
  if (!c0 && !c1) {
    // A zero result has w 0, so a later call that takes it as input sees it as uncovered too.
    a = CVector4();
    b = CVector4();
  } else if (!c0) {
    a = a1;
    b = b1;
  } else if (!c1) {
    a = a0;
    b = b0;
  } else {
    a = Lerp(a0, a1, t);
    b = Lerp(b0, b1, t);
  }
}

void SampleTexelPairBilinear(float u, float v, int width, int height, const CVector4* c, const CVector4* d,
                             CVector4& outC, CVector4& outD) {
  int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
  int x1 = x0 + 1, y1 = y0 + 1;
  x0 = std::clamp(x0, 0, width - 1);
  // On the last column or row both neighbours become the same texel, so nothing is read past the
  // buffer.
  x1 = std::clamp(x1, 0, width - 1);
  y0 = std::clamp(y0, 0, height - 1);
  y1 = std::clamp(y1, 0, height - 1);
  const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
  auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); };
  CVector4 c0, d0, c1, d1;
  LerpTexelPair(c[at(x0, y0)], c[at(x1, y0)], d[at(x0, y0)], d[at(x1, y0)], fx, c0, d0);
  LerpTexelPair(c[at(x0, y1)], c[at(x1, y1)], d[at(x0, y1)], d[at(x1, y1)], fx, c1, d1);
  // The two row results go through the same coverage test: a row with no covered texel has w 0 and
  // drops out of the vertical blend.
  LerpTexelPair(c0, c1, d0, d1, fy, outC, outD);
}

void AverageAndEncodeTexels(const std::vector<size_t>& kept, const CVector4* c, const CVector4* d, uint32_t& colour,
                            uint32_t& direction) {
  CVector4 sc, sd;
  for (size_t o : kept) {
    sc = CVector4(sc.x + c[o].x, sc.y + c[o].y, sc.z + c[o].z, sc.w + c[o].w);
    sd = CVector4(sd.x + d[o].x, sd.y + d[o].y, sd.z + d[o].z, sd.w + d[o].w);
  }
  // An empty list scales zero sums by 0, which the encoder writes as an empty texel instead of
  // dividing by zero.
  const float k = kept.empty() ? 0.0f : 1.0f / static_cast<float>(kept.size());
  EncodeLightMapTexel(CVector4(sd.x * k, sd.y * k, sd.z * k, sd.w * k), CVector4(sc.x * k, sc.y * k, sc.z * k, sc.w * k),
                      colour, direction);
}

bool FillTexelFromNearest(float u, float v, const CVector4* c, const CVector4* d, int width, int height,
                          uint32_t& colour, uint32_t& direction) {
  if (width <= 0 || height <= 0) return false;
  // Border texels arrive with u or v outside 0..1 and are clamped to the buffer's edge.
  const int x = std::clamp(static_cast<int>(static_cast<float>(width) * u), 0, width - 1);
  const int y = std::clamp(static_cast<int>(static_cast<float>(height) * v), 0, height - 1);
  auto at = [width](int xx, int yy) { return static_cast<size_t>(yy) * static_cast<size_t>(width) + static_cast<size_t>(xx); };
  if (!AllZero(d[at(x, y)])) {
    EncodeLightMapTexel(d[at(x, y)], c[at(x, y)], colour, direction);
    return true;
  }
  const int range = std::max({x, y, width - x, height - y});
  std::vector<size_t> kept;
  // Walks square rings outwards and stops at the first one holding a texel with a direction.
  // Within that ring the smallest squared distance wins.
  for (int r = 1; r < range; ++r) {
    int best = -1;
    kept.clear();
    for (int yy = y - r; yy <= y + r; ++yy) {
      if (yy < 0 || yy >= height) continue;
      const bool edgeRow = yy == y - r || yy == y + r;
      // A ring row: all of it on its top and bottom, its two ends elsewhere.
      for (int xx = x - r; xx <= x + r; xx += edgeRow ? 1 : 2 * r) {
        if (xx < 0 || xx >= width || AllZero(d[at(xx, yy)])) continue;
        const int dist = (xx - x) * (xx - x) + (yy - y) * (yy - y);
        // A closer texel restarts the list and equally close ones join it; integer distances make
        // ties exact. With (x+1, y) and (x, y+1) both at distance 1 the two are averaged, and a
        // corner at distance 2 is dropped.
        if (best == -1 || dist < best) {
          best = dist;
          kept.clear();
        }
        if (dist == best) kept.push_back(at(xx, yy));
      }
    }
    if (!kept.empty()) {
      AverageAndEncodeTexels(kept, c, d, colour, direction);
      return true;
    }
  }
  return false;
}

// Clears all three arrays, so a coverage of 0 marks each texel as not yet written by a mesh.
void LightMapPageTexels::Reset(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  colour.assign(count, 0);
  direction.assign(count, 0);
  coverage.assign(count, 0);
}

void ResampleIntoPage(const CVector4* c, const CVector4* d, int t, int x0, int y0, int rw, int rh,
                      LightMapPageTexels& page) {
  if (t <= 0 || rw <= 0 || rh <= 0) return;
  const int w = page.width, h = page.height;
  auto at = [w](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
  auto inside = [w, h](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  for (int j = 0; j < rh; ++j) {
    for (int i = 0; i < rw; ++i) {
      if (!inside(x0 + i, y0 + j)) continue;
      // Maps texel centres to texel centres. With t = 32 and rw = 4, column 0 samples at 3.5 and
      // column 3 at 27.5.
      const float u = (static_cast<float>(i) + 0.5f) * static_cast<float>(t) / static_cast<float>(rw) - 0.5f;
      const float v = (static_cast<float>(j) + 0.5f) * static_cast<float>(t) / static_cast<float>(rh) - 0.5f;
      CVector4 sc, sd;
      SampleTexelPairBilinear(u, v, t, t, c, d, sc, sd);
      const size_t o = at(x0 + i, y0 + j);
      EncodeLightMapTexel(sd, sc, page.colour[o], page.direction[o]);
      // The direction word doubles as the coverage mark: it is 0 where the sample had no
      // direction.
      page.coverage[o] = page.direction[o];
    }
  }
  // The second pass runs over the rectangle grown by one texel on each side and cut to the page.
  const int xa = std::max(0, x0 - 1), xb = std::min(w - 1, x0 + rw);
  const int ya = std::max(0, y0 - 1), yb = std::min(h - 1, y0 + rh);
  for (int y = ya; y <= yb; ++y) {
    for (int x = xa; x <= xb; ++x) {
      const size_t o = at(x, y);
      // Covered texels, including those of another mesh that the border touches, are left alone.
      if (page.coverage[o] != 0) continue;
      // Wipes what an earlier call's fill may have left here, so an uncovered texel holds either
      // zeros or this mesh's fill.
      page.colour[o] = 0;
      page.direction[o] = 0;
      bool neighbour = false;
      for (int dy = -1; dy <= 1 && !neighbour; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx || dy) && inside(x + dx, y + dy) && page.coverage[at(x + dx, y + dy)] != 0) {
            neighbour = true;
            break;
          }
        }
      }
      if (!neighbour) continue;
      const float u = (static_cast<float>(x - x0) + 0.5f) / static_cast<float>(rw);
      const float v = (static_cast<float>(y - y0) + 0.5f) / static_cast<float>(rh);
      // The result can be ignored: on false the texel keeps the zeros set above.
      FillTexelFromNearest(u, v, c, d, t, t, page.colour[o], page.direction[o]);
    }
  }
}

}  // namespace tln
