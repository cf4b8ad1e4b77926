#pragma once
// The object grid: a uniform 3D grid over the loaded level whose cells list the AI objects
// (list 0) and the AI points of the path graph (list 1) that overlap them, with sphere, ring
// and class queries, the free-position test, the segment query and the cell lines. y is the
// vertical axis.
//
// The grid is a template over the object it holds, so that it asks of an object only what its
// queries need:
//   bool IntersectsSphere(const CVector& centre, float radius) const;
//   const CVector& GetPosition() const;  float GetRadius() const;  int GetId() const;
//   bool GetNodeObb(tln::Obb& out) const;   // the scene node's cached box; false without node
//   const tln::Class* GetClass() const;
//   bool IsOfScriptClass(const ai::AIScriptClass* cls) const;
// The game's grid holds `ai::Obj`; each query needs only the members it calls.
//
// Bad input touches no cell: a NaN or infinite position or radius gives an empty answer, and
// every cell range is clamped to the grid before its loops. Queries read a cell that nothing
// has touched yet as empty without building its lists; the cell getters build them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "ai/CellObjList.h"
#include "core/maths.h"
#include "engine/scene/Obb.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Profiler.h"

namespace tln {
class Class;
}

namespace ai {
class AIScriptClass;
class CAIPoint;
class Obj;
}  // namespace ai

// The segment from -> to against an oriented box: the entry time along the segment (0 at
// from, 1 at to; negative when from lies inside), the entry point and the outward normal of
// the face entered. False when the segment's line misses the box or the box lies behind from.
bool IntersectSegmentObb(const CVector& from, const CVector& to, const tln::Obb& box, CVector& point, CVector& normal,
                         float& time);
// The segment's line from `from` on (no upper bound: points beyond `to` count) against the
// triangle v0 v1 v2 seen from above; the normal faces the segment's start.
bool IntersectSegmentTriangle(const CVector& from, const CVector& to, const CVector& v0, const CVector& v1,
                              const CVector& v2, CVector& point, CVector& normal, float& time);
// Whether point lies in the triangle in the x-z plane, either winding, edges included.
bool IsPointInTriangleXZ(const CVector& point, const CVector& v0, const CVector& v1, const CVector& v2);

// What the grid is without its objects: sizes, counts, cell coordinates, cell lines, and the
// object-free half of the segment query.
class ObjectGridBase {
 public:
  // The largest "LevelSize" a grid is built for; the game's grid over a level of that size
  // has 328 x 63 x 328 cells.
  static constexpr int kMaxLevelSize = 256;
  // No grid has more cells than this (a scaled landscape could ask for more).
  static constexpr int64_t kMaxCells = int64_t{1} << 24;

  // The ground height at (x, z) for the segment query.
  using HeightQuery = std::function<float(float x, float z)>;

  // Whether a grid is built for a level of that "LevelSize"; otherwise logs why.
  static bool AcceptLevelSize(int levelSize);

  // Per axis (position + origin offset) / cell size, truncated toward zero. A coordinate that
  // is NaN or beyond any cell index gives an index outside every grid.
  void GetCellCoords(const CVector& position, int out[3]) const;
  bool IsCellInside(int ix, int iy, int iz) const {
    return ix >= 0 && ix < m_count[0] && iy >= 0 && iy < m_count[1] && iz >= 0 && iz < m_count[2];
  }
  // True when 0 <= coordinate <= extent on every axis.
  bool IsInsideExtent(float x, float y, float z) const {
    return x >= 0.0f && x <= m_extent[0] && y >= 0.0f && y <= m_extent[1] && z >= 0.0f && z <= m_extent[2];
  }
  float GetCellSizeX() const { return m_cell[0]; }
  float GetCellSizeY() const { return m_cell[1]; }
  float GetCellSizeZ() const { return m_cell[2]; }
  const float* GetCellSize() const { return m_cell; }
  const float* GetExtent() const { return m_extent; }
  const int* GetCellCount() const { return m_count; }

