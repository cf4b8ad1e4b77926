/*
 * Finds what a line segment or a screen rectangle meets in the scene. TraceLine returns the single
 * nearest node: it walks the cells under the segment with GridLineWalker and keeps the best hit
 * per class. TraceNodes gathers every accepted hit: it fills one TraceQuery and hands it to the
 * Trace methods of cells, areas and portals, which call one another outward and return false to
 * stop. TraceVisited and the query's ring of visited objects keep things that span several cells
 * from being tested twice. Distances count from the caller's own start point, not the clipped one,
 * so they compare across all steps.
 */
#include "engine/scene/SceneTrace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Kernel.h"
#include "core/rtClass.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/PolygonClip.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneClasses.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/Model/MeshQueries.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";
constexpr const char* kQueryProfiler = " - AI TraceLine";
constexpr const char* kCallbackProfiler = " - AI TempProfiler";
// Integer world coordinates stay far inside int, whatever a clip made of a far point.
constexpr int kCoordinateLimit = 1 << 24;

// The game-logic server's section of that name in the application's profilers, or null.
Profiler* FindProfiler(const char* name) {
  // The callers pass the result straight to ProfilerScope, null included, so a missing section
  // does not stop a query.
  ProfilerStack* stack = GetSceneProfilers();
  if (!stack) return nullptr;
  for (unsigned i = 0; i < stack->GetCount(); ++i) {
    Profiler* p = stack->GetProfiler(i);
    if (p && std::strcmp(p->GetName(), name) == 0) return p;
  }
  return nullptr;
}

bool IsFinite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// from -> to as a unit direction and a length; false for a point or a segment whose
// coordinates or length are not finite.
bool UnitSegment(const CVector& from, const CVector& to, CVector& unit, float& length) {
  if (!IsFinite(from) || !IsFinite(to)) return false;
  const CVector d = to - from;
  length = d.Length();
  // Written as a negation so that NaN is refused along with zero. Finite points can still lie so
  // far apart that their length overflows, hence the second test.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  unit = d / length;
  return IsFinite(unit);
}

bool IsTerrainClass(const Class* cls) { return cls && cls == KernelSceneClasses()[kSceneTerrainClassIndex]; }

// The distance along the ray at which it leaves the square of cell (cx, cz) in X-Z; infinite
// for a vertical ray.
float CellExitDistance(int cx, int cz, float cellSize, const CVector& from, const CVector& u) {
  // For each axis the ray moves along, the side ahead of it is measured and the nearer one wins.
  // With cells of 10, a ray from x = 5 going +x leaves cell 2 at (20 + 10 - 5) / 1 = 25; from x =
  // 35 going -x it leaves the same cell at (20 - 35) / -1 = 15.
  float exit = std::numeric_limits<float>::infinity();
  const float lo[2] = {cellSize * static_cast<float>(cx), cellSize * static_cast<float>(cz)};
  const float start[2] = {from.x, from.z};
  const float dir[2] = {u.x, u.z};
  for (int a = 0; a < 2; ++a) {
    if (dir[a] > 0.0f)
      exit = std::min(exit, (lo[a] + cellSize - start[a]) / dir[a]);
    else if (dir[a] < 0.0f)
      exit = std::min(exit, (lo[a] - start[a]) / dir[a]);
  }
  return exit;
}

// TraceCell's walk over one cell list; examined (optional) gets every node first met.
SgNode* TraceCellList(const std::vector<SgNode*>& list, float* distance, const CVector& from, const CVector& u, int kind,
                      TraceVisited* visited, int mode, float scale, std::vector<SgNode*>* examined) {
  // Doubles as a range limit: a hit at this distance or farther is not reported.
  float best = 100000.0f;
  SgNode* hit = nullptr;
  for (SgNode* node : list) {
    // The node is marked before the tests below, so one that is hidden or filtered out is not
    // looked at again in later cells, yet it still appears in examined.
    if (visited && !visited->Insert(node)) continue;
    if (examined) examined->push_back(node);
    int32_t hidden = 0;
    node->GetParam(SgNode::kParamHidden, &hidden);
    if (hidden != 0) continue;
    // A node without an AI object passes this filter, because IsAiObjOfScriptClass is false for
    // null.
    if ((mode == 4 || mode == 5) && IsAiObjOfScriptClass(node->GetAiObject(), "PathBlocker")) continue;
    SgNode* out = nullptr;
    const float d = node->TraceRay(from, u, &out, kind, scale);
    // A negative distance means a miss. The strict comparison leaves a tie with the node listed
    // first, and the node from the list is the answer, whatever TraceRay stored in out.
    if (d >= 0.0f && d < best) {
      best = d;
      hit = node;
    }
  }
  if (hit && distance) *distance = best;
  return hit;
}

