#pragma once
// What a scene node keeps of the lights that reach it: its two light lists (filled by the
// scene graph's light collection) and its light block (the per-light shader constants the
// model renderer and the render blocks read).
#include <array>
#include <vector>

namespace tln {

class SgLightNode;

// One entry per light, the four arrays filled in parallel; the arrays keep their storage
// between fills.
struct NodeLightBlock {
  // Light position and the reciprocal of its outer radius.
  std::vector<std::array<float, 4>> positions;
  // Light colour and the ratio of inner to outer radius.
  std::vector<std::array<float, 4>> colours;
  // Spot direction and cone value, or (0, 0, 0, -1) for a light that is not a spot light.
  std::vector<std::array<float, 4>> directions;
  // Shadow texture handles, negative when none.
  std::vector<int> shadowTextures;
  int count = 0;
};

struct NodeLightLists {
  std::vector<SgLightNode*> dynamicLights;
  std::vector<SgLightNode*> staticLights;
  NodeLightBlock block;
};

}  // namespace tln