  // The cells of the line from the cell of `from` to the cell of `to` as offsets (dx, dy, dz)
  // from the start cell, the start cell excluded, three ints per cell in an array from the
  // kernel's allocator (the caller frees it): a 3D Bresenham line of max(|dx|, |dy|, |dz|)
  // cells, or with faceConnected a walk of |dx| + |dy| + |dz| cells, each step changing one
  // axis. 0 cells and no array when both lie in one cell, a point is not finite or the array
  // cannot be allocated. End cells beyond the grid are taken to the cell just outside it.
  int GetCellLine(const CVector& from, const CVector& to, int** out, bool faceConnected = false) const;

 protected:
  ObjectGridBase() = default;
  ~ObjectGridBase() = default;

  // Stores the sizes and the counts; false (logged, no counts) for sizes that are not finite
  // and positive (extents may be 0) or too many cells.
  bool SetSizes(float cellX, float cellY, float cellZ, float sizeX, float sizeY, float sizeZ);
  int64_t GetCellTotal() const { return int64_t{m_count[0]} * m_count[1] * m_count[2]; }
  size_t CellIndex(int ix, int iy, int iz) const {
    return static_cast<size_t>(ix) +
           (static_cast<size_t>(iy) + static_cast<size_t>(iz) * static_cast<size_t>(m_count[1])) *
               static_cast<size_t>(m_count[0]);
  }
  // The cells from centre - half to centre + half, clamped to the grid; false when the
  // centre or half is not finite or no cell of the grid is covered.
  bool GetCellRange(const CVector& centre, const CVector& half, int lo[3], int hi[3]) const;
  // " - AI World profiler" of the game-logic server, null without a server.
  static tln::Profiler* WorldProfiler();
  // Logs that the cells could not be allocated.
  static void ReportNoCells(size_t bytes);
  // The engine configuration's terrain-height query.
  static HeightQuery EngineHeights();

  // The objects a proximity query has tested, accepted or not: each is tested once however
  // many cells it occupies.
  class TestedSet {
   public:
    TestedSet() = default;
    ~TestedSet();
    TestedSet(const TestedSet&) = delete;
    TestedSet& operator=(const TestedSet&) = delete;
    // True the first time p is added since the last Clear (also when no memory is left for the
    // set: an object is then tested again rather than lost).
    bool Add(const void* p);
    void Clear();

   private:
    bool Grow();
    const void** m_slots = nullptr;
    size_t m_mask = 0;  // slot count - 1, or 0 without slots
    size_t m_size = 0;
    std::vector<size_t> m_used;
  };

  // The object-free half of the segment query: the walk over the cells, the predicate, the
  // terrain and the result table.
  class TraceRun {
   public:
    struct Box {
      int id;
      tln::Obb obb;
    };
    TraceRun(const ObjectGridBase& grid, const CVector& from, const CVector& to, const tln::LuaFunction& predicate,
             const HeightQuery& heights);
    // The current cell, while the walk goes on; false when it has left the grid or stopped.
    bool Current(int cell[3]) const;
    // The boxes of the current cell's objects that have a scene node, for TestCell.
    std::vector<Box>& Boxes() { return m_boxes; }
    // Runs the current cell's boxes and terrain, then steps to the next cell.
    void TestCellAndStep();
    // Fills result with the sorted hits.
    tln::Table& Finish(tln::Table& result);

   private:
    struct Hit {
      float time;
      CVector point;
      CVector normal;
      int id;
      bool object;
    };
    void TestTerrain();
    void Step();

    const ObjectGridBase& m_grid;
    CVector m_from;
    CVector m_to;
    const tln::LuaFunction& m_predicate;
    const HeightQuery& m_heights;
    bool m_terrain = false;
    bool m_stopAtTerrain = false;
    bool m_stop = false;
    bool m_valid = false;
    int m_start[3] = {};
    int64_t m_diff[3] = {};
    int m_sign[3] = {};
    int64_t m_steps = 0;
    int64_t m_offset[3] = {};
    int64_t m_k = 1;
    std::vector<Box> m_boxes;
    std::vector<Hit> m_hits;
  };