struct ClassSlot {
  const Class* cls;
  int kind;  // the scene class index; the terrain's own for the terrain
  bool terrain;
};

// The classes of the set that take part, in the set's order.
int ClassSlots(const TraceClassSet& classes, ClassSlot (&slots)[VisibilityContainer::kNodeListCount]) {
  // The result counts the filled slots, which can be fewer than the classes in the set: a class
  // without a list index is dropped, and the bound on n keeps the writes inside the array.
  int n = 0;
  for (const Class* cls : classes) {
    const int kind = SceneClassIndex(cls);
    if (kind < 0 || kind >= VisibilityContainer::kNodeListCount || n == VisibilityContainer::kNodeListCount) continue;
    slots[n++] = ClassSlot{cls, kind, IsTerrainClass(cls)};
  }
  return n;
}

}  // namespace

// ---- Small pieces ------------------------------------------------------------------------------

bool TraceVisited::Insert(const void* item) {
  // Growing at half full guarantees an empty slot, which is what ends the probing loops here and
  // in Contains. With 64 slots the 32nd item still fits (32 * 2 = 64), and the 33rd doubles the
  // table first. Null marks an empty slot, so it cannot serve as an item.
  if ((m_count + 1) * 2 > m_slots.size()) Grow();
  const size_t mask = m_slots.size() - 1;
  // The shift drops address bits that alignment tends to leave equal, and the multiplication
  // spreads the rest. The mask stands in for a modulo only because the slot count is a power of
  // two; Contains must compute the same start slot.
  size_t i = (reinterpret_cast<uintptr_t>(item) >> 4) * 0x9E3779B97F4A7C15ull & mask;
  while (m_slots[i]) {
    if (m_slots[i] == item) return false;
    i = (i + 1) & mask;
  }
  m_slots[i] = item;
  ++m_count;
  return true;
}

bool TraceVisited::Contains(const void* item) const {
  // Without slots the mask would wrap around to the largest size_t and the probe would read
  // outside the empty vector.
  if (m_slots.empty()) return false;
  const size_t mask = m_slots.size() - 1;
  size_t i = (reinterpret_cast<uintptr_t>(item) >> 4) * 0x9E3779B97F4A7C15ull & mask;
  while (m_slots[i]) {
    if (m_slots[i] == item) return true;
    i = (i + 1) & mask;
  }
  return false;
}

void TraceVisited::Clear() {
  // The slots keep their number, so a set that is used again need not grow a second time.
  std::fill(m_slots.begin(), m_slots.end(), nullptr);
  m_count = 0;
}

void TraceVisited::Grow() {
  std::vector<const void*> old;
  old.swap(m_slots);
  // Starts at 64 and doubles, which keeps the power of two that the masks rely on. The old items
  // fill at most half of the old table, thus a quarter of the new one, so the Insert calls below
  // cannot trigger another Grow.
  m_slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
  m_count = 0;
  for (const void* item : old) {
    if (item) Insert(item);
  }
}

TraceQuery::~TraceQuery() {
  // Each object's link is made to point at itself again, the state that Visit reads as not
  // visited. Without this, the objects would look visited to the next query, and their neighbours
  // would point into a destroyed query.
  while (visitedObjects.next != &visitedObjects) {
    VisibilityObject::QueryLink* link = visitedObjects.next;
    visitedObjects.next = link->next;
    link->next->prev = &visitedObjects;
    link->prev = link->next = link;
  }
}

bool TraceQuery::Visit(VisibilityObject* object) {
  VisibilityObject::QueryLink& link = object->GetQueryLink();
  // A link that points at itself is in no ring. The mark lives inside the object, so visiting
  // needs no allocation, but an object can belong to the ring of only one query at a time.
  if (link.next != &link) return false;
  link.prev = &visitedObjects;
  link.next = visitedObjects.next;
  visitedObjects.next->prev = &link;
  visitedObjects.next = &link;
  return true;
}

int ClampToInt(float value, int lo, int hi) {
  // The negated test sends NaN to lo. Both bounds are checked before the cast, since converting a
  // float outside int's range is undefined; values in between are cut toward zero, so 7.9 becomes
  // 7.
  if (!(value >= static_cast<float>(lo))) return lo;
  if (value >= static_cast<float>(hi)) return hi;
  return static_cast<int>(value);
}

