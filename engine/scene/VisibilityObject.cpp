/*
 * Keeps the links among cells, areas, portals and occluders, together with the marks that the
 * visibility walk leaves on them. A link is made from the object's side: it enters the cell in its
 * own set and itself in the cell's, and Unlink takes both away. Areas and portals of kinds 0 and 2
 * also find each other through a cell they share. Cells and areas file their nodes by class index.
 * World corners are stored, so code that changes a local box must compute them again.
 */
#include "engine/scene/VisibilityObject.h"


#include "core/rtClass.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneClasses.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"

namespace tln {
namespace {

// Shared by all walks. It is raised before it is returned, so the first index after a reset is 1.
unsigned g_portalIndex = 0;

int PortalType(int kind) {
  return kind == 0 ? VisibilityObject::kTypePortal0
                   : (kind == 1 ? VisibilityObject::kTypePortal1 : VisibilityObject::kTypePortal2);
}

}  // namespace

// Climbs from the class through its parents and returns the table index of the first one listed,
// so a derived class shares the index of its nearest listed ancestor. Classes are compared by
// address; -1 means that none was found.
int SceneClassIndex(const Class* cls) {
  Class* const* records = KernelSceneClasses();
  // Class chains are short; the depth bound only keeps a broken chain from looping.
  for (int depth = 0; cls && depth < 64; ++depth) {
    for (int i = 0; i < kKernelSceneClassCount; ++i) {
      if (records[i] == cls) return i;
    }
    cls = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr;
  }
  return -1;
}

void ResetPortalIndex() { g_portalIndex = 0; }
unsigned NextPortalIndex() { return ++g_portalIndex; }

// ---- VisibilityObject -------------------------------------------------------------------------

VisibilityObject::VisibilityObject(int typeFlags) : m_owner(this), m_typeFlags(typeFlags) {
  // The link starts as a ring of one, pointing at itself. The destructor can then take it out
  // without asking whether it is in a list: alone, it only writes to itself.
  m_queryLink.prev = m_queryLink.next = &m_queryLink;
  m_queryLink.owner = this;
}

VisibilityObject::~VisibilityObject() {
  m_queryLink.prev->next = m_queryLink.next;
  m_queryLink.next->prev = m_queryLink.prev;
  m_queryLink.prev = m_queryLink.next = &m_queryLink;
}

void VisibilityObject::Set(const CVector& min, const CVector& max, const Matrix44* transform, bool unitAxes) {
  // The box goes first, because the corners are computed from its new limits and transform.
  Obb::Set(min, max, transform, unitAxes);
  ComputeWorldCorners();
}

bool VisibilityObject::Link(VisCell* /*cell*/) { return true; }
void VisibilityObject::Unlink() {}
void VisibilityObject::DebugDraw() {}
void VisibilityObject::Traverse(const ClipVolume* /*frustum*/, VisibilityObject* /*from*/, int /*frame*/,
                                unsigned /*index*/, VisibleSet* /*out*/) {}
bool VisibilityObject::Trace(TraceQuery* /*query*/) { return false; }

// Keeps one bit per index, and in m_visitedWords one bit per word in use: index 37 sets bit 5 of
// word 1 and bit 1 of m_visitedWords. On the first visit of a frame the old marks go before the
// new one is set. An index of kVisitedIndexes or more leaves no mark.
void VisibilityObject::MarkVisited(unsigned index, bool first) {
  if (first) {
    // Only the words that hold a mark are cleared: usually one.
    for (uint32_t words = m_visitedWords; words; words &= words - 1) m_visited[__builtin_ctz(words)] = 0;
    m_visitedWords = 0;
  }
  if (index < kVisitedIndexes) {
    m_visited[index / 32] |= 1u << (index % 32);
    m_visitedWords |= 1u << (index / 32);
  }
}

void VisibilityObject::ComputeWorldCorners() {
  const CVector& m = m_min;
  const CVector& M = m_max;
  // The four corners at the lowest y go round the box, then the four at the highest y in the same
  // order, so corners i and i + 4 share an upright edge.
  const CVector local[8] = {{m.x, m.y, m.z}, {m.x, m.y, M.z}, {M.x, m.y, M.z}, {M.x, m.y, m.z},
                            {m.x, M.y, m.z}, {m.x, M.y, M.z}, {M.x, M.y, M.z}, {M.x, M.y, m.z}};
  for (int i = 0; i < 8; ++i) LocalToWorld(m_worldCorners[i], local[i]);
}

// ---- Portal ----------------------------------------------------------------------------------

Portal::Portal(int kind) : VisibilityObject(PortalType(kind)), m_kind(kind) {}

bool Portal::Link(VisCell* cell) {
  if (!cell) return false;
  m_cells.Insert(cell);
  cell->AddPortal(this);
  // Kind 1 joins cells only, and areas keep no set for it.
  if (m_kind == 1) return true;
  for (VisArea* area : cell->GetObjectList()) {
    // The area enters this portal's set only once it has taken the portal, which keeps the two
    // sides in step.
    if (area->Intersects(*this) && area->AddPortal(this)) m_areas.Insert(area);
  }
  return true;
}

void Portal::Unlink() {
  // The others are told first, since the loops run over the sets that are cleared afterwards.
  for (VisCell* cell : m_cells) cell->RemovePortal(this);
  for (VisArea* area : m_areas) area->RemovePortal(this);
  m_cells.Clear();
  m_areas.Clear();
}

void Portal::DebugDraw() { DebugDrawObb(*this, 0xFF0000FFu, false); }

// ---- Occluder --------------------------------------------------------------------------------

Occluder::Occluder() : VisibilityObject(kTypeOccluder) {}

bool Occluder::Link(VisCell* cell) {
  if (!cell) return false;
  m_cells.Insert(cell);
  cell->AddOccluder(this);
  return true;
}

void Occluder::Unlink() {
  for (VisCell* cell : m_cells) cell->RemoveOccluder(this);
  m_cells.Clear();
}

void Occluder::DebugDraw() { DebugDrawObb(*this, 0xFF00FFFFu, false); }

// Turns a unit box into this one: an unturned box of size 4, 2, 6 gets those numbers on the
// diagonal. Row vectors are assumed, so the axes fill the rows and the translation the fourth row.
Matrix44 Occluder::GetDrawMatrix() const {
  const CVector size = m_max - m_min;
  const float scale[3] = {size.x, size.y, size.z};
  Matrix44 m;
  for (int k = 0; k < 3; ++k) {
    // Row k: the box's axis k (column k of its rotation) times its size along it.
    for (int i = 0; i < 3; ++i) m.m[k][i] = m_axes[i][k] * scale[k];
    m.m[k][3] = 0.0f;
  }
  const CVector at = m_position + (m_min + m_max) * 0.5f;
  m.m[3][0] = at.x;
  m.m[3][1] = at.y;
  m.m[3][2] = at.z;
  m.m[3][3] = 1.0f;
  return m;
}

// ---- VisibilityContainer -------------------------------------------------------------------

void VisibilityContainer::AddNode(SgNode* node, const Aabb* /*box*/) {
  if (!node) return;
  const int index = SceneClassIndex(node->GetClass());
  // A node with no listed class is left out and not counted. Nothing looks for duplicates: a node
  // added twice is held twice, and RemoveNode takes away one entry at a time.
  if (index < 0 || index >= kNodeListCount) return;
  m_nodeLists[index].push_back(node);
  ++m_nodeCount;
}

void VisibilityContainer::RemoveNode(SgNode* node) {
  if (!node) return;
  const int index = SceneClassIndex(node->GetClass());
  if (index < 0 || index >= kNodeListCount) return;
  std::vector<SgNode*>& list = m_nodeLists[index];
  auto at = std::find(list.begin(), list.end(), node);
  // A node that is not held leaves the count alone, so m_nodeCount stays the sum of the list
  // sizes.
  if (at == list.end()) return;
  list.erase(at);
  --m_nodeCount;
}

// Only queues the nodes with the scene graph. The loop needs AddToRegridList to leave these lists
// unchanged while it runs.
void VisibilityContainer::RegridContents() {
  SceneGraph* sg = GetSceneGraph();
  if (!sg) return;
  for (const std::vector<SgNode*>& list : m_nodeLists) {
    for (SgNode* node : list) sg->AddToRegridList(node);
  }
}

// ---- VisArea ---------------------------------------------------------------------------------

VisArea::VisArea() : VisibilityContainer(kTypeArea) {}

bool VisArea::Link(VisCell* cell) {
  if (!cell) return false;
  m_cells.Insert(cell);
  cell->AddArea(this);
  // The portals the cell already holds: with Portal::Link this makes the links the same in
  // whichever order areas and portals reach a cell.
  for (int kind : {0, 2}) {
    // The pointer is used unchecked because kinds 0 and 2 are the ones PortalSet has a set for;
    // kind 1 would give null.
    ObjectSet<Portal>& mine = *PortalSet(kind);
    for (Portal* portal : *cell->GetPortalSet(kind)) {
      if (portal->Intersects(*this)) {
        mine.Insert(portal);
        portal->AddArea(this);
      }
    }
  }
  return true;
}

void VisArea::Unlink() {
  for (VisCell* cell : m_cells) cell->RemoveArea(this);
  for (Portal* portal : m_portals0) portal->RemoveArea(this);
  for (Portal* portal : m_portals2) portal->RemoveArea(this);
  m_cells.Clear();
  m_portals2.Clear();
  m_portals0.Clear();
  // The area no longer belongs to a cell, so the nodes it holds are queued to be placed again.
  RegridContents();
}

void VisArea::DebugDraw() { DebugDrawObb(*this, 0xFFFF0000u, false); }

// Returns false for null and for a kind-1 portal; Portal::Link relies on this answer.
bool VisArea::AddPortal(Portal* portal) {
  ObjectSet<Portal>* set = portal ? PortalSet(portal->GetKind()) : nullptr;
  if (!set) return false;
  set->Insert(portal);
  return true;
}

bool VisArea::RemovePortal(Portal* portal) {
  ObjectSet<Portal>* set = portal ? PortalSet(portal->GetKind()) : nullptr;
  if (!set) return false;
  set->Erase(portal);
  // True means that the kind has a set here, not that the portal was in it.
  return true;
}

ObjectSet<Portal>* VisArea::PortalSet(int kind) {
  return kind == 0 ? &m_portals0 : (kind == 2 ? &m_portals2 : nullptr);
}

// ---- VisCell ---------------------------------------------------------------------------------

VisCell::VisCell() : VisibilityContainer(kTypeCell) {}

// Tests with a copy stretched to 1000 units below and above the cell's position, so the cell's
// present height does not decide what links to it. The cell itself stays as it is; AddArea raises
// or lowers its limits later.
bool VisCell::Intersects(const Obb& other) const {
  Obb tall(*this);
  tall.m_min.y = -1000.0f;
  tall.m_max.y = 1000.0f;
  return tall.Obb::Intersects(other);
}

void VisCell::AddNode(SgNode* node, const Aabb* box) {
  VisibilityContainer::AddNode(node, box);
  // Without a box the height range stays. With one it can grow even for a node whose class has no
  // list.
  if (box) GrowHeightRange(*box);
}

void VisCell::DebugDraw() { DebugDrawObb(*this, 0xFFFFFF00u, false); }

const ObjectSet<Portal>* VisCell::GetPortalSet(int kind) const {
  return kind == 0 ? &m_portals0 : (kind == 1 ? &m_portals1 : (kind == 2 ? &m_portals2 : nullptr));
}

ObjectSet<Portal>* VisCell::PortalSet(int kind) {
  return const_cast<ObjectSet<Portal>*>(static_cast<const VisCell*>(this)->GetPortalSet(kind));
}

void VisCell::AddPortal(Portal* portal) {
  if (!portal) return;
  if (ObjectSet<Portal>* set = PortalSet(portal->GetKind())) set->Insert(portal);
}

void VisCell::RemovePortal(Portal* portal) {
  if (!portal) return;
  if (ObjectSet<Portal>* set = PortalSet(portal->GetKind())) set->Erase(portal);
}

void VisCell::AddArea(VisArea* area) {
  if (!area) return;
  m_areas.Insert(area);
  Aabb box;
  GrowHeightRange(area->GetAabb(box));
}

// The range only grows. For a cell from -20 to 25, a box from -30 to 10 lowers the bottom to -30,
// and one from 30 to 40 raises the top to 40. A box from -50 to -40 lies wholly below and changes
// nothing.
void VisCell::GrowHeightRange(const Aabb& box) {
  const float bottom = m_position.y + m_min.y;
  const float top = m_position.y + m_max.y;
  bool changed = false;
  if (box.min.y < bottom && bottom < box.max.y) {
    // The limits are stored relative to the position: a world height of -30 with the position at
    // 2.5 becomes -32.5.
    m_min.y = box.min.y - m_position.y;
    changed = true;
  }
  if (box.max.y > top) {
    m_max.y = box.max.y - m_position.y;
    changed = true;
  }
  if (!changed) return;
  ComputeWorldCorners();
  // The doors to the neighbours span the cell's height: they follow the box either way.
  for (Portal* portal : m_portals1) {
    bool moved = false;
    if (box.min.y < portal->m_position.y + portal->m_min.y) {
      portal->m_min.y = box.min.y - portal->m_position.y;
      moved = true;
    }
    if (box.max.y > portal->m_position.y + portal->m_max.y) {
      portal->m_max.y = box.max.y - portal->m_position.y;
      moved = true;
    }
    if (moved) portal->ComputeWorldCorners();
  }
}

// Empties the cell's side of the links only. Nothing is deleted, the box stays, and the linked
// objects are not told, so their own sets are not changed here.
void VisCell::Clear() {
  m_portals0.Clear();
  m_portals1.Clear();
  m_portals2.Clear();
  m_occluders.Clear();
  m_areas.Clear();
  for (std::vector<SgNode*>& list : m_nodeLists) list.clear();
  m_nodeCount = 0;
}

}  // namespace tln
