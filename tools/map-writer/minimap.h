#pragma once
// The level's minimap picture: the terrain's paint seen from above.
#include <string>

#include "terrain_textures.h"

namespace map_writer {

// A side x side 32-bit TGA of the ground: at each texel the three details (grass, rock, sand)
// mixed by the blend picture's red, green and blue weights, each detail by its mean colour, then
// lit by the colour picture as the terrain's shader does (doubled around 128). Both pictures are
// sourceSide texels across, row 0 at the top as in the minimap.
std::string MinimapTga(int side, int sourceSide, const Picture& blend, const Picture& colour);

}  // namespace map_writer