  float m_extent[3] = {};
  float m_cell[3] = {};
  int m_count[3] = {};
  float m_originOffset[3] = {};
  TestedSet m_tested;
  // Which cells the grid holds: a number no other set of cells had, 0 without cells.
  uint64_t m_serial = 0;
  static inline uint64_t s_lastSerial = 0;
};

template <class T, class P = ai::CAIPoint>
class BasicObjectGrid : public ObjectGridBase {
 public:
  using List = ai::BasicCellObjList<T>;
  using PointList = ai::BasicCellObjList<P>;
  using ObjectList = std::vector<T*>;

  // One cell: allocated zeroed with the others; its two lists are built on its first access
  // through a cell getter.
  class Cell {
   public:
    // List 0 holds the objects; null for another index or an untouched cell.
    List* GetObjectList(int index) {
      return initialised && index == 0 ? std::launder(reinterpret_cast<List*>(m_objects)) : nullptr;
    }
    // List 1: the AI points; null for an untouched cell.
    PointList* GetPointList() { return initialised ? std::launder(reinterpret_cast<PointList*>(m_points)) : nullptr; }
    // True when the cell is untouched or that list (0 objects, 1 points) is empty.
    bool IsListEmpty(int index) {
      if (index == 1) {
        const PointList* points = GetPointList();
        return !points || points->IsEmpty();
      }
      const List* list = GetObjectList(index);
      return !list || list->IsEmpty();
    }
    bool IsInitialised() const { return initialised != 0; }

   private:
    friend class BasicObjectGrid;
    void Init() {
      new (m_objects) List();
      new (m_points) PointList();
      initialised = 1;
    }
    void Destroy() {
      if (!initialised) return;
      std::launder(reinterpret_cast<PointList*>(m_points))->~PointList();
      std::launder(reinterpret_cast<List*>(m_objects))->~List();
      initialised = 0;
    }
    unsigned char initialised;
    alignas(List) unsigned char m_objects[sizeof(List)];
    alignas(PointList) unsigned char m_points[sizeof(PointList)];
  };

  // A registration an object keeps to leave the cell again.
  struct Registration {
    List* list;
    typename List::Node* node;
  };

  BasicObjectGrid() = default;
  ~BasicObjectGrid() { FreeCells(); }
  BasicObjectGrid(const BasicObjectGrid&) = delete;
  BasicObjectGrid& operator=(const BasicObjectGrid&) = delete;

  // Stores the sizes, computes the counts (extent / cell size + 1, truncated), zeroes the
  // origin offset and allocates the zeroed cells. False, with no cells and a log line, for
  // bad sizes or when the cells cannot be allocated.
  bool Init(float cellX, float cellY, float cellZ, float sizeX, float sizeY, float sizeZ) {
    FreeCells();
    if (!SetSizes(cellX, cellY, cellZ, sizeX, sizeY, sizeZ)) return false;
    const size_t bytes = static_cast<size_t>(GetCellTotal()) * sizeof(Cell);
    m_cells = static_cast<Cell*>(::operator new(bytes, std::nothrow));
    if (!m_cells) {
      ReportNoCells(bytes);
      m_count[0] = m_count[1] = m_count[2] = 0;
      return false;
    }
    std::memset(static_cast<void*>(m_cells), 0, bytes);
    m_serial = ++s_lastSerial;
    return true;
  }

  static BasicObjectGrid* GetInstance() { return s_instance; }
  static void SetInstance(BasicObjectGrid* grid) { s_instance = grid; }

