#pragma once
// The sample terrain's paint: block-compressed texture files (DDS, DXT1) and the procedural
// pictures that go into them.
#include <cstdint>
#include <functional>
#include <string>

namespace map_writer {

// A picture as 0x00RRGGBB per texel, row 0 the top row of the file.
using Picture = std::function<uint32_t(int x, int y)>;

// A DXT1 DDS file of a side x side picture; with mips, the whole chain down to 1 x 1, each level
// the box average of the one above.
std::string Dxt1Dds(int side, const Picture& picture, bool mips);

// Large soft patches over a side x side picture, 0..1, for breaking up the edges of painted areas.
double Patches(int x, int y, int side);

// Tileable detail textures of side texels (a power of two, at least 32).
uint32_t GrassTexel(int x, int y, int side);
uint32_t RockTexel(int x, int y, int side);
uint32_t SandTexel(int x, int y, int side);
uint32_t DirtTexel(int x, int y, int side);

// The normal map of a tileable detail picture, its brightness taken as height.
uint32_t NormalTexel(const Picture& picture, int x, int y, int side);

}  // namespace map_writer
