// The graph brush: its validation, the lattice it lays and what later steps thin out, its
// temporaries kept, dropped or undone, the selections it deletes, the bounded search (against
// Boost Graph's Dijkstra), the sparse links it makes, its script class, and a graph that went
// away under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "ai/GraphBrush.h"
#include "ai/PathSide.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using ai::CPathGraph;
using ai::GraphBrush;

// Runs the graph brush on a real object grid and path graph, both installed as the program's
// current ones for each test. A brush is given its parameters first; an operation then makes
// temporary points and links or selects existing ones, and Commit makes the result final. A
// rollback, new parameters, another operation or the brush's end drops whatever was not committed.
// A test that replaces the graph must add its creature types again before setting parameters,
// since a new graph has none.
class GraphBrushTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ai::RegisterAIClasses();
    ASSERT_TRUE(grid.Init(8.0f, 8.0f, 8.0f, 256.0f, 64.0f, 256.0f));
    // The current grid and graph are remembered before they are replaced, so TearDown can put them
    // back for whatever runs next.
    before = ObjectGrid::GetInstance();
    beforeGraph = g_PathGraph;
    ObjectGrid::SetInstance(&grid);
    graph.emplace();
    g_PathGraph = &*graph;
    // Two creature types make 0 and 1 the valid indices; the tests use 2 as the first bad one.
    graph->AddCreature(0);
    graph->AddCreature(1);
  }
  void TearDown() override {
    // The graph ends while the test's grid is still installed, the reverse of the order in SetUp.
    graph.reset();
    g_PathGraph = beforeGraph;
    ObjectGrid::SetInstance(before);
    ScriptServerTest::TearDown();
  }
  ai::CAIPoint* Add(float x, float z) { return graph->AddPoint(CVector(x, 1.0f, z), Quaternion(0, 0, 0, 1), 0, false, 0.5f); }
  // "from>to" of every link of the creature, sorted.
  std::vector<std::string> Links(unsigned creature = 0) const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < graph->GetPointCount(); ++i) {
      for (const ai::PathLink& l : *graph->GetPoint(i)->GetLinks(creature)) {
        out.push_back(std::to_string(i) + ">" + std::to_string(l.indexAIP));
      }
    }
    // The order is that of text, not of numbers: "10>1" comes before "2>1". Expected lists must be
    // written the same way.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The x, z of the points from index first on, rounded to millimetres and sorted.
  std::vector<std::pair<long, long>> Places(unsigned first) const {
    // Whole millimetres let a row at 30.8660 compare equal to 30866, and sorting makes the order
    // of laying irrelevant. The height is left out.
    std::vector<std::pair<long, long>> out;
    for (unsigned i = first; i < graph->GetPointCount(); ++i) {
      const CVector& p = graph->GetPoint(i)->GetCoords();
      out.emplace_back(std::lround(p.x * 1000.0f), std::lround(p.z * 1000.0f));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // side x side points step apart from the corner, row by row.
  void Square(int side, float step, const CVector& corner) {
    // The index of a point is z x side + x. With side 4, step 3 and corner 10, point 5 stands at
    // (13, 13) and point 15 at (19, 19).
    for (int z = 0; z < side; ++z)
      for (int x = 0; x < side; ++x) Add(corner.x + step * x, corner.z + step * z);
  }

  ObjectGrid grid;
  // An optional can be ended and filled again in place, so a new graph has the same address as the
  // last one.
  std::optional<CPathGraph> graph;
  ObjectGrid* before = nullptr;
  CPathGraph* beforeGraph = nullptr;
};

TEST_F(GraphBrushTest, ParametersAreValidatedInOrderAndABadSetLaysNothing) {
  const float nan = std::nanf("");
  // Rows with several bad values fix the order of the checks: creature 1, radius 2, step 3, mode
  // 4, the first failure giving the code. Creature 2 with radius 0, step 0 and mode 2 answers 1.
  const struct Case {
    const char* what;
    float radius, step;
    int creature, mode, code;
  } cases[] = {
      {"all good", 1.5f, 1.0f, 1, 1, 0},
      {"creature 5 of 2 types", 1.5f, 1.0f, 5, 0, 1},
      {"a negative creature", 1.5f, 1.0f, -1, 0, 1},
      {"the creature before the radius", 0.0f, 0.0f, 2, 2, 1},
      {"radius 0", 0.0f, 1.0f, 0, 0, 2},
      {"a NaN radius", nan, 1.0f, 0, 0, 2},
      {"the radius before the step", -1.0f, 0.0f, 0, 2, 2},
      {"step 0", 1.5f, 0.0f, 0, 0, 3},
      {"a NaN step", 1.5f, nan, 0, 0, 3},
      {"mode 2", 1.5f, 1.0f, 0, 2, 4},
      {"mode -1", 1.5f, 1.0f, 0, -1, 4},
  };
  for (const Case& c : cases) {
    GraphBrush brush;
    EXPECT_EQ(brush.SetParameters(CVector(20, 1, 20), c.radius, c.step, c.creature, c.mode), c.code) << c.what;
    EXPECT_EQ(brush.CreatePoints(), c.code ? 0 : 7) << c.what;
    EXPECT_EQ(graph->GetPointCount(), c.code ? 0u : 7u) << c.what;
    // Seven again, not fewer: had the first seven points stayed, they would have occupied the
    // places of the new ones.
    EXPECT_EQ(brush.CreatePointsAndLinks(), c.code ? 0 : 7) << c.what;
    // Each operation rolls the last one back first.
    EXPECT_EQ(brush.RemovePoints(), 0) << c.what;
    // The point operations answer with a count, and so 0 for bad parameters; the link operations
    // answer with the error code itself.
    EXPECT_EQ(brush.CreateLinks(), c.code) << c.what;
    EXPECT_EQ(brush.RemoveLinks(), c.code) << c.what;
    EXPECT_EQ(graph->GetPointCount(), 0u) << c.what;
  }
  // Without a current graph no creature index is valid.
  g_PathGraph = nullptr;
  // Creature 0 was valid a moment ago, so the code 1 comes from the absent graph. TearDown
  // restores the global.
  GraphBrush orphan;
  EXPECT_EQ(orphan.SetParameters(CVector(20, 1, 20), 1.5f, 1.0f, 0, 0), 1);
}

TEST_F(GraphBrushTest, TheLatticeIsTriangularMirroredAndThinnedOut) {
  const CVector c(20.0f, 5.0f, 30.0f);
  const long h = 866;  // 1000 x sin 60
  // Neighbouring rows are shifted by half a step. With radius 1.5, (20.5, 30.866) is 1 from the
  // centre and is laid; (21.5, 30.866) is 1.73 away and is not. The point at 20.3 displaces only
  // the centre's, 0.3 away, since the one at 21 is 0.7 away and passes the 0.6 limit. At the
  // grid's edge x = 264 itself is already outside.
  const struct Case {
    const char* what;
    CVector centre;
    float radius, step;
    std::vector<CVector> before;  // points of the graph before
    // Holds all the points expected in the graph, those from before included, which is why their
    // number is subtracted from the count below.
    std::vector<std::pair<long, long>> laid;
  } cases[] = {
      {"radius 1.5, step 1: the centre, its two row neighbours and four of the next rows",
       c,
       1.5f,
       1.0f,
       {},
       {{19000, 30000}, {19500, 30000 - h}, {19500, 30000 + h}, {20000, 30000}, {20500, 30000 - h}, {20500, 30000 + h},
        {21000, 30000}}},
      {"below one step only the centre", c, 0.9f, 1.0f, {}, {{20000, 30000}}},
      {"a point nearer than 0.6 steps takes the place of the centre's",
       c,
       1.5f,
       1.0f,
       {CVector(20.3f, 0.0f, 30.0f)},
       {{19000, 30000}, {19500, 30000 - h}, {19500, 30000 + h}, {20300, 30000}, {20500, 30000 - h},
        {20500, 30000 + h}, {21000, 30000}}},
      {"beyond the grid's edge nothing is laid",
       CVector(263.5f, 5.0f, 30.0f),  // the grid's 33 cells of 8 end at 264
       1.5f,
       1.0f,
       {},
       {{262500, 30000}, {263000, 30000 - h}, {263000, 30000 + h}, {263500, 30000}}},
  };
  for (const Case& k : cases) {
    // A fresh graph for each row keeps one row's points from thinning out the next one's lattice.
    graph.emplace();
    g_PathGraph = &*graph;
    graph->AddCreature(0);
    for (const CVector& p : k.before) graph->AddPoint(p, Quaternion(0, 0, 0, 1), 0, false, 0.5f);
    GraphBrush brush;
    ASSERT_EQ(brush.SetParameters(k.centre, k.radius, k.step, 0, 1), 0);
    const int laid = brush.CreatePoints();
    EXPECT_EQ(Places(0), k.laid) << k.what;
    ASSERT_EQ(laid, static_cast<int>(k.laid.size() - k.before.size())) << k.what;
    // The temporaries are the graph's last points, in step with it.
    std::vector<unsigned> expected(laid);
    for (int i = 0; i < laid; ++i) expected[i] = static_cast<unsigned>(k.before.size() + i);
    EXPECT_EQ(brush.GetTempPoints(), expected) << k.what;
    for (unsigned i : brush.GetTempPoints()) {
      const ai::CAIPoint* p = graph->GetPoint(i);
      // The mode given to SetParameters decides the kind of point: mode 1 gives type 1 with radius
      // 0.2, mode 0 gives type 0 with radius 0.5, as checked after the loop.
      EXPECT_EQ(p->GetType(), 1) << k.what;
      EXPECT_FLOAT_EQ(p->GetRadius(), 0.2f) << k.what;
      // Nothing stops the sweep down: the point lands on the ground, 0 without a terrain.
      EXPECT_EQ(p->GetCoords().y, 0.0f) << k.what;
    }
  }
  // Six rings' worth: 1 + 6 + 6 + 6 points within 2.5 steps.
  GraphBrush brush;
  // The rings lie at 1, 1.73 and 2 steps; the next is at 2.65 and falls outside. The last row's
  // brush has ended and taken its points back, so this one starts on an empty graph and its first
  // point is number 0.
  ASSERT_EQ(brush.SetParameters(c, 2.5f, 1.0f, 0, 0), 0);
  EXPECT_EQ(brush.CreatePoints(), 19);
  EXPECT_FLOAT_EQ(graph->GetPoint(0)->GetRadius(), 0.5f);
  EXPECT_EQ(graph->GetPoint(0)->GetType(), 0);
}

TEST_F(GraphBrushTest, ACircleFarWiderThanItsStepStopsLaying) {
  GraphBrush brush;
  // At 1e30 a float no longer changes when 1 is added, so counting up to the radius could not
  // finish.
  ASSERT_EQ(brush.SetParameters(CVector(128, 5, 128), 1e30f, 1.0f, 0, 0), 0);
  // The first row alone would never end; the grid takes the points it covers of it (its
  // 33 cells of 8 reach x = 264).
  const int laid = brush.CreatePoints();
  // Points one apart from 0 to 263 make 264. The upper bound leaves room for a few at the edges
  // but not for a second row.
  EXPECT_GE(laid, 264);
  EXPECT_LE(laid, 272);
  EXPECT_EQ(graph->GetPointCount(), static_cast<unsigned>(laid));
}

TEST_F(GraphBrushTest, TemporariesAreKeptDroppedOrDeleted) {
  const CVector far(60, 1, 60);
  const CVector near(14.5f, 1, 14.5f);  // holds points 5, 6, 9 and 10 within 2.5
  enum End { kCommit, kSetParameters, kRelease, kNextOperation };
  const std::vector<std::string> both{"0>1", "5>6"};
  const std::vector<std::string> first{"0>1"};
  const std::vector<std::string> other{"5>6"};
  const std::vector<std::string> none;
  // The far circle holds no point of the square, so CreatePoints adds all 19 there: 16 + 19 = 35.
  // The near one holds four, and deleting them leaves 12. Deleting points also takes the links
  // between them for both creatures, while deleting links touches only the brush's own creature.
  const struct Case {
    const char* what;
    int (GraphBrush::*operation)();
    CVector centre;
    End end;
    unsigned points;
    // These refer to the lists above, which have to outlive the table.
    const std::vector<std::string>& links;       // creature 0
    const std::vector<std::string>& otherLinks;  // creature 1
  } cases[] = {
      {"made points kept", &GraphBrush::CreatePoints, far, kCommit, 35, both, other},
      {"made points undone by new parameters", &GraphBrush::CreatePoints, far, kSetParameters, 16, both, other},
      {"made points undone by the end of the brush", &GraphBrush::CreatePoints, far, kRelease, 16, both, other},
      {"made points undone by the next operation", &GraphBrush::CreatePoints, far, kNextOperation, 16, both, other},
      {"made links undone by the end of the brush", &GraphBrush::CreateLinks, near, kRelease, 16, both, other},
      {"selected points deleted", &GraphBrush::RemovePoints, near, kCommit, 12, first, none},
      {"a selection forgotten", &GraphBrush::RemovePoints, near, kRelease, 16, both, other},
      {"selected links deleted, the other creature's kept", &GraphBrush::RemoveLinks, near, kCommit, 16, first, other},
      {"a link selection forgotten", &GraphBrush::RemoveLinks, near, kSetParameters, 16, both, other},
  };
  for (const Case& c : cases) {
    graph.emplace();
    g_PathGraph = &*graph;
    graph->AddCreature(0);
    graph->AddCreature(1);
    Square(4, 3.0f, CVector(10, 1, 10));  // points 0..15
    ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(0, 1, 1));
    ASSERT_TRUE(graph->GetPoint(5)->AddLinkTyped(0, 6, 1));
    ASSERT_TRUE(graph->GetPoint(5)->AddLinkTyped(1, 6, 1));
    {
      // The inner block ends the brush before the last checks, so they see what its destructor
      // does, and also that it leaves committed work alone.
      GraphBrush brush;
      ASSERT_EQ(brush.SetParameters(c.centre, 2.5f, 1.0f, 0, 0), 0);
      (brush.*c.operation)();
      switch (c.end) {
        case kCommit: brush.Commit(); break;
        case kSetParameters: brush.SetParameters(c.centre, 2.5f, 1.0f, 0, 0); break;
        case kRelease: break;
        // Nothing lies in the far circle, so this selects no links; its effect is the rollback of
        // the points made before it.
        case kNextOperation: EXPECT_EQ(brush.RemoveLinks(), 0); break;
      }
      // A brush that is merely going to end has not undone anything yet: 35 points still stand
      // here in the third row.
      if (c.end != kRelease) {
        EXPECT_EQ(graph->GetPointCount(), c.points) << c.what;
      }
      if (c.end == kCommit) {
        EXPECT_TRUE(brush.GetTempPoints().empty() && brush.GetTempLinks().empty()) << c.what;
      }
    }
    EXPECT_EQ(graph->GetPointCount(), c.points) << c.what;
    EXPECT_EQ(Links(0), c.links) << c.what;
    EXPECT_EQ(Links(1), c.otherLinks) << c.what;
  }
}

