/*
 * Finds a way for one creature type through the path graph. GroupPathFind tries the straight line
 * first and, when it is blocked, uses a GroupPathFinder: Start moves the graph's last two points
 * to the ends and gathers free neighbours, then Run links them in, searches, rebuilds the way from
 * the parents and takes the links out again. The search arrays are indexed by graph point, so the
 * graph must keep its points between the two calls. A failed search can still yield a way, to the
 * examined point closest to the goal.
 */
#include "ai/GroupPathFinder.h"

#include <algorithm>
#include <cmath>

#include "ai/AIServer.h"
#include "ai/PathGraph.h"
#include "ai/PathManager.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/Profiler.h"

namespace ai {

namespace {

constexpr unsigned kDebugLinkColour = 0xff00ff8fu;

// Costs are worked out in double and kept as unsigned 32-bit keys, truncated toward zero;
// all bits set stands for "not reached", so a cost never takes that value.
uint32_t ToKey(double value) {
  // Written as a negated test so that NaN gives 0 too, like zero and negative costs. Dropping the
  // fraction makes near costs equal: 3.2 and 3.9 both become 3, and the search then keeps
  // whichever came first.
  if (!(value > 0.0)) return 0;
  if (value >= 4294967294.0) return 4294967294u;
  return static_cast<uint32_t>(value);
}

float WayLength(const std::vector<WayPoint>& way) {
  float length = 0.0f;
  for (size_t i = 1; i < way.size(); ++i) {
    length += (CVector(way[i].x, way[i].y, way[i].z) - CVector(way[i - 1].x, way[i - 1].y, way[i - 1].z)).Length();
  }
  return length;
}

const char* StatusText(int status) {
  switch (status) {
    // An invalid creature index, missing work points and a spent path-find count all end here,
    // since none of them changes the status.
    case GroupPathFinder::kNotSearched: return "Not enough time";
    case GroupPathFinder::kUnreachable: return "Position is unreachable";
    case GroupPathFinder::kReached: return "Path is found";
    default: return "Unknown error";
  }
}

// The two-point way of a free straight line.
void StraightWay(PathResult& out, const CVector& from, const CVector& to) {
  out.wayPoints = {{from.x, from.y, from.z, 1, -1}, {to.x, to.y, to.z, 1, -1}};
  out.result = "Path is found";
  out.length = (to - from).Length();
}

bool DebugPaths() {
  if (!g_Kernel || !g_Kernel->m_engineCfg) return false;
  const tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  return cfg.ai_UnitDebugPath.GetInt() > 0 && cfg.ai_RenderDebug.GetInt() > 0;
}

}  // namespace

float GroupPathFinder::Distance(unsigned a, unsigned b) const { return m_graph->GetDistance(a, b); }

int GroupPathFinder::MoveTest(const CVector& from, const CVector& to) const {
  return m_type->MoveTest(from, to, m_params.ignore);
}

void GroupPathFinder::Start(CPathGraph* graph, const CVector& from, const CVector& to, unsigned creature) {
  if (m_running || !graph || !graph->GetCreature(creature)) return;
  m_running = true;
  m_graph = graph;
  m_type = graph->GetCreature(creature);
  m_creature = creature;
  m_from = from;
  m_to = to;
  m_endpointsReady = PrepareEndpoints();
  m_wayPoints.clear();
  const size_t n = graph->GetPointCount();
  m_estimate.assign(n, 0xFFFFFFFFu);
  m_key.assign(n, 0xFFFFFFFFu);
  m_parent.assign(n, -1);
  m_depth.assign(n, 0);
  if (m_endpointsReady) {
    // Run replaces a key only with a smaller one, so nothing can improve on the start's 0. Its
    // parent therefore stays -1, which ends the walk back when the way is rebuilt.
    m_estimate[m_start] = 0;
    m_key[m_start] = 0;
  }
}

bool GroupPathFinder::PrepareEndpoints() {
  m_startNeighbours.clear();
  m_goalNeighbours.clear();
  const unsigned count = m_graph->GetPointCount();
  if (count < 2) return false;
  // The work points are the graph's last two, start before goal, and both must have type 2.
  // Otherwise nothing is moved and Run does not search.
  m_start = count - 2;
  m_goal = count - 1;
  if (m_graph->GetPoint(m_start)->GetType() != 2 || m_graph->GetPoint(m_goal)->GetType() != 2) return false;
  m_graph->MovePoint(m_start, m_from);
  m_graph->MovePoint(m_goal, m_to);
  const size_t most = static_cast<size_t>(std::max(m_params.dynamicLinkCount, 0));
  std::vector<unsigned> near;
  m_graph->CollectNeighbours(m_start, m_params.linkRadius, near);
  const CVector& start = m_graph->GetPoint(m_start)->GetCoords();
  for (unsigned n : near) {
    if (m_startNeighbours.size() >= most) break;
    // Tested in the direction of travel, outwards from the start here and towards the goal below,
    // because a jump up one way is a jump down the other. Blocked neighbours do not count towards
    // the limit.
    if (MoveTest(start, m_graph->GetPoint(n)->GetCoords()) != 0) m_startNeighbours.push_back(n);
  }
  near.clear();
  m_graph->CollectNeighbours(m_goal, m_params.linkRadius, near);
  const CVector& goal = m_graph->GetPoint(m_goal)->GetCoords();
  for (unsigned n : near) {
    if (m_goalNeighbours.size() >= most) break;
    if (MoveTest(m_graph->GetPoint(n)->GetCoords(), goal) != 0) m_goalNeighbours.push_back(n);
  }
  return true;
}

void GroupPathFinder::LinkEndpoints() {
  m_addedLinks.clear();
  const bool debug = DebugPaths();
  const auto link = [&](unsigned from, unsigned to) {
    // A link that AddLink refuses is not recorded, so UnlinkEndpoints will not remove it.
    if (!m_graph->GetPoint(from)->AddLink(m_creature, static_cast<int>(to), 1)) return;
    m_addedLinks.push_back({from, to});
    if (!debug) return;
    const CVector& a = m_graph->GetPoint(from)->GetCoords();
    const CVector& b = m_graph->GetPoint(to)->GetCoords();
    GetAIDebugLines().push_back({{a.x, a.y, a.z}, {b.x, b.y, b.z}, kDebugLinkColour});
  };
  for (unsigned n : m_startNeighbours) link(m_start, n);
  for (unsigned n : m_goalNeighbours) link(n, m_goal);
}

void GroupPathFinder::UnlinkEndpoints() {
  for (const auto& [from, to] : m_addedLinks) {
    CAIPoint* point = m_graph->GetPoint(from);
    // The slot is looked up afresh by target for each link, so it does not matter how earlier
    // removals shifted the list.
    point->RemoveLink(m_creature, point->FindLink(static_cast<int>(to), m_creature));
  }
  m_addedLinks.clear();
}

void GroupPathFinder::Run() {
  if (!m_running || !m_endpointsReady) return;
  LinkEndpoints();
  const int n = static_cast<int>(m_graph->GetPointCount());
  std::vector<int> heap(static_cast<size_t>(n));
  std::vector<int> positions(static_cast<size_t>(n), -1);
  // The heap works on raw pointers into m_key and the two local arrays, so none of them may be
  // resized while it is in use.
  IndexedHeap open(m_key.data(), heap.data(), positions.data(), n, 2);
  std::vector<bool> listed(static_cast<size_t>(n), false);
  const auto h = [&](unsigned p) { return static_cast<double>(Distance(p, m_goal)); };
  float best = Distance(m_start, m_goal);
  unsigned bestPoint = m_start;
  unsigned current = m_start;
  bool reached = false;
  for (;;) {
    if (const PathLinkList* links = m_graph->GetPoint(current)->GetLinks(m_creature)) {
      for (const PathLink& link : *links) {
        if (link.indexAIP < 0 || link.indexAIP >= n) continue;
        const unsigned next = static_cast<unsigned>(link.indexAIP);
        const double d = Distance(current, next);
        // Since the start begins at 0, an estimate is the length so far plus the distance left,
        // less the straight distance from start to goal. With 10 from start to goal, a link of 4
        // to a point 7 from the goal gives 0 - 10 + 4 + 7 = 1.
        const double f = static_cast<double>(m_estimate[current]) - h(current) + d + h(next);
        const double bt = m_graph->GetPoint(next)->GetBlockTime();
        const double speed = m_params.speed;
        // Until f / speed passes the point's block time, the link's length is multiplied by a
        // hundred times the remainder; a negative block time changes nothing. In the example
        // above, speed 10 and block time 2 give (2 - 0.1) * 100 = 190, so k is 0 - 10 + 760 + 7 =
        // 757. The point is queued by 757 while its estimate keeps the plain 1.
        const double factor = bt >= 0.0 && f / speed <= bt ? (bt - f / speed) * 100.0 : 1.0;
        const double k = static_cast<double>(m_key[current]) - h(current) + d * factor + h(next);
        const uint32_t key = ToKey(k);
        if (m_key[next] > key) {
          m_estimate[next] = ToKey(f);
          // Stored before Push, which gets only the index and relies on m_key for the order.
          m_key[next] = key;
          m_parent[next] = static_cast<int>(current);
          m_depth[next] = m_depth[current] + 1;
          open.Push(static_cast<int>(next));
          // A point can be improved several times but is reported once.
          if (!listed[next]) {
            listed[next] = true;
            m_reached.push_back(next);
          }
        }
      }
    }
    int popped = 0;
    const bool more = open.PopMin(popped);
    // With the heap empty, current stays on the last expanded point and the loop ends after the
    // checks below.
    if (more) current = static_cast<unsigned>(popped);
    const float left = Distance(current, m_goal);
    if (left < best) {
      best = left;
      bestPoint = current;
    }
    if (current == m_goal) {
      reached = true;
      break;
    }
    if (!more) break;
  }
  if (reached) bestPoint = m_goal;
  const int depth = m_depth[bestPoint];
  // Depth 0 means that no examined point was closer to the goal than the start, and the way stays
  // empty.
  if (depth > 0) {
    m_wayPoints.resize(static_cast<size_t>(depth) + 1);
    int p = static_cast<int>(bestPoint);
    // Filled from the end back to the start: a way of 3 links takes slots 3 down to 0.
    for (int i = depth; i >= 0 && p >= 0; --i, p = m_parent[static_cast<size_t>(p)]) {
      const CVector& c = m_graph->GetPoint(static_cast<unsigned>(p))->GetCoords();
      // Reached from the parent along its link, whose type says how.
      const int parent = m_parent[static_cast<size_t>(p)];
      const CAIPoint* from = parent >= 0 ? m_graph->GetPoint(static_cast<unsigned>(parent)) : nullptr;
      const int moving = from ? from->GetLinkType(m_creature, from->FindLink(p, m_creature)) : 1;
      m_wayPoints[static_cast<size_t>(i)] = {c.x, c.y, c.z, moving, p};
    }
    m_wayPoints.front().index = -1;
    // A partial way ends on an ordinary graph point, which keeps its index.
    if (reached) m_wayPoints.back().index = -1;
  }
  m_status = reached ? kReached : kUnreachable;
  m_estimate.clear();
  m_key.clear();
  m_parent.clear();
  m_depth.clear();
  m_running = false;
  if (m_params.smoothing && m_wayPoints.size() > 2) Smooth();
  UnlinkEndpoints();
}

// Shortens the way greedily: from each anchor it takes the furthest later point that can be
// reached by a plain run (move test 1), or the next point when there is none. Jumps are never used
// as shortcuts. Run calls it with at least three points.
void GroupPathFinder::Smooth() {
  const std::vector<WayPoint> in = m_wayPoints;
  const auto at = [&](size_t i) { return CVector(in[i].x, in[i].y, in[i].z); };
  std::vector<WayPoint> out{in.front()};
  const auto movingTo = [&](const WayPoint& to) {
    const WayPoint& previous = out.back();
    if (previous.index != -1) {
      const CAIPoint* point = m_graph->GetPoint(static_cast<unsigned>(previous.index));
      const unsigned link = point ? point->FindLink(to.index, m_creature) : 0;
      return point ? point->GetLinkType(m_creature, link) : -1;
    }
    // The start has index -1 and so no graph point to ask; the line itself is tested.
    return MoveTest(CVector(previous.x, previous.y, previous.z), CVector(to.x, to.y, to.z));
  };
  size_t anchor = 0;
  size_t last = 0;
  while (anchor + 2 < in.size()) {
    size_t chosen = anchor + 1;
    for (size_t c = in.size() - 1; c > anchor + 1; --c) {
      if (MoveTest(at(anchor), at(c)) == 1) {
        chosen = c;
        break;
      }
    }
    WayPoint next = in[chosen];
    next.moving = movingTo(next);
    out.push_back(next);
    anchor = chosen;
    last = chosen;
  }
  // The loop stops once the anchor is next to last, so the end may still be missing. With points 0
  // to 4 and a jump from 0 to 3, point 4 is added here.
  if (last != in.size() - 1) {
    WayPoint end = in.back();
    end.moving = MoveTest(CVector(out.back().x, out.back().y, out.back().z), at(in.size() - 1));
    out.push_back(end);
  }
  m_wayPoints = out;
}

PathResult StraightPathFind(CPathGraph& graph, const CVector& from, const CVector& to, unsigned creature,
                            const PathFindParams& params) {
  PathResult out;
  CCreatureType* type = graph.GetCreature(creature);
  if (type && type->MoveTest(from, to, params.ignore) != 0) {
    StraightWay(out, from, to);
  } else {
    out.result = "Position is unreachable";
  }
  return out;
}

PathResult GroupPathFind(CPathGraph& graph, const CVector& from, const CVector& to, unsigned creature,
                         const PathFindParams& params, const tln::LuaFunction& predicate) {
  const tln::ProfilerScope timing(g_AIServer ? g_AIServer->GetProfiler(AIServer::kProfPathfinding) : nullptr);
  if (!graph.AreTypesPrepared()) {
    // The flag belongs to the graph, so every creature type is prepared at once, not just the one
    // asked for.
    for (unsigned i = 0; i < graph.GetCreatureCount(); ++i) graph.GetCreature(i)->PrepareSweepDummy();
    graph.SetTypesPrepared(true);
  }
  PathResult out;
  GroupPathFinder finder(params);
  CCreatureType* type = graph.GetCreature(creature);
  // Set before the straight test, so that the predicate applies to that test as well.
  if (type && !predicate.IsEmpty()) type->SetTracePredicate(predicate);
  if (type && type->MoveTest(from, to, params.ignore) != 0) {
    StraightWay(out, from, to);
    out.straight = true;
    return out;
  }
  if (graph.GetPathFindCount() > 0) {
    finder.Start(&graph, from, to, creature);
    finder.Run();
    graph.SetPathFindCount(graph.GetPathFindCount() - 1);
  }
  out.wayPoints = finder.GetWayPoints();
  if (type) {
    for (size_t i = 0; i < type->GetCollisionIds().size(); ++i) {
      out.collisions.push_back({type->GetCollisionIds()[i], type->GetCollisionPoints()[i]});
    }
    // The record is kept in the creature type, which outlives this search; left in place, it would
    // turn up in the next result.
    type->ClearCollisionRecord();
  }
  out.reached = finder.GetReachedPoints();
  out.result = StatusText(finder.GetStatus());
  out.length = WayLength(out.wayPoints);
  return out;
}

}  // namespace ai
