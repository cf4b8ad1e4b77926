/*
 * Gives the renderers a node's lights through one replaceable provider, reached with GetNodeLights
 * and swapped with SetNodeLights. By default the answers come from the node and the scene graph.
 * Data flows in order: CollectNodeLights refreshes the node's light lists, UpdateLightBlock fills
 * the node's block, and GetLightSet copies that block into a view shared by all nodes.
 */
#include "engine/scene/servers/Model/ModelNodeLights.h"

#include <algorithm>
#include <cstring>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"

namespace tln {

const NodeLightSet& NodeLights::GetLightSet(SgNode* node) {
  // Reset first, so a null node or an empty block returns a set of no lights. Rows past count keep
  // values from earlier nodes, so readers must stop at count.
  m_view.count = 0;
  if (!node) return m_view;
  const NodeLightBlock& block = node->GetLightSet();
  const int n = std::clamp(block.count, 0, NodeLightSet::kMax);
  if (n == 0) return m_view;
  // The block's arrays run like the set's, each as one copy.
  const size_t rows = sizeof(float[4]) * static_cast<size_t>(n);
  std::memcpy(m_view.positions, block.positions, rows);
  std::memcpy(m_view.colours, block.colours, rows);
  std::memcpy(m_view.spots, block.directions, rows);
  std::memcpy(m_view.shadowTextures, block.shadowTextures, sizeof(int) * static_cast<size_t>(n));
  m_view.count = n;
  return m_view;
}

// The light-map block draws only the static lights of the list.
const std::vector<SgLightNode*>& NodeLights::GetLights(SgNode* node) {
  static const std::vector<SgLightNode*> kNone;
  return node ? node->GetStaticLights() : kNone;
}

int NodeLights::CollectNodeLights(SgNode* node, int maxCount) {
  SceneGraph* sg = GetSceneGraph();
  return sg ? sg->CollectNodeLights(node, maxCount) : 0;
}

void NodeLights::UpdateLightBlock(SgNode* node, int maxLights, bool includeDynamic, bool includeStatic,
                                  bool approximate) {
  if (node) node->FillLightBlock(maxLights, includeDynamic, includeStatic, approximate);
}

namespace {
// The scene's own: the count is the block's, without a copy.
class SceneNodeLights final : public NodeLights {
 public:
  int GetLightCount(SgNode* node) override {
    return node && !node->HasNoLights() ? std::clamp(node->GetLightSet().count, 0, NodeLightSet::kMax) : 0;
  }
};
SceneNodeLights g_sceneLights;
NodeLights* g_lights = &g_sceneLights;
}  // namespace

// The pointer is kept, not owned: the object must stay alive until another call replaces it.
void SetNodeLights(NodeLights* lights) { g_lights = lights ? lights : &g_sceneLights; }

NodeLights& GetNodeLights() { return *g_lights; }

}  // namespace tln
