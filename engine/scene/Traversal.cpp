// The visibility pass's steps over the visibility objects: the portal traversal of each kind,
// the grid collection of a cell, and the node collection of a container.
#include "core/rtClass.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Kind-1 portals are tested as axis-aligned boxes widened by this much, so that a portal of
// (nearly) no thickness still meets a plane it lies on.
constexpr float kPortalSlack = 1.1920929e-7f;

// Whether a box is not outside the frustum. Only outside or not matters here, and the quick
// test answers that as the full one does (0 comes from the same first pass), at half the cost
// for what is in view.
bool Passes(const ClipVolume* frustum, const Obb& box) { return frustum->TestObb(true, box, CVector()) != 0; }

}  // namespace

inline void Portal::Step(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                         VisibleSet* out) {
  if (!CanTraverse(frame, index)) return;
  if (m_kind == 1) {
    const float box[6] = {m_position.x + m_min.x - kPortalSlack, m_position.y + m_min.y - kPortalSlack,
                          m_position.z + m_min.z - kPortalSlack, m_position.x + m_max.x + kPortalSlack,
                          m_position.y + m_max.y + kPortalSlack, m_position.z + m_max.z + kPortalSlack};
    if (frustum->TestAabb(true, box, CVector()) == 0) return;
  } else if (!Passes(frustum, *this)) {
    return;
  }
  const bool first = m_visibleFrame != frame;
  if (first) out->AddPortal(this);
  MarkVisited(index, first);
  // An interior portal cuts the view down to its screen extent; what lies behind it is reached
  // under a new index.
  if (m_kind != 1) {
    m_clip.NarrowThroughPortal(*frustum, m_worldCorners, 8);
    index = NextPortalIndex();
    frustum = &m_clip;
  }
  m_traversing = true;
  if (m_kind != 0) {
    for (VisCell* cell : m_cells) {
      if (cell != from) cell->Traverse(frustum, this, frame, index, out);
    }
  }
  if (m_kind != 1) {
    for (VisArea* area : m_areas) {
      if (area != from) area->Traverse(frustum, this, frame, index, out);
    }
  }
  m_traversing = false;
  // Set after the walk: a portal counts as first until its whole walk is done.
  m_visibleFrame = frame;
}

void Portal::Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                      VisibleSet* out) {
  if (frustum && out) Step(frustum, from, frame, index, out);
}

void VisArea::Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                       VisibleSet* out) {
  if (!frustum || !out || !CanTraverse(frame, index)) return;
  if (!Passes(frustum, *this)) return;
  const bool first = m_visibleFrame != frame;
  if (first) {
    m_visibleFrame = frame;
    out->AddArea(this);
  }
  MarkVisited(index, first);
  m_traversing = true;
  for (Portal* portal : m_portals2) {
    if (portal != from) portal->Traverse(frustum, this, frame, index, out);
  }
  for (Portal* portal : m_portals0) {
    if (portal != from) portal->Traverse(frustum, this, frame, index, out);
  }
  m_traversing = false;
}

void VisCell::Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                       VisibleSet* out) {
  // No frustum test of its own: the cell holds the eye or was entered through a portal that
  // passed.
  if (!frustum || !out || !CanTraverse(frame, index)) return;
  const bool first = m_visibleFrame != frame;
  if (first) {
    m_visibleFrame = frame;
    out->AddCell(this);
  }
  MarkVisited(index, first);
  if (!m_occluders.Empty()) {
    IRenderer* renderer = CurrentRenderer();
    if (renderer) renderer->SetDrawState(1, 0);
    for (Occluder* occluder : m_occluders) {
      if (occluder->GetVisibleFrame() == frame) continue;
      out->AddOccluder(occluder);
      occluder->SetVisibleFrame(frame);
      if (!renderer) continue;
      // The renderer's current geometry is the unit box: twelve triangles over fourteen
      // vertices.
      const Matrix44 world = occluder->GetDrawMatrix();
      renderer->PushWorldMatrix(&world);
      renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, 14, 0, 12);
      renderer->PopWorldMatrix();
    }
  }
  m_traversing = true;
  for (Portal* portal : m_portals1) {
    if (portal != from) portal->Step(frustum, this, frame, index, out);
  }
  for (Portal* portal : m_portals2) {
    if (portal != from) portal->Step(frustum, this, frame, index, out);
  }
  m_traversing = false;
}