bool ClipSegmentToBox(CVector p[2], const CVector& min, const CVector& max) {
  // The segment is treated as a polygon of two points in an array with room for the points that
  // clipping adds. The caller's p stays untouched until the end, so a false result leaves it as it
  // was.
  CVector points[kMaxPolygonVertices] = {p[0], p[1]};
  int count = 2;
  const float lo[3] = {min.x, min.y, min.z};
  const float hi[3] = {max.x, max.y, max.z};
  for (int i = 0; i < 3; ++i) {
    CVector n;
    (i == 0 ? n.x : i == 1 ? n.y : n.z) = -1.0f;
    // This plane keeps what is at or above lo on the axis, and the next one, with the normal
    // flipped, what is at or below hi. An empty result after either means that the segment misses
    // the box.
    count = ClipPolygonByPlane(points, count, Plane(n, -lo[i]));
    if (count == 0) return false;
    (i == 0 ? n.x : i == 1 ? n.y : n.z) = 1.0f;
    count = ClipPolygonByPlane(points, count, Plane(n, hi[i]));
    if (count == 0) return false;
  }
  // The clip of a two-point polygon repeats its cut points: the segment is what lies between
  // the first and the last of them along the original direction.
  const CVector d = p[1] - p[0];
  int first = 0, last = 0;
  // Dot products with the original direction order the points along the segment without needing a
  // unit vector. The smallest becomes the start and the largest the end, so p keeps its direction.
  float firstAt = DotProduct(points[0] - p[0], d), lastAt = firstAt;
  for (int i = 1; i < count; ++i) {
    const float at = DotProduct(points[i] - p[0], d);
    if (at < firstAt) {
      firstAt = at;
      first = i;
    }
    if (at > lastAt) {
      lastAt = at;
      last = i;
    }
  }
  const CVector start = points[first];
  const CVector end = points[last];
  p[0] = start;
  p[1] = end;
  return true;
}

bool ClipSegmentToLevel(CVector p[2], int x0, int z0, int x1, int z1) {
  // The box is one unit smaller on each side in x and z, so the clipped ends do not lie on the
  // outer border, where the cell index would already be one too high. With cells of 10 and a level
  // from 0 to 64, x and z run from 1 to 639; the height runs from 0 to 2000.
  const float c = GetSceneGridScale().cellSize;
  const CVector min(c * static_cast<float>(x0) + 1.0f, 0.0f, c * static_cast<float>(z0) + 1.0f);
  const CVector max(c * static_cast<float>(x1) - 1.0f, 2000.0f, c * static_cast<float>(z1) - 1.0f);
  return ClipSegmentToBox(p, min, max);
}

int GridLineWalker::Begin(int x0, int z0, int x1, int z1) {
  // An integer line walk that takes one step along the longer axis per point. From (0, 0) to (3,
  // 1), major is 3 and minor 1, so the count is 4, the decision starts at -1 and changes by +2 or
  // -4, and the points are (0, 0), (1, 0), (2, 1), (3, 1). The differences are taken in 64 bits
  // because two ints can lie farther apart than an int can hold.
  const int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0);
  const int64_t dz = std::llabs(static_cast<int64_t>(z1) - z0);
  const int sx = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0);
  const int sz = z1 > z0 ? 1 : (z1 < z0 ? -1 : 0);
  // Equal distances count as z-major. The decision then starts at major and its positive increment
  // is 0, so each step is diagonal. Equal end points give a count of 1: the start alone.
  const bool xMajor = dx > dz;
  const int64_t major = xMajor ? dx : dz;
  const int64_t minor = xMajor ? dz : dx;
  m_x = x0;
  m_z = z0;
  m_taken = 0;
  m_count = static_cast<int>(std::min<int64_t>(major + 1, INT_MAX));
  m_decision = 2 * minor - major;
  // Twice the minor and twice (minor - major): the halved forms never step a minor of 1 and
  // miss the end point.
  m_incNegative = 2 * minor;
  m_incPositive = 2 * (minor - major);
  m_stepXNegative = xMajor ? sx : 0;
  m_stepZNegative = xMajor ? 0 : sz;
  m_stepXPositive = sx;
  m_stepZPositive = sz;
  return m_count;
}

