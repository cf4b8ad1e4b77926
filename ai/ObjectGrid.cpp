/*
 * Maps world positions onto a uniform 3D grid of cells and traces lines through it against
 * oriented boxes and ground heights, with a Lua predicate choosing what counts as a hit. SetSizes
 * fixes the cell counts that the range and line lookups clamp against; when it refuses, the counts
 * stay zero and those lookups find no cell. A trace is a TraceRun: its constructor asks the
 * predicate for the terrain switches, then Current yields a cell, TestCellAndStep tests the boxes
 * in m_boxes and moves on, and Finish sorts the hits into a Lua table. TestedSet remembers
 * pointers already seen and can be emptied for reuse.
 */
#include "ai/ObjectGrid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace {

// Direction components and plane products smaller than this count as parallel, which keeps the
// divisions by them out of the tests below.
constexpr float kEpsilon = 1.1920929e-7f;
// Cell indices stay within +-2^30, so that differences and sums of them cannot overflow.
constexpr float kIndexLimit = 1073741824.0f;

void Say(const CStr& text, unsigned kind) { tln::KernelLog("ObjectGrid", 0, text.c_str(), kind); }

// Truncation toward zero of a cell coordinate; NaN and the far outside land beyond every grid.
int ToCellIndex(float q) {
  // The negated comparison is also true for NaN, so NaN is caught here before the integer cast,
  // which would be undefined for it. NaN gives -2^30 and +infinity gives 2^30.
  if (!(q < kIndexLimit)) return q != q ? -static_cast<int>(kIndexLimit) : static_cast<int>(kIndexLimit);
  if (!(q > -kIndexLimit)) return -static_cast<int>(kIndexLimit);
  return static_cast<int>(q);
}

bool IsFinite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float Component(const CVector& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// The predicate's first and second returned values as switches (false when it returned
// fewer, or failed).
struct Answer {
  bool first = false;
  bool second = false;
};

// Calls the predicate with the object id, or with no argument when id is null, which is how the
// terrain questions are put. A failed call leaves both switches false.
Answer Ask(const tln::LuaFunction& predicate, const int* id) {
  tln::FuncArgs args;
  if (id) args.AddArg(tln::FuncArg(*id));
  Answer answer;
  if (predicate.Call(args) != 0) return answer;
  // The block holds the last returned value first.
  const int n = args.GetResultCount();
  // Results are indexed backwards: with two returned values the first sits at index 1 and the
  // second at 0; with three they sit at 2 and 1.
  if (n >= 1) answer.first = args.GetResult(static_cast<unsigned>(n - 1)).ToBool();
  if (n >= 2) answer.second = args.GetResult(static_cast<unsigned>(n - 2)).ToBool();
  return answer;
}

// Multiplies by the transpose of m_axes, whose columns are the box axes in world space. This
// undoes RotateToWorld only while those axes are orthonormal.
CVector ToBoxFrame(const tln::Obb& box, const CVector& p) {
  const CVector q = p - box.m_position;
  float local[3];
  for (int i = 0; i < 3; ++i) local[i] = box.m_axes[0][i] * q.x + box.m_axes[1][i] * q.y + box.m_axes[2][i] * q.z;
  return CVector(local[0], local[1], local[2]);
}

CVector RotateToWorld(const tln::Obb& box, const CVector& v) {
  return CVector(box.m_axes[0][0] * v.x + box.m_axes[0][1] * v.y + box.m_axes[0][2] * v.z,
                 box.m_axes[1][0] * v.x + box.m_axes[1][1] * v.y + box.m_axes[1][2] * v.z,
                 box.m_axes[2][0] * v.x + box.m_axes[2][1] * v.y + box.m_axes[2][2] * v.z);
}

}  // namespace

