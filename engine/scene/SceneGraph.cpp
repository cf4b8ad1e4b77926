/*
 * Drives the scene's nodes through each frame and takes them out of the structures that point at
 * them before they die. Callers put nodes into sets, and Update works through those sets in order.
 * Nodes due for deletion are gathered during the walks and deleted afterwards through DeleteNode.
 * ForgetNode clears a dying node from the sets, the id map and m_visiting, so a node may disappear
 * inside a callback that Update makes. Clear and DeleteTtlNodes tear down the same sets in bulk,
 * with the clearing flag raised. The grid scale is a global value that belongs to no single graph.
 */
#include "engine/scene/SceneGraph.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/StaticInit.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Profiler.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";

void LogInfo(unsigned line, const char* text) {
  KernelLog(kSource, line, text, kLogInfo);
}

}  // namespace

namespace {

// Multipliers the grid takes from the user's configuration. Within them a 16-bit heightfield's
// highest sample (65535 x 0.015 cells) stays below the 100000 the terrain accepts as a height;
// far outside them the cell sizes or their reciprocals leave the float range.
constexpr float kMinScaleMultiplier = 0.01f;
constexpr float kMaxScaleMultiplier = 100.0f;

SceneGridScale ScaleFor(float multiplier) {
  // The negated comparison also catches NaN. Zero, negative and NaN multipliers become 1.0 without
  // a log line.
  if (!(multiplier > 0.0f)) {
    multiplier = 1.0f;
  } else if (multiplier < kMinScaleMultiplier || multiplier > kMaxScaleMultiplier) {
    // An out-of-range multiplier is replaced, not clamped: 500 gives 1.0, not 100.
    char text[128];
    std::snprintf(text, sizeof text, "lsScaleMultiplier %g is outside %g .. %g; 1.0 is used", double(multiplier),
                  double(kMinScaleMultiplier), double(kMaxScaleMultiplier));
    LogInfo(__LINE__, text);
    multiplier = 1.0f;
  }
  // A multiplier of 2 gives a tile of 1.28, a cell of 20.48 and a fine cell of 5.12.
  const float tile = 0.64f * multiplier;
  return SceneGridScale{tile, 16.0f * tile, 1.0f / (16.0f * tile), 4.0f * tile, 1.0f / (4.0f * tile)};
}

SceneGridScale g_gridScale = ScaleFor(1.0f);
// Exact float equality works here because multiplying by 1.0 leaves 0.64f unchanged and both sides
// then use the same expressions. Reordering the arithmetic in ScaleFor can break the match.
TLN_STATIC_ROW(6, "scene graph and landscape", "four constants of the grid spacing", [] {
  return g_gridScale.tile == 0.64f && g_gridScale.cellSize == 16.0f * 0.64f && g_gridScale.fineSize == 4.0f * 0.64f &&
         g_gridScale.cellsPerUnit == 1.0f / (16.0f * 0.64f) && g_gridScale.finePerUnit == 1.0f / (4.0f * 0.64f);
});

}  // namespace

const SceneGridScale& GetSceneGridScale() { return g_gridScale; }

// Replaces all five values together and moves nothing that was already placed with the old scale.
void SetSceneGridScale(float lsScaleMultiplier) { g_gridScale = ScaleFor(lsScaleMultiplier); }

SceneGraph::SceneGraph()
    : m_cells(std::make_unique<CellRecord[]>(kSceneCellsPerSide * kSceneCellsPerSide)),
      m_visCells(std::make_unique<VisCell[]>(kSceneCellsPerSide * kSceneCellsPerSide)),
      m_globalArea(std::make_unique<VisArea>()),
      m_queues(std::make_unique<RenderQueue[]>(kRenderQueueCount)) {
  // Until a level builds its terrain cells, each cell spans the terrain's default heights.
  for (int z = 0; z < kSceneCellsPerSide; ++z) {
    for (int x = 0; x < kSceneCellsPerSide; ++x) PlaceVisCell(x, z, 0.0f, 5.0f);
  }
  m_root.SetSceneRoot(true);
  m_root.UpdateXForms(false, true);
  // The counters are optional: without a registry the pointers stay null and WriteCounter skips
  // them.
  if (NameRegistry* counters = GetSceneNameRegistry()) {
    m_xformCount = counters->Lookup("UpdateXFormListSize");
    m_latencyCount = counters->Lookup("UpdateLatencyListSize");
    m_thinkCount = counters->Lookup("UpdateThinkListSize");
    m_ttlCount = counters->Lookup("UpdateTTLListSize");
    m_removeCount = counters->Lookup("UpdateRemoveListSize");
  }
  if (ProfilerStack* profilers = GetSceneProfilers()) {
    m_visTestProfiler = profilers->GetProfiler(profilers->AddProfiler("SceneGraph VisTest", 30, 10.0, 0));
  }
}