TEST_F(GraphBrushTest, DeletedSelectionsLeaveTheRemainingPointsAndLinksWhole) {
  // Points 0..15 on a square; the selection is the middle four, some linked from outside.
  Square(4, 3.0f, CVector(10, 1, 10));
  const CVector keepA = graph->GetPoint(0)->GetCoords();
  const CVector keepB = graph->GetPoint(15)->GetCoords();
  // Only 12 points will remain, so index 15 cannot survive and this link has to be renumbered. The
  // next one leads to a deleted point and has to go.
  ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(0, 15, 1));
  ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(0, 5, 1));
  GraphBrush brush;
  // The middle four are 2.12 from the centre and the nearest others 4.74, so radius 3 selects
  // exactly points 5, 6, 9 and 10.
  ASSERT_EQ(brush.SetParameters(CVector(14.5f, 1, 14.5f), 3.0f, 1.0f, 0, 0), 0);
  EXPECT_EQ(brush.RemovePoints(), 4);
  EXPECT_EQ(brush.Commit(), 4);
  ASSERT_EQ(graph->GetPointCount(), 12u);
  std::set<std::pair<long, long>> places;
  for (const auto& p : Places(0)) places.insert(p);
  for (const long x : {14500L}) EXPECT_EQ(places.count({x, x}), 0u);
  EXPECT_EQ(places.count({13000, 13000}), 0u);
  EXPECT_EQ(places.count({16000, 16000}), 0u);
  // Point 0 stays at 0 and keeps its link to the old point 15, wherever that went.
  EXPECT_EQ(graph->GetPoint(0)->GetCoords().x, keepA.x);
  const ai::PathLinkList& out = *graph->GetPoint(0)->GetLinks(0);
  // One link is left of the two: the one to point 5 went with its target.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(graph->GetPoint(static_cast<unsigned>(out[0].indexAIP))->GetCoords().x, keepB.x);
  EXPECT_EQ(graph->GetPoint(static_cast<unsigned>(out[0].indexAIP))->GetCoords().z, keepB.z);
}

