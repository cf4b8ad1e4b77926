#pragma once
// The CPU half of the light-map pass: the render size of a mesh's rectangle, the encoding of a
// light colour and direction into the page's two texels, the read-back's half floats, and the
// resampling of a mesh's render into its rectangle with the fill of the texels left empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"

namespace tln {

// The render target of a rectangle: s the smallest power of two not below 4 x its longer side,
// level log2(s) - 5 within 0..5, t the side of that level (32 << level).
struct LightMapLevel {
  int64_t s = 0;
  int level = 0;
  int t = 32;
};
LightMapLevel LightMapTargetLevel(int width, int height);
inline constexpr int kLightMapLevels = 6;
inline constexpr int kLightMapBufferSide = 1024;

// A direction sample d and a colour sample c into the colour texel and the direction texel. The
// intensity (colour maximum / 8 above a maximum of 1, else 1/8) is kept within one byte.
void EncodeLightMapTexel(const CVector4& d, const CVector4& c, uint32_t& colour, uint32_t& direction);

// IEEE half to float (subnormals, infinities and NaN included).
float HalfToFloat(uint16_t h);
// A locked read-back of side x side texels of four halves, rowBytes apart, into four floats a
// texel, side a row.
void ConvertHalfTexels(const uint8_t* bits, size_t rowBytes, int side, CVector4* out);

// The texel pair interpolation that ignores uncovered texels (C's w zero).
void LerpTexelPair(const CVector4& a0, const CVector4& a1, const CVector4& b0, const CVector4& b1, float t,
                   CVector4& a, CVector4& b);
void SampleTexelPairBilinear(float u, float v, int width, int height, const CVector4* c, const CVector4* d,
                             CVector4& outC, CVector4& outD);
// The mean of the kept texels of C and of D, encoded.
void AverageAndEncodeTexels(const std::vector<size_t>& kept, const CVector4* c, const CVector4* d, uint32_t& colour,
                            uint32_t& direction);
// The encoding of the buffers' texel at (u, v), or of the nearest texels with a direction
// when it has none; false (texels untouched) when none lies within the search range.
bool FillTexelFromNearest(float u, float v, const CVector4* c, const CVector4* d, int width, int height,
                          uint32_t& colour, uint32_t& direction);

// A page's three texel arrays, width x height each.
struct LightMapPageTexels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> colour, direction, coverage;
  void Reset(int w, int h);
};
// A mesh's rectangle (x0, y0, rw, rh) of the page from the t x t buffers C and D: the
// resampled texels, then its one-texel border and its empty texels from the nearest lit ones.
// Texels outside the page are never written.
void ResampleIntoPage(const CVector4* c, const CVector4* d, int t, int x0, int y0, int rw, int rh,
                      LightMapPageTexels& page);

}  // namespace tln
