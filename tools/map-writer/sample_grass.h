#pragma once
// The sample level's grass ("grass.xml"): one model, a few hundred tufts scattered over the
// ground the level's camera looks at, none in the pond or under the boxes.
#include <functional>
#include <string>

namespace map_writer {

// ground(x, z): the terrain's height at a world position.
std::string GrassFileBytes(float cellSize, const std::function<float(float x, float z)>& ground);

}  // namespace map_writer
