// The visibility pass (which containers and nodes a camera sees, into the current render
// queue) and the render passes that hand the queued nodes to their data servers.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/script/Profiler.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// The returned index is also the slot of the class in the classLists and classCounts arrays of a
// queue.
int Kind(const Class& cls) { return SceneClassIndex(&cls); }

// Near to far with a NaN key last: a strict weak order whatever the distances hold.
bool Nearer(const VisibleNode& a, const VisibleNode& b) {
  // Plain < is false both ways for a NaN, which would make it equal to 2 and to 5 while 2 < 5;
  // std::sort must not be given such an order. Here 5 sorts before NaN, and two NaN keys count as
  // equal.
  if (std::isnan(b.distanceSq)) return !std::isnan(a.distanceSq);
  return a.distanceSq < b.distanceSq;
}

// The kinds a collection takes, by esRender and dsRender; the terrain kind never.
const std::set<int>& KindsToCollect(bool effects, bool models) {
  // Built once, on the first call, and then only looked up. The index is two bits: 1 for effects,
  // 2 for models. Effects without models gives index 1: particles and sprites plus the four kinds
  // inserted for every index.
  static const std::array<std::set<int>, 4> sets = [] {
    std::array<std::set<int>, 4> out;
    for (int i = 0; i < 4; ++i) {
      // This assignment replaces the whole set, so it has to stay ahead of the inserts.
      if (i & 1) out[i] = {Kind(SgParticlesNode::StaticClass()), Kind(SgSpriteNode::StaticClass())};
      out[i].insert(Kind(SgNode::StaticClass()));
      if (i & 2) out[i].insert(Kind(SgModelNode::StaticClass()));
      out[i].insert(Kind(SgSoundSourceNode::StaticClass()));
      out[i].insert(Kind(SgLightNode::StaticClass()));
      out[i].insert(Kind(SgCubeMapNode::StaticClass()));
    }
    return out;
  }();
  return sets[(effects ? 1 : 0) | (models ? 2 : 0)];
}

bool Cfg(CVar& var) { return var.GetBool(); }

// Null before the kernel has its configuration: every switch then counts as on.
EngineConfig* Config() { return g_Kernel && g_Kernel->m_engineCfg ? &g_Kernel->GetEngineCfg() : nullptr; }

}  // namespace

// Draws one class list of the queue, bracketed by RenderItem(-2) and RenderItem(-3). Both brackets
// are sent even when the list is empty or kind is out of range; the mode is ignored here.
void DataServer::RenderList(const VisibleNodeLists& lists, int /*mode*/, int kind, float dt, double now) {
  NodeRenderParams params;
  params.dt = dt;
  params.now = now;
  RenderItem(-2, &params);
  if (kind >= 0 && kind < VisibleNodeLists::kClassCount) {
    for (int i = 0; i < lists.classCounts[kind]; ++i) lists.classLists[kind][i].node->Render(&params);
  }
  RenderItem(-3, &params);
}

// The index is not checked, unlike in the two dirty-mark methods below, so the caller must pass
// one below kRenderQueueCount.
RenderQueue& SceneGraph::GetQueue(int queue) { return m_queues[queue]; }

bool SceneGraph::IsQueueDirty(int queue) const {
  return queue >= 0 && queue < kRenderQueueCount && m_queues[queue].dirty;
}

void SceneGraph::SetQueueDirty(int queue, bool dirty) {
  if (queue >= 0 && queue < kRenderQueueCount) m_queues[queue].dirty = dirty;
}

void SceneGraph::ClearQueueNodes() { m_queues[m_currentQueue].nodes.ClearCounts(); }

// Appends to the current queue with distance 0, so order within a list is order of arrival until a
// sort. A blended node goes to the one shared list whatever its class; any other needs a known
// class index. False means the node was not queued.
bool SceneGraph::QueueNode(SgNode* node, bool blended) {
  if (!node) return false;
  VisibleNodeLists& lists = m_queues[m_currentQueue].nodes;
  VisibleNode* list = lists.blendedList;
  int* count = &lists.blendedCount;
  if (!blended) {
    const int kind = SceneClassIndex(node->GetClass());
    if (kind < 0) return false;
    list = lists.classLists[kind];
    count = &lists.classCounts[kind];
  }
  // A full array takes no more: the entries stay within their 4096.
  if (*count >= VisibleNodeLists::kListCapacity) return false;
  list[(*count)++] = VisibleNode{0.0f, node};
  return true;
}