// Slab test in the box's own frame: the line is inside the box between the latest entry and the
// earliest exit over the three axes. With bounds -1..1 on x, going from x = -3 to x = 1 gives t1 =
// 0.5 and t2 = 1, so time is 0.5 and the local normal is -x. The time is a fraction of from-to and
// is negative when from already lies inside the box.
bool IntersectSegmentObb(const CVector& from, const CVector& to, const tln::Obb& box, CVector& point, CVector& normal,
                         float& time) {
  const CVector s = ToBoxFrame(box, from);
  const CVector d = ToBoxFrame(box, to) - s;
  float tNear = -16777215.0f;
  float tFar = 16777215.0f;
  int entryAxis = -1;
  bool entryFromMax = false;
  for (int a = 0; a < 3; ++a) {
    const float sa = Component(s, a), da = Component(d, a);
    const float lo = Component(box.m_min, a), hi = Component(box.m_max, a);
    // A line parallel to this slab never crosses its faces: it misses if it starts outside them,
    // and otherwise the axis puts no limit on the interval.
    if (std::fabs(da) < kEpsilon) {
      if (sa < lo || sa > hi) return false;
      continue;
    }
    float t1 = (lo - sa) / da;
    float t2 = (hi - sa) / da;
    bool fromMax = false;
    // Travel toward negative coordinates meets the max face first. From x = 3 to x = -1 against
    // -1..1, t1 = 1 and t2 = 0.5 are swapped, and the flag later turns the normal to +x.
    if (t1 > t2) {
      std::swap(t1, t2);
      fromMax = true;
    }
    if (t1 > tNear) {
      tNear = t1;
      entryAxis = a;
      entryFromMax = fromMax;
    }
    if (t2 < tFar) tFar = t2;
  }
  // An entry after the exit means the slabs are never crossed together; a negative exit means the
  // whole box lies behind from.
  if (tNear > tFar || tFar < 0.0f) return false;
  time = tNear;
  box.LocalToWorld(point, s + d * tNear);
  // Used as the normal when no axis set an entry, for instance when from and to coincide inside
  // the box.
  CVector local(-1.0f, 0.0f, 0.0f);
  if (entryAxis >= 0) {
    const float sign = entryFromMax ? 1.0f : -1.0f;
    local = CVector(entryAxis == 0 ? sign : 0.0f, entryAxis == 1 ? sign : 0.0f, entryAxis == 2 ? sign : 0.0f);
  }
  normal = RotateToWorld(box, local);
  return true;
}

// Compares the signs of three cross products around the point, ignoring y. Accepting all
// non-negative or all non-positive makes the winding irrelevant, and a zero puts points on an edge
// inside, so neighbouring triangles leave no gap along their shared edge.
bool IsPointInTriangleXZ(const CVector& point, const CVector& v0, const CVector& v1, const CVector& v2) {
  const float a0x = v0.x - point.x, a0z = v0.z - point.z;
  const float a1x = v1.x - point.x, a1z = v1.z - point.z;
  const float a2x = v2.x - point.x, a2z = v2.z - point.z;
  const float c0 = a0x * a1z - a1x * a0z;
  const float c1 = a1x * a2z - a1z * a2x;
  const float c2 = a0z * a2x - a0x * a2z;
  return (c0 >= 0.0f && c1 >= 0.0f && c2 >= 0.0f) || (c0 <= 0.0f && c1 <= 0.0f && c2 <= 0.0f);
}

bool IntersectSegmentTriangle(const CVector& from, const CVector& to, const CVector& v0, const CVector& v1,
                              const CVector& v2, CVector& point, CVector& normal, float& time) {
  const CVector n = CrossProduct(v1 - v0, v2 - v0);
  const CVector d = to - from;
  const float nd = DotProduct(n, d);
  // A line parallel to the plane, or a triangle without area, gives a product near zero and counts
  // as a miss.
  if (std::fabs(nd) < kEpsilon) return false;
  const float toPlane = DotProduct(n, v0 - from);
  const float t = toPlane / nd;
  if (t < 0.0f) return false;
  const CVector p = from + d * t;
  // The point is already on the triangle's plane, so for ground triangles, which are not vertical,
  // checking x and z is enough.
  if (!IsPointInTriangleXZ(p, v0, v1, v2)) return false;
  CVector unit = n;
  unit.Normalize();
  // A positive toPlane means the normal points away from from, so it is flipped. The returned
  // normal thus faces the start whichever way the vertices wind.
  if (toPlane > 0.0f) unit = -unit;
  point = p;
  normal = unit;
  time = t;
  return true;
}

// ---- ObjectGridBase ----

bool ObjectGridBase::AcceptLevelSize(int levelSize) {
  if (levelSize >= 1 && levelSize <= kMaxLevelSize) return true;
  Say(CStr("ObjectGrid: LevelSize ") + CStr(levelSize) + CStr(" is outside 1..") + CStr(kMaxLevelSize) +
          CStr(", no object grid is built"),
      tln::kLogError);
  return false;
}

