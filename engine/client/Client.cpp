#include "engine/client/Client.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Kernel.h"
#include "engine/Weather/Weather.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\client";
// A resource handle holds the server position in its top byte.
constexpr int kMaxServers = 256;

void LogLine(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// Node names count up from the first node made; a 32-bit counter, not an address.
uint32_t g_nodeCounter = 0;

// The renderer's notifications reach the client's world while there is one.
void DeviceHook() {
  if (World* world = GetClientWorld()) world->TerrainDeviceHook();
}
void RebuildHook() {
  if (World* world = GetClientWorld()) world->MarkTerrainForRebuild();
}

// The empty hooks of the other subsystems.
void NodeAddedHook(SgNode*) {}
void NodeRemovingHook(SgNode*) {}

// Every node below node, at any depth, children before their own children's turn.
std::vector<SgNode*> Descendants(SgNode* node) {
  std::vector<SgNode*> out;
  for (size_t at = 0;; ++at) {
    SgNode* from = at == 0 ? node : (at - 1 < out.size() ? out[at - 1] : nullptr);
    if (!from) break;
    for (Object* c = from->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (SgNode* child = SgNode::FromObject(c)) out.push_back(child);
    }
  }
  return out;
}

}  // namespace

CClient::CClient() {
  if (IRenderer* renderer = CurrentRenderer()) {
    renderer->SetNotifyHookA(&DeviceHook);
    renderer->SetNotifyHookB(&RebuildHook);
  }
}

CClient::~CClient() {
  if (m_world) {
    // The nodes the scene graph deletes still find it while the world goes.
    delete m_world;
    UnlistClientWorld(m_world);
    m_world = nullptr;
  }
  OnWorldDestroyed();
}

int CClient::OnConsoleCommand(int, ConsoleArgs*) { return 0; }
bool CClient::OnConsoleVariable(CVar*, ConsoleArgs*) { return false; }

int CClient::CreateWorld() {
  // The weather's precipitation is made of the client's nodes.
  SetPrecipitationNodeMaker([](const CStr& name) -> SgNode* {
    return g_Client ? g_Client->CreateNode(ClientModelId(name)) : nullptr;
  });
  if (!m_world) {
    m_world = new World();
    if (!m_world) return 0;
    m_world->SetClient(this);
    ListClientWorld(m_world);
  }
  OnWorldCreated();
  return 1;
}

int CClient::Update(double timeMs, float dtMs) {
  OnUpdate(timeMs, dtMs);
  if (m_world) m_world->Update();
  return 1;
}

// ---- node creation ----

SgNode* CClient::CreateNode(int modelId) {
  if (modelId == kNoModelId) return nullptr;
  DataServer* server = GetSceneDataServer(static_cast<int>(static_cast<uint32_t>(modelId) >> 24));
  if (!server) return nullptr;
  SgNode* node = server->CreateNode(modelId & 0xFFFFFF);
  if (!node) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "Node_0x%08x", static_cast<unsigned>(g_nodeCounter++));
  node->SetName(CStr(name));
  return node;
}

SgNode* CClient::SpawnNode(int modelId, const CVector* origin, const CVector* direction, bool addToScene) {
  SgNode* node = CreateNode(modelId);
  if (!node) return nullptr;
  if (origin) node->SetOriginAbs(*origin);
  const CVector d0 = direction ? *direction : CVector(0.0f, 0.0f, 0.0f);
  if (d0.LengthSq() < 1.1920929e-7f) {
    node->SetRotation(Quaternion());
  } else {
    CVector d;
    d0.ScaledToLength(d, 1.0f);
    // up x d with up = (0, 1, 0); only its length sets the angle.
    const CVector axis(d.z, 0.0f, -d.x);
    const float angle = std::asin(std::min(1.0f, axis.Length()));
    if (std::fabs(angle) > 0.00001f) {
      Quaternion q;
      q.SetAxisAngle(axis, angle);
      node->SetRotation(q);
    }
  }
  node->UpdateXForms(true, false);
  node->SetTtl(-1.0);
  node->SetTtlStopRequest(false);
  node->OnPlaced();
  if (addToScene) {
    if (SceneGraph* sg = m_world ? m_world->GetSceneGraph() : nullptr) {
      sg->GetRoot().AddChild(node);
      sg->InsertNode(node);
      if (sg->IsNodeInGrid(node)) sg->AddToRegridList(node);
    }
  }
  return node;
}

SgNode* CClient::SpawnOneShotNode(int modelId, const CVector* origin, const CVector* direction) {
  SgNode* node = SpawnNode(modelId, origin, direction, true);
  if (node && m_world && m_world->GetSceneGraph()) m_world->GetSceneGraph()->AddToRemoveList(node);
  return node;
}

SgNode* CClient::SpawnNodeByName(const CStr& name, const CVector* origin, const CVector* direction, bool addToScene) {
  return SpawnNode(ClientModelId(name), origin, direction, addToScene);
}

// ---- registry ----

SgNode* CClient::FindNode(int serverId) const {
  auto it = m_idMap.find(serverId);
  return it == m_idMap.end() ? nullptr : it->second;
}