// Fills the queue's set by walking from wherever the camera stands: the global area first, then
// the areas of the camera's cell, then the cell itself. It reads queue.projection, so the caller
// must refresh that beforehand. False means no walk was started and the set got nothing, which
// lets VisibilityPass fall back to testing cells.
bool SceneGraph::StartFromCamera(ClipVolume* volume, RenderQueue& queue) {
  IRenderer* renderer = CurrentRenderer();
  CVector p = renderer ? renderer->GetCameraPosition() : CVector();
  Matrix44 view;
  if (renderer) renderer->GetViewMatrix(&view);
  // The third column of the view matrix is the camera's forward axis in world space, as vectors
  // are multiplied from the left.
  const CVector direction(view._13, view._23, view._33);
  ResetPortalIndex();
  if (m_globalAreaPlaced && m_globalArea->ContainsPoint(p)) {
    m_globalArea->Traverse(volume, nullptr, m_visFrame, NextPortalIndex(), &queue.set);
    return true;
  }
  float w, h, zNear, zFar;
  bool perspective;
  GetProjectionParams(queue.projection, w, h, zNear, zFar, perspective);
  // From here on the test point lies just beyond the near plane instead of at the eye, so the area
  // or cell chosen is the one where the visible range begins. The global area above was tested
  // with the eye itself.
  p += direction * (zNear + 1.1920929e-7f);
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  const float fx = p.x * perUnit;
  const float fz = p.z * perUnit;
  // The range is tested on the floats, before the casts below: converting a NaN or a huge float to
  // int is undefined, and a NaN fails each comparison. At 0.25 cells per unit, x = 100 gives 25,
  // which needs a grid of at least 26 cells.
  const float size = static_cast<float>(GetLevelSize());
  // Outside the grid (or not a number): nothing found.
  if (!(fx >= 0.0f && fx < size && fz >= 0.0f && fz < size)) return false;
  VisCell& cell = GetVisCell(static_cast<int>(fx), static_cast<int>(fz));
  bool started = false;
  // Areas can overlap, so a walk starts in each one that holds the point. The cell itself is used
  // only when none does.
  for (VisArea* area : cell.GetObjectList()) {
    if (!area->ContainsPoint(p)) continue;
    area->Traverse(volume, nullptr, m_visFrame, NextPortalIndex(), &queue.set);
    started = true;
  }
  if (!started && cell.ContainsPoint(p)) {
    cell.Traverse(volume, nullptr, m_visFrame, NextPortalIndex(), &queue.set);
    started = true;
  }
  queue.set.traversalCellCount = queue.set.cellCount;
  return started;
}