void ObjectGridBase::GetCellCoords(const CVector& position, int out[3]) const {
  for (int a = 0; a < 3; ++a) {
    // A grid without sizes has no cell: its cell size 0 would divide by zero.
    out[a] = m_cell[a] > 0.0f ? ToCellIndex((Component(position, a) + m_originOffset[a]) / m_cell[a])
                              : -static_cast<int>(kIndexLimit);
  }
}

// Checks all the sizes before storing them. The counts are cleared first, so a refused call leaves
// a grid without cells rather than the previous one.
bool ObjectGridBase::SetSizes(float cellX, float cellY, float cellZ, float sizeX, float sizeY, float sizeZ) {
  const float cell[3] = {cellX, cellY, cellZ};
  const float extent[3] = {sizeX, sizeY, sizeZ};
  for (int a = 0; a < 3; ++a) {
    m_count[a] = 0;
    m_originOffset[a] = 0.0f;
  }
  int count[3];
  for (int a = 0; a < 3; ++a) {
    // Written as a negated conjunction so that NaN, infinity, a zero cell size and a negative
    // extent all fail the same check.
    if (!(std::isfinite(cell[a]) && cell[a] > 0.0f && std::isfinite(extent[a]) && extent[a] >= 0.0f)) {
      Say(CStr("ObjectGrid::Init -- cell size ") + CStr(cell[a]) + CStr(" and extent ") + CStr(extent[a]) +
              CStr(" do not make a grid"),
          tln::kLogError);
      return false;
    }
    // The extra one gives the far border a cell: an extent of 100 with cells of 10 makes 11, so
    // position 100 falls in cell 10. The limit is checked on the float, before a cast that could
    // overflow.
    const float n = extent[a] / cell[a] + 1.0f;
    if (!(n <= static_cast<float>(kMaxCells))) {
      Say(CStr("ObjectGrid::Init -- too many cells"), tln::kLogError);
      return false;
    }
    count[a] = static_cast<int>(n);
  }
  // Each count can pass alone while their product is too large; the product is taken in 64 bits
  // because it may not fit an int.
  if (int64_t{count[0]} * count[1] * count[2] > kMaxCells) {
    Say(CStr("ObjectGrid::Init -- too many cells"), tln::kLogError);
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    m_cell[a] = cell[a];
    m_extent[a] = extent[a];
    m_count[a] = count[a];
  }
  return true;
}

// Gives the inclusive cell range covered by a box around centre, cut to the grid. With 10 cells,
// -3..2 becomes 0..2, while 12..14 becomes 12..9 and returns false. On false, lo and hi must not
// be used.
bool ObjectGridBase::GetCellRange(const CVector& centre, const CVector& half, int lo[3], int hi[3]) const {
  if (!IsFinite(centre) || !IsFinite(half)) return false;
  GetCellCoords(centre - half, lo);
  GetCellCoords(centre + half, hi);
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(lo[a], 0);
    hi[a] = std::min(hi[a], m_count[a] - 1);
    if (lo[a] > hi[a]) return false;
  }
  return true;
}

// Null while no AI server exists, so callers have to allow for that.
tln::Profiler* ObjectGridBase::WorldProfiler() {
  return ai::g_AIServer ? ai::g_AIServer->GetProfiler(ai::AIServer::kProfWorld) : nullptr;
}

void ObjectGridBase::ReportNoCells(size_t bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "ObjectGrid::Init -- cannot allocate %zu bytes of cells", bytes);
  Say(CStr(text), tln::kLogError);
}

// The returned function looks at g_Kernel on each call, so it may be obtained before the kernel
// exists; without a kernel the ground is flat at 0.
ObjectGridBase::HeightQuery ObjectGridBase::EngineHeights() {
  return [](float x, float z) { return g_Kernel ? g_Kernel->GetEngineCfg().GetGroundHeight(x, z) : 0.0f; };
}

