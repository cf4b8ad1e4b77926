// The path searches: the straight search, the group search's best-first walk over a lattice
// with a wall and one gap, an unreachable goal, the budget, and the graph's links, which a
// search leaves as they were.
#include <gtest/gtest.h>

#include "tests/support/case_table.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/GroupPathFinder.h"
#include "ai/PathSide.h"
#include "tests/support/path_lattice.h"

namespace {

using ai::CPathGraph;
using ai::GroupPathFinder;

// A side x side lattice two units apart, each point linked to its eight neighbours, except
// across the wall column x == wall where only row gap passes; then the two work points.
class LatticeTest : public ::testing::Test {
 protected:
  static constexpr int kSide = 12;
  static constexpr int kWall = 6;
  static constexpr int kGap = 9;
  void SetUp() override {
    ASSERT_TRUE(grid.Init(8.0f, 8.0f, 8.0f, 256.0f, 64.0f, 256.0f));
    before = ObjectGrid::GetInstance();
    beforeGraph = g_PathGraph;
    ObjectGrid::SetInstance(&grid);
    g_PathGraph = &graph;
    graph.AddCreature(0);
    tln_test::BuildWalledLattice(graph, kSide, 2.0f, At(0, 0), kWall, kGap, [](int, int) {});
  }
  void TearDown() override {
    g_PathGraph = beforeGraph;
    ObjectGrid::SetInstance(before);
  }
  static CVector At(int x, int z) { return CVector(10.0f + 2.0f * x, 1.0f, 10.0f + 2.0f * z); }
  static int Index(int x, int z) { return z * kSide + x; }
  // Every link of the graph, as "from>to:type".
  std::vector<std::string> AllLinks() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < graph.GetPointCount(); ++i) {
      for (const ai::PathLink& l : *graph.GetPoint(i)->GetLinks(0)) {
        out.push_back(std::to_string(i) + ">" + std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving));
      }
    }
    return out;
  }

  ObjectGrid grid;
  CPathGraph graph;
  ObjectGrid* before = nullptr;
  CPathGraph* beforeGraph = nullptr;
};

TEST_F(LatticeTest, TheSearchGoesThroughTheGapAndLeavesTheLinksAsTheyWere) {
  const unsigned start = graph.GetPointCount() - 2;
  // A script's own link from the start work point must outlive the search.
  ASSERT_TRUE(graph.GetPoint(start)->AddLinkTyped(0, Index(11, 11), 3));
  const std::vector<std::string> links = AllLinks();
  struct Case {
    const char* what;
    bool smoothing;
  };
  for (const Case c : {Case{"unsmoothed", false}, Case{"smoothed", true}}) {
    ai::PathFindParams params;
    params.smoothing = c.smoothing;
    GroupPathFinder finder(params);
    const CVector from = At(1, 1) + CVector(0.3f, 0, 0.3f);
    const CVector to = At(10, 2) + CVector(0.2f, 0, 0.1f);
    finder.Start(&graph, from, to, 0);
    finder.Run();
    EXPECT_EQ(finder.GetStatus(), GroupPathFinder::kReached) << c.what;
    const std::vector<ai::WayPoint>& way = finder.GetWayPoints();
    // Without a world nothing blocks a straight line: smoothing keeps the two ends.
    ASSERT_GE(way.size(), c.smoothing ? 2u : 3u) << c.what;
    if (c.smoothing) {
      EXPECT_EQ(way.size(), 2u);
      EXPECT_EQ(way.back().moving, 1);
    }
    EXPECT_EQ(way.front().index, -1) << c.what;
    EXPECT_EQ(way.back().index, -1) << c.what;
    EXPECT_FLOAT_EQ(way.back().x, to.x) << c.what;
    EXPECT_FLOAT_EQ(way.front().z, from.z) << c.what;
    EXPECT_FALSE(finder.GetReachedPoints().empty()) << c.what;
    if (!c.smoothing) {
      // Every step follows a link; one of them crosses the wall at the gap.
      bool gap = false;
      for (size_t i = 1; i + 1 < way.size(); ++i) {
        gap = gap || way[i].index == Index(kWall, kGap);
        if (i > 1) {
          const ai::CAIPoint* p = graph.GetPoint(static_cast<unsigned>(way[i - 1].index));
          EXPECT_LT(p->FindLink(way[i].index, 0), p->GetLinksCount(0)) << i;
        }
        EXPECT_EQ(way[i].moving, 1) << i;
      }
      EXPECT_TRUE(gap) << c.what;
    }
    EXPECT_EQ(AllLinks(), links) << c.what;
  }
}

