/*
 * Edits the path graph inside a circle: it lays lattice points, links them for one creature type,
 * or selects points and links for removal. Each operation first rolls back the one before and then
 * fills the temporary lists, whose meaning m_applied decides: additions already in the graph, or a
 * selection still to be removed. Commit makes either final, while Rollback undoes additions and
 * merely forgets a selection. Scripts set the parameters first, run an operation, then commit or
 * release the brush.
 */
#include "ai/GraphBrush.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <new>
#include <unordered_set>

#include "ai/AIPoint.h"
#include "ai/PathGraph.h"
#include "ai/ScriptArgs.h"
#include "engine/core/Log.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicEngine.h"

namespace ai {

namespace {

// The starting distance of every point in TestPathFind; a path must be shorter than this to be
// found at all.
constexpr float kUnreached = 10000000.0f;
// The height of an equilateral triangle of side 1, used as the spacing of lattice rows: a step of
// 2 puts them about 1.732 apart.
constexpr double kSin60 = 0.86602540378443864676;

// The terrain's height under (x, z); 0 without one, as outside its heightfield.
float TerrainHeight(float x, float z) {
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  return terrain ? terrain->GetHeight(x, z) : 0.0f;
}

}  // namespace

// The serial is stored with the pointer so that Graph can later recognise a replaced graph. The
// activator is optional: without a physics engine the pointer stays null and the graph operations
// work as usual.
GraphBrush::GraphBrush(CPathGraph* graph) : m_graph(graph ? graph : g_PathGraph) {
  m_graphSerial = m_graph ? m_graph->GetSerial() : 0;
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  m_activator = physics ? physics->CreateActivator(nullptr) : nullptr;
  if (!m_activator) return;
  m_activator->SetId(-1);
  m_activator->SetPosition(m_centre);
  m_activator->SetSize(1.0f);
  m_activator->SetMode(2);
  physics->ActivateActivator(m_activator);
}

GraphBrush::~GraphBrush() {
  // Additions that were not committed leave the graph together with the brush.
  Rollback();
  if (m_activator) {
    // The engine is asked for again, since the one that made the activator may be gone by now.
    if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseActivator(m_activator);
  }
}

CPathGraph* GraphBrush::Graph() const {
  // A graph deleted since (the level's unload) is never touched: its successor may stand at
  // the same address, so the serial decides.
  return m_graph && m_graph == g_PathGraph && m_graph->GetSerial() == m_graphSerial ? m_graph : nullptr;
}

int GraphBrush::SetParameters(const CVector& centre, float radius, float step, int creature, int mode) {
  // This must come before the fields change: the rollback needs the old graph, its serial and the
  // old creature to find the links it added.
  Rollback();
  m_graph = g_PathGraph;
  m_graphSerial = m_graph ? m_graph->GetSerial() : 0;
  m_centre = centre;
  m_radius = radius;
  m_step = step;
  m_creature = creature;
  m_mode = mode;
  return Validate();
}

// Returns the code of the first failing check: 1 for the creature or graph, 2 for the radius, 3
// for the step, 4 for the mode, and 0 when all hold. The operations call it before they
// dereference Graph().
int GraphBrush::Validate() const {
  const CPathGraph* graph = Graph();
  if (m_creature < 0 || !graph || static_cast<unsigned>(m_creature) >= graph->GetCreatureCount()) return 1;
  // A NaN is no size either.
  if (!(m_radius > 0.0f)) return 2;
  if (!(m_step > 0.0f)) return 3;
  if (m_mode != 0 && m_mode != 1) return 4;
  return 0;
}

void GraphBrush::RemoveTempLinks(CPathGraph& graph) {
  const auto creature = static_cast<unsigned>(m_creature);
  for (const TempLink& link : m_tempLinks) {
    CAIPoint* point = link.from >= 0 ? graph.GetPoint(static_cast<unsigned>(link.from)) : nullptr;
    if (!point) continue;
    // The link is searched by its target each time, because removals change positions in the list.
    // An index equal to the link count means that it is no longer there.
    const unsigned at = point->FindLink(link.to, creature);
    if (at < point->GetLinksCount(creature)) point->RemoveLink(creature, at);
  }
}

// Links go before points, because removing a point can give its index to another and the stored
// link ends would then name the wrong ones. If the lists hold only a selection, the graph is left
// alone.
void GraphBrush::Rollback() {
  CPathGraph* graph = Graph();
  if (m_applied && graph) {
    RemoveTempLinks(*graph);
    // Last entry first.
    graph->RemovePoints(std::vector<unsigned>(m_tempPoints.rbegin(), m_tempPoints.rend()));
  }
  m_tempPoints.clear();
  m_tempLinks.clear();
}

// Returns how many points the list held, for additions as well as removals; links are not counted.
// Additions need no work here, as forgetting them puts them out of Rollback's reach.
int GraphBrush::Commit() {
  const int before = static_cast<int>(m_tempPoints.size());
  CPathGraph* graph = Graph();
  if (!m_applied && graph) {
    RemoveTempLinks(*graph);
    // Highest first: the last point, which takes a removed one's index, is never selected.
    std::sort(m_tempPoints.begin(), m_tempPoints.end(), std::greater<unsigned>());
    // With 10 points and a selection of 3 and 9, index 9 goes first and point 8 then moves into 3.
    // The other way round, point 9 would move to 3 and index 9 would name nothing.
    graph->RemovePoints(m_tempPoints);
  }
  m_tempPoints.clear();
  m_tempLinks.clear();
  return before;
}

// Removes the temporary points for which drop returns true. The graph stays unchanged until the
// end, so drop may use its indices and is given the points already marked as removed; view tracks
// how the indices will shift.
template <class Drop>
void GraphBrush::DropTempPoints(CPathGraph& graph, Drop drop) {
  // The graph's points as the removals so far have left them. The temporaries are the graph's
  // last points, so dropping the list's last entry with each removal keeps list and graph in step.
  std::vector<CAIPoint*> view;
  view.reserve(graph.GetPointCount());
  for (unsigned i = 0; i < graph.GetPointCount(); ++i) view.push_back(graph.GetPoint(i));
  std::unordered_set<const CAIPoint*> removed;
  std::vector<unsigned> removals;
  for (size_t i = 0; i < m_tempPoints.size();) {
    const unsigned index = m_tempPoints[i];
    if (index >= view.size() || !drop(*view[index], removed)) {
      ++i;
      continue;
    }
    removed.insert(view[index]);
    // The last point takes the freed index, and i stays put so that this point is tested next.
    // With 10 points and temporaries 7, 8, 9, dropping 7 puts the old 9 at index 7 and leaves 7
    // and 8 in the list.
    view[index] = view.back();
    view.pop_back();
    removals.push_back(index);
    m_tempPoints.pop_back();
  }
  // The order of removals matters, as each index is valid only after the ones before it; the same
  // index may occur twice.
  graph.RemovePoints(removals);
}

// Walks one quadrant of a triangular lattice and mirrors each position into the others. Odd rows
// are shifted by half a step. Radius 1.2 and step 1 give 7 positions: the centre, two beside it
// and four from the single position in row 1.
void GraphBrush::GeneratePoints(CPathGraph& graph) {
  const double cx = m_centre.x;
  const double cz = m_centre.z;
  const double step = m_step;
  const float pointRadius = m_mode == 0 ? 0.5f : 0.2f;
  const auto within = [&](float x, float z) { return std::hypot(x - cx, z - cz) <= static_cast<double>(m_radius); };
  const auto add = [&](float x, float z) {
    if (graph.AddPoint(CVector(x, m_centre.y, z), Quaternion(0.0f, 0.0f, 0.0f, 1.0f), m_mode, false, pointRadius)) {
      // A new point is the graph's last, so the list stays ascending and covers the end of the
      // graph, as DropTempPoints and Rollback require. Points the graph refuses are not listed.
      m_tempPoints.push_back(graph.GetPointCount() - 1);
    }
  };
  unsigned visited = 0;
  // Positions from the row and column numbers, never by adding up steps: a step below the
  // coordinates' precision would not advance.
  for (unsigned row = 0;; ++row) {
    const auto z = static_cast<float>(cz + row * step * kSin60);
    const double start = row % 2 ? cx + 0.5 * step : cx;
    // The first position of a row is its nearest to the centre, and every later row starts farther
    // out, so nothing is missed by stopping here.
    if (!within(static_cast<float>(start), z)) return;
    for (unsigned column = 0;; ++column) {
      const auto x = static_cast<float>(start + column * step);
      if (!within(x, z)) break;
      // The limit counts positions before mirroring, so up to four times as many points may be
      // laid. Those laid before the limit is reached stay in the list.
      if (++visited > kMaxLatticePositions) {
        tln::KernelLog(".\\GraphBrush.cpp", __LINE__, "GraphBrush: the circle holds too many lattice points for its step",
                       tln::kLogError);
        return;
      }
      const float mx = static_cast<float>(2.0 * cx - x);
      const float mz = static_cast<float>(2.0 * cz - z);
      // The strict comparisons keep positions on an axis from being mirrored onto themselves,
      // which would add the same point twice.
      const bool right = x > m_centre.x;
      const bool up = z > m_centre.z;
      add(x, z);
      if (right) add(mx, z);
      if (up) add(x, mz);
      if (right && up) add(mx, mz);
    }
  }
}

// Only raises points that lie below the terrain; higher ones wait for DropPoints. Without a
// terrain the ground counts as 0.
void GraphBrush::LiftToGround(CPathGraph& graph) {
  for (unsigned index : m_tempPoints) {
    const CVector p = graph.GetPoint(index)->GetCoords();
    const float ground = TerrainHeight(p.x, p.z);
    if (p.y < ground) graph.MovePoint(index, CVector(p.x, ground, p.z));
  }
}

void GraphBrush::RemoveBlockedPoints(CPathGraph& graph) {
  CCreatureType* type = graph.GetCreature(static_cast<unsigned>(m_creature));
  // The dummy's scripts run before the points are looked at, not in the middle.
  if (!type->HasSweepDummy()) type->PrepareSweepDummy();
  DropTempPoints(graph, [type](const CAIPoint& point, const std::unordered_set<const CAIPoint*>&) {
    const CVector& p = point.GetCoords();
    // A result of -1 keeps the point; any other value drops it.
    return type->TestBlocked(p.x, p.y, p.z) != -1;
  });
}

void GraphBrush::DropPoints(CPathGraph& graph) {
  CCreatureType* type = graph.GetCreature(static_cast<unsigned>(m_creature));
  for (unsigned index : m_tempPoints) {
    const CVector p = graph.GetPoint(index)->GetCoords();
    CVector stop = type->SweepDown(p, p - CVector(0.0f, 1000.0f, 0.0f));
    // A sweep that ends where it began leaves the point where it is, without the terrain
    // correction below.
    if (stop.x == p.x && stop.y == p.y && stop.z == p.z) continue;
    // The sweep may end below the terrain: a stop at 12 over ground at 12.5 becomes 12.5.
    stop.y = std::max(stop.y, TerrainHeight(stop.x, stop.z));
    graph.MovePoint(index, stop);
  }
}

// Drops a temporary point when another graph point, old or new, lies within the spacing. Points
// already marked are ignored, so of two that are close only to each other the first tested goes
// and the second stays.
void GraphBrush::ThinOutPoints(CPathGraph& graph) {
  std::vector<unsigned> near;
  const float spacing = m_spacingFactor * m_step;
  DropTempPoints(graph, [&](const CAIPoint& point, const std::unordered_set<const CAIPoint*>& removed) {
    near.clear();
    graph.CollectPointsInRadius(point.GetCoords(), spacing, near);
    for (unsigned i : near) {
      const CAIPoint* other = graph.GetPoint(i);
      // Points are compared by address, because their indices in the graph and in the thinned view
      // differ once something has been dropped.
      if (other != &point && !removed.count(other)) return true;
    }
    return false;
  });
}

// Needs a successful Validate, as Graph() is dereferenced. The order matters: points are raised
// out of the ground before the blocking test, blocked ones go before the sweep down, and thinning
// comes last because it must measure the final positions.
void GraphBrush::LayPoints() {
  CPathGraph& graph = *Graph();
  GeneratePoints(graph);
  LiftToGround(graph);
  RemoveBlockedPoints(graph);
  DropPoints(graph);
  ThinOutPoints(graph);
}

// Links the points in the circle, existing ones included, leaving out links that a short detour
// already replaces. Each direction is a candidate of its own, so 20 points give up to 380.
void GraphBrush::LinkSparsely(CPathGraph& graph) {
  const auto creature = static_cast<unsigned>(m_creature);
  CCreatureType* type = graph.GetCreature(creature);
  std::vector<unsigned> near;
  graph.CollectPointsInRadius(m_centre, m_radius, near);
  struct Candidate {
    unsigned from, to;
    int moving;
    float length;
  };
  std::vector<Candidate> candidates;
  for (unsigned p : near) {
    const CAIPoint* from = graph.GetPoint(p);
    for (unsigned q : near) {
      // An index below the link count means that this link exists already, so it is neither tested
      // nor listed as temporary.
      if (p == q || from->FindLink(static_cast<int>(q), creature) < from->GetLinksCount(creature)) continue;
      candidates.push_back({p, q, 0, graph.GetDistance(p, q)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
  std::erase_if(candidates, [&](Candidate& c) {
    // A result of 0 rules the link out; any other value is kept as the link's type.
    c.moving = type->MoveTest(graph.GetPoint(c.from)->GetCoords(), graph.GetPoint(c.to)->GetCoords(), nullptr);
    return c.moving == 0;
  });
  // Shortest first, and each kept link joins the later searches: no kept link can be replaced
  // by a path at most redundancyCoeff times as long.
  for (const Candidate& c : candidates) {
    // With length 10 and a coefficient of 1.5 the limit is 15: an existing path of 14 makes the
    // link redundant, one of 16 does not. The search may also run through points outside the
    // circle.
    if (TestPathFind(c.from, c.to, m_redundancyCoeff * c.length) >= 0.0f) continue;
    if (graph.GetPoint(c.from)->AddLinkTyped(creature, static_cast<int>(c.to), c.moving)) {
      // Only links that were really added are listed, so a rollback cannot take out others.
      m_tempLinks.push_back({static_cast<int>(c.from), static_cast<int>(c.to), c.moving});
    }
  }
}

// Returns the number of temporary points. With invalid parameters the earlier operation is left in
// place and its count is returned.
int GraphBrush::CreatePoints() {
  if (Validate() == 0) {
    Rollback();
    // Set only after the rollback, which still needs the flag of the previous operation.
    m_applied = true;
    LayPoints();
  }
  return static_cast<int>(m_tempPoints.size());
}

// Returns the validation code, 0 for success, and not a count; the links made are read through
// GetTempLinks.
int GraphBrush::CreateLinks() {
  if (const int code = Validate()) return code;
  Rollback();
  m_applied = true;
  LinkSparsely(*Graph());
  return 0;
}

int GraphBrush::CreatePointsAndLinks() {
  if (Validate() == 0) {
    Rollback();
    m_applied = true;
    LayPoints();
    LinkSparsely(*Graph());
  }
  return static_cast<int>(m_tempPoints.size());
}

// Only selects the points in the circle and returns their number; they leave the graph at Commit.
int GraphBrush::RemovePoints() {
  if (Validate() == 0) {
    Rollback();
    m_applied = false;
    Graph()->CollectPointsInRadius(m_centre, m_radius, m_tempPoints);
  }
  return static_cast<int>(m_tempPoints.size());
}

// Selects the creature's links that start at points in the circle. A link leading in from outside
// is not included.
int GraphBrush::RemoveLinks() {
  if (const int code = Validate()) return code;
  Rollback();
  m_applied = false;
  CPathGraph& graph = *Graph();
  std::vector<unsigned> near;
  graph.CollectPointsInRadius(m_centre, m_radius, near);
  for (unsigned p : near) {
    const PathLinkList* links = graph.GetPoint(p)->GetLinks(static_cast<unsigned>(m_creature));
    // The type is stored as 0, since removal looks only at the two ends.
    for (const PathLink& link : links ? *links : PathLinkList()) m_tempLinks.push_back({static_cast<int>(p), link.indexAIP, 0});
  }
  return 0;
}

// Spreads distances from one point through a queue and returns the length of a path below limit,
// or -1 if there is none or an index is out of range. It stops when the target is first taken from
// the queue, so the path need not be the shortest; LinkSparsely only asks whether one exists.
float GraphBrush::TestPathFind(unsigned from, unsigned to, float limit) const {
  const CPathGraph* graph = Graph();
  const unsigned n = graph ? graph->GetPointCount() : 0;
  if (from >= n || to >= n) return -1.0f;
  std::vector<float> dist(n, kUnreached);
  std::vector<char> queued(n, 0);
  std::deque<unsigned> queue{from};
  dist[from] = 0.0f;
  queued[from] = 1;
  while (!queue.empty()) {
    const unsigned h = queue.front();
    queue.pop_front();
    // Once out of the queue, a point may enter it again if a shorter way to it turns up later.
    queued[h] = 0;
    if (h == to) return dist[to];
    const PathLinkList* links = graph->GetPoint(h)->GetLinks(static_cast<unsigned>(m_creature));
    for (const PathLink& link : links ? *links : PathLinkList()) {
      if (link.indexAIP < 0 || static_cast<unsigned>(link.indexAIP) >= n) continue;
      const auto t = static_cast<unsigned>(link.indexAIP);
      const float d = dist[h] + graph->GetDistance(h, t);
      // Legs of 4 and 5 give 9, which passes a limit of 10 but not one of 9. Dropping longer paths
      // here also keeps the search local.
      if (d < limit && d < dist[t]) {
        dist[t] = d;
        if (!queued[t]) {
          queue.push_back(t);
          queued[t] = 1;
        }
      }
    }
  }
  return -1.0f;
}

void GraphBrush::SetActivatorParameters(const CVector& position, float size) {
  if (m_activator) m_activator->SetPositionAndSize(position, size);
}

namespace {

namespace bind = tln::bind;

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

// An index argument: truncated; a negative or non-finite one names no point.
unsigned PointArg(lua_State* L, int index) {
  const double value = lua_tonumber(L, index);
  // The range test precedes the cast, which is undefined for values that do not fit. UINT32_MAX
  // lies beyond the point count, so TestPathFind answers -1.
  return value >= 0.0 && value < 4294967295.0 ? static_cast<unsigned>(value) : UINT32_MAX;
}

// Stack index 1 holds the brush itself, so the arguments start at 2. If it is no GraphBrush,
// nothing is returned to the script.
int RowSetParameters(lua_State* L) {
  GraphBrush* brush = tln::GetScriptSelf<GraphBrush>(L);
  if (!brush) return 0;
  lua_pushnumber(L, brush->SetParameters(VectorArg(L, 2), static_cast<float>(lua_tonumber(L, 3)),
                                         static_cast<float>(lua_tonumber(L, 4)), IntArg(L, 5), IntArg(L, 6)));
  return 1;
}

int RowGetTempPoints(lua_State* L) {
  GraphBrush* brush = tln::GetScriptSelf<GraphBrush>(L);
  if (!brush) return 0;
  lua_newtable(L);
  int key = 0;
  for (unsigned index : brush->GetTempPoints()) {
    lua_pushnumber(L, index);
    // Table keys start at 1 as usual in Lua, while the stored point indices count from 0.
    lua_rawseti(L, -2, ++key);
  }
  return 1;
}

int RowGetTempLinks(lua_State* L) {
  GraphBrush* brush = tln::GetScriptSelf<GraphBrush>(L);
  if (!brush) return 0;
  lua_newtable(L);
  int key = 0;
  for (const GraphBrush::TempLink& link : brush->GetTempLinks()) {
    lua_newtable(L);
    const std::pair<const char*, int> fields[] = {{"St", link.from}, {"En", link.to}, {"Type", link.moving}};
    for (const auto& [name, value] : fields) {
      lua_pushstring(L, name);
      lua_pushnumber(L, value);
      // The key and value lie above the link's table, hence -3; the call pops both and leaves that
      // table on top for the next field.
      lua_rawset(L, -3);
    }
    lua_rawseti(L, -2, ++key);
  }
  return 1;
}

int RowSetActivatorParameters(lua_State* L) {
  if (GraphBrush* brush = tln::GetScriptSelf<GraphBrush>(L)) {
    brush->SetActivatorParameters(VectorArg(L, 2), static_cast<float>(lua_tonumber(L, 3)));
  }
  return 0;
}

int RowTestPathFind(lua_State* L) {
  GraphBrush* brush = tln::GetScriptSelf<GraphBrush>(L);
  if (!brush) return 0;
  lua_pushnumber(L, brush->TestPathFind(PointArg(L, 2), PointArg(L, 3), static_cast<float>(lua_tonumber(L, 4))));
  return 1;
}

// Deleting the brush runs its rollback, so a script must call Commit first to keep what it added.
void Release(GraphBrush& brush) { delete &brush; }

// The Row functions serve the methods that take vectors or point indices or return tables; the
// rest are bound directly. The entry with a null name ends the list.
const tln::ScriptEntry g_graphBrushScriptEntries[] = {
    {"SetParameters", 0, &RowSetParameters, nullptr, "", "", ""},
    {"CreatePoints", 0, bind::Method<&GraphBrush::CreatePoints>, nullptr, "", "", ""},
    {"CreateLinks", 0, bind::Method<&GraphBrush::CreateLinks>, nullptr, "", "", ""},
    {"CreatePointsAndLinks", 0, bind::Method<&GraphBrush::CreatePointsAndLinks>, nullptr, "", "", ""},
    {"RemovePoints", 0, bind::Method<&GraphBrush::RemovePoints>, nullptr, "", "", ""},
    {"RemoveLinks", 0, bind::Method<&GraphBrush::RemoveLinks>, nullptr, "", "", ""},
    {"Commit", 0, bind::Method<&GraphBrush::Commit>, nullptr, "", "", ""},
    {"Release", 0, bind::Method<&Release>, nullptr, "", "", ""},
    {"GetTempPoints", 0, &RowGetTempPoints, nullptr, "", "", ""},
    {"GetTempLinks", 0, &RowGetTempLinks, nullptr, "", "", ""},
    {"SetActivatorParameters", 0, &RowSetActivatorParameters, nullptr, "", "", ""},
    {"TestPathFind", 0, &RowTestPathFind, nullptr, "", "", ""},
    {"SetLinkRedundancyCoeff", 0, bind::Method<&GraphBrush::SetLinkRedundancyCoeff>, nullptr, "", "", ""},
    {"GetLinkRedundancyCoeff", 0, bind::Method<&GraphBrush::GetLinkRedundancyCoeff>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Constant initialisation completes the class before any dynamic initialiser can ask for it.
constinit tln::Class g_classGraphBrush =
    tln::MakeClass("GraphBrush", sizeof(GraphBrush), nullptr, &ParentScriptable, g_graphBrushScriptEntries);
tln::Class& GraphBrush::StaticClass() { return g_classGraphBrush; }

}  // namespace ai