// Writes one x, y, z triple per step to a kernel-allocated array that passes to the caller. The
// triples are offsets from the start cell, which is itself left out, and the last one is the end
// cell. Returns 0 with a null array for non-finite ends, equal cells or a failed allocation.
int ObjectGridBase::GetCellLine(const CVector& from, const CVector& to, int** out, bool faceConnected) const {
  if (out) *out = nullptr;
  if (!out || !IsFinite(from) || !IsFinite(to)) return 0;
  int s[3], e[3];
  GetCellCoords(from, s);
  GetCellCoords(to, e);
  int64_t d[3], ad[3], sg[3];
  for (int a = 0; a < 3; ++a) {
    // One cell beyond each border is kept to tell outside from inside, while the length of the
    // line stays bounded by the grid's size.
    s[a] = std::clamp(s[a], -1, m_count[a]);
    e[a] = std::clamp(e[a], -1, m_count[a]);
    d[a] = int64_t{e[a]} - s[a];
    ad[a] = d[a] < 0 ? -d[a] : d[a];
    sg[a] = d[a] < 0 ? -1 : 1;
  }
  // A face-connected line changes one axis per step and needs the sum of the distances; otherwise
  // diagonal steps are allowed and the longest axis sets the length.
  const int64_t n = faceConnected ? ad[0] + ad[1] + ad[2] : std::max({ad[0], ad[1], ad[2]});
  if (n == 0) return 0;
  int* cells = static_cast<int*>(g_Kernel->m_fnAlloc(static_cast<size_t>(n) * 3 * sizeof(int), nullptr, 0));
  if (!cells) {
    Say(CStr("ObjectGrid::GetCellLine -- cannot allocate the line"), tln::kLogError);
    return 0;
  }
  int64_t cur[3] = {0, 0, 0};
  if (faceConnected) {
    for (int64_t i = 0; i < n; ++i) {
      // The axis whose next cell border the line crosses first: (2 |cur| + 1) / |d| smallest.
      int best = -1;
      for (int a : {0, 1, 2}) {
        if (ad[a] == 0 || (cur[a] < 0 ? -cur[a] : cur[a]) >= ad[a]) continue;
        if (best < 0) {
          best = a;
          continue;
        }
        const int64_t ca = 2 * (cur[a] < 0 ? -cur[a] : cur[a]) + 1;
        const int64_t cb = 2 * (cur[best] < 0 ? -cur[best] : cur[best]) + 1;
        // Compares the two fractions by cross-multiplying, so no rounding enters. For distances 2,
        // 1, 0 the steps go x, y, x. The strict comparison leaves ties to the earlier axis.
        if (ca * ad[best] < cb * ad[a]) best = a;
      }
      cur[best] += sg[best];
      for (int a = 0; a < 3; ++a) cells[i * 3 + a] = static_cast<int>(cur[a]);
    }
    *out = cells;
    return static_cast<int>(n);
  }
  // The dominant axis steps every cell; ties go to x, then y.
  const int m = ad[0] >= ad[1] && ad[0] >= ad[2] ? 0 : (ad[1] >= ad[2] ? 1 : 2);
  const int o1 = (m + 1) % 3, o2 = (m + 2) % 3;
  // Integer error terms for the two minor axes: one steps when its term reaches zero. For
  // distances 4 and 2 the term runs 0, -4, 0, -4, so the minor axis moves on the first and third
  // steps.
  int64_t p1 = 2 * ad[o1] - ad[m];
  int64_t p2 = 2 * ad[o2] - ad[m];
  for (int64_t i = 0; i < n; ++i) {
    cur[m] += sg[m];
    if (p1 >= 0) {
      cur[o1] += sg[o1];
      p1 -= 2 * ad[m];
    }
    if (p2 >= 0) {
      cur[o2] += sg[o2];
      p2 -= 2 * ad[m];
    }
    p1 += 2 * ad[o1];
    p2 += 2 * ad[o2];
    for (int a = 0; a < 3; ++a) cells[i * 3 + a] = static_cast<int>(cur[a]);
  }
  *out = cells;
  return static_cast<int>(n);
}

// ---- TestedSet ----

ObjectGridBase::TestedSet::~TestedSet() { ::operator delete(static_cast<void*>(m_slots)); }