bool GridLineWalker::Next(int& x, int& z) {
  // The current point is handed out before the step, so the first call returns the start itself.
  // The step after the last point leads past the end, but the count keeps it from being returned.
  if (m_taken >= m_count) return false;
  x = m_x;
  z = m_z;
  ++m_taken;
  if (m_decision < 0) {
    m_x += m_stepXNegative;
    m_z += m_stepZNegative;
    m_decision += m_incNegative;
  } else {
    m_x += m_stepXPositive;
    m_z += m_stepZPositive;
    m_decision += m_incPositive;
  }
  return true;
}

bool CheckTraceLineStart(int x0, int z0, int size, const CVector& from, const CVector& to) {
  // These are whole world units, not cells, and both borders count as inside. A false result makes
  // TraceLine give up without an answer, whether or not there is a log to write to.
  if (x0 >= 0 && x0 <= size && z0 >= 0 && z0 <= size) return true;
  if (g_Kernel && g_Kernel->m_Log) {
    char line[320];
    std::snprintf(line, sizeof line, "TRACELINE ERROR: x0 = %d z0 = %dssz = %d src = %.3f,%.3f,%.3f dst = %.3f,%.3f,%.3f",
                  x0, z0, size, static_cast<double>(from.x), static_cast<double>(from.y), static_cast<double>(from.z),
                  static_cast<double>(to.x), static_cast<double>(to.y), static_cast<double>(to.z));
    g_Kernel->m_Log->WriteAt(kSource, __LINE__, line, kLogInfo);
  }
  return false;
}

// ---- The scene graph's queries -----------------------------------------------------------------

SgNode* SceneGraph::TraceCell(float* distance, int cellX, int cellZ, const CVector* from, const CVector* direction,
                              const Class* cls, TraceVisited* visited, int mode, float scale) {
  // The indices are checked here because the cell lists are reached directly by them. The distance
  // is written only on a hit, so the caller's value survives a miss.
  const int kind = SceneClassIndex(cls);
  if (!from || !direction || kind < 0 || cellX < 0 || cellZ < 0 || cellX >= kSceneCellsPerSide ||
      cellZ >= kSceneCellsPerSide)
    return nullptr;
  return TraceCellList(GetCellNodes(cellX, cellZ, kind), distance, *from, *direction, kind, visited, mode, scale,
                       nullptr);
}

