#include "engine/scene/servers/Model/ModelNodeLights.h"

namespace tln {

// Placeholder: the scene graph keeps no light lists yet: every node has an empty light block
// and no light nodes, and refreshing them finds nothing.
const NodeLightSet& NodeLights::GetLightSet(SgNode*) {
  static const NodeLightSet kNone;
  return kNone;
}

const std::vector<SgLightNode*>& NodeLights::GetLights(SgNode*) {
  static const std::vector<SgLightNode*> kNone;
  return kNone;
}

int NodeLights::CollectNodeLights(SgNode*, int) { return 0; }

void NodeLights::UpdateLightBlock(SgNode*, int, bool, bool, bool) {}

namespace {
NodeLights g_sceneLights;
NodeLights* g_lights = &g_sceneLights;
}  // namespace

void SetNodeLights(NodeLights* lights) { g_lights = lights ? lights : &g_sceneLights; }

NodeLights& GetNodeLights() { return *g_lights; }

}  // namespace tln