SceneGraph::~SceneGraph() {
  // Clear reaches only what hangs under the root. Restored nodes that never found a parent are
  // deleted by ClearIdMap afterwards.
  Clear();
  ClearIdMap();
}

void SceneGraph::WriteCounter(NamedRecord* record, int value) {
  if (!record) return;
  // A non-null pointer marks the figure as set.
  record->data = this;
  record->value = value;
}

// ---- the frame update -------------------------------------------------------------------

void SceneGraph::Update() {
  // Without a timer both times are 0: blends advance by nothing, no node thinks and no lifetime
  // runs out, since each of those tests needs now to exceed a positive time.
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  const double now = timer ? timer->GetFrameStartTime() : 0.0;
  const double frameLength = timer ? timer->GetLastFrameTime() : 0.0;
  // The timer counts in milliseconds: a 16 ms frame becomes 0.016.
  const float frameSeconds = static_cast<float>(frameLength / 1000.0);

  // Latency blends.
  int visited = m_latency.Walk([&](SgNode* node) {
    // If the callback destroys the node, ForgetNode sets m_visiting to null, and the test after
    // the call keeps the dead pointer from being used.
    m_visiting = node;
    const bool done = node->UpdateLatency(frameSeconds);
    if (done && m_visiting) m_latency.Erase(node);
    m_visiting = nullptr;
  });
  WriteCounter(m_latencyCount, visited);

  // Transforms.
  visited = m_xform.Drain([](SgNode* node) { node->UpdateXForms(true, false); });
  WriteCounter(m_xformCount, visited);

  // Regrid.
  m_regrid.Walk([this](SgNode* node) {
    // InsertNode leaves a node already in the grid as it is, so the node must be taken out first
    // to land in the cells its box now overlaps.
    RemoveNodeFromGrid(node);
    InsertNode(node);
  });
  m_regrid.Clear();

  // Think.
  const bool thinkDisabled = g_Kernel && g_Kernel->m_engineCfg && g_Kernel->GetEngineCfg().dbg_ThinkDisable.GetBool();
  int thought = 0;
  if (!thinkDisabled) {
    thought = m_think.Walk([&](SgNode* node) {
      // A next think time of 0 or below means the node does not think. A time equal to now waits
      // for a later frame.
      if (!(node->m_cold->m_nextThink > 0.0 && now > node->m_cold->m_nextThink)) return;
      // A new node's last think time is 1.0: its first step is 100 whatever the frame.
      const float dt = node->m_cold->m_lastThink == 1.0 ? 100.0f : static_cast<float>(now - node->m_cold->m_lastThink);
      m_visiting = node;
      node->Think(dt, now, true);
      // Read again through m_visiting because Think may have destroyed the node. A survivor's next
      // step is measured from this frame.
      if (m_visiting) node->m_cold->m_lastThink = now;
      m_visiting = nullptr;
    });
    // Drops requested through AddToDeleteFromThinkList are applied only after the walk. While
    // thinking is disabled they stay queued.
    while (SgNode* node = m_dropFromThink.PopFront()) {
      m_think.Erase(node);
      node->m_inThink = false;
    }
  }
  WriteCounter(m_thinkCount, thought);

  // Times to live after a restore count from this frame.
  if (m_ttlRebase) {
    m_ttl.Walk([now](SgNode* node) {
      if (!(node->m_cold->m_expiry > 0.0)) return;
      // With now at 5000, a lifetime of 200 gives an expiry of 5200. A negative lifetime is copied
      // into the expiry, which then fails the above-zero test below, so the node does not expire.
      const double d = node->m_cold->m_ttl;
      if (d < 0.0) {
        node->m_cold->m_ttl = -1.0;
        node->m_cold->m_expiry = d;
      } else {
        node->m_cold->m_expiry = now + d;
      }
    });
    m_ttlRebase = false;
  }

  // Deletion candidates: expired nodes, then removable ones.
  if (!m_ttl.Empty()) {
    // Expired nodes are only gathered here, because deleting one can also take its children out of
    // the set being walked.
    m_ttl.Walk([&](SgNode* node) {
      if (!(node->m_cold->m_expiry > 0.0)) return;
      // The stop flag is tested before the expiry, so it spares even a node whose time has already
      // run out.
      if (node->m_cold->m_ttlStop) {
        EraseFromTtlSet(node);
        node->m_cold->m_ttl = -1.0;
        node->m_cold->m_expiry = -1.0;
        node->m_cold->m_ttlStop = false;
      } else if (node->m_cold->m_expiry < now) {
        m_delete.Insert(node);
      }
    });
  }
  if (!m_remove.Empty()) {
    m_remove.Walk([&](SgNode* node) {
      if (!node) return;
      // Every descendant is asked, even after one refused.
      bool refused = false;
      node->ForEachDescendant([&](SgNode* d) {
        if (!d->CanRemove()) refused = true;
      });
      // A refused node stays in m_remove and is asked again at the next update.
      if (!refused && node->CanRemove()) m_delete.Insert(node);
    });
  }
  // A node deleted with its parent leaves the candidates in its destructor.
  while (SgNode* node = m_delete.PopFront()) DeleteNode(node, true);

  // Visibility objects removed since the last update.
  while (VisibilityObject* object = m_pendingVisDeletions.PopFront()) {
    // The object keeps its place in the list until now. Erasing it lowers the index of each later
    // object by one, so indices held across an update can go stale.
    auto found = std::find(m_visObjects.begin(), m_visObjects.end(), object);
    if (found != m_visObjects.end()) m_visObjects.erase(found);
    delete object;
  }
}