SgNode* SceneGraph::TraceLine(CVector* hitPoint, const CVector* from, const CVector* to, const TraceClassSet& classes,
                              int mode, std::vector<SgNode*>* examined, float scale) {
  if (!from || !to || !std::isfinite(scale)) return nullptr;
  ProfilerScope timing(FindProfiler(kQueryProfiler));
  CVector u;
  float length = 0.0f;
  if (!UnitSegment(*from, *to, u, length)) return nullptr;
  const int size = GetLevelSize();
  CVector clipped[2] = {*from, *to};
  // Clipping only decides which cells are walked. The hit tests below still use the original start
  // and the unit direction.
  if (!ClipSegmentToLevel(clipped, 0, 0, size, size)) return nullptr;

  ClassSlot slots[VisibilityContainer::kNodeListCount];
  const int slotCount = ClassSlots(classes, slots);
  float best[VisibilityContainer::kNodeListCount];
  SgNode* hits[VisibilityContainer::kNodeListCount] = {};
  SceneGround* ground = m_world ? m_world->GetGround() : nullptr;
  SgNode* terrain = ground ? ground->GetGroundNode() : nullptr;
  for (int i = 0; i < slotCount; ++i) {
    // -1 means no hit yet. The terrain's node can be filled in ahead of time because a slot counts
    // only once its distance is 0 or more.
    best[i] = -1.0f;
    if (slots[i].terrain) hits[i] = terrain;
  }

  const float cellSize = GetSceneGridScale().cellSize;
  const int squareSize = ClampToInt(static_cast<float>(size) * cellSize, 0, kCoordinateLimit);
  // The start gets the wide limits so that CheckTraceLineStart can still see one that lies outside
  // the square; the end is pulled into the square right away.
  const int x0 = ClampToInt(clipped[0].x, -kCoordinateLimit, kCoordinateLimit);
  const int z0 = ClampToInt(clipped[0].z, -kCoordinateLimit, kCoordinateLimit);
  if (!CheckTraceLineStart(x0, z0, squareSize, *from, *to)) return nullptr;
  GridLineWalker walker;
  walker.Begin(x0, z0, ClampToInt(clipped[1].x, 0, squareSize), ClampToInt(clipped[1].z, 0, squareSize));

  TraceVisited visited;
  bool terrainListed = false;
  // The nearest class hit within the length; ties go to the class first in the set.
  auto nearest = [&]() {
    int winner = -1;
    for (int i = 0; i < slotCount; ++i) {
      // Distances are compared across classes here, which works because they all run from the same
      // start along the same unit direction.
      if (best[i] >= 0.0f && best[i] <= length && hits[i] && (winner < 0 || best[i] < best[winner])) winner = i;
    }
    return winner;
  };
  auto answer = [&](int winner) -> SgNode* {
    if (hitPoint) *hitPoint = *from + u * best[winner];
    return hits[winner];
  };

  int previousX = INT_MIN, previousZ = INT_MIN;
  int x = 0, z = 0;
  while (walker.Next(x, z)) {
    const int cx = static_cast<int>(std::floor(static_cast<float>(x) / cellSize));
    const int cz = static_cast<int>(std::floor(static_cast<float>(z) / cellSize));
    // The walker advances by one world unit, so many points in a row fall into the same cell, and
    // only the first of them does any work.
    if (cx == previousX && cz == previousZ) continue;
    previousX = cx;
    previousZ = cz;
    if (cx < 0 || cz < 0 || cx >= kSceneCellsPerSide || cz >= kSceneCellsPerSide) continue;
    for (int i = 0; i < slotCount; ++i) {
      float d = -1.0f;
      SgNode* hit = nullptr;
      if (slots[i].terrain) {
        // The terrain is not a member of the cell lists; the ground is asked tile by tile instead.
        // It can therefore be tested in many cells, and terrainListed keeps it in examined only
        // once.
        if (!ground || !ground->IntersectTile(d, cx, cz, *from, u) || d < 0.0f) continue;
        if (examined && !terrainListed) examined->push_back(terrain);
        terrainListed = true;
        hit = terrain;
      } else {
        hit = TraceCellList(GetCellNodes(cx, cz, slots[i].kind), &d, *from, u, slots[i].kind, &visited, mode, scale,
                            examined);
        if (!hit) continue;
      }
      // Hits past the end count for nothing; each class keeps its nearest so far, since a
      // node met in a later cell may lie nearer than one met here.
      if (d > length) continue;
      if (best[i] < 0.0f || d < best[i]) {
        best[i] = d;
        hits[i] = hit;
      }
    }
    // A hit before the ray leaves this cell's square cannot be beaten by a later cell.
    const int winner = nearest();
    // A node reaching over several cells is tested in the first of them, so its hit may lie far
    // beyond this cell. Stopping at once could then miss something nearer in a cell still to come;
    // for example, a hit at 40 must wait while the ray leaves this cell at 25.
    if (winner >= 0 && best[winner] <= CellExitDistance(cx, cz, cellSize, *from, u)) return answer(winner);
  }
  // The walk can end with a hit that was still waiting for nearer ones; nothing nearer came, so it
  // is the answer.
  const int winner = nearest();
  return winner >= 0 ? answer(winner) : nullptr;
}