  bool HasCells() const { return m_cells != nullptr; }
  // The number of the cells the grid holds now (see RemoveFromCells); 0 without cells.
  uint64_t GetSerial() const { return m_serial; }
  // No range check: the caller has checked with IsCellInside. Builds the cell on first use.
  Cell& GetCell(int ix, int iy, int iz) {
    Cell& cell = m_cells[CellIndex(ix, iy, iz)];
    if (!cell.initialised) cell.Init();
    return cell;
  }
  Cell* GetCellChecked(int ix, int iy, int iz) {
    return m_cells && IsCellInside(ix, iy, iz) ? &GetCell(ix, iy, iz) : nullptr;
  }
  // The cell of a position, or null outside.
  Cell* GetCellAt(float x, float y, float z) {
    int c[3];
    GetCellCoords(CVector(x, y, z), c);
    return GetCellChecked(c[0], c[1], c[2]);
  }

  // Calls visit with each AI point of the cells the box centre +- half covers, z outermost,
  // then y, then x, each cell's list in its order. Untouched cells hold none.
  template <class Visit>
  void VisitPoints(const CVector& centre, const CVector& half, Visit&& visit) const {
    int lo[3];
    int hi[3];
    if (!m_cells || !GetCellRange(centre, half, lo, hi)) return;
    for (int z = lo[2]; z <= hi[2]; ++z) {
      for (int y = lo[1]; y <= hi[1]; ++y) {
        for (int x = lo[0]; x <= hi[0]; ++x) {
          PointList* list = m_cells[CellIndex(x, y, z)].GetPointList();
          if (!list) continue;
          for (auto* n = list->First(); n; n = list->Next(n)) visit(n->value);
        }
      }
    }
  }

  // Destroys every cell's lists (last cell first) and frees the cells.
  void FreeCells() {
    if (m_cells) {
      for (int64_t i = GetCellTotal() - 1; i >= 0; --i) m_cells[i].Destroy();
      ::operator delete(static_cast<void*>(m_cells));
    }
    m_cells = nullptr;
    m_serial = 0;
  }

  // The objects that intersect the sphere.
  void CollectObjectsInSphere(ObjectList& out, const CVector& centre, float radius) {
    Collect(out, centre, radius, [&](const T* o) { return o->IntersectsSphere(centre, radius); });
  }
  // The objects that intersect the sphere of radius outer and not that of radius inner.
  void CollectObjectsInRing(ObjectList& out, const CVector& centre, float inner, float outer) {
    Collect(out, centre, outer, [&](const T* o) {
      return o->IntersectsSphere(centre, outer) && !o->IntersectsSphere(centre, inner);
    });
  }
  // The objects of the sphere whose class record is one of classes; an empty list accepts
  // nothing.
  void CollectObjectsOfClasses(ObjectList& out, const CVector& centre, float radius,
                               const std::vector<const tln::Class*>& classes) {
    Collect(out, centre, radius, [&](const T* o) {
      const tln::Class* cls = o->GetClass();
      for (const tln::Class* c : classes) {
        if (c == cls) return o->IntersectsSphere(centre, radius);
      }
      return false;
    });
  }

  // False when an object of the cells from p - (r, r, 1) to p + (r, r, 1) lies so close that r
  // and its own radius reach it (3D distance); the margin along z is 1, not r.
  bool IsPositionFree(const CVector& p, float r) {
    tln::ProfilerScope timing(WorldProfiler());
    int lo[3], hi[3];
    if (!m_cells || !std::isfinite(r) || !GetCellRange(p, CVector(r, r, 1.0f), lo, hi)) return true;
    return VisitObjects(lo, hi, [&](const T* o) { return !(r + o->GetRadius() >= (p - o->GetPosition()).Length()); });
  }