// Works in two stages. The container set is rebuilt only when the view changed or the queue is
// dirty, and the ground does not lock visibility; otherwise the previous set stays. The node lists
// are collected again from that set on every call, so moving nodes and changed switches take
// effect even with a still camera.
void SceneGraph::VisibilityPass(ClipVolume* volume, bool viewChanged, bool useVisObjects) {
  RenderQueue& q = m_queues[m_currentQueue];
  IRenderer* renderer = CurrentRenderer();
  const SceneGround* land = m_world ? m_world->GetGround() : nullptr;
  const bool locked = land && land->GetLockVis();
  if (m_visTestProfiler) m_visTestProfiler->Start();
  if ((viewChanged || q.dirty) && !locked) {
    if (renderer) {
      renderer->GetViewMatrix(&q.view);
      renderer->GetProjectionMatrix(&q.projection);
    }
    // Cleared only when the test really runs: a queue marked dirty while visibility is locked
    // keeps its mark and is tested after the lock ends.
    q.dirty = false;
    q.set.Clear();
    ++m_visFrame;
    // Without a successful walk from the camera, every cell of the grid is tested against the
    // volume. With no volume either, the set stays empty.
    if (!(useVisObjects && StartFromCamera(volume, q)) && volume) {
      const int size = GetLevelSize();
      for (int z = 0; z < size; ++z) {
        for (int x = 0; x < size; ++x) {
          VisCell& cell = GetVisCell(x, z);
          const float box[6] = {cell.m_position.x + cell.m_min.x, cell.m_position.y + cell.m_min.y,
                                cell.m_position.z + cell.m_min.z, cell.m_position.x + cell.m_max.x,
                                cell.m_position.y + cell.m_max.y, cell.m_position.z + cell.m_max.z};
          if (volume->TestAabb(false, box, CVector()) != 0) cell.CollectVisible(volume, m_visFrame, &q.set);
        }
      }
    }
  }
  if (m_visTestProfiler) m_visTestProfiler->Stop();

  EngineConfig* cfg = Config();
  const std::set<int>& kinds = KindsToCollect(!cfg || Cfg(cfg->esRender), !cfg || Cfg(cfg->dsRender));
  const CVector eye = renderer ? renderer->GetCameraPosition() : CVector();
  const int frame = g_Kernel && g_Kernel->GetTimer() ? g_Kernel->GetTimer()->GetCurFrame() : 0;
  q.nodes.ClearCounts();
  for (int i = 0; i < q.set.cellCount; ++i) q.set.cells[i]->CollectNodes(eye, volume, frame, kinds, &q.nodes);
  for (int i = 0; i < q.set.areaCount; ++i) q.set.areas[i]->CollectNodes(eye, volume, frame, kinds, &q.nodes);
  for (int k = 0; k < VisibleNodeLists::kClassCount; ++k) {
    VisibleNode* list = q.nodes.classLists[k];
    std::sort(list, list + q.nodes.classCounts[k], Nearer);
  }
  // Swapping the arguments turns the order into far to near, so that nearer blended nodes are
  // drawn over farther ones. NaN keys then come first.
  std::sort(q.nodes.blendedList, q.nodes.blendedList + q.nodes.blendedCount,
            [](const VisibleNode& a, const VisibleNode& b) { return Nearer(b, a); });
  q.nodes.ClearCollectedMarks();
}

// Draws one numbered pass from the lists the last VisibilityPass left in the current queue. Pass 8
// does nothing, and numbers above 11 are refused.
void SceneGraph::RenderPass(unsigned pass) {
  if (pass > 11) return;
  RenderQueue& q = m_queues[m_currentQueue];
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  const double now = timer ? timer->GetFrameStartTime() : 0.0;
  const float dt = timer ? static_cast<float>(timer->GetLastFrameTime()) : 0.0f;
  EngineConfig* cfg = Config();
  auto on = [cfg](CVar EngineConfig::*var) { return !cfg || Cfg(cfg->*var); };
  // The data server of the first node in a class list is given the whole list, so the nodes of one
  // class are expected to share a server. The count is tested first because entry 0 is stale or
  // unset in an empty list.
  auto hand = [&](const Class& cls, int mode) {
    const int kind = Kind(cls);
    if (q.nodes.classCounts[kind] == 0) return;
    if (DataServer* server = q.nodes.classLists[kind][0].node->GetDataServer())
      server->RenderList(q.nodes, mode, kind, dt, now);
  };
  auto renderAll = [&](const VisibleNode* list, int count, int flags) {
    NodeRenderParams params;
    params.dt = dt;
    params.now = now;
    params.flags = flags;
    for (int i = 0; i < count; ++i) list[i].node->Render(&params);
  };
  const int model = Kind(SgModelNode::StaticClass());
  switch (pass) {
    case 0:
      if (on(&EngineConfig::dsRender)) hand(SgModelNode::StaticClass(), 0);
      if (on(&EngineConfig::snd_Enable)) hand(SgSoundSourceNode::StaticClass(), 0);
      if (on(&EngineConfig::esRender)) hand(SgParticlesNode::StaticClass(), 0);
      break;
    case 1:
      hand(SgModelNode::StaticClass(), 6);
      renderAll(q.nodes.blendedList, q.nodes.blendedCount, 1);
      break;
    case 2:
    case 3:
    case 4:
      // The models server is found by position and called even when no model is queued; the pass
      // number itself serves as the mode.
      if (DataServer* models = GetSceneDataServer(kModelsServerPosition))
        models->RenderList(q.nodes, static_cast<int>(pass), model, dt, now);
      break;
    case 5:
      if (on(&EngineConfig::dsRender)) hand(SgModelNode::StaticClass(), 0);
      break;
    case 6:
      if (on(&EngineConfig::esRender)) hand(SgSpriteNode::StaticClass(), 0);
      break;
    case 7:
      if (on(&EngineConfig::g_dynamicLight) || on(&EngineConfig::g_staticLight)) hand(SgLightNode::StaticClass(), 0);
      break;
    case 9: {
      const int cube = Kind(SgCubeMapNode::StaticClass());
      const int light = Kind(SgLightNode::StaticClass());
      renderAll(q.nodes.classLists[cube], q.nodes.classCounts[cube], 64);
      renderAll(q.nodes.classLists[light], q.nodes.classCounts[light], 64);
      break;
    }
    case 10:
      TopDownCapture(q, dt, now);
      break;
    case 11:
      DebugDrawPass();
      break;
    default:
      break;
  }
}