TEST_F(LatticeTest, TheWayIsAsShortAsDijkstrasThroughTheSameLinks) {
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                      boost::property<boost::edge_weight_t, double>>;
  // Start and goal exactly on lattice points: their work points link to them at no length.
  const int pairs[][4] = {{0, 0, 11, 11}, {2, 10, 9, 0}, {11, 3, 0, 7}};
  for (const auto& p : pairs) {
    ai::PathFindParams params;
    params.smoothing = false;
    params.dynamicLinkCount = 1;
    GroupPathFinder finder(params);
    finder.Start(&graph, At(p[0], p[1]), At(p[2], p[3]), 0);
    finder.Run();
    ASSERT_EQ(finder.GetStatus(), GroupPathFinder::kReached);
    float length = 0;
    const auto& way = finder.GetWayPoints();
    for (size_t i = 1; i < way.size(); ++i) {
      length += (CVector(way[i].x, way[i].y, way[i].z) - CVector(way[i - 1].x, way[i - 1].y, way[i - 1].z)).Length();
    }
    const unsigned n = graph.GetPointCount() - 2;
    Graph oracle(n);
    for (unsigned i = 0; i < n; ++i) {
      for (const ai::PathLink& l : *graph.GetPoint(i)->GetLinks(0)) {
        if (static_cast<unsigned>(l.indexAIP) < n) boost::add_edge(i, l.indexAIP, double(graph.GetDistance(i, l.indexAIP)), oracle);
      }
    }
    std::vector<double> dist(n);
    boost::dijkstra_shortest_paths(oracle, Index(p[0], p[1]), boost::distance_map(dist.data()));
    // The keys are whole numbers: each step may lose up to one unit.
    EXPECT_LE(length, dist[Index(p[2], p[3])] + 1.0 * way.size()) << p[0] << "," << p[1];
    EXPECT_GE(length, dist[Index(p[2], p[3])] - 1e-3) << p[0] << "," << p[1];
  }
}

TEST_F(LatticeTest, AnUnreachableGoalEndsNearestToIt) {
  // Close the gap: the right side cannot be reached from the left.
  ai::CAIPoint* left = graph.GetPoint(Index(kWall - 1, kGap));
  left->RemoveLink(0, left->FindLink(Index(kWall, kGap), 0));
  ai::PathFindParams params;
  params.smoothing = false;
  GroupPathFinder finder(params);
  finder.Start(&graph, At(0, 5), At(11, 5) + CVector(0, 0, 0.1f), 0);
  finder.Run();
  EXPECT_EQ(finder.GetStatus(), GroupPathFinder::kUnreachable);
  ASSERT_FALSE(finder.GetWayPoints().empty());
  EXPECT_EQ(finder.GetWayPoints().back().index, Index(kWall - 1, 5));
}