void SceneGraph::Clear() {
  LogInfo(__LINE__, "Clear SceneGraph");
  const std::string rule(100, '-');
  for (int i = 0; i < 3; ++i) LogInfo(__LINE__, rule.c_str());

  // Code reached during the teardown can tell through IsClearing that the whole scene is going.
  m_clearing = true;
  // The children leave the grid while they are still alive and linked, before RemoveAllChildren
  // takes them away.
  for (Object* c = m_root.GetFirstChild(); c; c = c->GetNextSibling()) {
    if (SgNode* child = SgNode::FromObject(c)) RemoveNodeFromGrid(child);
  }
  m_root.RemoveAllChildren();
  // Emptying a set does not delete its nodes or reset their membership flags. It only drops the
  // pointers that are left.
  m_ttl.Clear();
  m_remove.Clear();
  m_xform.Clear();
  m_regrid.Clear();
  m_latency.Clear();
  m_delete.Clear();
  if (!m_think.Empty()) {
    LogInfo(__LINE__, "SceneGraph Release Warning: Thinklist not empty");
    m_think.Clear();
  }
  if (!m_dropFromThink.Empty()) {
    LogInfo(__LINE__, "SceneGraph Release Warning: DeleteFromThinkList not empty");
    m_dropFromThink.Clear();
  }
  // A node listed in several cells counts once per cell.
  if (const size_t left = ResetGrid()) {
    LogInfo(__LINE__, (std::string("SceneGraph warning: num undeceased nodes: ") + std::to_string(left)).c_str());
  }
  // Objects awaiting deletion are still in this list, so this loop frees them too. The pending set
  // is then just emptied, since deleting from it as well would free them twice.
  for (VisibilityObject* object : m_visObjects) delete object;
  m_visObjects.clear();
  m_pendingVisDeletions.Clear();
  m_lightUvSets.clear();
  m_clearing = false;
}