// Doubles the table, starting at 64 slots; the size must stay a power of two because slots - 1
// serves as the index mask. On failure the old table is untouched.
bool ObjectGridBase::TestedSet::Grow() {
  const size_t slots = m_mask ? (m_mask + 1) * 2 : 64;
  auto* fresh = static_cast<const void**>(::operator new(slots * sizeof(void*), std::nothrow));
  if (!fresh) return false;
  std::memset(static_cast<void*>(fresh), 0, slots * sizeof(void*));
  std::vector<size_t> used;
  used.reserve(m_used.size());
  for (size_t old : m_used) {
    const void* p = m_slots[old];
    // This hash has to match the one in Add, or pointers moved here would not be found again. The
    // shift drops low bits that alignment tends to make equal.
    size_t h = (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29)) & (slots - 1);
    while (fresh[h]) h = (h + 1) & (slots - 1);
    fresh[h] = p;
    used.push_back(h);
  }
  ::operator delete(static_cast<void*>(m_slots));
  m_slots = fresh;
  m_mask = slots - 1;
  m_used.swap(used);
  return true;
}

// Returns true for a pointer not seen before and false for a repeat. The table is kept at most
// half full, so the probe loop always meets an empty slot. If it cannot grow, the pointer counts
// as new and is not recorded: an object may be tested twice but is not skipped.
bool ObjectGridBase::TestedSet::Add(const void* p) {
  if ((m_size + 1) * 2 > m_mask + 1 && !Grow()) return true;
  size_t h = (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29)) & m_mask;
  while (m_slots[h]) {
    if (m_slots[h] == p) return false;
    h = (h + 1) & m_mask;
  }
  m_slots[h] = p;
  m_used.push_back(h);
  ++m_size;
  return true;
}

// Empties just the occupied slots and keeps the table, so the cost follows the number of entries,
// not the capacity.
void ObjectGridBase::TestedSet::Clear() {
  for (size_t h : m_used) m_slots[h] = nullptr;
  m_used.clear();
  m_size = 0;
}

// ---- TraceRun ----

ObjectGridBase::TraceRun::TraceRun(const ObjectGridBase& grid, const CVector& from, const CVector& to,
                                   const tln::LuaFunction& predicate, const HeightQuery& heights)
    : m_grid(grid), m_from(from), m_to(to), m_predicate(predicate), m_heights(heights) {
  // Called without an id, the predicate answers whether terrain is tested and whether a terrain
  // hit ends the trace. It is asked even when the end points turn out to be unusable.
  const Answer switches = Ask(m_predicate, nullptr);
  m_terrain = switches.first;
  m_stopAtTerrain = switches.second;
  m_valid = IsFinite(from) && IsFinite(to);
  if (!m_valid) return;
  int end[3];
  grid.GetCellCoords(from, m_start);
  grid.GetCellCoords(to, end);
  for (int a = 0; a < 3; ++a) {
    const int64_t d = int64_t{end[a]} - m_start[a];
    m_diff[a] = d < 0 ? -d : d;
    m_sign[a] = end[a] < m_start[a] ? -1 : 1;
    m_steps += m_diff[a];
  }
}

// Returns false after a stop, for non-finite end points, or when the cell is outside the grid, so
// a trace starting outside ends at once. The cell array may be partly written on false.
bool ObjectGridBase::TraceRun::Current(int cell[3]) const {
  if (!m_valid || m_stop) return false;
  for (int a = 0; a < 3; ++a) {
    const int64_t c = m_start[a] + m_offset[a];
    if (c < 0 || c >= m_grid.m_count[a]) return false;
    cell[a] = static_cast<int>(c);
  }
  return true;
}

// The predicate filters before the geometry test: its first answer admits the box, and its second
// asks for a stop, which counts only if the box is really hit. The remaining boxes of the cell are
// still tested, since one of them may be nearer.
void ObjectGridBase::TraceRun::TestCellAndStep() {
  for (const Box& box : m_boxes) {
    const Answer answer = Ask(m_predicate, &box.id);
    if (!answer.first) continue;
    Hit hit{0.0f, CVector(), CVector(), box.id, true};
    if (!IntersectSegmentObb(m_from, m_to, box.obb, hit.point, hit.normal, hit.time)) continue;
    m_hits.push_back(hit);
    if (answer.second) m_stop = true;
  }
  if (m_terrain) TestTerrain();
  Step();
}