TEST_F(LatticeTest, TheSearchesResultsAndBudget) {
  ai::PathFindParams params;
  // Without a world nothing blocks a straight line.
  const ai::PathResult straight = ai::StraightPathFind(graph, At(0, 0), At(3, 4), 0, params);
  EXPECT_STREQ(straight.result, "Path is found");
  EXPECT_FLOAT_EQ(straight.length, 10.0f);
  ASSERT_EQ(straight.wayPoints.size(), 2u);
  EXPECT_EQ(straight.wayPoints[1].moving, 1);
  const ai::PathResult noType = ai::StraightPathFind(graph, At(0, 0), At(3, 4), 5, params);
  EXPECT_STREQ(noType.result, "Position is unreachable");
  EXPECT_TRUE(noType.wayPoints.empty());
  const tln::LuaFunction none;
  graph.SetPathFindCount(2);
  EXPECT_STREQ(ai::GroupPathFind(graph, At(0, 0), At(3, 4), 0, params, none).result, "Path is found");
  EXPECT_EQ(graph.GetPathFindCount(), 2);
  // A search that could not start still spends its share of the budget.
  const ai::PathResult refused = ai::GroupPathFind(graph, At(0, 0), At(3, 4), 5, params, none);
  EXPECT_STREQ(refused.result, "Not enough time");
  EXPECT_EQ(graph.GetPathFindCount(), 1);
  graph.SetPathFindCount(0);
  EXPECT_STREQ(ai::GroupPathFind(graph, At(0, 0), At(3, 4), 5, params, none).result, "Not enough time");
  EXPECT_EQ(graph.GetPathFindCount(), 0);
  // Without both work points last no search runs.
  graph.AddPoint(At(1, 1), Quaternion(), 0, false, 0.5f);
  GroupPathFinder finder(params);
  finder.Start(&graph, At(0, 0), At(11, 11), 0);
  finder.Run();
  EXPECT_EQ(finder.GetStatus(), GroupPathFinder::kNotSearched);
  EXPECT_TRUE(finder.GetWayPoints().empty());
}

}  // namespace

#include "ai/AIServer.h"
#include "ai/PathGraphScript.h"
#include "engine/script/ScriptServer.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

// The graph as scripts reach it: n_GetPathGraph and the class rows.
class PathGraphScriptTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ai::RegisterAIClasses();
    ai::RegisterPathGraphFunction(*Server());
    ASSERT_TRUE(grid.Init(8.0f, 8.0f, 8.0f, 256.0f, 64.0f, 256.0f));
    before = ObjectGrid::GetInstance();
    beforeGraph = g_PathGraph;
    ObjectGrid::SetInstance(&grid);
  }
  void TearDown() override {
    Eval("g = nil");
    graph.reset();
    g_PathGraph = beforeGraph;
    ObjectGrid::SetInstance(before);
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  static std::string EvalAll(const std::string& code) { return tln_test::EvalAllOn(State(), code); }

  ObjectGrid grid;
  std::unique_ptr<CPathGraph> graph;
  ObjectGrid* before = nullptr;
  CPathGraph* beforeGraph = nullptr;
};

