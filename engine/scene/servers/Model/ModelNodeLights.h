#pragma once
// What the model renderers and the per-object and light-map blocks read of a node's lights:
// its light block (the per-object constants the lit techniques take), its list of light nodes,
// and the two steps that refresh them before a pass. The scene's own stands on the scene
// graph's light collection and the node's light block; tests can put one in its place that
// records what is asked.
#include <vector>

#include "engine/scene/NodeLightBlock.h"

namespace tln {

class SgLightNode;
class SgNode;

class NodeLights {
 public:
  NodeLights() = default;
  NodeLights(const NodeLights&) = delete;
  NodeLights& operator=(const NodeLights&) = delete;
  virtual ~NodeLights() = default;

  // The node's light block (valid until the next call: each reader takes what it needs at once).
  virtual const NodeLightSet& GetLightSet(SgNode* node);
  // How many lights the block holds; GetLightSet's count unless a seam knows it for less.
  virtual int GetLightCount(SgNode* node) { return GetLightSet(node).count; }
  // The node's light nodes, at most 16.
  virtual const std::vector<SgLightNode*>& GetLights(SgNode* node);
  // Rebuilds the node's light lists from the cells it covers; the lights found.
  virtual int CollectNodeLights(SgNode* node, int maxCount);
  // Rebuilds the node's light block from its lists, dynamic lights first, at most maxLights.
  virtual void UpdateLightBlock(SgNode* node, int maxLights, bool includeDynamic, bool includeStatic,
                                bool approximate);

 private:
  // The scene's light block of the node last asked for, as the renderers read it.
  NodeLightSet m_view;
};

// Null puts the scene's own back.
void SetNodeLights(NodeLights* lights);
NodeLights& GetNodeLights();

}  // namespace tln