// ---- set membership -----------------------------------------------------------------------

void SceneGraph::AddToXFormList(SgNode* node) {
  if (node && !node->m_destroying) m_xform.Insert(node);
}

// Unlike AddToXFormList, which takes the node alone, this also reaches the descendants.
void SceneGraph::RemoveFromXFormList(SgNode* node) {
  if (!node || node->m_destroying) return;
  m_xform.Erase(node);
  node->ForEachDescendant([this](SgNode* d) { m_xform.Erase(d); });
}

void SceneGraph::AddToLatencyList(SgNode* node) {
  if (!node || node->m_destroying) return;
  m_latency.Insert(node);
  node->ForEachDescendant([this](SgNode* d) {
    if (!d->m_destroying) m_latency.Insert(d);
  });
}

void SceneGraph::RemoveFromLatencyList(SgNode* node) {
  if (!node || node->m_destroying) return;
  m_latency.Erase(node);
  node->ForEachDescendant([this](SgNode* d) { m_latency.Erase(d); });
}

void SceneGraph::AddToRegridList(SgNode* node) {
  // Without a grid record the node is not in the grid, so there is nothing to place again.
  if (node && !node->m_destroying && node->m_cold->m_gridRecord) m_regrid.Insert(node);
}

void SceneGraph::RemoveFromRegridList(SgNode* node) {
  if (node) m_regrid.Erase(node);
}

void SceneGraph::AddToTtlList(SgNode* node) {
  if (!node || node->m_destroying) return;
  // DeleteTtlNodes switches m_ttlEnabled off, so nothing can join the set while it is being
  // drained.
  if (node->m_cold->m_expiry > 0.0 && m_ttlEnabled) {
    m_ttl.Insert(node);
    node->m_inTtl = true;
  }
}

void SceneGraph::AddToRemoveList(SgNode* node) {
  if (!node || node->m_destroying) return;
  // The node is only marked here. Update deletes it once CanRemove agrees.
  node->m_alive = false;
  node->m_inRemove = true;
  m_remove.Insert(node);
}

void SceneGraph::AddToDeleteFromThinkList(SgNode* node) {
  // m_inThink stays true until Update drains this set, unlike RemoveFromThinkList, which acts at
  // once.
  if (node && !node->m_destroying) m_dropFromThink.Insert(node);
}

void SceneGraph::AddToThinkList(SgNode* node) {
  if (!node || node->m_destroying) return;
  m_think.Insert(node);
  node->m_inThink = true;
}

void SceneGraph::RemoveFromThinkList(SgNode* node) {
  if (!node) return;
  m_think.Erase(node);
  node->m_inThink = false;
}

void SceneGraph::EraseFromTtlSet(SgNode* node) {
  if (!node) return;
  m_ttl.Erase(node);
  node->m_inTtl = false;
}

// Erases from the sets directly because several of the Remove methods return early for a node
// being destroyed. It reads m_cold, so it must run while that still exists.
void SceneGraph::ForgetNode(SgNode* node) {
  m_think.Erase(node);
  m_dropFromThink.Erase(node);
  m_ttl.Erase(node);
  m_remove.Erase(node);
  m_xform.Erase(node);
  m_latency.Erase(node);
  m_regrid.Erase(node);
  m_delete.Erase(node);
  node->m_inThink = false;
  node->m_inTtl = false;
  node->m_inRemove = false;
  if (node->m_cold->m_mapId != SgNode::kNoMapId) {
    auto found = m_idMap.find(static_cast<int>(node->m_cold->m_mapId));
    // The entry is erased only if it still points to this node, so another node holding the id
    // keeps it.
    if (found != m_idMap.end() && found->second == node) m_idMap.erase(found);
    node->m_cold->m_mapId = SgNode::kNoMapId;
  }
  if (m_visiting == node) m_visiting = nullptr;
  RemoveNodeFromGrid(node);
}

// ---- lookup and deletion ------------------------------------------------------------------