TEST_F(PathGraphScriptTest, TheGraphItsSearchesAndItsBudgetFromAScript) {
  g_PathGraph = nullptr;
  EXPECT_EQ(Eval("local t = n_GetPathGraph() return type(t) .. tostring(t.PathGraph)"), "tablenil");
  graph = std::make_unique<CPathGraph>();
  g_PathGraph = graph.get();
  graph->AddCreature(0);
  for (int i = 0; i < 4; ++i) graph->AddPoint(CVector(10.0f + i, 1, 10), Quaternion(), 0, false, 0.5f);
  EXPECT_EQ(Eval("g = n_GetPathGraph().PathGraph return type(g)"), "userdata");
  EXPECT_EQ(EvalAll("g:SetPathFindCount(2.7) return g:GetPointCount(), g:GetCreatureCount(), g:GetPathFindCount()"),
            "4,1,2");
  EXPECT_EQ(EvalAll("local n = g:GetNearAIPoints(CVector(12.2, 1, 10), 1.5) return n[1], n[2], n[3]"), "2,3,1");
  // Nothing in a world blocks: both searches take the straight line.
  EXPECT_EQ(EvalAll("local r = g:StraightPathFind(CVector(10, 1, 10), CVector(13, 1, 14), 0) "
                    "return r.Size, r.Result, r.Length, r[1].Type, r[1].IndexAIP, r[2].Coord.z, r.ReachablePoints"),
            "2,Path is found,5,Run,-1,14,nil");
  EXPECT_EQ(EvalAll("local r = g:StraightPathFind(CVector(10, 1, 10), CVector(13, 1, 14), 3) return r.Size, r.Result, r.Length"),
            "0,Position is unreachable,0");
  EXPECT_EQ(EvalAll("local r = g:TestPathFinder(CVector(10, 1, 10), CVector(13, 1, 14), 0, {}, {Smoothing = false}) "
                    "return r.Size, r.Result, type(r.ReachablePoints), next(r.ReachablePoints), r.CollisionInfo, "
                    "g:GetPathFindCount()"),
            "2,Path is found,table,nil,nil,2");
  // A search that cannot start spends the budget and says so.
  EXPECT_EQ(EvalAll("local r = g:TestPathFinder(CVector(10, 1, 10), CVector(13, 1, 14), 4, {}, {}) "
                    "return r.Size, r.Result, type(r.CollisionInfo), g:GetPathFindCount()"),
            "0,Not enough time,table,1");
  tln_test::LogTail log;
  EXPECT_EQ(EvalAll("local r = g:StraightPathFind(CVector(10, 1, 10), CVector(11, 1, 10), 0, 5, 'x') return r.Size"), "2");
  EXPECT_TRUE(log.Has("Error: Can't construct table from ")) << log.Text();
  // Edits from the script reach the graph.
  Eval("g['CPathGraph::AddCreature'](g, 0) g:LinkToNearPoints(1, 1.5, 1, true) g:RemovePoint(-1) g:RemovePoint(0)");
  EXPECT_EQ(graph->GetCreatureCount(), 2u);
  EXPECT_EQ(graph->GetCreature(1)->GetID(), 1);
  EXPECT_EQ(graph->GetPointCount(), 3u);
  EXPECT_EQ(graph->GetPoint(1)->GetLinksCount(1), 1u);
  Eval("g:RemoveCreature(1)");
  EXPECT_EQ(graph->GetCreatureCount(), 1u);
  // Another receiver has no graph.
  EXPECT_EQ(Eval("return table.getn({g.GetPointCount({})})"), "0");
  // The graph's end leaves its script value without one: a call is a script error, no crash.
  graph.reset();
  g_PathGraph = nullptr;
  EXPECT_EQ(Eval("return (pcall(function() return g:GetPointCount() end))"), "false");
}

}  // namespace