TEST_F(GraphBrushTest, TheRedundancyFactorTakesOnlyValuesAboveOne) {
  GraphBrush brush;
  EXPECT_FLOAT_EQ(brush.GetLinkRedundancyCoeff(), 1.4f);
  // The steps build on each other. The second 1.0 finds 2.0 stored and leaves it, so a refused
  // value keeps the last good one and does not bring back 1.4.
  const struct {
    float set, stored;
  } steps[] = {{1.0f, 1.4f}, {0.5f, 1.4f}, {2.0f, 2.0f}, {1.0f, 2.0f}, {1.1f, 1.1f}};
  for (const auto& s : steps) {
    brush.SetLinkRedundancyCoeff(s.set);
    EXPECT_FLOAT_EQ(brush.GetLinkRedundancyCoeff(), s.stored) << s.set;
  }
}

TEST_F(GraphBrushTest, TheBoundedSearchAnswersLikeDijkstraBelowItsLimit) {
  for (int i = 0; i < 4; ++i) Add(10.0f + 3.0f * i, 10.0f);
  ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(0, 1, 1));
  ASSERT_TRUE(graph->GetPoint(1)->AddLinkTyped(0, 2, 1));
  GraphBrush brush;
  ASSERT_EQ(brush.SetParameters(CVector(10, 1, 10), 1.0f, 1.0f, 0, 0), 0);
  // The limit is strict: a path of 3 is not found below 3.0. Links run one way, so 2 does not
  // reach 0, and a point that does not exist answers -1 like one out of reach.
  const struct {
    unsigned from, to;
    float limit, answer;
  } small[] = {
      {0, 1, 10.0f, 3.0f}, {0, 1, 2.9f, -1.0f}, {0, 1, 3.0f, -1.0f}, {0, 2, 100.0f, 6.0f},
      {0, 3, 100.0f, -1.0f}, {2, 0, 100.0f, -1.0f}, {0, 9, 100.0f, -1.0f}, {1, 1, 0.0f, 0.0f},
  };
  for (const auto& s : small) EXPECT_FLOAT_EQ(brush.TestPathFind(s.from, s.to, s.limit), s.answer) << s.from << ">" << s.to;
  // The other creature has no links.
  ASSERT_EQ(brush.SetParameters(CVector(10, 1, 10), 1.0f, 1.0f, 1, 0), 0);
  EXPECT_EQ(brush.TestPathFind(0, 1, 10.0f), -1.0f);

  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                      boost::property<boost::edge_weight_t, double>>;
  // A fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937 random(82);
  std::uniform_real_distribution<float> place(5.0f, 205.0f);
  for (int round = 0; round < 20; ++round) {
    graph.emplace();
    g_PathGraph = &*graph;
    graph->AddCreature(0);
    const int n = 30;
    for (int i = 0; i < n; ++i) Add(place(random), place(random));
    Graph g(n);
    for (int e = 0; e < 70; ++e) {
      const int a = static_cast<int>(random() % n);
      const int b = static_cast<int>(random() % n);
      // Boost gets an edge only when the path graph accepted the link; otherwise the two searches
      // would run on different graphs.
      if (graph->GetPoint(a)->AddLinkTyped(0, b, 1)) boost::add_edge(a, b, double(graph->GetDistance(a, b)), g);
    }
    GraphBrush searcher;
    ASSERT_EQ(searcher.SetParameters(CVector(10, 1, 10), 1.0f, 1.0f, 0, 0), 0);
    for (int from = 0; from < n; ++from) {
      std::vector<double> dist(n);
      boost::dijkstra_shortest_paths(g, from, boost::distance_map(dist.data()));
      for (int to = 0; to < n; ++to) {
        // A search to its own start answers 0 whatever the limit (above).
        if (to == from) continue;
        // For a shortest path of 100 the limits are 90, 151 and a million: one that must fail and
        // two that must succeed. An unreachable point has a huge distance, which the cap brings
        // down to a million.
        for (const double limit : {std::min(dist[to] * 0.9, 1e6), std::min(dist[to] * 1.5 + 1.0, 1e6), 1e6}) {
          const float answer = searcher.TestPathFind(from, to, static_cast<float>(limit));
          const bool reachable = dist[to] < 1e30 && dist[to] < limit;
          ASSERT_EQ(answer >= 0.0f, reachable) << round << ": " << from << ">" << to << " below " << limit;
          if (reachable) {
            // The answer may be longer than the shortest path, as long as it is below the limit. A
            // shorter one would be an error beyond rounding.
            EXPECT_GE(answer, dist[to] - 1e-3) << round << ": " << from << ">" << to;
            EXPECT_LT(answer, limit);
          }
        }
      }
    }
  }
}