// Draws the queued models, particles and blended nodes once more as a one-eighth scale miniature
// at the middle of the level, with four switches held at 0 meanwhile. It runs on lists already
// collected and does no visibility test of its own.
void SceneGraph::TopDownCapture(RenderQueue& q, float dt, double now) {
  EngineConfig* cfg = Config();
  CVar* saved[4] = {};
  int values[4] = {};
  if (cfg) {
    CVar* vars[4] = {&cfg->g_dynamicLight, &cfg->g_staticLight, &cfg->dsShadows, &cfg->g_glow};
    for (int i = 0; i < 4; ++i) {
      saved[i] = vars[i];
      values[i] = vars[i]->GetInt();
      // A read-only variable keeps its value.
      vars[i]->SetInt(0, false);
    }
  }
  // Half the side of the level, so (h, h) is its middle in x and z.
  const float h = static_cast<float>(GetLevelSize()) * GetSceneGridScale().cellSize * 0.5f;
  float box[6] = {0.0f, 255.0f, 0.0f, 2.0f * h, 300.0f, 2.0f * h};
  if (const SceneGround* land = m_world ? m_world->GetGround() : nullptr) land->GetBoxHeightRange(box, 0.0f);
  const float minY = box[1];
  if (IRenderer* renderer = CurrentRenderer()) {
    Matrix44 m;
    renderer->GetCameraMatrix(&m);
    // Simplifies to x + 7h. World points are scaled by 8 before the inverse camera matrix, so the
    // eye acts as if at h + (x - h) / 8. With h = 512 and x = 1024 this gives 4608, which is 576
    // in unscaled units: 64 from the middle instead of 512.
    m._41 = 8.0f * ((m._41 - h) * 0.125f + h);
    m._42 = 8.0f * ((m._42 - minY) * 0.125f - 255.0f);
    m._43 = 8.0f * ((m._43 - h) * 0.125f + h);
    Matrix44 inverse, scale, view;
    D3DXMatrixInverse(&inverse, nullptr, &m);
    D3DXMatrixScaling(&scale, 8.0f, 8.0f, 8.0f);
    // The scale must be the left factor so that it applies to world points before the camera
    // transform.
    D3DXMatrixMultiply(&view, &scale, &inverse);
    renderer->BeginAlternativeView();
    renderer->SetViewMatrix(view);
    RenderQueue& queue = q;
    const int model = Kind(SgModelNode::StaticClass());
    const int particles = Kind(SgParticlesNode::StaticClass());
    for (int kind : {model, particles}) {
      const bool drawn = !cfg || (kind == model ? Cfg(cfg->dsRender) : Cfg(cfg->esRender));
      if (!drawn || queue.nodes.classCounts[kind] == 0) continue;
      if (DataServer* server = queue.nodes.classLists[kind][0].node->GetDataServer())
        server->RenderList(queue.nodes, 0, kind, dt, now);
    }
    NodeRenderParams params;
    params.dt = dt;
    params.now = now;
    params.flags = 1;
    for (int i = 0; i < queue.nodes.blendedCount; ++i) queue.nodes.blendedList[i].node->Render(&params);
    renderer->EndAlternativeView();
  }
  // Stands outside the renderer branch, so the switches get their values back even when nothing
  // was drawn. Without a configuration the saved pointers are null and are skipped.
  for (int i = 0; i < 4; ++i) {
    if (saved[i]) saved[i]->SetInt(values[i], false);
  }
}