int CClient::GetServerId(SgNode* node) const {
  auto it = m_nodeMap.find(node);
  return it == m_nodeMap.end() ? -1 : it->second;
}

bool CClient::Unregister(SgNode* node) {
  auto it = m_nodeMap.find(node);
  if (it == m_nodeMap.end()) return false;
  auto id = m_idMap.find(it->second);
  if (id != m_idMap.end() && id->second == node) m_idMap.erase(id);
  m_nodeMap.erase(it);
  m_nodeList.remove(node);
  return true;
}

void CClient::AddNode(SgNode* node, int serverId) {
  if (!node) return;
  SceneGraph* sg = m_world ? m_world->GetSceneGraph() : nullptr;
  if (sg) {
    if (node->GetParent()) {
      sg->AddToTtlList(node);
      sg->AddToRegridList(node);
    } else {
      sg->InsertNode(node);
      sg->GetRoot().AddChild(node);
    }
  }
  if (node->GetExpiryTime() < 0.0 || node->GetTtlStopRequest()) {
    // A node registered again under another id leaves its old entry first.
    Unregister(node);
    if (SgNode* old = FindNode(serverId)) Unregister(old);
    m_idMap[serverId] = node;
    m_nodeMap[node] = serverId;
    m_nodeList.push_back(node);
  }
  node->SetSaveFlag(false);
  NodeAddedHook(node);
}

void CClient::RemoveNode(SgNode* node, bool unregisterOnly) {
  if (!node) return;
  NodeRemovingHook(node);
  Unregister(node);
  if (unregisterOnly) return;
  SceneGraph* sg = m_world ? m_world->GetSceneGraph() : nullptr;
  if (!node->GetParent()) {
    LogLine(__LINE__, CStr("ERROR: NO PARENT CRASH!"));
    LogLine(__LINE__, CStr("Class Name: ") + CStr(node->GetClassName()));
    LogLine(__LINE__, CStr("Node Name: ") + node->GetName());
    LogLine(__LINE__, CStr("Ttl: ") + CStr(node->GetExpiryTime()));
    LogLine(__LINE__, CStr("Inverted ttl flag: ") + CStr(node->GetTtlStopRequest() ? 1 : 0));
    LogLine(__LINE__, CStr("Origin: ") + CStr(node->GetOrigin()));
    // Asked after the node left the registry, as the dump always has: -1.
    LogLine(__LINE__, CStr("Server Id: ") + CStr(GetServerId(node)));
  }
  if (sg) {
    if (sg->IsNodeInGrid(node)) sg->RemoveNodeFromGrid(node);
    sg->EraseFromTtlSet(node);
  }
  if (Object* parent = node->GetParent()) parent->RemoveChild(node);
  // The whole subtree goes with the node: none of it may stay registered.
  for (SgNode* d : Descendants(node)) {
    if (sg) sg->EraseFromTtlSet(d);
    Unregister(d);
  }
  delete node;
}

void CClient::Clear() {
  SceneGraph* sg = m_world ? m_world->GetSceneGraph() : nullptr;
  // Deleting a node deletes its subtree: listed nodes in it are unlisted first, at any depth.
  std::vector<SgNode*> order(m_nodeList.begin(), m_nodeList.end());
  for (SgNode* node : order) {
    if (!m_nodeMap.count(node)) continue;  // gone with a node before it
    if (sg) sg->EraseFromTtlSet(node);
    if (!sg || node->GetParent() != &sg->GetRoot()) continue;
    sg->RemoveNodeFromGrid(node);
    sg->GetRoot().RemoveChild(node);
    for (SgNode* d : Descendants(node)) {
      sg->EraseFromTtlSet(d);
      Unregister(d);
    }
    Unregister(node);
    delete node;
  }
  m_nodeList.clear();
  m_idMap.clear();
  m_nodeMap.clear();
  if (sg) {
    sg->DeleteTtlNodes();
    sg->ClearLatencyList();
  }
}

// ---- the engine configuration's operations ----

int ClientModelId(const CStr& name) {
  if (name.IsEmpty()) return kNoModelId;
  CStr normal = name;
  NormalizePath(normal);
  for (int pass = 0; pass < 2; ++pass) {
    for (int position = 0; position < kMaxServers; ++position) {
      DataServer* server = GetSceneDataServer(position);
      if (!server) break;
      // The second pass asks only the servers whose name test takes the name.
      if (pass == 1 && !server->AcceptsItemName(normal)) continue;
      const int item = server->AcquireItem(normal);
      if (item != -1) return MakeResourceHandle(position, item);
    }
  }
  LogLine(__LINE__, CStr("Warning: Unknown model '") + name + CStr("' use BOX_MODEL"));
  return kBoxModelId;
}

float ClientGroundHeight(float x, float z) {
  World* world = GetClientWorld();
  Landscape* terrain = world ? world->GetLandscape() : nullptr;
  return terrain ? terrain->GetGroundHeight(x, z, -1, true) : -999999.0f;
}

SgNode* ClientSpawnDetachedNode(int modelId) {
  const CVector zero(0.0f, 0.0f, 0.0f);
  return g_Client ? g_Client->SpawnNode(modelId, &zero, &zero, false) : nullptr;
}

}  // namespace tln