TEST_F(GraphBrushTest, MadeLinksAreSparseConnectedAndUndoneAlone) {
  // A 5 x 5 square one unit apart; one link of the script's own stands already, and one of the
  // other creature.
  Square(5, 1.0f, CVector(20, 1, 20));
  ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(0, 1, 3));
  ASSERT_TRUE(graph->GetPoint(0)->AddLinkTyped(1, 24, 1));
  GraphBrush brush;
  // The farthest corner is 2.83 from the centre, so radius 10 takes in the whole square.
  ASSERT_EQ(brush.SetParameters(CVector(22, 1, 22), 10.0f, 1.0f, 0, 0), 0);
  EXPECT_EQ(brush.CreateLinks(), 0);
  EXPECT_TRUE(brush.GetTempPoints().empty());
  const std::vector<GraphBrush::TempLink> made = brush.GetTempLinks();
  ASSERT_FALSE(made.empty());
  std::set<std::pair<int, int>> madeSet;
  for (const GraphBrush::TempLink& l : made) {
    // Nothing blocks without a world: every made link runs.
    EXPECT_EQ(l.moving, 1);
    // A pair already in the set makes the insertion fail, so no link may be made twice.
    EXPECT_TRUE(madeSet.insert({l.from, l.to}).second);
    EXPECT_FALSE(l.from == 0 && l.to == 1) << "the standing link is no candidate";
  }
  // Shortest first.
  for (size_t i = 1; i < made.size(); ++i) {
    EXPECT_LE(graph->GetDistance(made[i - 1].from, made[i - 1].to), graph->GetDistance(made[i].from, made[i].to) + 1e-5f);
  }
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                      boost::property<boost::edge_weight_t, double>>;
  const unsigned n = graph->GetPointCount();
  // Every point reaches every other, and no link could be replaced by a path at most 1.4
  // times as long through the others.
  for (unsigned from = 0; from < n; ++from) {
    for (const ai::PathLink& link : *graph->GetPoint(from)->GetLinks(0)) {
      // The graph is rebuilt without the link under test, and the shortest way around it is
      // measured. A diagonal of 1.41 may stay, since two sides make 2, more than 1.4 x 1.41 =
      // 1.98. A straight link of 2 beside two links of 1 would fail, since 2 is less than 2.8.
      Graph g(n);
      for (unsigned i = 0; i < n; ++i) {
        for (const ai::PathLink& l : *graph->GetPoint(i)->GetLinks(0)) {
          if (i == from && l.indexAIP == link.indexAIP) continue;
          boost::add_edge(i, l.indexAIP, double(graph->GetDistance(i, l.indexAIP)), g);
        }
      }
      std::vector<double> dist(n);
      boost::dijkstra_shortest_paths(g, from, boost::distance_map(dist.data()));
      EXPECT_GT(dist[link.indexAIP], 1.4 * graph->GetDistance(from, link.indexAIP) - 1e-4) << from << ">" << link.indexAIP;
    }
    // A distance of 1e7 or more counts here as not reached.
    const std::vector<float> reach = graph->ComputeDistancesFrom(from, 0);
    for (unsigned to = 0; to < n; ++to) EXPECT_LT(reach[to], 1e7f) << from << ">" << to;
  }
  // A rollback takes back the made links alone.
  brush.Rollback();
  EXPECT_EQ(Links(), std::vector<std::string>{"0>1"});
  EXPECT_EQ(Links(1), std::vector<std::string>{"0>24"});
  // Points and links together: the new points are linked too.
  graph.emplace();
  g_PathGraph = &*graph;
  graph->AddCreature(0);
  // The brush made before the graph was replaced works on the new one once its parameters are set
  // again.
  ASSERT_EQ(brush.SetParameters(CVector(40, 1, 40), 2.5f, 1.0f, 0, 0), 0);
  EXPECT_EQ(brush.CreatePointsAndLinks(), 19);
  for (unsigned from = 0; from < graph->GetPointCount(); ++from) {
    const std::vector<float> reach = graph->ComputeDistancesFrom(from, 0);
    for (float d : reach) EXPECT_LT(d, 1e7f);
  }
  // Links were made as well, but the answer counts the points.
  EXPECT_EQ(brush.Commit(), 19);
  EXPECT_EQ(graph->GetPointCount(), 19u);
}

