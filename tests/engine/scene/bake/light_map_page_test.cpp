// The CPU half of the light-map pass: render sizes, texel encodings, half floats, the texel-pair
// sampling that skips uncovered texels, the nearest-texel fill and the resampling into a page.
#include "engine/scene/bake/LightMapPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tln_test {
namespace {

using tln::LightMapPageTexels;

TEST(LightMapLevel, RectangleChoosesItsRenderSize) {
  const struct {
    int w, h;
    int64_t s;
    int level, t;
  } cases[] = {
      {10, 3, 64, 1, 64},        {3, 10, 64, 1, 64},   {300, 200, 2048, 5, 1024}, {2, 2, 8, 0, 32},
      {8, 8, 32, 0, 32},         {9, 1, 64, 1, 64},    {256, 1, 1024, 5, 1024},   {128, 2, 512, 4, 512},
      {2048, 2048, 8192, 5, 1024},
  };
  for (const auto& c : cases) {
    const tln::LightMapLevel l = tln::LightMapTargetLevel(c.w, c.h);
    EXPECT_EQ(c.s, l.s) << c.w << "x" << c.h;
    EXPECT_EQ(c.level, l.level) << c.w << "x" << c.h;
    EXPECT_EQ(c.t, l.t) << c.w << "x" << c.h;
  }
}

TEST(LightMapTexel, EncodesColourAndDirectionWithItsIntensity) {
  const struct {
    const char* what;
    CVector4 d, c;
    uint32_t colour, direction;
  } cases[] = {
      {"no light", CVector4(), CVector4(5, 5, 5, 1), 0xFF000000u, 0},
      // The sum divided by its maximum 2, intensity 2 / 8 = 0.25: alpha round(63.75).
      {"bright", CVector4(0, 0, 3, 1), CVector4(2, 1, 0.5f, 1), 0xFFFF7F3Fu, 0x408080FFu},
      {"not above 1", CVector4(0, 0, 3, 1), CVector4(0.5f, 0.25f, 1, 1), 0xFF7F3FFFu, 0x208080FFu},
      // Only w: a direction of zero length packs to the middle.
      {"w only", CVector4(0, 0, 0, 1), CVector4(1, 1, 1, 1), 0xFFFFFFFFu, 0x20808080u},
      // A maximum of 16 would need an alpha of 510: it stays 255.
      {"beyond 8", CVector4(-2, 0, 0, 1), CVector4(16, 8, 0, 1), 0xFFFF7F00u, 0xFF018080u},
      {"negative channel", CVector4(0, 1, 0, 0), CVector4(-1, 0.5f, 0, 1), 0xFF007F00u, 0x2080FF80u},
  };
  for (const auto& c : cases) {
    uint32_t colour = 1, direction = 1;
    tln::EncodeLightMapTexel(c.d, c.c, colour, direction);
    EXPECT_EQ(c.colour, colour) << c.what;
    EXPECT_EQ(c.direction, direction) << c.what;
  }
}

TEST(LightMapHalf, HalvesConvertToFloatsAndTexelsRowByRow) {
  const struct {
    uint16_t h;
    float f;
  } cases[] = {{0x0000, 0.0f},       {0x3C00, 1.0f},     {0xC000, -2.0f},   {0x3555, 0.333251953125f},
               {0x7BFF, 65504.0f},   {0x0001, std::ldexp(1.0f, -24)},     {0x03FF, std::ldexp(1023.0f, -24)},
               {0x0400, std::ldexp(1.0f, -14)}, {0x7C00, std::numeric_limits<float>::infinity()},
               {0xFC00, -std::numeric_limits<float>::infinity()}};
  for (const auto& c : cases) EXPECT_EQ(c.f, tln::HalfToFloat(c.h)) << std::hex << c.h;
  EXPECT_TRUE(std::isnan(tln::HalfToFloat(0x7E00)));
  EXPECT_TRUE(std::signbit(tln::HalfToFloat(0x8000)));

  // Two rows of two texels, 24 bytes a row (8 of them padding).
  std::vector<uint8_t> bits(48, 0xEE);
  const uint16_t texels[4][4] = {{0x3C00, 0, 0, 0x3C00}, {0x4000, 0, 0, 0}, {0, 0x3800, 0, 0}, {0, 0, 0xBC00, 0x4200}};
  for (int i = 0; i < 4; ++i) std::memcpy(bits.data() + (i / 2) * 24 + (i % 2) * 8, texels[i], 8);
  std::vector<CVector4> out(4);
  tln::ConvertHalfTexels(bits.data(), 24, 2, out.data());
  EXPECT_EQ(1.0f, out[0].x);
  EXPECT_EQ(1.0f, out[0].w);
  EXPECT_EQ(2.0f, out[1].x);
  EXPECT_EQ(0.5f, out[2].y);
  EXPECT_EQ(-1.0f, out[3].z);
  EXPECT_EQ(3.0f, out[3].w);
}

TEST(LightMapSampling, PairsSkipUncoveredTexels) {
  const CVector4 lit0(1, 2, 3, 1), lit1(3, 4, 5, 1), dark(9, 9, 9, 0);
  const CVector4 dir0(0, 0, 1, 1), dir1(0, 1, 0, 1);
  const struct {
    const char* what;
    CVector4 a0, a1;
    CVector4 a, b;
  } cases[] = {
      {"both", lit0, lit1, CVector4(1.5f, 2.5f, 3.5f, 1), CVector4(0, 0.25f, 0.75f, 1)},
      {"only first", lit0, dark, lit0, dir0},
      {"only second", dark, lit1, lit1, dir1},
      {"neither", dark, dark, CVector4(), CVector4()},
  };
  for (const auto& c : cases) {
    CVector4 a, b;
    tln::LerpTexelPair(c.a0, c.a1, dir0, dir1, 0.25f, a, b);
    EXPECT_EQ(c.a.x, a.x) << c.what;
    EXPECT_EQ(c.a.w, a.w) << c.what;
    EXPECT_EQ(c.b.y, b.y) << c.what;
    EXPECT_EQ(c.b.z, b.z) << c.what;
  }
  // 2 x 2: left column covered, right not; sampling between them takes the left one, and a
  // sample past the edge clamps to it.
  const CVector4 c[4] = {CVector4(1, 0, 0, 1), CVector4(7, 0, 0, 0), CVector4(3, 0, 0, 1), CVector4(7, 0, 0, 0)};
  const CVector4 d[4] = {CVector4(1, 0, 0, 1), CVector4(), CVector4(0, 1, 0, 1), CVector4()};
  CVector4 oc, od;
  tln::SampleTexelPairBilinear(0.5f, 0.5f, 2, 2, c, d, oc, od);
  EXPECT_EQ(2.0f, oc.x);
  EXPECT_EQ(0.5f, od.x);
  EXPECT_EQ(0.5f, od.y);
  tln::SampleTexelPairBilinear(-0.5f, 5.0f, 2, 2, c, d, oc, od);
  EXPECT_EQ(3.0f, oc.x);
}

// A t x t pair of buffers, all dark, with the given texels lit.
struct Buffers {
  int t;
  std::vector<CVector4> c, d;
  explicit Buffers(int side) : t(side), c(size_t(side) * side), d(size_t(side) * side) {}
  Buffers& Lit(int x, int y, float colour, const CVector& dir = CVector(0, 0, 1)) {
    c[size_t(y) * t + x] = CVector4(colour, colour, colour, 1);
    d[size_t(y) * t + x] = CVector4(dir.x, dir.y, dir.z, 1);
    return *this;
  }
};

uint32_t Colour(float v) {
  uint32_t colour, direction;
  tln::EncodeLightMapTexel(CVector4(0, 0, 1, 1), CVector4(v, v, v, 1), colour, direction);
  return colour;
}

TEST(LightMapFill, NearestLitTexelsAreAveragedRingByRing) {
  struct Case {
    const char* what;
    Buffers b;
    float u, v;
    bool filled;
    uint32_t colour;
  };
  Case cases[] = {
      {"own texel", Buffers(8).Lit(2, 2, 0.2f).Lit(3, 2, 0.8f), 2.5f / 8, 2.5f / 8, true, Colour(0.2f)},
      // (4, 4) dark: its ring 1 holds (5, 4) at distance 1, (5, 5) at 2.
      {"nearest on the ring", Buffers(8).Lit(5, 4, 0.6f).Lit(5, 5, 0.2f), 4.5f / 8, 4.5f / 8, true, Colour(0.6f)},
      {"ties averaged", Buffers(8).Lit(4, 2, 0.2f).Lit(2, 4, 0.6f).Lit(6, 6, 1.0f), 4.5f / 8, 4.5f / 8, true,
       Colour(0.4f)},
      {"nothing lit", Buffers(8), 0.5f, 0.5f, false, 0},
      // A 1 x 1 buffer: no ring to search.
      {"no range", Buffers(1), 0.5f, 0.5f, false, 0},
  };
  for (Case& c : cases) {
    uint32_t colour = 0, direction = 0;
    EXPECT_EQ(c.filled, tln::FillTexelFromNearest(c.u, c.v, c.b.c.data(), c.b.d.data(), c.b.t, c.b.t, colour,
                                                  direction))
        << c.what;
    EXPECT_EQ(c.colour, colour) << c.what;
  }
}

TEST(LightMapResample, RectangleTakesTheRenderAndItsBorderTheNearestLitTexels) {
  // A fully lit 32 x 32 render into a 4 x 2 rectangle at (1, 1) of a 6 x 4 page.
  Buffers b(32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) b.Lit(x, y, 0.5f);
  }
  LightMapPageTexels page;
  page.Reset(6, 4);
  tln::ResampleIntoPage(b.c.data(), b.d.data(), 32, 1, 1, 4, 2, page);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const size_t o = size_t(y) * 6 + x;
      const bool inRect = x >= 1 && x <= 4 && y >= 1 && y <= 2;
      EXPECT_EQ(Colour(0.5f), page.colour[o]) << x << "," << y;  // the border too
      EXPECT_EQ(inRect ? page.direction[o] : 0u, page.coverage[o]) << x << "," << y;
    }
  }
}

