#include "engine/scene/servers/Model/ModelNodeLights.h"

#include <algorithm>
#include <cstring>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"

namespace tln {

// Valid until the next call: each reader takes what it needs at once.
const NodeLightSet& NodeLights::GetLightSet(SgNode* node) {
  m_view.count = 0;
  if (!node) return m_view;
  const NodeLightBlock& block = node->GetLightSet();
  const int n = std::clamp(block.count, 0, NodeLightSet::kMax);
  for (int i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i);
    std::memcpy(m_view.positions[i], block.positions[at].data(), sizeof m_view.positions[i]);
    std::memcpy(m_view.colours[i], block.colours[at].data(), sizeof m_view.colours[i]);
    std::memcpy(m_view.spots[i], block.directions[at].data(), sizeof m_view.spots[i]);
    m_view.shadowTextures[i] = block.shadowTextures[at];
  }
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
NodeLights g_sceneLights;
NodeLights* g_lights = &g_sceneLights;
}  // namespace

void SetNodeLights(NodeLights* lights) { g_lights = lights ? lights : &g_sceneLights; }

NodeLights& GetNodeLights() { return *g_lights; }

}  // namespace tln
