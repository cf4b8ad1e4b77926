#pragma once
// Segment queries of the scene: what a segment hits first (SceneGraph::TraceLine), what it
// touches (SceneGraph::TraceNodes, run through the visibility containers), which visibility
// objects it meets, and the clipping and grid walking they share. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "engine/scene/VisibilityObject.h"

namespace tln {

class SceneGraph;
class SgNode;

// The node classes a query looks for, in address order.
using TraceClassSet = ObjectSet<const Class>;

// The node filter of TraceNodes: (object id, out accept, user data) -> true to ask for a stop.
using TraceCallback = bool (*)(int id, bool* accept, void* context);

// What one query has tested (nodes, visibility objects): each is tested at most once. An
// open-addressed set of pointers.
class TraceVisited {
 public:
  // False when the item was already in; otherwise it is added.
  bool Insert(const void* item);
  bool Contains(const void* item) const;
  void Clear();
  size_t Size() const { return m_count; }

 private:
  void Grow();
  std::vector<const void*> m_slots;
  size_t m_count = 0;
};

struct TraceHit {
  int id = -1;  // the node's AI object id; -1 for none and for the terrain
  SgNode* node = nullptr;  // the terrain for a terrain hit
  float distance = 0.0f;  // along the direction from the query's start
  CVector normal;
  CVector point;
  CVector partPoint;
  CVector partNormal;
  bool exact = false;
  int partId = 0;
  int meshMaterial = -1;
};

struct TraceQuery {
  CVector from;  // the unclipped start
  CVector direction;  // unit
  float radius = 0.0f;
  float length = 0.0f;  // hits at this distance or beyond do not count
  int flags = 0;
  const TraceClassSet* classes = nullptr;
  std::vector<TraceHit>* hits = nullptr;
  TraceVisited* visitedNodes = nullptr;
  // The head of the visibility objects traced in this query, threaded through their links.
  VisibilityObject::QueryLink visitedObjects{&visitedObjects, &visitedObjects, nullptr};
  SceneGraph* sceneGraph = nullptr;
  TraceCallback callback = nullptr;
  void* context = nullptr;
  bool reserved = false;  // the caller's option byte, passed through
  bool boxHits = false;
  bool usePortals = false;
  bool scriptCallback = false;

  TraceQuery() = default;
  TraceQuery(const TraceQuery&) = delete;
  TraceQuery& operator=(const TraceQuery&) = delete;
  // Unthreads every visited object.
  ~TraceQuery();
  // False when the object was traced already in this query; otherwise it is threaded in.
  bool Visit(VisibilityObject* object);
};

// A visibility object a segment meets, and the distance to where it enters it.
struct TraceObjectHit {
  VisibilityObject* object;
  float distance;
};

// The segment p[0] -> p[1] clipped in place to the box: against x >= min.x, x <= max.x, then
// y and z likewise; false (the points unchanged from the last clip) once nothing is left.
bool ClipSegmentToBox(CVector p[2], const CVector& min, const CVector& max);
// Clipped to the cells x0..x1, z0..z1 one world unit inside their outer edges, heights 0 to
// 2000; false when nothing is left.
bool ClipSegmentToLevel(CVector p[2], int x0, int z0, int x1, int z1);

// The integer line walk in the X-Z plane, one point per unit of the major axis.
class GridLineWalker {
 public:
  // The number of points the walk reports.
  int Begin(int x0, int z0, int x1, int z1);
  // The next point; false once every point was reported.
  bool Next(int& x, int& z);

 private:
  int m_x = 0;
  int m_z = 0;
  int m_count = 0;
  int m_taken = 0;
  int64_t m_decision = 0;
  int64_t m_incNegative = 0;
  int64_t m_incPositive = 0;
  int m_stepXNegative = 0;
  int m_stepZNegative = 0;
  int m_stepXPositive = 0;
  int m_stepZPositive = 0;
};

// A float coordinate as an int, clamped to lo..hi before the conversion (NaN: lo).
int ClampToInt(float value, int lo, int hi);

// TraceLine's start check on the walk's first point: true when (x0, z0) lies in 0 .. size on
// both axes; otherwise the "TRACELINE ERROR" line naming the start, the size and the segment
// is logged.
bool CheckTraceLineStart(int x0, int z0, int size, const CVector& from, const CVector& to);

}  // namespace tln