void Occluder::Traverse(const ClipVolume* /*frustum*/, VisibilityObject* /*from*/, int frame, unsigned index,
                        VisibleSet* out) {
  if (!out || !CanTraverse(frame, index)) return;
  if (m_visibleFrame == frame) return;
  m_visibleFrame = frame;
  out->AddOccluder(this);
}

void VisCell::CollectVisible(const ClipVolume* frustum, int frame, VisibleSet* out) {
  if (!frustum || !out) return;
  out->AddCell(this);
  for (VisArea* area : m_areas) {
    if (area->GetVisibleFrame() != frame && Passes(frustum, *area)) {
      out->AddArea(area);
      area->SetVisibleFrame(frame);
    }
  }
  for (const ObjectSet<Portal>* portals : {&m_portals0, &m_portals1, &m_portals2}) {
    for (Portal* portal : *portals) {
      if (portal->GetVisibleFrame() != frame && Passes(frustum, *portal)) {
        out->AddPortal(portal);
        portal->SetVisibleFrame(frame);
      }
    }
  }
  for (Occluder* occluder : m_occluders) {
    if (occluder->GetVisibleFrame() != frame && Passes(frustum, *occluder)) {
      out->AddOccluder(occluder);
      occluder->SetVisibleFrame(frame);
    }
  }
}

void VisibilityContainer::CollectListedNodes(const CVector& eye, const ClipVolume* frustum, int tick,
                                             const std::set<int>& classIndexes, VisibleNodeLists* lists) {
  if (!lists) return;
  const Class* soundSource = &SgSoundSourceNode::StaticClass();
  // The lists in ascending class order, as the set runs; asking the set only about the lists
  // that hold nodes (a cell's nodes are mostly of one class).
  for (int classIndex = 0; classIndex < kNodeListCount; ++classIndex) {
    if (m_nodeLists[classIndex].empty() || classIndexes.count(classIndex) == 0) continue;
    for (SgNode* n : m_nodeLists[classIndex]) {
      bool visible = true;
      if (frustum) {
        Obb box;
        visible = Passes(frustum, n->GetObb(box, false));
      }
      // Sound sources two levels down are heard whether their holder is seen or not.
      for (Object* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
        for (Object* g = c->GetFirstChild(); g; g = g->GetNextSibling()) {
          if (g->GetClass() == soundSource) AddVisibleNode(eye, static_cast<SgNode*>(g), tick, lists);
        }
      }
      if (!visible || !AddVisibleNode(eye, n, tick, lists)) continue;
      // The hierarchy below a seen node, untested, four levels in all.
      for (Object* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
        SgNode* child = SgNode::FromObject(c);
        if (!child || !AddVisibleNode(eye, child, tick, lists)) continue;
        for (Object* g = child->GetFirstChild(); g; g = g->GetNextSibling()) {
          SgNode* grandchild = SgNode::FromObject(g);
          if (!grandchild || !AddVisibleNode(eye, grandchild, tick, lists)) continue;
          for (Object* e = grandchild->GetFirstChild(); e; e = e->GetNextSibling()) {
            if (SgNode* below = SgNode::FromObject(e)) AddVisibleNode(eye, below, tick, lists);
          }
        }
      }
    }
  }
}

bool VisibilityContainer::AddVisibleNode(const CVector& eye, SgNode* node, int tick, VisibleNodeLists* lists) {
  if (!node || !lists || node->GetCollected()) return false;
  int32_t hidden = 0;
  node->GetParam(SgNode::kParamHidden, &hidden);
  if (hidden != 0) return false;
  node->SetLastCollectedFrame(tick);
  const CVector d = eye - node->GetWorldOrigin();
  const VisibleNode entry{DotProduct(d, d), node};
  VisibleNode* list;
  int* count;
  if (node->IsAlphaBlended()) {
    list = lists->blendedList;
    count = &lists->blendedCount;
  } else {
    const int index = SceneClassIndex(node->GetClass());
    if (index < 0 || index >= VisibleNodeLists::kClassCount) return true;
    list = lists->classLists[index];
    count = &lists->classCounts[index];
  }
  // A full list takes no more; the node stays uncollected and may come in the next pass.
  if (*count >= VisibleNodeLists::kListCapacity) return true;
  list[(*count)++] = entry;
  node->SetCollected(true);
  return true;
}

void VisibleNodeLists::ClearCollectedMarks() {
  for (int c = 0; c < kClassCount; ++c) {
    for (int i = 0; i < classCounts[c]; ++i) classLists[c][i].node->SetCollected(false);
  }
  for (int i = 0; i < blendedCount; ++i) blendedList[i].node->SetCollected(false);
}

}  // namespace tln
