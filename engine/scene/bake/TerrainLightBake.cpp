/*
 * Gathers the terrain's per-cell renders into one byte map and smooths it. AccumulateCellBlock
 * adds to what the map holds, so repeated calls for a cell sum their light; SmoothTerrainLightMap
 * then writes the result into a separate buffer.
 */
#include "engine/scene/bake/TerrainLightBake.h"

#include <algorithm>
#include <cstring>

#include "engine/scene/bake/Filter3x3.h"

namespace tln {

TerrainLightMapSize TerrainLightMapSizeFor(int cellsPerSide) {
  TerrainLightMapSize s;
  if (cellsPerSide < 1) return s;
  s.side = kTerrainCellTexels * cellsPerSide;
  s.block = kTerrainReadbackSide / kTerrainCellTexels;
  return s;
}

void AccumulateCellBlock(std::vector<uint8_t>& map, int side, int cx, int cz, const uint8_t* readback,
                         size_t rowBytes, int block) {
  // A block too large for the read-back or a map shorter than side x side is refused before
  // anything is written.
  if (side <= 0 || block <= 0 || block * kTerrainCellTexels > kTerrainReadbackSide ||
      map.size() < static_cast<size_t>(side) * static_cast<size_t>(side)) {
    return;
  }
  const int count = block * block;
  for (int j = 0; j < kTerrainCellTexels; ++j) {
    // Cell (1, 0) covers columns 64..127 and rows 0..63; the 64-bit product keeps far cells from
    // overflowing before the range test.
    const int64_t row = static_cast<int64_t>(kTerrainCellTexels) * cz + j;
    if (row < 0 || row >= side) continue;
    for (int i = 0; i < kTerrainCellTexels; ++i) {
      const int64_t column = static_cast<int64_t>(kTerrainCellTexels) * cx + i;
      if (column < 0 || column >= side) continue;
      int sum = 0;
      for (int by = 0; by < block; ++by) {
        // Flips the rows: with block 8, map row 0 averages read-back rows 511 down to 504.
        const uint8_t* line = readback + static_cast<size_t>(kTerrainReadbackSide - 1 - (j * block + by)) * rowBytes;
        for (int bx = 0; bx < block; ++bx) sum += line[static_cast<size_t>(i * block + bx) * 4 + 2];
      }
      uint8_t& texel = map[static_cast<size_t>(row) * static_cast<size_t>(side) + static_cast<size_t>(column)];
      // The sum saturates at 255 instead of wrapping to dark.
      texel = static_cast<uint8_t>(std::min(255, texel + sum / count));
    }
  }
}

void SmoothTerrainLightMap(const std::vector<uint8_t>& map, int side, std::vector<uint8_t>& out) {
  const size_t count = side > 0 ? static_cast<size_t>(side) * static_cast<size_t>(side) : 0;
  out.assign(count, 0);
  // A map that is too short leaves the output at its full size, all zero.
  if (map.size() < count) return;
  Smooth3x3(side, side, map.data(), out.data(), [](size_t, size_t) { return true; });
}

CStr TerrainProgressLine(int k, int cellsPerSide) {
  const float cells = static_cast<float>(cellsPerSide) * static_cast<float>(cellsPerSide);
  // No cells gives 0 percent rather than a division by zero.
  const float percent = cells > 0.0f ? static_cast<float>(k) * 100.0f / cells : 0.0f;
  return CStr("[ Light map ]Landscape progress : ") + CStr(percent);
}

CStr TerrainBlockLightMapName(int block, int map) {
  return CStr("textures/ls_cm") + CStr(block) + CStr(map == 0 ? "_lm0.dds" : "_lm1.dds");
}

}  // namespace tln