TEST(LightMapResample, UncoveredTexelsAreClearedThenFilledBesideCoveredOnes) {
  // Only the render's left half is lit: the rectangle's right texels sample nothing.
  Buffers b(32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 16; ++x) b.Lit(x, y, 0.25f);
  }
  LightMapPageTexels page;
  page.Reset(6, 1);
  // At the page's corner: the border lies outside and is never written.
  tln::ResampleIntoPage(b.c.data(), b.d.data(), 32, 0, 0, 6, 1, page);
  // Texels 0..2 sample the lit half; 3 sits beside a covered texel and is filled from the
  // nearest lit buffer texels; 4 and 5 have no covered neighbour and stay 0.
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(Colour(0.25f), page.colour[x]) << x;
    EXPECT_NE(0u, page.coverage[x]) << x;
  }
  EXPECT_EQ(Colour(0.25f), page.colour[3]);
  EXPECT_NE(0u, page.direction[3]);
  EXPECT_EQ(0u, page.coverage[3]);
  for (int x = 4; x < 6; ++x) {
    EXPECT_EQ(0u, page.colour[x]) << x;
    EXPECT_EQ(0u, page.direction[x]) << x;
  }
  // An empty render leaves the whole rectangle 0, not the encoding of no light.
  Buffers none(32);
  page.Reset(4, 4);
  tln::ResampleIntoPage(none.c.data(), none.d.data(), 32, 1, 1, 2, 2, page);
  EXPECT_EQ(std::vector<uint32_t>(16, 0), page.colour);
}

}  // namespace
}  // namespace tln_test
