// The painting brushes: the colour interpolation, the falloff of a stroke, and how a detail
// texture finds a slot in the blocks it touches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/landscape/ColorMaps.h"
#include "tests/engine/landscape/paint_fixture.h"

namespace tln_test {
namespace {

using tln::Landscape;

TEST(LerpColorArgbTest, InterpolatesEachChannelTruncatedWithTClamped) {
  const struct {
    uint32_t a, b;
    float t;
    uint32_t expected;
  } cases[] = {
      {0xFF000000u, 0xFFFFFFFFu, 0.5f, 0xFF7F7F7Fu},
      {0xFF000000u, 0xFFFFFFFFu, 2.0f, 0xFFFFFFFFu},
      {0x10203040u, 0xFFFFFFFFu, -1.0f, 0x10203040u},
      {0x00FF0080u, 0xFF00FF00u, 0.25f, 0x3FBF3F60u},
      {0x12345678u, 0x12345678u, 0.7f, 0x12345678u},
  };
  for (const auto& c : cases) EXPECT_EQ(tln::LerpColorArgb(c.a, c.b, c.t), c.expected) << std::hex << c.a << " " << c.t;
}

class BrushesTest : public PaintTest {
 protected:
  // A stroke around the middle of the one block of a level of size 8, radius 16 cells.
  static constexpr float kCentreCells = 64.0f;
  static constexpr float kRadiusCells = 16.0f;
  static CVector Centre() { return CVector(kCentreCells * Landscape::CellSize(), 0, kCentreCells * Landscape::CellSize()); }
  static float Radius() { return kRadiusCells * Landscape::CellSize(); }
  // The texture row and column of the texel whose position the stroke takes as (X, Z) cells:
  // X = xlo + (u - ulo) / 4 with xlo = centre - radius.
  static int U(float x) { return int(4 * (kCentreCells - kRadiusCells)) + int(4 * (x - (kCentreCells - kRadiusCells))); }
  static int Row(float z) { return 511 - U(z); }
};

TEST_F(BrushesTest, AColourStrokeFadesOverItsBlendPortion) {
  Landscape& ls = Flat(8);
  const int map = ls.GetBlock(0).colorMap;
  ASSERT_EQ(Texel(map, 0, 0), 0x007F7F7Fu);
  ls.DrawTerrRadius(0, Centre(), Radius(), 0.5f, -1, 0x12FF0000u, 1.0f, nullptr);
  // Half the radius out: the full value, with the power as alpha; three quarters: halfway.
  EXPECT_EQ(Texel(map, U(kCentreCells + 8), Row(kCentreCells)), 0xFFFF0000u);
  EXPECT_EQ(Texel(map, U(kCentreCells), Row(kCentreCells - 8)), 0xFFFF0000u);
  EXPECT_EQ(Texel(map, U(kCentreCells + 12), Row(kCentreCells)), 0x7FBF3F3Fu);
  // On and beyond the radius: untouched.
  EXPECT_EQ(Texel(map, U(kCentreCells + 16), Row(kCentreCells)), 0x007F7F7Fu);
  EXPECT_EQ(Texel(map, U(kCentreCells + 12), Row(kCentreCells + 12)), 0x007F7F7Fu);
  // Without a blend portion the full value reaches almost to the rim; the power is the alpha.
  ls.DrawTerrRadius(0, Centre(), Radius(), 0.0f, -1, 0x000000FFu, 0.5f, nullptr);
  EXPECT_EQ(Texel(map, U(kCentreCells + 15.5f), Row(kCentreCells)), 0x7F0000FFu);
}

TEST_F(BrushesTest, ADetailStrokeTakesASlotAndKeepsTheWeightsNormalised) {
  Landscape& ls = Flat(8);
  tln::ColorMapBlock& block = ls.GetBlock(0);
  const int grass = LoadSolid("data/grass.tga", 0xFF00FF00u);
  ASSERT_GE(grass, 0);
  const size_t before = ls.GetDetails().size();
  ASSERT_EQ(block.detailSlots[0], 0);
  ls.DrawTerrRadius(1, Centre(), Radius(), 0.0f, grass, 0, 1.0f, "grass_mat");
  ASSERT_EQ(ls.GetDetails().size(), before + 1);
  EXPECT_EQ(ls.GetDetails().back().materialName, CStr("grass_mat"));
  EXPECT_EQ(block.detailSlots[1], int(before));
  // Slot 1 is green: the full weight beside slot 0's full red shares out as half each.
  EXPECT_EQ(Texel(block.blendMaps[0], U(kCentreCells), Row(kCentreCells)), 0xFF7F7F00u);
  EXPECT_EQ(Texel(block.blendMaps[0], 0, 0), 0xFFFF0000u);
  // Painted again, the same entry and slot are taken.
  ls.DrawTerrRadius(1, Centre(), Radius(), 0.0f, grass, 0, 1.0f, nullptr);
  EXPECT_EQ(ls.GetDetails().size(), before + 1);
  EXPECT_EQ(block.detailSlots[2], -1);
  // A slot of blend map 1 creates that map and renormalises against blend map 0.
  block.detailSlots[2] = 0;
  const int sand = LoadSolid("data/sand.tga", 0xFFC0C080u);
  ls.DrawTerrRadius(1, Centre(), Radius(), 0.0f, sand, 0, 1.0f, nullptr);
  EXPECT_EQ(block.detailSlots[3], int(before) + 1);
  ASSERT_GE(block.blendMaps[1], 0);
  const uint32_t upper = Texel(block.blendMaps[1], U(kCentreCells), Row(kCentreCells));
  const uint32_t lower = Texel(block.blendMaps[0], U(kCentreCells), Row(kCentreCells));
  // Blend map 0 held 63 red and 191 green after the second grass stroke: with the new 255 the
  // sum is 509.
  EXPECT_EQ(upper, 0x007F0000u);
  EXPECT_EQ(lower, 0xFF1F5F00u);
}

TEST_F(BrushesTest, WithoutAFreeSlotOrATextureNothingIsPainted) {
  Landscape& ls = Flat(8);
  tln::ColorMapBlock& block = ls.GetBlock(0);
  for (int s = 0; s < 6; ++s) {
    const int t = LoadSolid("data/d" + std::to_string(s) + ".tga", 0xFF000000u | uint32_t(s));
    ls.ChangeDetailInColorMap(0, s, t);
  }
  const auto details = ls.GetDetails().size();
  const std::vector<int> slots(std::begin(block.detailSlots), std::end(block.detailSlots));
  const int seventh = LoadSolid("data/d6.tga", 0xFF070707u);
  const uint32_t texel = Texel(block.blendMaps[0], U(kCentreCells), Row(kCentreCells));
  ls.DrawTerrRadius(1, Centre(), Radius(), 0.0f, seventh, 0, 1.0f, nullptr);
  EXPECT_EQ(ls.GetDetails().size(), details);
  EXPECT_EQ(std::vector<int>(std::begin(block.detailSlots), std::end(block.detailSlots)), slots);
  EXPECT_EQ(Texel(block.blendMaps[0], U(kCentreCells), Row(kCentreCells)), texel);
  EXPECT_EQ(block.blendMaps[1], -1);
  // No texture: no detail is painted, whatever the type.
  for (int type : {1, 2}) {
    ls.DrawTerrRadius(type, Centre(), Radius(), 0.0f, -1, 0xFF0000FFu, 1.0f, nullptr);
    EXPECT_EQ(ls.GetDetails().size(), details);
    EXPECT_EQ(Texel(block.blendMaps[0], U(kCentreCells), Row(kCentreCells)), texel);
  }
  // Type 2 still tinted the colour map, with its colour as given.
  EXPECT_EQ(Texel(block.colorMap, U(kCentreCells), Row(kCentreCells)), 0xFF0000FFu);
}

}  // namespace
}  // namespace tln_test