int SceneGraph::TraceNodes(const CVector* from, const CVector* to, float radius, int flags,
                           const TraceClassSet& classes, std::vector<TraceHit>* hits, uint8_t option,
                           TraceCallback callback, void* context, uint8_t boxOnly, uint8_t manipulatorMode) {
  // With an empty class set the list keeps its old content; the early returns after the clear
  // leave it empty.
  if (classes.Empty() || !hits) return 0;
  hits->clear();
  if (!from || !to) return 0;
  CVector u;
  float length = 0.0f;
  if (!UnitSegment(*from, *to, u, length)) return 0;
  const int size = GetLevelSize();
  CVector clipped[2] = {*from, *to};
  if (!ClipSegmentToLevel(clipped, 0, 0, size, size)) return 0;
  ProfilerScope timing(FindProfiler(kQueryProfiler));

  // The start cell: the first sample along the clipped segment, one cell apart, that lies in
  // its own cell's box; else the last sample's cell.
  const float cellSize = GetSceneGridScale().cellSize;
  const float clippedLength = (clipped[1] - clipped[0]).Length();
  // A clipped length of 35 with cells of 10 gives 3, so the points at 0, 10, 20 and 30 are tried.
  // The upper limit bounds the loop for long segments.
  const int samples = ClampToInt(clippedLength / cellSize, 0, 2 * kSceneCellsPerSide);
  int startX = 0, startZ = 0;
  for (int i = 0; i <= samples; ++i) {
    const CVector at = clipped[0] + u * (static_cast<float>(i) * cellSize);
    startX = CellIndex(at.x);
    startZ = CellIndex(at.z);
    if (GetVisCell(startX, startZ).ContainsPoint(at)) break;
  }

  TraceVisited visited;
  TraceQuery query;
  query.from = *from;
  query.direction = u;
  query.radius = radius;
  query.length = length;
  query.flags = flags;
  query.classes = &classes;
  query.hits = hits;
  // The visited set and the ring inside the query live for this one call, so nodes and containers
  // reached by several ways are handled once per trace.
  query.visitedNodes = &visited;
  query.sceneGraph = this;
  query.callback = callback;
  query.context = context;
  query.reserved = option != 0;
  query.boxHits = boxOnly != 0;
  query.usePortals = g_Kernel && g_Kernel->GetEngineCfg().sg_useVisObjects.GetBool();
  query.scriptCallback = manipulatorMode != 0;

  if (query.usePortals) {
    VisCell& cell = GetVisCell(startX, startZ);
    VisArea* start = nullptr;
    // An area that holds the original start comes before the cell, so the search spreads through
    // that area's own portals. From here on, TraceOnwards moves from object to object and no cell
    // range is needed.
    for (VisArea* area : cell.GetObjectList()) {
      if (area->ContainsPoint(*from)) {
        start = area;
        break;
      }
    }
    if (start)
      start->Trace(&query);
    else
      cell.Trace(&query);
  } else {
    const int endX = CellIndex(clipped[1].x);
    const int endZ = CellIndex(clipped[1].z);
    struct Entered {
      float distance;
      VisCell* cell;
    };
    std::vector<Entered> cells;
    // The rectangle between the two end cells covers each cell the segment can cross, and the ray
    // test then drops those off the line. From cell (1, 1) to (4, 3) that is 4 * 3 = 12
    // candidates.
    for (int z = std::min(startZ, endZ); z <= std::max(startZ, endZ); ++z) {
      for (int x = std::min(startX, endX); x <= std::max(startX, endX); ++x) {
        VisCell& cell = GetVisCell(x, z);
        const float d = cell.IntersectRay(*from, u);
        if (d >= 0.0f) cells.push_back(Entered{d, &cell});
      }
    }
    // Cells entered at the same distance (a start on a shared face) are all traced, in the
    // order of the rows.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Entered& a, const Entered& b) { return a.distance < b.distance; });
    for (const Entered& e : cells) {
      // The cells are in order of entry, so a cell that reports a stop also ends the search in
      // those behind it.
      if (!e.cell->Trace(&query)) break;
    }
  }
  // Hits arrive container by container and, inside one, in list order, so only this sort puts the
  // nearest first. Equal distances keep their order of discovery.
  std::stable_sort(hits->begin(), hits->end(),
                   [](const TraceHit& a, const TraceHit& b) { return a.distance < b.distance; });
  return static_cast<int>(hits->size());
}

int SceneGraph::SelectNodesInRect(std::vector<SgNode*>* out, const CVector2& corner0, const CVector2& corner1,
                                  const TraceClassSet& classes) {
  IRenderer* renderer = CurrentRenderer();
  if (!out || !renderer) return 1;
  // The corners may come in either order: (300, 200) and (100, 50) give left 100, right 300, top
  // 50 and bottom 200.
  const float left = std::min(corner0.x, corner1.x), right = std::max(corner0.x, corner1.x);
  const float top = std::min(corner0.y, corner1.y), bottom = std::max(corner0.y, corner1.y);
  const CVector eye = renderer->GetCameraPosition();
  const VisibleNodeLists& lists = GetQueue(0).nodes;
  TraceVisited listed;
  // Nodes already in the caller's list are entered first, so the selection adds to that list
  // without repeating any of them.
  for (SgNode* node : *out) listed.Insert(node);
  for (const Class* cls : classes) {
    const int kind = SceneClassIndex(cls);
    if (kind < 0 || kind >= VisibleNodeLists::kClassCount) continue;
    // The count is held to the list's capacity, so the loop cannot read past the array even if the
    // counter has run beyond it.
    const int count = std::clamp(lists.classCounts[kind], 0, VisibleNodeLists::kListCapacity);
    for (int i = 0; i < count; ++i) {
      SgNode* node = lists.classLists[kind][i].node;
      if (!node) continue;
      // The projection is given the position relative to the camera. Only the node's origin is
      // tested, so a node whose shape reaches into the rectangle from outside is not selected.
      const CVector s = renderer->ProjectPoint(node->GetWorldOrigin() - eye);
      // NaN falls outside.
      if (!(s.x >= left && s.x <= right && s.y >= top && s.y <= bottom)) continue;
      if (listed.Insert(node)) out->push_back(node);
    }
  }
  return 1;
}

