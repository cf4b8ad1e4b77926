#pragma once
// The client side of a running game: the one object that owns the world of the current level
// (and through it the scene graph) and turns model ids into scene nodes. It keeps a two-way
// registry between scene nodes and the object ids of the game-logic server. The game layer
// makes one at start-up, keeps it in g_Client, updates it every frame, clears it between levels
// and deletes it at shutdown. Main thread only.
#include <list>
#include <unordered_map>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/console/IConsole.h"
#include "engine/world/World.h"

namespace tln {

class SgNode;

// Model id: bits 24-31 the position of a resource server in the application's list, bits 0-23
// the item index in that server; -1 none. The models server's item 0, "BOX_MODEL", is the
// fallback.
inline constexpr int kNoModelId = -1;
inline constexpr int kBoxModelId = 0x1000000;

class CClient : public IConHandler {
 public:
  // Empty registry, no world; the renderer's two notifications go to the client's world.
  CClient();
  // Deletes the world; the registered nodes are the scene graph's (see Clear).
  virtual ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  int OnConsoleCommand(int id, ConsoleArgs* args) override;
  bool OnConsoleVariable(CVar* var, ConsoleArgs* args) override;

  // Makes the world (once; a second call keeps it); 1.
  int CreateWorld();
  // Null until CreateWorld.
  World* GetWorld() const { return m_world; }
  // The per-frame step: the frame hook, then the world's update; 1.
  int Update(double timeMs, float dtMs);

  // ---- node creation ----
  // A new node of the model's server, named "Node_0x%08x" after a counter, not yet in the
  // scene; null for -1 and for a server position not in the application's list.
  SgNode* CreateNode(int modelId);
  // CreateNode, placed at origin and turned towards direction, its transforms built, with no
  // time to live; addToScene hangs it under the root and into the grid.
  SgNode* SpawnNode(int modelId, const CVector* origin, const CVector* direction, bool addToScene);
  // SpawnNode into the scene; the scene graph deletes it once it and its subtree can go.
  SgNode* SpawnOneShotNode(int modelId, const CVector* origin, const CVector* direction);
  SgNode* SpawnNodeByName(const CStr& name, const CVector* origin, const CVector* direction, bool addToScene);

  // ---- registry ----
  // Puts the node into the scene and registers it under serverId unless it has a running
  // time to live; it is then no longer written to XML.
  void AddNode(SgNode* node, int serverId);
  // Unregisters the node; unless unregisterOnly, takes it out of the scene and deletes it. No
  // node of the deleted subtree stays registered.
  void RemoveNode(SgNode* node, bool unregisterOnly);
  // Deletes the registered nodes hanging under the root (with their subtrees), empties the
  // registry and deletes the scene's TTL nodes.
  void Clear();
  // Null / -1 when not registered.
  SgNode* FindNode(int serverId) const;
  int GetServerId(SgNode* node) const;
  const std::list<SgNode*>& GetNodeList() const { return m_nodeList; }

 protected:
  // Hooks for a game's own client; nothing here.
  virtual void OnWorldCreated() {}
  virtual void OnWorldDestroyed() {}
  virtual void OnUpdate(double /*timeMs*/, float /*dtMs*/) {}

 private:
  // Takes the node out of the maps and the list; false when it was not registered.
  bool Unregister(SgNode* node);

  World* m_world = nullptr;
  std::unordered_map<int, SgNode*> m_idMap;
  std::unordered_map<SgNode*, int> m_nodeMap;
  std::list<SgNode*> m_nodeList;
};

// The engine configuration's two operations as the client answers them: the model id of a
// resource name (a warning and the box model for an unknown one, -1 for "") and the terrain's
// ground height under (x, z) (-999999 without a terrain).
int ClientModelId(const CStr& name);
float ClientGroundHeight(float x, float z);
// The scene's spawn hook as the client answers it: g_Client's SpawnNode at the origin with no
// direction, outside the scene; null without a client.
SgNode* ClientSpawnDetachedNode(int modelId);

}  // namespace tln
