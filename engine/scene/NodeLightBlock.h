#pragma once
// What a scene node keeps of the lights that reach it: its two light lists (filled by the
// scene graph's light collection) and its light block (the per-light shader constants the
// model renderer and the render blocks read).
#include <memory>
#include <vector>

namespace tln {

class SgLightNode;

// The lights a node is drawn with, at most kMax: the constants of entry i of every array
// belong to one light. The count leads, so that it shares a line with the first positions.
struct NodeLightSet {
  static constexpr int kMax = 16;
  int count = 0;
  // Position with 1 / outer radius; colour with the cone ratio; spot direction with the cone
  // value, or (0, 0, 0, -1) for a light that is not a spot light.
  float positions[kMax][4] = {};
  float colours[kMax][4] = {};
  float spots[kMax][4] = {};
  // Shadow texture handles, negative when none.
  int shadowTextures[kMax] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The node's light block: one set, made on the first fill that has an entry and kept for the
// node's life, which the renderers read in place.
struct NodeLightBlock {
  // The set, or an empty one while the node has none.
  const NodeLightSet& Get() const { return entries ? *entries : Empty(); }
  // The set to fill, emptied; null when memory ran out.
  NodeLightSet* Fill() {
    if (!entries) Make();
    if (entries) entries->count = 0;
    return entries.get();
  }
  // No entries.
  void Clear() {
    if (entries) entries->count = 0;
  }
  static const NodeLightSet& Empty();
  void Make();

  std::unique_ptr<NodeLightSet> entries;
};

struct NodeLightLists {
  std::vector<SgLightNode*> dynamicLights;
  std::vector<SgLightNode*> staticLights;
  NodeLightBlock block;
};

}  // namespace tln