void ObjectGridBase::TraceRun::TestTerrain() {
  // The current cell; a stop asked in it takes effect after it.
  int cell[3];
  for (int a = 0; a < 3; ++a) cell[a] = static_cast<int>(m_start[a] + m_offset[a]);
  const float* size = m_grid.m_cell;
  const float x0 = static_cast<float>(cell[0]) * size[0], z0 = static_cast<float>(cell[2]) * size[2];
  const float x1 = x0 + size[0], z1 = z0 + size[2];
  const float y0 = static_cast<float>(cell[1]) * size[1];
  const float h00 = m_heights(x0, z0), h10 = m_heights(x1, z0), h01 = m_heights(x0, z1), h11 = m_heights(x1, z1);
  const float hc = m_heights(x0 + size[0] / 2.0f, z0 + size[2] / 2.0f);
  // When the cell's floor is above the ground at all four corners, the terrain is taken to pass
  // below the cell.
  if (y0 > h00 && y0 > h10 && y0 > h01 && y0 > h11) return;
  const CVector c00(x0, h00, z0), c10(x1, h10, z0), c01(x0, h01, z1), c11(x1, h11, z1);
  CVector first[3], second[3];
  // Splits the cell along the diagonal whose midpoint is closer to the measured centre height.
  // With h00 = h11 = 0, h10 = h01 = 4 and hc = 0, the errors are 0 and 8, so the edge runs from
  // c00 to c11.
  if (std::fabs(h00 + h11 - 2.0f * hc) < std::fabs(h10 + h01 - 2.0f * hc)) {
    first[0] = c00, first[1] = c10, first[2] = c11;
    second[0] = c00, second[1] = c01, second[2] = c11;
  } else {
    first[0] = c00, first[1] = c10, first[2] = c01;
    second[0] = c10, second[1] = c01, second[2] = c11;
  }
  Hit hit{0.0f, CVector(), CVector(), -1, false};
  if (!IntersectSegmentTriangle(m_from, m_to, first[0], first[1], first[2], hit.point, hit.normal, hit.time) &&
      !IntersectSegmentTriangle(m_from, m_to, second[0], second[1], second[2], hit.point, hit.normal, hit.time)) {
    return;
  }
  m_hits.push_back(hit);
  if (m_stopAtTerrain) m_stop = true;
}

void ObjectGridBase::TraceRun::Step() {
  // The axis that lags most behind the straight line advances; ties: x, then z, then y.
  int axis = 0;
  double best = 0.0;
  bool first = true;
  for (int a : {0, 2, 1}) {
    const int64_t done = m_offset[a] < 0 ? -m_offset[a] : m_offset[a];
    // Distance covered minus distance due after m_k steps, scaled by cell size so that axes with
    // different cells compare in world units; the most negative value lags most. With equal cells
    // and distances x 2, y 1, z 0, the order is x, y, x.
    const double lag = static_cast<double>(done * m_steps - m_k * m_diff[a]) * m_grid.m_cell[a];
    if (first || lag < best) {
      best = lag;
      axis = a;
      first = false;
    }
  }
  m_offset[axis] += m_sign[axis];
  ++m_k;
}

// Hits were gathered cell by cell, so they are sorted by time here; the stable sort keeps equal
// times in the order they were found.
tln::Table& ObjectGridBase::TraceRun::Finish(tln::Table& result) {
  std::stable_sort(m_hits.begin(), m_hits.end(), [](const Hit& a, const Hit& b) { return a.time < b.time; });
  for (size_t i = 0; i < m_hits.size(); ++i) {
    // Asks the predicate again, now from nearest to farthest and without an id for terrain. A true
    // second answer keeps this hit and drops those behind it; the first answer is not used here.
    const Answer answer = Ask(m_predicate, m_hits[i].object ? &m_hits[i].id : nullptr);
    if (answer.second) {
      m_hits.resize(i + 1);
      break;
    }
  }
  result.Release();
  if (lua_State* L = tln::ScriptServer::GetState()) {
    result.Push(L);  // the new table, also when nothing was hit
    lua_pop(L, 1);
  }
  for (size_t i = 0; i < m_hits.size(); ++i) {
    const Hit& hit = m_hits[i];
    tln::Table entry;
    // Terrain hits carry no ObjId, which is how a script tells them from objects.
    if (hit.object) entry.SetByName(CStr("ObjId"), tln::FuncArg(hit.id));
    entry.SetByName(CStr("Time"), tln::FuncArg(static_cast<double>(hit.time)));
    entry.SetByName(CStr("Point"), tln::FuncArg(hit.point));
    entry.SetByName(CStr("Normal"), tln::FuncArg(hit.normal));
    // Lua sequences start at 1, so the nearest hit is entry 1.
    result.SetByIndex(static_cast<float>(i + 1), tln::FuncArg(entry));
  }
  return result;
}
