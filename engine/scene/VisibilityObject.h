#pragma once
// The visibility objects that split a level for culling: grid cells and placed areas hold
// scene nodes, portals join them (kind 0 area to area, kind 2 area to the outside, kind 1 grid
// cell to grid cell), occluders are drawn into the frame where a cell holding one is reached.
// Each is an oriented box; the scene graph creates, links, owns and deletes them. Sets of
// objects are kept in address order and own nothing. Main thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/maths.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/Obb.h"

namespace tln {

class Class;
class IRenderer;
class Occluder;
class Portal;
class SgNode;
class VisArea;
class VisCell;
struct TraceQuery;
struct VisibleNodeLists;
struct VisibleSet;

// A set of pointers in address order; each at most once. Its walks take the address order.
template <class T>
class ObjectSet {
 public:
  bool Insert(T* item) {
    // Objects linked in address order land at the end: no search.
    if (m_items.empty() || m_items.back() < item) {
      m_items.push_back(item);
      return true;
    }
    auto at = std::lower_bound(m_items.begin(), m_items.end(), item);
    if (at != m_items.end() && *at == item) return false;
    m_items.insert(at, item);
    return true;
  }
  bool Erase(T* item) {
    auto at = std::lower_bound(m_items.begin(), m_items.end(), item);
    if (at == m_items.end() || *at != item) return false;
    m_items.erase(at);
    return true;
  }
  bool Contains(const T* item) const { return std::binary_search(m_items.begin(), m_items.end(), item); }
  size_t Size() const { return m_items.size(); }
  bool Empty() const { return m_items.empty(); }
  void Clear() { m_items.clear(); }
  typename std::vector<T*>::const_iterator begin() const { return m_items.begin(); }
  typename std::vector<T*>::const_iterator end() const { return m_items.end(); }

 private:
  std::vector<T*> m_items;
};

// The list a node of this class lives in: the class's own among the eight scene classes the
// kernel registers first, else that of its nearest base among them; -1 when none is a base.
int SceneClassIndex(const Class* cls);

class VisibilityObject : public Obb {
 public:
  // Type flags, one bit each so that a debug mask can pick kinds.
  enum : int {
    kTypeArea = 1,
    kTypeCell = 2,
    kTypeOccluder = 4,
    kTypePortal0 = 8,
    kTypePortal2 = 16,
    kTypePortal1 = 32,
  };
  // Narrowed-frustum indexes the visited marks record; later ones enter once per frame.
  static constexpr unsigned kVisitedIndexes = 1024;

  // The link a segment query threads its visited objects on; linked to itself while the
  // object is in no query's list.
  struct QueryLink {
    QueryLink* prev;
    QueryLink* next;
    VisibilityObject* owner;
  };

  explicit VisibilityObject(int typeFlags = 0);
  VisibilityObject(const VisibilityObject&) = delete;
  VisibilityObject& operator=(const VisibilityObject&) = delete;
  // Leaves a query's list; the links to other objects are the scene graph's to undo.
  ~VisibilityObject() override;

  // The box, then the world corners.
  void Set(const CVector& min, const CVector& max, const Matrix44* transform, bool unitAxes) override;
  // Links the object into a cell it overlaps; true.
  virtual bool Link(VisCell* cell);
  // Takes the object out of every object it is linked with.
  virtual void Unlink();
  // The box's twelve edges in the kind's colour.
  virtual void DebugDraw();
  // One step of the portal traversal: records what the frustum reaches from this object into
  // out and goes on through its links. from: the object it was entered from (null at the start).
  virtual void Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                        VisibleSet* out);
  // False when disabled, while a traversal is inside, or when already reached in this frame
  // through this index (any index of 1024 or more once the frame is not new).
  bool CanTraverse(int frame, unsigned index) const {
    if (!m_enabled || m_traversing) return false;
    return m_visibleFrame != frame || (index < kVisitedIndexes && !IsVisited(index));
  }
  // A segment query's step through the object: true to go on, false to stop the whole query.
  // False here and for occluders.
  virtual bool Trace(TraceQuery* query);