int SceneGraph::TraceVisibilityObjects(const CVector* from, const CVector* to, std::vector<TraceObjectHit>* out) {
  if (!out) return 1;
  out->clear();
  CVector u;
  float length = 0.0f;
  if (!from || !to || !UnitSegment(*from, *to, u, length)) return 1;
  const int x0 = CellIndex(from->x), z0 = CellIndex(from->z);
  const int x1 = CellIndex(to->x), z1 = CellIndex(to->z);
  // One visited set per list kind: the areas, the occluders and the two kinds of placed
  // portals between areas and to the outside (the grid's own joints are left out).
  TraceVisited seen[4];
  auto test = [&](VisibilityObject* object, TraceVisited& marks) {
    // An object listed in several cells is tested once. The mark is set before the ray test, so a
    // miss is not repeated either.
    if (!marks.Insert(object)) return;
    const float d = object->IntersectRay(*from, u);
    if (d >= 0.0f) out->push_back(TraceObjectHit{object, d});
  };
  for (int z = std::min(z0, z1); z <= std::max(z0, z1); ++z) {
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
      VisCell& cell = GetVisCell(x, z);
      if (cell.IntersectRay(*from, u) < 0.0f) continue;
      for (VisArea* area : cell.GetObjectList()) test(area, seen[0]);
      for (Occluder* occluder : cell.GetOccluderSet()) test(occluder, seen[1]);
      for (Portal* portal : *cell.GetPortalSet(0)) test(portal, seen[2]);
      for (Portal* portal : *cell.GetPortalSet(2)) test(portal, seen[3]);
    }
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const TraceObjectHit& a, const TraceObjectHit& b) { return a.distance < b.distance; });
  return 1;
}

// ---- The containers' part ----------------------------------------------------------------------

bool VisibilityContainer::Trace(TraceQuery* query) {
  if (!query || !query->classes) return true;
  bool result = true;
  const CVector end = query->from + query->direction * query->length;
  for (const Class* cls : *query->classes) {
    // The terrain is left to VisCell::Trace, which asks the ground for it.
    if (IsTerrainClass(cls)) continue;
    const int kind = SceneClassIndex(cls);
    if (kind < 0 || kind >= kNodeListCount) continue;
    const std::vector<SgNode*>& list = m_nodeLists[kind];
    // By index: a callback may change what the container holds.
    for (size_t i = 0; i < list.size(); ++i) {
      SgNode* node = list[i];
      // Marking comes before the filters and the callback, so a node that several containers hold
      // is offered to the callback at most once per query.
      if (query->visitedNodes && !query->visitedNodes->Insert(node)) continue;
      int id = -1;
      Table manipulator;
      void* context = query->context;
      if (query->scriptCallback) {
        node->GetParam(SgNode::kParamManipulators, &manipulator);
        if (manipulator.IsEmpty()) continue;
        // The callback gets the address of a local table, which is valid only while the call
        // lasts.
        context = &manipulator;
      } else {
        ai::Obj* object = node->GetAiObject();
        if (!object) continue;
        id = GetAiObjId(object);
      }
      Obb box;
      node->GetObb(box, false);
      // A cheap test on the box comes first, so the callback is asked only about nodes near the
      // segment.
      if (!ObbIntersectsSegment(box, query->from, end)) continue;
      bool accept = false;
      bool stop = false;
      if (query->callback) {
        ProfilerScope timing(FindProfiler(kCallbackProfiler));
        // Two separate answers: accept, which starts as false, lets the node be recorded, while
        // the return value asks to end the search. A stop without accept has no effect, because
        // the node is skipped before the stop is looked at.
        stop = query->callback(query->scriptCallback ? -1 : id, &accept, context);
      } else {
        accept = true;
      }
      if (!accept) continue;
      // Placeholder: every hit is measured on the node's box until the nodes' own segment
      // tests with the radius land.
      const float d = box.ContainsPoint(query->from) ? 0.0f
                                                     : node->TraceRay(query->from, query->direction, nullptr, kind, 1.0f);
      if (!(d >= 0.0f) || !(d < query->length) || !query->hits) continue;
      TraceHit hit;
      hit.id = id;
      hit.node = node;
      hit.distance = d;
      hit.point = query->from + query->direction * d;
      hit.exact = true;
      query->hits->push_back(hit);
      // A stop counts only if the hit lies in this container, since a box reaching into a
      // neighbour can be hit behind nodes that the neighbour holds. The loop goes on even then, so
      // the remaining nodes here are still recorded.
      if (stop && ContainsPoint(hit.point)) result = false;
    }
  }
  return result;
}