  // The segment query (see TraceRun): a new table in result with the hits by ascending time,
  // each {"ObjId" (object hits only), "Time", "Point", "Normal"}. Heights come from the engine
  // configuration's terrain-height query, or from heights.
  tln::Table& TraceSegment(tln::Table& result, const CVector& from, const CVector& to,
                           const tln::LuaFunction& predicate) {
    return TraceSegment(result, from, to, predicate, EngineHeights());
  }
  tln::Table& TraceSegment(tln::Table& result, const CVector& from, const CVector& to,
                           const tln::LuaFunction& predicate, const HeightQuery& heights) {
    tln::ProfilerScope timing(WorldProfiler());
    TraceRun run(*this, from, to, predicate, heights);
    int c[3];
    while (m_cells && run.Current(c)) {
      std::vector<typename TraceRun::Box>& boxes = run.Boxes();
      boxes.clear();
      // The boxes are read before the predicate runs: a script may move or free the objects.
      if (List* list = m_cells[CellIndex(c[0], c[1], c[2])].GetObjectList(0)) {
        tln::Obb box;
        for (auto* n = list->First(); n; n = list->Next(n)) {
          if (n->value->GetNodeObb(box)) boxes.push_back({n->value->GetId(), box});
        }
      }
      run.TestCellAndStep();
    }
    return run.Finish(result);
  }

  // Adds obj to list 0 of every cell from centre - (r, r, r) to centre + (r, r, r) and keeps
  // each registration in kept; the number added. A second call adds the object again.
  int AddToCells(T* obj, const CVector& centre, float r, std::vector<Registration>& kept) {
    int lo[3], hi[3];
    if (!m_cells || !std::isfinite(r) || !GetCellRange(centre, CVector(r, r, r), lo, hi)) return 0;
    int added = 0;
    for (int z = lo[2]; z <= hi[2]; ++z) {
      for (int y = lo[1]; y <= hi[1]; ++y) {
        for (int x = lo[0]; x <= hi[0]; ++x) {
          List* list = GetCell(x, y, z).GetObjectList(0);
          typename List::Node* node = list->PushBack(obj);
          if (!node) continue;
          kept.push_back({list, node});
          ++added;
        }
      }
    }
    return added;
  }
  // Takes the object out of every cell of kept and empties it. Registrations made in cells
  // that have gone since (their grid freed or built anew) are only forgotten: keep the serial
  // of the cells a registration was made in, and pass it here.
  void RemoveFromCells(std::vector<Registration>& kept, uint64_t serial) {
    if (serial != 0 && serial == m_serial) RemoveFromCells(kept);
    kept.clear();
  }
  static void RemoveFromCells(std::vector<Registration>& kept) {
    for (Registration& r : kept) r.list->EraseNode(r.node);
    kept.clear();
  }

 private:
  template <class Accept>
  void Collect(ObjectList& out, const CVector& centre, float range, Accept&& accept) {
    tln::ProfilerScope timing(WorldProfiler());
    out.clear();
    int lo[3], hi[3];
    if (!m_cells || !std::isfinite(range) || !GetCellRange(centre, CVector(range, range, range), lo, hi)) return;
    m_tested.Clear();
    VisitObjects(lo, hi, [&](T* o) {
      if (m_tested.Add(o) && accept(o)) out.push_back(o);
      return true;
    });
  }

  // Calls visit with each object of list 0 of the cells lo .. hi, z outermost, while it returns
  // true; false when it stopped.
  template <class Visit>
  bool VisitObjects(const int lo[3], const int hi[3], Visit&& visit) {
    for (int z = lo[2]; z <= hi[2]; ++z) {
      for (int y = lo[1]; y <= hi[1]; ++y) {
        for (int x = lo[0]; x <= hi[0]; ++x) {
          List* list = m_cells[CellIndex(x, y, z)].GetObjectList(0);
          if (!list) continue;
          for (auto* n = list->First(); n; n = list->Next(n)) {
            if (!visit(n->value)) return false;
          }
        }
      }
    }
    return true;
  }

  Cell* m_cells = nullptr;
  static inline BasicObjectGrid* s_instance = nullptr;
};

// False for a null object, else whether the object is of any class of the set.
template <class T, class Classes>
bool IsObjOfAnyScriptClass(const T* obj, const Classes& classes) {
  if (!obj) return false;
  for (const ai::AIScriptClass* cls : classes) {
    if (obj->IsOfScriptClass(cls)) return true;
  }
  return false;
}

// The game's grid, over its AI objects.
using ObjectGrid = BasicObjectGrid<ai::Obj>;