namespace {

// The graph's point rows and the point's own class: a point made by a script is the graph's,
// read and changed through its rows; one outside the grid or of another graph is none.
TEST_F(PathGraphScriptTest, PointsAreMadeMovedAndReadThroughTheirScriptClass) {
  graph = std::make_unique<CPathGraph>();
  g_PathGraph = graph.get();
  graph->AddCreature(0);
  Eval("g = n_GetPathGraph().PathGraph");
  const auto all = [](const std::string& code) { return EvalAll(code); };
  tln_test::ExpectEach(
      {
          {"p = g:AddPoint(CVector(10, 1, 10), Quaternion(0, 0, 0, 1), 3, true) "
           "return type(p), g:GetPointCount(), p:GetType(), p:IsLocked(), p:GetRadius()",
           "userdata,1,3,true,0.5"},
          {"return g:AddPoint(CVector(-500, 1, 10), Quaternion(0, 0, 0, 1), 0, false), g:GetPointCount()", "nil,1"},
          {"q = g:AddPoint(CVector(12, 1, 10)) return g:GetAIPointIndex(q), g:GetAIPointIndex(p), "
           "g:GetAIPointIndex(g), g:GetPoint(1) == q, g:GetPoint(2), g:GetPoint(-1)",
           "1,0,-1,true,nil,nil"},
          {"g:MovePoint(q, CVector(20, 1, 30)) local c = q:GetCoords() return c.x, c.z", "20,30"},
          {"g:MovePoint(q, CVector(-900, 1, 30)) local c = q:GetCoords() return c.x, q:GetDistance(CVector(20, 1, 33))",
           "20,3"},
          {"return p:AddLink(0, 1, 1), p:AddLink(0, 1, 1), p:GetLinksCount(0), p:FindLink(1, 0), p:FindLink(0, 0)",
           "true,false,1,0,1"},
          {"local n = p:GetNeibourPointsLua(0) return table.getn(n), n[1].indexAIP, n[1].Moving, "
           "table.getn(p:GetNeibourPointsLua(4))",
           "1,1,1,0"},
          {"p:SetLinkType(0, 0, 2) local n = p:GetNeibourPointsLua(0) p:RemoveLink(0, 0) "
           "return n[1].Moving, p:GetLinksCount(0)",
           "2,0"},
          {"p:LockAIPoint(true, 7) local a = p:GetBlockObjId() p:LockAIPoint(false, 7) "
           "return a, p:GetBlockObjId(), p:IsLocked()",
           "7,-1,false"},
          {"p:SetRadius(-1) local a = p:GetRadius() p:SetRadius(2) p:SetBlockTime(1.5) p:SetType(2) "
           "p:SetBlockObjId(9) return a, p:GetRadius(), p:GetBlockTime(), p:GetType(), p:GetBlockObjId()",
           "0.5,2,1.5,2,9"},
          {"p:SetQuat(Quaternion(0, 1, 0, 0)) local r = p:GetQuat() return r.y, r.w", "1,0"},
      },
      all);
  // The point ends with the graph; its script value then names none and reaches no point.
  graph.reset();
  g_PathGraph = nullptr;
  EXPECT_EQ(EvalAll("local ok = pcall(function() return p:GetType() end) p = nil q = nil return ok"), "false");
}

}  // namespace

namespace {

TEST_F(PathGraphScriptTest, CreatureTypesAreReadAndChangedThroughTheirScriptClass) {
  graph = std::make_unique<CPathGraph>();
  g_PathGraph = graph.get();
  graph->AddCreature(0);
  graph->AddCreature(5);
  Eval("g = n_GetPathGraph().PathGraph");
  const auto all = [](const std::string& code) { return EvalAll(code); };
  tln_test::ExpectEach(
      {
          {"t = g:GetCreature(1) return type(t), t:GetID(), t:GetName(), g:GetCreature(2), g:GetCreature(-1)",
           "userdata,5,New Creature,nil,nil"},
          // A taken ID is not given twice.
          {"t:SetID(0) return t:GetID()", "6"},
          {"t:SetName('Walker') t:SetHeight(2) t:SetRadius(0.5) t:SetParam(3, 4.5) t:SetParam(6, 1) "
           "return t:GetName(), t:GetHeight(), t:GetRadius(), t:GetParam(3), t:GetParam(6), t:GetParam(-1)",
           "Walker,2,0.5,4.5,-1,-1"},
          // Nothing in a world blocks: the way is free and the sweep lands on its target.
          {"local s = t:StraightSweep(CVector(1, 5, 1), CVector(2, 0, 2)) "
           "return t:RaySweep(CVector(1, 1, 1), CVector(9, 1, 9), {}), t:SweepTesting(CVector(1, 1, 1), "
           "CVector(9, 1, 9), nil, true, 'x'), s.x, s.y, s.z",
           "1,1,2,0,2"},
          {"local d = t:GetRaySweepDebugInfo() return d.Count, d.Frame, type(d.Lines)", "2,0,table"},
          {"t:SetRaySweepPredicate(5) t:SetRaySweepPredicate(function() return true, false end) return 1", "1"},
      },
      all);
  EXPECT_FALSE(graph->GetCreature(1)->GetTracePredicate().IsEmpty());
  graph.reset();
  g_PathGraph = nullptr;
  EXPECT_EQ(EvalAll("local ok = pcall(function() return t:GetID() end) t = nil return ok"), "false");
}

}  // namespace
