// The terrain's sun light map on the CPU: its size for any level, the box filter of a cell's
// read-back (rows from the bottom), the border-aware smoothing, the progress line and the names
// of a block's static-light maps.
#include "engine/scene/bake/TerrainLightBake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tln_test {
namespace {

TEST(TerrainLightMap, EveryCellOfAnyLevelHasItsBlockInTheMap) {
  const struct {
    int n, side, block;
  } cases[] = {{64, 4096, 8}, {8, 512, 8}, {12, 768, 8}, {4, 256, 8}, {1, 64, 8}, {0, 0, 0}, {-3, 0, 0}};
  for (const auto& c : cases) {
    const tln::TerrainLightMapSize s = tln::TerrainLightMapSizeFor(c.n);
    EXPECT_EQ(c.side, s.side) << c.n;
    EXPECT_EQ(c.block, s.block) << c.n;
  }
}

// A 512 x 512 read-back whose red byte is f(column, row) and whose other bytes are noise.
std::vector<uint8_t> Readback(uint8_t (*f)(int, int)) {
  std::vector<uint8_t> bits(512 * 512 * 4);
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      uint8_t* t = &bits[(size_t(y) * 512 + x) * 4];
      t[0] = 0x11;
      t[1] = 0x22;
      t[2] = f(x, y);
      t[3] = 0x44;
    }
  }
  return bits;
}

TEST(TerrainLightMap, CellBlockAveragesTheReadbackFromTheBottomRow) {
  // Red 255 in the bottom eight rows' even columns, 0 elsewhere.
  const std::vector<uint8_t> bits = Readback([](int x, int y) -> uint8_t { return y >= 504 && x % 2 == 0 ? 255 : 0; });
  const tln::TerrainLightMapSize s = tln::TerrainLightMapSizeFor(12);
  std::vector<uint8_t> map(size_t(s.side) * s.side, 0);
  // The last cell of a level whose size is not a multiple of 8.
  tln::AccumulateCellBlock(map, s.side, 11, 11, bits.data(), 512 * 4, s.block);
  const size_t first = size_t(64 * 11) * s.side + 64 * 11;
  // Its first row takes the readback's bottom rows: half of them lit, 127.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(127, map[first + i]) << i;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, map[first + s.side + i]) << i;
  // The map's last texel is the cell's; nothing lies past it.
  EXPECT_EQ(0, map.back());
  // A second pass adds, without wrapping.
  tln::AccumulateCellBlock(map, s.side, 11, 11, bits.data(), 512 * 4, s.block);
  tln::AccumulateCellBlock(map, s.side, 11, 11, bits.data(), 512 * 4, s.block);
  EXPECT_EQ(255, map[first]);
  // A cell beyond the map is skipped.
  std::vector<uint8_t> small(64 * 64, 0);
  tln::AccumulateCellBlock(small, 64, 1, 0, bits.data(), 512 * 4, 8);
  EXPECT_EQ(std::vector<uint8_t>(64 * 64, 0), small);
}

TEST(TerrainLightMap, SmoothingWeighsTheNeighboursThatExist) {
  // 3 x 3 with 90 in one texel at a time.
  const struct {
    int at;
    std::vector<uint8_t> want;
  } cases[] = {
      // A corner: 4 x 90 / 9; its edge neighbours 2 x 90 / 12, the centre 90 / 16.
      {0, {40, 15, 0, 15, 5, 0, 0, 0, 0}},
      // The centre: 4 x 90 / 16; edges 2 x 90 / 12, corners 90 / 9.
      {4, {10, 15, 10, 15, 22, 15, 10, 15, 10}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> map(9, 0), out;
    map[c.at] = 90;
    tln::SmoothTerrainLightMap(map, 3, out);
    EXPECT_EQ(c.want, out) << c.at;
  }
}

TEST(TerrainLightMap, ProgressLinesAndBlockNames) {
  EXPECT_EQ("[ Light map ]Landscape progress : 99.976", std::string(tln::TerrainProgressLine(4095, 64).c_str()));
  EXPECT_EQ("[ Light map ]Landscape progress : 0.000", std::string(tln::TerrainProgressLine(0, 64).c_str()));
  EXPECT_EQ("[ Light map ]Landscape progress : 50.000", std::string(tln::TerrainProgressLine(2, 2).c_str()));
  EXPECT_EQ("textures/ls_cm5_lm0.dds", std::string(tln::TerrainBlockLightMapName(5, 0).c_str()));
  EXPECT_EQ("textures/ls_cm5_lm1.dds", std::string(tln::TerrainBlockLightMapName(5, 1).c_str()));
}

}  // namespace
}  // namespace tln_test
