#pragma once
// The CPU half of the terrain's sun light-map bake: the map's size, the box filter that turns a
// cell's 512 x 512 read-back into its 64 x 64 block, the final 3 x 3 smoothing, the progress
// line and the names of a block's static-light maps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stringtln.h"

namespace tln {

inline constexpr int kTerrainCellTexels = 64;
inline constexpr int kTerrainReadbackSide = 512;

// S = 64 x N texels a side (every cell's block inside the map, whatever N), B = 512 / 64 read-back
// texels a map texel. N below 1 gives an empty map.
struct TerrainLightMapSize {
  int side = 0;
  int block = 0;
};
TerrainLightMapSize TerrainLightMapSizeFor(int cellsPerSide);

// Adds to the map (side x side bytes) at the cell's block the truncated mean of the red bytes
// (bits 16..23) of each B x B block of the read-back, whose rows count from the bottom. The
// read-back is 512 x 512 32-bit texels, rowBytes apart. Texels outside the map are skipped.
void AccumulateCellBlock(std::vector<uint8_t>& map, int side, int cx, int cz, const uint8_t* readback,
                         size_t rowBytes, int block);
// The 3 x 3 filter (weights 4, 2 at the edges, 1 at the corners) of the neighbours inside.
void SmoothTerrainLightMap(const std::vector<uint8_t>& map, int side, std::vector<uint8_t>& out);
// "[ Light map ]Landscape progress : " + k x 100 / (N x N) with three digits after the point.
CStr TerrainProgressLine(int k, int cellsPerSide);
// The map-folder names of block i's static-light maps: "textures/ls_cm<i>_lm0.dds" and "_lm1.dds".
CStr TerrainBlockLightMapName(int block, int map);

}  // namespace tln
