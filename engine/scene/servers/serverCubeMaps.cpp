/*
 * Keeps a set of live cube-map nodes and searches it linearly for the one nearest a point. Nodes
 * enter and leave through the register calls, and the set holds bare pointers, so a node must be
 * unregistered before it is destroyed.
 */
#include "engine/scene/servers/serverCubeMaps.h"

#include <cmath>
#include <cstring>

#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/servers/ServerCommon.h"

namespace tln {

bool CubeMapServer::Init() {
  DataServer::Init();
  for (const char* name : {"cube_map_static", "cube_map_dynamic"}) {
    auto* kind = new Model();
    kind->name = CStr(name);
    // Marked loaded at once, since LoadItem always returns false here.
    kind->state = Model::kLoaded;
    if (!AddItem(kind)) delete kind;
  }
  return true;
}

void CubeMapServer::RegisterNode(SgNode* node) {
  // Registering the same node twice leaves one entry, as the container is a set.
  if (node && node->IsKindOf(&SgCubeMapNode::StaticClass())) m_nodes.insert(static_cast<SgCubeMapNode*>(node));
}

void CubeMapServer::UnregisterNode(SgNode* node) {
  // By address: a node on its way out may no longer answer as a cube map.
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
    if (*it == node) {
      m_nodes.erase(it);
      return;
    }
  }
}

SgNode* CubeMapServer::CreateNode(int /*item*/) { return NewSceneNode("SgCubeMapNode"); }

bool CubeMapServer::AcceptsItemName(const CStr& name) {
  return name.Length() >= 8 && std::strncmp(name.c_str(), "cube_map", 8) == 0;
}

SgCubeMapNode* CubeMapServer::FindNearest(const CVector& point) const {
  SgCubeMapNode* best = nullptr;
  // Also the search limit: a node at distance 1e12 or more is never returned.
  float bestDistance = 1e12f;
  for (SgCubeMapNode* node : m_nodes) {
    const CVector d = node->GetBoundSphereCentre() - point;
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = node;
    }
  }
  return best;
}

}  // namespace tln
