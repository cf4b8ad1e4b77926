#pragma once
// What a scene node keeps of the lights that reach it: its two light lists (filled by the
// scene graph's light collection) and its light block (the per-light shader constants the
// model renderer and the render blocks read).
#include <vector>

namespace tln {

class SgLightNode;

// The lights a node is drawn with, at most kMax, as the renderers read them.
struct NodeLightSet {
  static constexpr int kMax = 16;
  // Position with 1 / outer radius; colour with the cone ratio; spot direction with the cone
  // value.
  float positions[kMax][4] = {};
  float colours[kMax][4] = {};
  float spots[kMax][4] = {};
  int shadowTextures[kMax] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int count = 0;
};

// One entry per light, at most NodeLightSet::kMax. The four arrays share one block, sized for
// the most entries the node has had: a node is lit by few lights, and the blocks of the nodes
// made one after another lie close together, so that a pass over many nodes reads and writes
// few lines for them.
class NodeLightBlock {
 public:
  NodeLightBlock() = default;
  NodeLightBlock(const NodeLightBlock&) = delete;
  NodeLightBlock& operator=(const NodeLightBlock&) = delete;
  ~NodeLightBlock() { delete[] m_storage; }

  // Room for n entries (at most kMax), with none in use; false when memory ran out, the block
  // then holding none.
  bool Reserve(int n);
  void Clear() { count = 0; }

  int count = 0;
  // Light position and the reciprocal of its outer radius.
  float (*positions)[4] = nullptr;
  // Light colour and the ratio of inner to outer radius.
  float (*colours)[4] = nullptr;
  // Spot direction and cone value, or (0, 0, 0, -1) for a light that is not a spot light.
  float (*directions)[4] = nullptr;
  // Shadow texture handles, negative when none.
  int* shadowTextures = nullptr;

 private:
  unsigned char* m_storage = nullptr;
  int m_capacity = 0;
};

struct NodeLightLists {
  std::vector<SgLightNode*> dynamicLights;
  std::vector<SgLightNode*> staticLights;
  NodeLightBlock block;
};

}  // namespace tln
