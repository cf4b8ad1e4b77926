#pragma once
// The path searches over the path graph for one creature type: the straight search asks only
// whether the straight line is free; the group search tries the straight line and, when it is
// blocked, runs a best-first search over the type's links from the start work point (moved to
// the start and linked to free neighbours) to the goal work point, then smooths the way. The
// graph's links are the same after a search as before it.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"

namespace ai {

class CPathGraph;
class CCreatureType;

// One step of a way: where, how it is reached from the previous one (1 run, 2 jump up, 3 jump
// down) and its graph point (-1 for the work points).
struct WayPoint {
  float x, y, z;
  int moving;
  int index;
};

// The searches' parameters, as the scripts' parameter table gives them.
struct PathFindParams {
  bool smoothing = true;
  bool jumping = true;
  float linkRadius = 5.0f;
  int dynamicLinkCount = 3;
  float speed = 10.0f;
  CStr groupName;
  // Objects whose ids are keys of it do not block; null ignores nothing.
  tln::Table* ignore = nullptr;
};

// What a search answers: the way, the text of its result, its length, the points the search
// improved (group search) and what blocked the move tests (group search), in recording order.
struct PathResult {
  std::vector<WayPoint> wayPoints;
  const char* result = "";
  float length = 0.0f;
  std::vector<unsigned> reached;
  std::vector<std::pair<int, CVector>> collisions;
  // The group search found the straight line free and searched nothing.
  bool straight = false;
};

class GroupPathFinder {
 public:
  enum Status { kNotSearched = 0, kUnreachable = 1, kReached = 2 };

  explicit GroupPathFinder(const PathFindParams& params) : m_params(params) {}
  GroupPathFinder(const GroupPathFinder&) = delete;
  GroupPathFinder& operator=(const GroupPathFinder&) = delete;

  // Ignored while running, without a graph or for an invalid creature index.
  void Start(CPathGraph* graph, const CVector& from, const CVector& to, unsigned creature);
  // The whole search, when started with both work points in place.
  void Run();

  int GetStatus() const { return m_status; }
  const std::vector<WayPoint>& GetWayPoints() const { return m_wayPoints; }
  const std::vector<unsigned>& GetReachedPoints() const { return m_reached; }

 private:
  bool PrepareEndpoints();
  void LinkEndpoints();
  void UnlinkEndpoints();
  void Smooth();
  float Distance(unsigned a, unsigned b) const;
  int MoveTest(const CVector& from, const CVector& to) const;

  PathFindParams m_params;
  bool m_running = false;
  bool m_endpointsReady = false;
  int m_status = kNotSearched;
  CPathGraph* m_graph = nullptr;
  CCreatureType* m_type = nullptr;
  unsigned m_creature = 0;
  unsigned m_start = 0;
  unsigned m_goal = 0;
  CVector m_from;
  CVector m_to;
  std::vector<unsigned> m_startNeighbours;
  std::vector<unsigned> m_goalNeighbours;
  // The links LinkEndpoints added, (from, to): exactly these go again.
  std::vector<std::pair<unsigned, unsigned>> m_addedLinks;
  std::vector<unsigned> m_reached;
  std::vector<WayPoint> m_wayPoints;
  std::vector<uint32_t> m_estimate;
  std::vector<uint32_t> m_key;
  std::vector<int> m_parent;
  std::vector<int> m_depth;
};

// The straight search: the move test from -> to, and a two-point way when it is free.
PathResult StraightPathFind(CPathGraph& graph, const CVector& from, const CVector& to, unsigned creature,
                            const PathFindParams& params);
// The group search, which spends one of the graph's path-find count when the straight line
// is blocked. A predicate (not empty) becomes the creature type's trace predicate first.
PathResult GroupPathFind(CPathGraph& graph, const CVector& from, const CVector& to, unsigned creature,
                         const PathFindParams& params, const tln::LuaFunction& predicate);

}  // namespace ai