  int GetType() const { return m_typeFlags; }
  // The flag byte of the object's record in the level's file, written back with it.
  bool GetFileFlag() const { return m_fileFlag; }
  void SetFileFlag(bool flag) { m_fileFlag = flag; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  void SetTraversing(bool traversing) { m_traversing = traversing; }
  bool IsTraversing() const { return m_traversing; }
  int GetVisibleFrame() const { return m_visibleFrame; }
  void SetVisibleFrame(int frame) { m_visibleFrame = frame; }
  // first clears every mark; then the mark of index is set when it is below 1024.
  void MarkVisited(unsigned index, bool first);
  bool IsVisited(unsigned index) const {
    return index < kVisitedIndexes && (m_visited[index / 32] & (1u << (index % 32))) != 0;
  }
  // The eight world corners: bottom face (min y) 0 (m.x, m.z), 1 (m.x, M.z), 2 (M.x, M.z),
  // 3 (M.x, m.z), top face 4-7 above 0-3.
  void ComputeWorldCorners();
  const CVector* GetWorldCorners() const { return m_worldCorners; }
  QueryLink& GetQueryLink() { return m_queryLink; }
  VisibilityObject* GetOwner() const { return m_owner; }

 protected:
  QueryLink m_queryLink;
  VisibilityObject* m_owner;
  int m_typeFlags;
  CVector m_worldCorners[8];
  bool m_traversing = false;
  bool m_enabled = true;
  bool m_fileFlag = false;
  int m_visibleFrame = 0;
  uint32_t m_visited[kVisitedIndexes / 32] = {};
  // Bit w set: word w of the marks may hold a mark.
  uint32_t m_visitedWords = 0;
};

class Portal final : public VisibilityObject {
 public:
  // kind 0 (area to area), 1 (cell to cell) or 2 (area to the outside).
  explicit Portal(int kind);

  bool Link(VisCell* cell) override;
  void Unlink() override;
  void DebugDraw() override;
  void Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                VisibleSet* out) override;
  // Once per query: onwards into what lies behind the portal (SceneTrace.cpp).
  bool Trace(TraceQuery* query) override;

  int GetKind() const { return m_kind; }
  void AddArea(VisArea* area) { m_areas.Insert(area); }
  void RemoveArea(VisArea* area) { m_areas.Erase(area); }
  const ObjectSet<VisArea>& GetAreas() const { return m_areas; }
  const ObjectSet<VisCell>& GetCells() const { return m_cells; }
  // The frustum narrowed through the portal by the last traversal; it starts containing every
  // point, so the first narrowing copies the frustum it narrows.
  const ClipVolume& GetClip() const { return m_clip; }

 private:
  friend class VisCell;
  // Traverse's body, which the cells' flood runs in place of the call (one call level less
  // per cell of a flood that goes thousands of cells deep).
  [[gnu::always_inline]] inline void Step(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index, VisibleSet* out);

  int m_kind;
  ObjectSet<VisArea> m_areas;
  ObjectSet<VisCell> m_cells;
  ClipVolume m_clip;
};

class Occluder final : public VisibilityObject {
 public:
  Occluder();

  bool Link(VisCell* cell) override;
  void Unlink() override;
  void DebugDraw() override;
  void Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                VisibleSet* out) override;
  const ObjectSet<VisCell>& GetCells() const { return m_cells; }
  // The world matrix of the unit box the occluder is drawn as: the box's axes scaled by its
  // size, at its position plus its local centre (the centre unrotated).
  Matrix44 GetDrawMatrix() const;

 private:
  ObjectSet<VisCell> m_cells;
};

class VisibilityContainer : public VisibilityObject {
 public:
  static constexpr int kNodeListCount = 8;

  explicit VisibilityContainer(int typeFlags) : VisibilityObject(typeFlags) {}

  // Appends the node to the list of its class (SceneClassIndex); a node of no scene class is
  // not taken.
  virtual void AddNode(SgNode* node, const Aabb* box);
  // Erases the first entry equal to the node from its class's list.
  void RemoveNode(SgNode* node);
  // Hands every node of the lists to the scene graph's regrid set, so that the next update
  // places them again.
  void RegridContents();
  const std::vector<SgNode*>& GetNodeList(int index) const { return m_nodeLists[index]; }
  // Tests the container's nodes of the query's classes (SceneTrace.cpp).
  bool Trace(TraceQuery* query) override;

  // Appends the nodes of the listed classes (ascending) that pass the frustum (null: all) to
  // the lists, with their children three levels down; sound sources two levels below a listed
  // node are taken whether it passes or not.
  void CollectNodes(const CVector& eye, const ClipVolume* frustum, int tick, const std::set<int>& classIndexes,
                    VisibleNodeLists* lists) {
    // Most cells of a level hold no node: they cost no call.
    if (m_nodeCount != 0) CollectListedNodes(eye, frustum, tick, classIndexes, lists);
  }
  // False, adding nothing, for a node already collected in this pass or hidden (parameter
  // 4352); else stamps the tick and lists the node (blended or by class) unless that list is
  // full, and answers true so that its children are still tried.
  static bool AddVisibleNode(const CVector& eye, SgNode* node, int tick, VisibleNodeLists* lists);