TEST_F(GraphBrushTest, AGraphThatWentAwayIsNeverTouched) {
  // Held by pointer so that the test can end the brush while the new graph is still there to be
  // checked.
  auto brush = std::make_unique<GraphBrush>();
  ASSERT_EQ(brush->SetParameters(CVector(20, 1, 20), 1.5f, 1.0f, 0, 0), 0);
  ASSERT_EQ(brush->CreatePoints(), 7);
  // The level's graph goes; its successor stands at the same address and has points of its own.
  graph.reset();
  graph.emplace();
  // With equal addresses, comparing pointers cannot tell the brush that its graph was replaced.
  ASSERT_EQ(&*graph, g_PathGraph);
  graph->AddCreature(0);
  Square(4, 1.0f, CVector(50, 1, 50));
  EXPECT_EQ(brush->Validate(), 1);
  EXPECT_EQ(brush->CreatePoints(), 7);
  EXPECT_EQ(brush->TestPathFind(0, 1, 10.0f), -1.0f);
  brush.reset();
  // The brush's temporaries were points 0 to 6, numbers that also exist in the new graph. Undoing
  // them there would leave fewer than 16.
  EXPECT_EQ(graph->GetPointCount(), 16u);
}

TEST_F(GraphBrushTest, ScriptsMakeABrushThroughTheGraphAndEndItWithRelease) {
  Square(3, 1.0f, CVector(30, 1, 30));
  tln_test::SetGlobalObject(State(), "graph", &*graph);
  const auto run = [](const std::string& code) { return tln_test::EvalAllOn(State(), code); };
  EXPECT_EQ(run("brush = graph:CreateGraphBrush() return brush:SetParameters(CVector(31, 1, 31), 5, 1, 7, 0),"
                " brush:SetParameters(CVector(31, 1, 31), 5, 1, 0, 0)"),
            "1,0");
  // The brush is a global of the script state, so it keeps its parameters and temporaries from one
  // run to the next.
  EXPECT_EQ(run("local l = brush:GetTempLinks() return brush:CreateLinks(), table.getn(brush:GetTempLinks()) > 0"),
            "0,true");
  // The first made link is one of the shortest, one unit long.
  EXPECT_EQ(run("local l = brush:GetTempLinks()[1] return l.Type, brush:TestPathFind(l.St, l.En, 100),"
                " graph:GetPoint(l.St):GetDistance(graph:GetPoint(l.En):GetCoords())"),
            "1,1,1");
  // Indices below and beyond the graph's points answer -1, with no script error.
  EXPECT_EQ(run("return brush:TestPathFind(-1, 0, 100), brush:TestPathFind(0, 99, 100)"), "-1,-1");
  EXPECT_EQ(run("brush:SetLinkRedundancyCoeff(2) return brush:GetLinkRedundancyCoeff()"), "2");
  // The graph has points 0 to 8, so the seven new ones are 9 to 15. Script tables count from 1,
  // which makes t[7] the last.
  EXPECT_EQ(run("brush:SetParameters(CVector(50, 1, 50), 1.5, 1, 0, 1) local n = brush:CreatePoints()"
                " local t = brush:GetTempPoints() return n, t[1], t[7], table.getn(t)"),
            "7,9,15,7");
  EXPECT_EQ(run("brush:SetActivatorParameters(CVector(1, 2, 3), 4) return brush:Commit(), graph:GetPointCount()"),
            "7,16");
  // RemovePoints only selects; the seven points in the circle would go with a Commit, so the count
  // stays at 16.
  EXPECT_EQ(run("brush:RemovePoints() return graph:GetPointCount()"), "16");
  // Release ends the brush and forgets its selection; the script's value names nothing after.
  EXPECT_EQ(run("brush:Release() return graph:GetPointCount()"), "16");
  // Called with a number in place of a graph, the method returns nil.
  EXPECT_EQ(run("brush = nil return graph.CreateGraphBrush(5)"), "nil");
  // Clears the script's name for the graph before TearDown ends the object behind it.
  EXPECT_EQ(run("graph = nil"), "");
}

}  // namespace