SgNode* SceneGraph::FindNodeById(int id) {
  // The root is not looked up in the map. The saved id starts at 0, so until a restore sets
  // another, id 0 finds the root.
  if (id == m_savedRootId) return &m_root;
  auto found = m_idMap.find(id);
  return found != m_idMap.end() ? found->second : nullptr;
}

void SceneGraph::MapNodeId(int id, SgNode* node) {
  if (!node || node->m_destroying) return;
  auto found = m_idMap.find(id);
  // Ids and nodes stay one to one. If A holds 7 and B holds 9, mapping 7 to B leaves A without an
  // id, removes key 9 and points 7 at B.
  if (found != m_idMap.end() && found->second != node) found->second->m_cold->m_mapId = SgNode::kNoMapId;
  const int64_t before = node->m_cold->m_mapId;
  if (before != SgNode::kNoMapId && before != id) m_idMap.erase(static_cast<int>(before));
  m_idMap[id] = node;
  node->m_cold->m_mapId = id;
}

void SceneGraph::DeleteNode(SgNode*& node, bool immediate) {
  // The root is a member of the graph, not a heap object, so it must never reach the delete below.
  if (!node || node == &m_root) return;
  if (!immediate) {
    // The caller's pointer is left as it is, because the node still exists.
    node->Kill();
    return;
  }
  // One that is being destroyed already is its destroyer's to finish.
  if (node->m_destroying) return;
  RemoveNodeFromGrid(node);
  // Needs the parent link, so it has to come before DetachChild.
  ForgetNodeInParentRecord(node);
  if (Object* parent = node->GetParent()) parent->DetachChild(node);
  // These two calls ignore a node already marked as being destroyed, so they must come before the
  // delete. They also drop the descendants.
  RemoveFromXFormList(node);
  RemoveFromLatencyList(node);
  EraseFromTtlSet(node);
  node->m_inRemove = false;
  m_remove.Erase(node);
  m_regrid.Erase(node);
  delete node;
  node = nullptr;
}

void SceneGraph::DeleteTtlNodes() {
  m_ttlEnabled = false;
  m_clearing = true;
  // A TTL child of a deleted node stays in the set (with time to live 1) and is taken in turn.
  while (SgNode* node = m_ttl.PopFront()) {
    RemoveNodeFromGrid(node);
    if (Object* parent = node->GetParent()) parent->DetachChild(node);
    RemoveFromXFormList(node);
    RemoveFromLatencyList(node);
    delete node;
  }
  m_ttlEnabled = true;
  m_clearing = false;
  m_ttl.Clear();
}

// ---- visibility -----------------------------------------------------------------------------

bool SceneGraph::RemoveVisibilityObject(unsigned index) {
  if (index >= m_visObjects.size()) return false;
  VisibilityObject* object = m_visObjects[index];
  object->Unlink();
  // A queue may still list the object as a container, so all of them are marked for a fresh test
  // before Update frees it.
  for (int q = 0; q < kRenderQueueCount; ++q) SetQueueDirty(q, true);
  m_pendingVisDeletions.Insert(object);
  return true;
}

// ---- diagnostics ----------------------------------------------------------------------------

void SceneGraph::DumpNodes(const CStr& fileName) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!server) return;
  std::unique_ptr<fs::FileStream> stream(server->CreateStream());
  if (!stream || !stream->Open(fileName, 2)) return;
  // Depth first without recursion: a node, then its children in child order.
  std::vector<SgNode*> pending{&m_root};
  while (!pending.empty()) {
    SgNode* node = pending.back();
    pending.pop_back();
    CStr line = node->GetName();
    line += CStr(" pos(") + CStr(node->GetOrigin()) + CStr(") rot(") + QuaternionText(node->GetRotation()) +
            CStr(") \n");
    stream->Write(line.c_str(), static_cast<unsigned>(line.Length()));
    const size_t at = pending.size();
    for (Object* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      // A child that is not a scene node is skipped together with everything below it.
      if (SgNode* child = SgNode::FromObject(c)) pending.push_back(child);
    }
    // The stack pops from the back, so children pushed as A, B, C are turned into C, B, A. A is
    // then written first, with its whole subtree, before B.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
  }
  stream->Close();
}

}  // namespace tln