 protected:
  void CollectListedNodes(const CVector& eye, const ClipVolume* frustum, int tick, const std::set<int>& classIndexes,
                          VisibleNodeLists* lists);

  // The entries of all lists: an empty container is passed over at once.
  size_t m_nodeCount = 0;
  std::vector<SgNode*> m_nodeLists[kNodeListCount];
};

class VisArea : public VisibilityContainer {
 public:
  VisArea();

  bool Link(VisCell* cell) override;
  // Also hands the area's nodes to the regrid set.
  void Unlink() override;
  void DebugDraw() override;
  void Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                VisibleSet* out) override;

  // Kind 0 and kind 2 portals only (true); any other kind changes nothing (false).
  bool AddPortal(Portal* portal);
  bool RemovePortal(Portal* portal);
  // Once per query: the area's nodes, then onwards through its portals (SceneTrace.cpp).
  bool Trace(TraceQuery* query) override;
  const ObjectSet<Portal>& GetPortals0() const { return m_portals0; }
  const ObjectSet<Portal>& GetPortals2() const { return m_portals2; }
  const ObjectSet<VisCell>& GetCells() const { return m_cells; }

 private:
  // The set of a kind 0 or 2 portal; null for another kind.
  ObjectSet<Portal>* PortalSet(int kind);

  ObjectSet<Portal> m_portals0;
  ObjectSet<Portal> m_portals2;
  ObjectSet<VisCell> m_cells;
};

class VisCell final : public VisibilityContainer {
 public:
  VisCell();

  // Overlap with the cell stretched to 1000 units below and above its position.
  bool Intersects(const Obb& other) const override;
  // AddNode, then the cell's height range grows to the box when one is given.
  void AddNode(SgNode* node, const Aabb* box) override;
  void DebugDraw() override;
  void Traverse(const ClipVolume* frustum, VisibilityObject* from, int frame, unsigned index,
                VisibleSet* out) override;
  // The grid collection: the cell, then its areas, portals and occluders that the frustum
  // passes and that are not yet recorded in this frame.
  void CollectVisible(const ClipVolume* frustum, int frame, VisibleSet* out);
  // Once per query: the cell's nodes and terrain, then its areas or its portals (SceneTrace.cpp).
  bool Trace(TraceQuery* query) override;

  void GetGridPos(int& x, int& z) const {
    x = m_gridX;
    z = m_gridZ;
  }
  void SetGridPos(int x, int z) {
    m_gridX = x;
    m_gridZ = z;
  }
  // The portals of kind 0, 1 or 2; null for another kind.
  const ObjectSet<Portal>* GetPortalSet(int kind) const;
  const ObjectSet<VisArea>& GetObjectList() const { return m_areas; }
  const ObjectSet<Occluder>& GetOccluderSet() const { return m_occluders; }
  // Into / out of the set of the portal's kind.
  void AddPortal(Portal* portal);
  void RemovePortal(Portal* portal);
  // Inserts the area and grows the height range to the area's world box.
  void AddArea(VisArea* area);
  void RemoveArea(VisArea* area) { m_areas.Erase(area); }
  void AddOccluder(Occluder* occluder) { m_occluders.Insert(occluder); }
  void RemoveOccluder(Occluder* occluder) { m_occluders.Erase(occluder); }
  // The bottom moves down to a box that reaches through it, the top up to a box above it; the
  // kind-1 portals then follow the box both ways.
  void GrowHeightRange(const Aabb& box);
  // Empties the portal, occluder and area sets and the node lists.
  void Clear();

 private:
  ObjectSet<Portal>* PortalSet(int kind);

  int m_gridX = 0;
  int m_gridZ = 0;
  ObjectSet<Portal> m_portals0;
  ObjectSet<Portal> m_portals2;
  ObjectSet<Portal> m_portals1;
  ObjectSet<Occluder> m_occluders;
  ObjectSet<VisArea> m_areas;
};

// The global counter of narrowed-frustum indexes, shared by every frame slot: back to 0, and
// the next value.
void ResetPortalIndex();
unsigned NextPortalIndex();

}  // namespace tln
