#include "engine/scene/servers/Model/ModelNodeLights.h"

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"

namespace tln {

const NodeLightSet& NodeLights::GetLightSet(SgNode* node) {
  return node ? node->GetLightSet() : NodeLightBlock::Empty();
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