namespace {

// The objects of the sets the ray meets within the query's length, traced nearest first;
// objects entered at the same distance are all traced (in set order). False at the first
// object that stops the query.
template <class... Sets>
bool TraceOnwards(TraceQuery* query, const Sets&... sets) {
  struct Met {
    float distance;
    VisibilityObject* object;
  };
  std::vector<Met> met;
  auto collect = [&](const auto& set) {
    for (VisibilityObject* object : set) {
      const float d = object->IntersectRay(query->from, query->direction);
      // Objects entered at or past the end of the segment are left out, which keeps the spread
      // through portals within the query's length.
      if (d >= 0.0f && d < query->length) met.push_back(Met{d, object});
    }
  };
  (collect(sets), ...);
  std::stable_sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.distance < b.distance; });
  for (const Met& m : met) {
    // Objects already visited answer true at once, so loops of areas and portals come to an end.
    if (!m.object->Trace(query)) return false;
  }
  return true;
}

}  // namespace

bool VisArea::Trace(TraceQuery* query) {
  // An area met again must answer true: false would stop the whole search instead of just skipping
  // it.
  if (!query || !query->Visit(this)) return true;
  if (!VisibilityContainer::Trace(query)) return false;
  if (!query->usePortals) return true;
  return TraceOnwards(query, m_portals0, m_portals2);
}

bool VisCell::Trace(TraceQuery* query) {
  if (!query || !query->Visit(this)) return true;
  // The result is kept instead of returned, because the terrain and the areas of this cell can
  // still hold hits nearer than the one that asked to stop.
  bool result = VisibilityContainer::Trace(query);
  SceneWorld* world = query->sceneGraph ? query->sceneGraph->GetWorld() : nullptr;
  SceneGround* ground = world ? world->GetGround() : nullptr;
  if (ground && query->classes && query->hits) {
    bool terrainAsked = false;
    for (const Class* cls : *query->classes) terrainAsked = terrainAsked || IsTerrainClass(cls);
    float t = -1.0f;
    if (terrainAsked && ground->IntersectTile(t, m_gridX, m_gridZ, query->from, query->direction) && t >= 0.0f &&
        t < query->length) {
      const CVector at = query->from + query->direction * t;
      const float perUnit = GetSceneGridScale().cellsPerUnit;
      // Only the cell whose square holds the hit reports it: a tile test may answer for a
      // point beside the cell.
      if (ClampToInt(at.x * perUnit, INT_MIN, INT_MAX) == m_gridX && ClampToInt(at.z * perUnit, INT_MIN, INT_MAX) == m_gridZ) {
        TraceHit hit;
        hit.node = ground->GetGroundNode();
        hit.distance = t;
        hit.normal = ground->GetInterpolatedNormal(at.x, at.z);
        hit.point = at;
        hit.exact = true;
        hit.meshMaterial = 0;
        query->hits->push_back(hit);
        // The terrain blocks whatever lies behind it.
        result = false;
      }
    }
  }
  if (!query->usePortals) {
    // Without portals the areas are reached only through the cells that list them. All are traced
    // even after a stop, since an area may hold something in front of the terrain hit.
    for (VisArea* area : m_areas) {
      if (!area->Trace(query)) result = false;
    }
  }
  if (!result) return false;
  if (!query->usePortals) return true;
  // The cell's own content is finished first; only if nothing in it stopped the query does the
  // search move on through its portals.
  return TraceOnwards(query, m_portals2, m_portals1);
}

bool Portal::Trace(TraceQuery* query) {
  if (!query || !query->Visit(this)) return true;
  // Behind a portal lie the areas it joins and, for the kinds that reach the grid, its cells,
  // all in one order of distance.
  static const ObjectSet<VisCell> kNoCells;
  // Both branches name existing sets, so the choice binds by reference and copies neither. The
  // area or cell the ray came from may be among them, but it is already marked and answers true.
  return TraceOnwards(query, m_areas, m_kind == 0 ? kNoCells : m_cells);
}

}  // namespace tln