// Here a missing configuration means nothing is drawn, whereas the other passes then count their
// switches as on.
void SceneGraph::DebugDrawPass() {
  EngineConfig* cfg = Config();
  if (!cfg) return;
  IRenderer* renderer = CurrentRenderer();
  if (cfg->sg_debugNodes.GetInt() > 0) {
    if (renderer) renderer->BeginFlatLines();
    ForThreeLevels(&m_root, [](SgNode* node) { node->DebugDraw(); });
    if (renderer) renderer->EndFlatLines();
  }
  if (cfg->sg_debugVis.GetInt() > 0) {
    ForThreeLevels(&m_root, [](SgNode* node) {
      DrawWireSphere(node->GetBoundSphereCentre(), node->GetBoundSphereRadius(), 0xFFFFFF00u);
    });
  }
  if (cfg->sg_showVisObjects.GetInt() > 0) {
    if (renderer) renderer->BeginFlatLines();
    ShowVisObjects(0);
    if (renderer) renderer->EndFlatLines();
  }
}

// The switch is a bit mask: 1 areas, 2 cells, 4 occluders, and 8, 16 and 32 portals whose type
// shares a bit with it. A value of 9 draws the areas and the portals of type 8. The global area
// and the box at the end are drawn whatever the bits.
void SceneGraph::ShowVisObjects(int queue) {
  if (queue < 0 || queue >= kRenderQueueCount) return;
  const VisibleSet& set = m_queues[queue].set;
  EngineConfig* cfg = Config();
  const int flags = cfg ? cfg->sg_showVisObjects.GetInt() : 0;
  if (flags & 1) {
    for (int i = 0; i < set.areaCount; ++i) set.areas[i]->DebugDraw();
  }
  if (flags & 2) {
    for (int i = 0; i < set.cellCount; ++i) set.cells[i]->DebugDraw();
  }
  if (flags & 0x38) {
    for (int i = 0; i < set.portalCount; ++i) {
      if (set.portals[i]->GetType() & flags) set.portals[i]->DebugDraw();
    }
  }
  if (flags & 4) {
    for (int i = 0; i < set.occluderCount; ++i) set.occluders[i]->DebugDraw();
  }
  m_globalArea->DebugDraw();
  const float d = static_cast<float>(GetLevelSize()) * GetSceneGridScale().cellSize;
  float heights[6] = {0.0f, 0.0f, 0.0f, d, 0.0f, d};
  if (const SceneGround* land = m_world ? m_world->GetGround() : nullptr) land->GetBoxHeightRange(heights, 0.0f);
  // Outlines the place of the miniature from TopDownCapture: an eighth of the level's side about
  // its middle, standing on y = -255. With d = 1024 it spans 448 to 576 in x and z; a height range
  // of 160 puts its top at -235.
  DebugDrawAabb(Aabb(CVector(d * 0.5f - d / 16.0f, -255.0f, d * 0.5f - d / 16.0f),
                     CVector(d * 0.5f + d / 16.0f, (heights[4] - heights[1]) / 8.0f - 255.0f, d * 0.5f + d / 16.0f)),
                0xFF00FF00u);
}

}  // namespace tln
