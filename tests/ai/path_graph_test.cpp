// The path graph: its dense point indices through edits, the grid registrations behind the
// radius queries, creature types and their IDs, the link-path lengths (against Boost Graph's
// Dijkstra), the AI point's links, and the graph's three files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <string>
#include <vector>

#include "ai/PathSide.h"
#include "core/Kernel.h"
#include "core/random.h"
#include "engine/file/FileServer.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::CAIPoint;
using ai::CPathGraph;

// Fixture that makes its own grid and graph the current ones for each test. The globals in place
// before are saved in SetUp and put back in TearDown, so a test that points g_PathGraph at another
// graph must reset it before that graph ends. The grid is declared ahead of the graph, and since
// members are destroyed in reverse order the graph goes first, while the grid its points are
// registered in still exists.
class PathGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(grid.Init(8.0f, 8.0f, 8.0f, 256.0f, 64.0f, 256.0f));
    before = ObjectGrid::GetInstance();
    beforeGraph = g_PathGraph;
    ObjectGrid::SetInstance(&grid);
    g_PathGraph = &graph;
  }
  void TearDown() override {
    g_PathGraph = beforeGraph;
    ObjectGrid::SetInstance(before);
  }
  // Adds an unlocked point at height 1 with identity rotation and radius 0.5. The result is null
  // when the position lies outside the grid, and otherwise the new point takes the next index.
  CAIPoint* Add(float x, float z, int type = 0) {
    return graph.AddPoint(CVector(x, 1.0f, z), Quaternion(0, 0, 0, 1), type, false, 0.5f);
  }
  // "target:type" of the point's links for creature 0.
  std::string Links(unsigned point) const {
    // A missing point, a missing creature list and an empty list all give the same empty string,
    // so a check against "" can't tell them apart.
    std::string out;
    const CAIPoint* p = graph.GetPoint(point);
    if (const ai::PathLinkList* links = p ? p->GetLinks(0) : nullptr) {
      for (const ai::PathLink& l : *links) out += std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving) + " ";
    }
    return out;
  }
  // The leading colon is part of the name given to the graph, and the log messages repeat it.
  // Direct reads of the same file in these tests use folder / file without it.
  std::string Name(const std::string& file) const { return ":" + (folder / file); }

  ObjectGrid grid;
  CPathGraph graph;
  ObjectGrid* before = nullptr;
  CPathGraph* beforeGraph = nullptr;
  tln_test::TempFolder folder{"TlnPathGraph_"};
};

// A removal fills the hole with the last point instead of shifting the rest, so links to the last
// index must be rewritten and links to the removed point dropped. With ten points and point 3
// removed, 0->{1,3,9} becomes 0->{1,3}: the old 3 goes and the 9 is renamed to 3. The link 3->5
// disappears with its owner, so index 3 shows the empty list of the former point 9.
TEST_F(PathGraphTest, RemovingAPointMovesOnlyTheLastIntoItsIndex) {
  struct Case {
    const char* what;
    unsigned removed;
    std::vector<std::string> links;  // of points 0..8 after the removal
  };
  const Case cases[] = {
      {"point 3 of 10: point 9 takes index 3, 5->9 becomes 5->3, links to the old 3 go", 3,
       {"1:1 3:1 ", "", "", "", "", "3:1 ", "", "", ""}},
      {"the last point: every other index stays", 9, {"1:1 3:1 ", "", "", "5:1 ", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    CPathGraph fresh;
    // The fresh graph is current while it is built and edited. The fixture's graph is put back at
    // the end of the loop body, before fresh is destroyed.
    g_PathGraph = &fresh;
    // Points stand at x = 5, 15, ... 95, ten units apart, so a query of radius 1 at one of these
    // places can meet no more than one point.
    for (int i = 0; i < 10; ++i) fresh.AddPoint(CVector(10.0f * i + 5, 1, 5), Quaternion(), 0, false, 0.5f);
    fresh.AddCreature(0);
    ASSERT_TRUE(fresh.GetPoint(0)->AddLinkTyped(0, 1, 1));
    ASSERT_TRUE(fresh.GetPoint(0)->AddLinkTyped(0, 3, 1));
    ASSERT_TRUE(fresh.GetPoint(0)->AddLinkTyped(0, 9, 1));
    ASSERT_TRUE(fresh.GetPoint(5)->AddLinkTyped(0, 9, 1));
    ASSERT_TRUE(fresh.GetPoint(3)->AddLinkTyped(0, 5, 1));
    // The pointer is kept from before the removal to show that the same object changes index, not
    // a copy of it.
    CAIPoint* last = fresh.GetPoint(9);
    fresh.RemovePoint(c.removed);
    // An index beyond the graph is ignored: the count stays at nine.
    fresh.RemovePoint(99);
    ASSERT_EQ(fresh.GetPointCount(), 9u) << c.what;
    std::vector<std::string> links;
    for (unsigned i = 0; i < 9; ++i) {
      std::string out;
      for (const ai::PathLink& l : *fresh.GetPoint(i)->GetLinks(0)) {
        out += std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving) + " ";
      }
      links.push_back(out);
    }
    EXPECT_EQ(links, c.links) << c.what;
    if (c.removed != 9) {
      EXPECT_EQ(fresh.GetPoint(c.removed), last) << c.what;
      // The grid answers with the moved point's new index.
      std::vector<unsigned> near;
      fresh.CollectPointsInRadius(CVector(95, 1, 5), 1.0f, near);
      EXPECT_EQ(near, std::vector<unsigned>{c.removed}) << c.what;
    }
    std::vector<unsigned> gone;
    // The place of the removed point, x = 35 in the first case and 95 in the second, must no
    // longer answer, which shows that its grid entry went with it.
    fresh.CollectPointsInRadius(CVector(10.0f * c.removed + 5, 1, 5), 1.0f, gone);
    EXPECT_TRUE(gone.empty()) << c.what;
    g_PathGraph = &graph;
  }
}

// What a graph shows of its points: per index the position, the grid's index and the links of
// both creatures; then every index the grid finds over the whole area, nearest first.
std::string Describe(const CPathGraph& g) {
  // Callers need two creature types in the graph, as both lists of each point are dereferenced
  // without a null check.
  std::string out;
  for (unsigned i = 0; i < g.GetPointCount(); ++i) {
    const CAIPoint* p = g.GetPoint(i);
    // The cast drops fractions. The caller places points on whole coordinates, so nothing that
    // differs between two graphs gets lost.
    out += std::to_string(i) + "@" + std::to_string(static_cast<int>(p->GetCoords().x)) + "," +
           std::to_string(static_cast<int>(p->GetCoords().z)) + "#" + std::to_string(p->gridIndex);
    for (unsigned c = 0; c < 2; ++c) {
      out += c ? " |" : " ";
      for (const ai::PathLink& l : *p->GetLinks(c)) out += " " + std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving);
    }
    out += "\n";
  }
  std::vector<unsigned> found;
  // Points lie between 0 and 249 on x and z, at most about 353 units from this corner, so the
  // radius takes in the whole graph. The order among equal distances becomes part of the text too.
  g.CollectPointsInRadius(CVector(0, 1, 0), 1000.0f, found);
  out += "grid";
  for (unsigned i : found) out += " " + std::to_string(i);
  return out;
}

// RemovePoints must read its indices as if each removal had already happened before the next. In
// {0, 0, 0, ...} the first 0 removes the original point 0, point 59 moves in, and the second 0
// removes that one. In the case with stray indices, 59 is valid at the start, but after two
// removals only 58 points remain, so it is skipped like 200.
TEST_F(PathGraphTest, RemovingManyPointsAtOnceEndsAsRemovingThemOneByOne) {
  constexpr unsigned kPoints = 60;
  // Each case: the removal order as the brushes give it, or stray orders with repeats and
  // indices beyond the graph.
  const struct {
    const char* what;
    std::vector<unsigned> order;
  } cases[] = {
      {"the last twenty, last first", {59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40}},
      {"a selection, highest first", {55, 41, 40, 22, 13, 12, 3, 0}},
      {"lowest first: the last point keeps moving in", {0, 0, 0, 1, 2, 5}},
      {"repeats and indices past the end", {7, 7, 200, 59, 30, 58, 58, 1}},
      {"every point", {}},
      {"one", {17}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned> order = c.order;
    // The empty order of this case is filled here, which is why it is told from "none" by its
    // text. Before removal i there are 60 - i points left, so the modulo keeps each index valid: i
    // = 8 gives 56 % 52 = 4, and i = 59 gives 0, the last point standing.
    if (std::string(c.what) == "every point") {
      for (unsigned i = 0; i < kPoints; ++i) order.push_back((i * 7) % (kPoints - i));
    }
    std::string described[2];
    // Run 0 removes one by one and is the reference; run 1 removes the same order in one call.
    for (int batch = 0; batch < 2; ++batch) {
      CPathGraph fresh;
      g_PathGraph = &fresh;
      fresh.AddCreature(0);
      fresh.AddCreature(1);
      // Seeding inside the loop gives both runs the same points and links. Seeding once outside
      // would compare two different graphs.
      tln::SRand(5);
      for (unsigned i = 0; i < kPoints; ++i) {
        fresh.AddPoint(CVector(static_cast<float>(tln::Rand() % 250), 1, static_cast<float>(tln::Rand() % 250)),
                       Quaternion(), 0, false, 0.5f);
      }
      for (unsigned i = 0; i < kPoints; ++i) {
        // Four links per point, alternating between the two creatures with types 1 to 4, so a link
        // that lands in the wrong list or loses its type shows up. The results of the calls are
        // ignored because a refused link is refused alike in both runs.
        for (int k = 0; k < 4; ++k) {
          fresh.GetPoint(i)->AddLinkTyped(static_cast<unsigned>(k % 2), static_cast<unsigned>(tln::Rand() % kPoints),
                                          1 + k);
        }
      }
      if (batch) {
        fresh.RemovePoints(order);
      } else {
        for (unsigned index : order) fresh.RemovePoint(index);
      }
      described[batch] = Describe(fresh);
      g_PathGraph = &graph;
    }
    EXPECT_EQ(described[1], described[0]) << c.what;
  }
}

TEST_F(PathGraphTest, PointsOutsideTheGridAreRefusedAndMovesFollowTheGrid) {
  EXPECT_EQ(graph.AddPoint(CVector(-20, 1, 5), Quaternion(), 0, false, 0.5f), nullptr);
  EXPECT_EQ(graph.AddPoint(CVector(5, 1, 9000), Quaternion(), 0, false, 0.5f), nullptr);
  EXPECT_EQ(graph.GetPointCount(), 0u);
  CAIPoint* p = Add(5, 5);
  ASSERT_NE(p, nullptr);
  // A move out of the grid is refused as a whole: the point keeps its old coordinates.
  graph.MovePoint(0u, CVector(5, 1, -40));
  EXPECT_EQ(p->GetCoords().z, 5.0f);
  graph.MovePoint(p, CVector(100, 1, 100));
  std::vector<unsigned> near;
  // The point's old cell must be empty after the move, and the new place must answer with index 0.
  // The second query is one unit off, within its radius of 3.
  graph.CollectPointsInRadius(CVector(5, 1, 5), 3.0f, near);
  EXPECT_TRUE(near.empty());
  graph.CollectPointsInRadius(CVector(100, 1, 101), 3.0f, near);
  EXPECT_EQ(near, std::vector<unsigned>{0});
  // A graph that ends while the grid lives takes its points out of the cells.
  {
    // This graph puts a point where p already stands, and both have index 0 in their own graphs.
    // It ends at the closing brace, after the fixture's graph is current again. An entry left in
    // the cell would refer to a destroyed point.
    CPathGraph gone;
    g_PathGraph = &gone;
    ASSERT_NE(gone.AddPoint(CVector(100, 1, 100), Quaternion(), 0, false, 0.5f), nullptr);
    g_PathGraph = &graph;
  }
  // The vector still holds {0} from the query above. Without clearing it the next check could pass
  // on the old result.
  near.clear();
  graph.CollectPointsInRadius(CVector(100, 1, 101), 3.0f, near);
  EXPECT_EQ(near, std::vector<unsigned>{0});
  // A point that was not added to the graph has index -1, and moving it through the graph must
  // leave the graph alone.
  CAIPoint stranger;
  EXPECT_EQ(graph.GetPointIndex(&stranger), -1);
  EXPECT_EQ(graph.GetPointIndex(p), 0);
  graph.MovePoint(&stranger, CVector(5, 1, 5));
  // Index 1 does not exist, and a distance with a missing end is -1, a value no real distance can
  // have.
  EXPECT_EQ(graph.GetDistance(0, 1), -1.0f);
}

// A requested ID is kept when free; otherwise the new ID is one above the highest present, not the
// first gap. With {0, 5, 7} a request for 5 gives 8 although 6 is free. A creature's index is its
// place in the graph and differs from its ID, and the link lists of each point follow the index.
TEST_F(PathGraphTest, CreatureIdsStayUniqueAndEveryPointHasOneListPerType) {
  struct Case {
    std::vector<int> present;
    int requested;
    int id;
  };
  const Case cases[] = {{{0, 5, 7}, 5, 8}, {{0, 7}, 5, 5}, {{}, 5, 5}, {{3}, 3, 4}, {{0}, 0, 1}};
  for (const Case& c : cases) {
    CPathGraph g;
    for (int id : c.present) {
      auto* type = new ai::CCreatureType();
      // The ID is set before the type joins the graph, so the graph starts with exactly the IDs of
      // the table. Nothing here deletes the type once it is appended.
      type->SetRawID(id);
      g.AppendCreature(type);
    }
    EXPECT_EQ(g.NewCreatureId(c.requested), c.id) << c.requested;
  }
  Add(5, 5);
  EXPECT_EQ(graph.AddCreature(4), 4);
  EXPECT_EQ(graph.AddCreature(4), 5);
  EXPECT_EQ(graph.GetCreature(0)->GetName(), CStr("New Creature"));
  EXPECT_EQ(graph.GetCreature(0)->GetHeight(), 0.0f);
  EXPECT_EQ(graph.GetCreature(0)->GetParam(ai::CCreatureType::MAX_FALL_HEIGHT), 0.0f);
  EXPECT_FALSE(graph.AreTypesPrepared());
  // Point 0 existed before the two types and point 1 comes after them. Both must end with two link
  // lists, whichever was added first.
  Add(15, 5);
  EXPECT_EQ(graph.GetPoint(0)->GetLinkListCount(), 2u);
  EXPECT_EQ(graph.GetPoint(1)->GetLinkListCount(), 2u);
  ASSERT_TRUE(graph.GetPoint(0)->AddLinkTyped(1, 1, 3));
  // Removing index 0, the type with ID 4, shifts ID 5 down to index 0, and the point's lists shift
  // with it. The link of type 3 made under creature 1 is therefore read under creature 0 below.
  // Index 7 is beyond the types and is ignored.
  graph.RemoveCreature(0);
  graph.RemoveCreature(7);
  EXPECT_EQ(graph.GetCreatureCount(), 1u);
  EXPECT_EQ(graph.FindCreatureIndex(5), 0u);
  // An unknown ID gives the number of types, here 1, so a caller must compare the result with the
  // count before using it as an index.
  EXPECT_EQ(graph.FindCreatureIndex(4), 1u);
  EXPECT_EQ(graph.GetPoint(0)->GetLinkType(0, 0), 3);
  // The type's own setter keeps IDs unique in the current graph.
  graph.AddCreature(9);
  // A type's own ID doesn't count as taken, so setting 5 again keeps 5. Setting 9 clashes with the
  // type just added and gives 10, one above the highest.
  graph.GetCreature(0)->SetID(5);
  EXPECT_EQ(graph.GetCreature(0)->GetID(), 5);
  graph.GetCreature(0)->SetID(9);
  EXPECT_EQ(graph.GetCreature(0)->GetID(), 10);
  // There are six parameters, 0 to 5. An index on either side of that range reads as -1.
  EXPECT_EQ(graph.GetCreature(0)->GetParam(6), -1.0f);
  EXPECT_EQ(graph.GetCreature(0)->GetParam(-1), -1.0f);
}

// The grid query is compared with a plain scan of all points, for both the set found and the
// nearest-first order.
TEST_F(PathGraphTest, TheRadiusQueryAgreesInOrderWithAScanOfEveryPoint) {
  tln::SRand(1);
  for (int i = 0; i < 400; ++i) Add(static_cast<float>(tln::Rand() % 2000) / 10.0f, static_cast<float>(tln::Rand() % 2000) / 10.0f);
  // Two points at the same distance: the later one comes first.
  Add(150, 150);
  Add(150, 150);
  struct Query {
    CVector at;
    float radius;
  };
  // The queries include a corner of the grid and a radius of 0. As the limit is strict, a radius
  // of 0 finds nothing, even a point at distance 0.
  const Query queries[] = {{CVector(100, 1, 100), 20}, {CVector(150, 1, 150), 9}, {CVector(0, 1, 0), 30},
                           {CVector(50, 1, 180), 0.0f}, {CVector(120, 1, 20), 55}};
  for (const Query& q : queries) {
    std::vector<std::pair<float, unsigned>> scan;
    for (unsigned i = 0; i < graph.GetPointCount(); ++i) {
      const float d = graph.GetPoint(i)->GetDistance(q.at);
      if (d < q.radius) scan.push_back({d, i});
    }
    // Distances are compared instead of indices because ties differ: the stable sort leaves the
    // lower index first, while the grid query puts the later point first.
    std::stable_sort(scan.begin(), scan.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> expected;
    for (const auto& s : scan) expected.push_back(s.first);
    std::vector<unsigned> found;
    graph.CollectPointsInRadius(q.at, q.radius, found);
    std::vector<float> got;
    for (unsigned i : found) got.push_back(graph.GetPoint(i)->GetDistance(q.at));
    EXPECT_EQ(got, expected) << q.radius;
    EXPECT_EQ(found.size(), scan.size());
  }
  std::vector<unsigned> tie;
  graph.CollectPointsInRadius(CVector(150, 1, 150), 0.5f, tie);
  // Points 400 and 401 share a position, so both are at distance 0 and the one added later leads.
  EXPECT_EQ(tie, (std::vector<unsigned>{401, 400}));
  std::vector<unsigned> neighbours;
  // A point is left out of its own neighbours, though its distance to itself is below the radius.
  graph.CollectNeighbours(400, 0.5f, neighbours);
  EXPECT_EQ(neighbours, std::vector<unsigned>{401});
}

// The same random directed links go into the path graph and a Boost graph, and the shortest
// lengths from three start points must agree.
TEST_F(PathGraphTest, LinkPathLengthsAgreeWithBoostDijkstra) {
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                      boost::property<boost::edge_weight_t, double>>;
  tln::SRand(1);
  graph.AddCreature(0);
  const unsigned n = 120;
  for (unsigned i = 0; i < n; ++i) Add(static_cast<float>(tln::Rand() % 2500) / 10.0f, static_cast<float>(tln::Rand() % 2500) / 10.0f);
  Graph oracle(n);
  for (int e = 0; e < 400; ++e) {
    const unsigned a = static_cast<unsigned>(tln::Rand()) % n;
    const unsigned b = static_cast<unsigned>(tln::Rand()) % n;
    // Self links and links the graph refuses are skipped before the Boost edge is added, which
    // keeps the two edge sets the same.
    if (a == b || !graph.GetPoint(a)->AddLinkTyped(0, static_cast<int>(b), 1)) continue;
    boost::add_edge(a, b, static_cast<double>(graph.GetDistance(a, b)), oracle);
  }
  for (unsigned start : {0u, 17u, 77u}) {
    std::vector<double> expected(n);
    boost::dijkstra_shortest_paths(oracle, start, boost::distance_map(expected.data()));
    const std::vector<float> got = graph.ComputeDistancesFrom(start, 0);
    ASSERT_EQ(got.size(), n);
    for (unsigned i = 0; i < n; ++i) {
      // Unreached points are marked differently: Boost leaves the largest double, the path graph
      // gives 100000000. They need an exact check of their own, since the tolerance below would be
      // meaningless for them.
      if (expected[i] == std::numeric_limits<double>::max()) {
        EXPECT_EQ(got[i], 100000000.0f) << start << "->" << i;
      } else {
        // The allowed error grows with the length, as float sums lose precision over long paths.
        // For a length of 200 it is about 0.2.
        EXPECT_NEAR(got[i], expected[i], 1e-3 * (1 + expected[i])) << start << "->" << i;
      }
    }
  }
  // A creature without links, here one that doesn't exist, reaches just the start itself at
  // distance 0.
  EXPECT_EQ(graph.ComputeDistancesFrom(0, 5)[0], 0.0f);
  EXPECT_EQ(graph.ComputeDistancesFrom(0, 5)[1], 100000000.0f);
}

TEST_F(PathGraphTest, LinkingToNearPointsSkipsThoseReachedByAShortEnoughPath) {
  graph.AddCreature(0);
  // A row 0 - 1 - 2 two units apart, and a far point.
  Add(10, 10);
  Add(12, 10);
  Add(14, 10);
  Add(40, 10);
  // A radius of 0 and an unknown creature index, 7, both leave the points without links.
  graph.LinkToNearPoints(0, 0.0f, 0, true);
  graph.LinkToNearPoints(0, 5.0f, 7, true);
  EXPECT_EQ(Links(0), "");
  // Without a world the move test finds nothing in the way: run (1) links.
  graph.LinkToNearPoints(1, 5.0f, 0, true);
  // Points 0 and 2 are both two units from point 1, and the later index comes first, as in the
  // radius query. The far point at x = 40 is out of range. Points 0 and 2 get their links back to
  // 1 from this same call.
  EXPECT_EQ(Links(1), "2:1 0:1 ");
  EXPECT_EQ(Links(0), "1:1 ");
  EXPECT_EQ(Links(2), "1:1 ");
  // 0 -> 2 is four units; the way through 1 is four too, less than twice: no link.
  graph.LinkToNearPoints(0, 5.0f, 0, false);
  EXPECT_EQ(Links(0), "1:1 ");
  EXPECT_EQ(graph.FindNearestReachablePoint(CVector(12.5f, 1, 10), 0), 1u);
  // The number of points stands for "none found", here because creature 3 doesn't exist.
  EXPECT_EQ(graph.FindNearestReachablePoint(CVector(12.5f, 1, 10), 3), graph.GetPointCount());
  // A locked point is passed over. From x = 12.5 the next nearest is point 2 at 1.5 units, ahead
  // of point 0 at 2.5.
  graph.GetPoint(1)->Lock(true, 4);
  EXPECT_EQ(graph.FindNearestReachablePoint(CVector(12.5f, 1, 10), 0), 2u);
  // Relinking leaves the same two links in the same order and adds no duplicates, even though
  // point 1 is still locked.
  graph.Relink(1, 0, true);
  EXPECT_EQ(Links(1), "2:1 0:1 ");
}

TEST_F(PathGraphTest, APointsLinksAndFields) {
  graph.AddCreature(0);
  for (int i = 0; i < 6; ++i) Add(10.0f + i, 10);
  CAIPoint* p = graph.GetPoint(0);
  EXPECT_TRUE(p->AddLink(0, 3, 1));
  EXPECT_FALSE(p->AddLink(0, 3, 1));
  // The arguments of FindLink are target first, then creature, the reverse of AddLink. The result
  // is the link's position in the list, not a point index.
  EXPECT_EQ(p->FindLink(3, 0), 0u);
  EXPECT_EQ(p->GetLinksCount(0), 1u);
  // Refused in turn: a creature that doesn't exist, a target one past the last of the six points,
  // and a negative target.
  EXPECT_FALSE(p->AddLink(1, 4, 1));
  EXPECT_FALSE(p->AddLink(0, 6, 1));
  EXPECT_FALSE(p->AddLinkTyped(0, -1, 1));
  // Type 0 asks the move test: without a world nothing blocks.
  EXPECT_TRUE(p->AddLink(0, 5, 0));
  EXPECT_EQ(p->GetLinkType(0, 1), 1);
  EXPECT_EQ(p->GetLinkType(0, 2), -1);
  EXPECT_EQ(p->GetLinkType(1, 0), -1);
  // RemoveLink takes a position in the list. The link to 5 moves from position 1 to 0, so
  // positions held from before a removal are stale. Position 9 below is ignored.
  p->RemoveLink(0, 0);
  EXPECT_EQ(p->FindLink(5, 0), 0u);
  p->RemoveLink(0, 9);
  p->SetLinkType(0, 0, 3);
  EXPECT_EQ(p->GetLinkType(0, 0), 3);
  EXPECT_EQ(p->GetLinksCount(4), 0u);
  // The object ID is stored only with a lock. Unlocking gives -1 whatever ID is passed.
  p->Lock(false, 12);
  EXPECT_EQ(p->GetBlockObjectId(), -1);
  p->Lock(true, 12);
  EXPECT_EQ(p->GetBlockObjectId(), 12);
  // A negative radius is refused and the old 0.5 stays, while 0 is accepted.
  p->SetRadius(-1);
  EXPECT_EQ(p->GetRadius(), 0.5f);
  p->SetRadius(0);
  EXPECT_EQ(p->GetRadius(), 0.0f);
}

// One file point per row of a document, with the links it names.
TEST_F(PathGraphTest, TheFileReadsWhatItCanAndDropsTheRest) {
  tln_test::LogTail log;
  graph.AddCreature(3);
  struct Case {
    const char* what;
    std::string body;  // inside <PathGraph>
    bool result;
    std::vector<std::string> links;  // of each point, creature 0
    const char* logLine;
  };
  // In the first case the list for creature 9 is skipped as unknown. In the next, the first link
  // lacks iMoving and gets type 0, the second repeats its target, 7 is no point, and the link
  // without a target ends the list, which leaves "1:0 ". In the second case file point 1 lies
  // outside the grid, so file point 2 becomes index 1: the link to 2 turns into "1:1 " and the
  // link to the refused point is dropped.
  const Case cases[] = {
      {"links: an unknown creature, a missing target ending the list, beyond the points, twice, iMoving absent",
       "<AIPoints><AIPoint Coords='5 1 5'><LinkVector ID='9'><Link indexAIP='1' iMoving='1'/></LinkVector>"
       "<LinkVector ID='3'><Link indexAIP='1'/><Link indexAIP='1' iMoving='2'/><Link indexAIP='7' iMoving='1'/>"
       "<Link iMoving='1'/><Link indexAIP='0' iMoving='1'/></LinkVector></AIPoint>"
       "<AIPoint Coords='6 1 5'><LinkVector ID='-3'><Link indexAIP='0'/></LinkVector></AIPoint></AIPoints>",
       true, {"1:0 ", ""}, nullptr},
      {"links may name later points; a point outside the grid keeps the others' links right",
       "<AIPoints><AIPoint Coords='5 1 5'><LinkVector ID='3'><Link indexAIP='2' iMoving='1'/>"
       "<Link indexAIP='1' iMoving='1'/></LinkVector></AIPoint>"
       "<AIPoint Coords='-50 1 5'><LinkVector ID='3'><Link indexAIP='0' iMoving='1'/></LinkVector></AIPoint>"
       "<AIPoint Coords='7 1 5'><LinkVector ID='3'><Link indexAIP='0' iMoving='3'/></LinkVector></AIPoint></AIPoints>",
       true, {"1:1 ", "0:3 "}, nullptr},
      {"no points", "", true, {}, nullptr},
  };
  for (const Case& c : cases) {
    CPathGraph g;
    g_PathGraph = &g;
    g.AddCreature(3);
    folder.Put("g.xml", "<PathGraph>" + c.body + "</PathGraph>");
    EXPECT_EQ(g.Load(CStr(Name("g.xml").c_str())), c.result) << c.what;
    // Each load adds two work points after those of the file, so an empty document still gives a
    // graph of two.
    ASSERT_EQ(g.GetPointCount(), c.links.size() + 2) << c.what;
    for (unsigned i = 0; i < c.links.size(); ++i) {
      std::string out;
      for (const ai::PathLink& l : *g.GetPoint(i)->GetLinks(0)) {
        out += std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving) + " ";
      }
      EXPECT_EQ(out, c.links[i]) << c.what << " point " << i;
    }
    // The two work points close every load.
    for (unsigned i = g.GetPointCount() - 2; i < g.GetPointCount(); ++i) {
      EXPECT_EQ(g.GetPoint(i)->GetType(), 2) << c.what;
      EXPECT_EQ(g.GetPoint(i)->GetCoords().x, 0.0f) << c.what;
    }
    g_PathGraph = &graph;
  }
  // A missing file, and a document without the root.
  CPathGraph missing;
  // A failed load returns false but still leaves the two work points in the graph.
  EXPECT_FALSE(missing.Load(CStr(Name("none.xml").c_str())));
  EXPECT_EQ(missing.GetPointCount(), 2u);
  // rfind with position 0 matches only at the very start, so this checks that the log line begins
  // with the "I " marker.
  EXPECT_NE(log.LineWith("Error: could't open " + Name("none.xml") + " file").rfind("I ", 0), std::string::npos)
      << log.Text();
  folder.Put("other.xml", "<Other/>");
  CPathGraph noRoot;
  EXPECT_FALSE(noRoot.Load(CStr(Name("other.xml").c_str())));
  EXPECT_EQ(noRoot.GetPointCount(), 2u);
  EXPECT_TRUE(log.Has("Error cannot find root PathGraph \n")) << log.Text();
  EXPECT_EQ(log.LineWith("Error cannot find root PathGraph ").rfind("I ", 0), 0u) << log.Text();
  // Attribute forms: a quaternion absent is four zeros, two numbers (x, y, 0, 1).
  folder.Put("q.xml",
             "<PathGraph><AIPoints><AIPoint Coords='5,1;5'/><AIPoint Coords='6 1' Quaternion='0.5 0.25' Radius='2'"
             " IsLocked='Yes' Type='-4'/></AIPoints></PathGraph>");
  CPathGraph forms;
  ASSERT_TRUE(forms.Load(CStr(Name("q.xml").c_str())));
  const Quaternion q0 = forms.GetPoint(0)->GetRotation();
  const Quaternion q1 = forms.GetPoint(1)->GetRotation();
  EXPECT_EQ((std::vector<float>{q0.x, q0.y, q0.z, q0.w, q1.x, q1.y, q1.z, q1.w}),
            (std::vector<float>{0, 0, 0, 0, 0.5f, 0.25f, 0, 1}));
  // Commas and semicolons separate numbers as spaces do, and a missing third number reads as 0. An
  // absent radius becomes 1, "Yes" counts as locked, and the negative type ends as 0.
  EXPECT_EQ(forms.GetPoint(0)->GetCoords().z, 5.0f);
  EXPECT_EQ(forms.GetPoint(1)->GetCoords().z, 0.0f);
  EXPECT_EQ(forms.GetPoint(0)->GetRadius(), 1.0f);
  EXPECT_EQ(forms.GetPoint(1)->GetRadius(), 2.0f);
  EXPECT_TRUE(forms.GetPoint(1)->IsLocked());
  EXPECT_EQ(forms.GetPoint(1)->GetType(), 0);
}

// Points are 0, a work point 1, and 2. Work points are not written, so point 2 becomes 1 in the
// file: the link 0->2 is saved as indexAIP 1, and 0->1 is dropped because its target is not saved.
// Reading back gives the two real points plus the two work points that a load adds.
TEST_F(PathGraphTest, SavingWritesThePartsOrderSkipsWorkPointsAndReadsBackEqual) {
  graph.AddCreature(0);
  graph.AddCreature(7);
  graph.AddPoint(CVector(5, 1, 5), Quaternion(0, 0.7071f, 0, 0.7071f), 1, true, 0.75f);
  Add(0, 0, 2);  // a work point in the middle
  Add(8.5f, 5);
  ASSERT_TRUE(graph.GetPoint(0)->AddLinkTyped(0, 2, 1));
  ASSERT_TRUE(graph.GetPoint(0)->AddLinkTyped(0, 1, 1));
  ASSERT_TRUE(graph.GetPoint(2)->AddLinkTyped(1, 0, 3));
  const std::string file = Name("pathGraph.xml");
  // The creature types go to "Data//Creatures.xml": data/Creatures.xml under the file
  // server's root, removed again here.
  CStr disk;
  // The save writes this file at a fixed place and the test deletes it afterwards. The test stops
  // here if one already exists, so that it doesn't overwrite and remove someone's data.
  ASSERT_FALSE(g_Kernel->GetFileServer()->GetDiskPath(CStr(CPathGraph::kCreaturesFile), disk)) << disk.c_str();
  // The result is stored and checked only after the cleanup below, so a failed save doesn't skip
  // the removal of the creatures file.
  const bool saved = graph.Save(CStr(file.c_str()));
  ASSERT_TRUE(g_Kernel->GetFileServer()->GetDiskPath(CStr(CPathGraph::kCreaturesFile), disk));
  const std::string creaturesFile = disk.c_str();
  const std::string creatures = tln_test::ReadFile(creaturesFile);
  std::error_code ec;
  std::filesystem::remove(creaturesFile, ec);
  // The folder is removed only if it is empty. Otherwise remove sets the error code, which is
  // ignored, and the folder stays.
  std::filesystem::remove(std::filesystem::path(creaturesFile).parent_path(), ec);
  // "data/Creatures.xml" has 18 characters. The minimum keeps the start of substr from wrapping
  // below zero when the path is shorter.
  EXPECT_EQ(creaturesFile.substr(creaturesFile.size() - std::min<size_t>(creaturesFile.size(), 18)), "data/Creatures.xml");
  ASSERT_TRUE(saved);
  EXPECT_NE(creatures.find("ID=\"7\""), std::string::npos) << creatures;
  // Saving keeps the work point.
  EXPECT_EQ(graph.GetPointCount(), 3u);
  EXPECT_FALSE(std::filesystem::exists(folder / "pathGraph.xml.tmp"));
  std::string text = tln_test::ReadFile(folder / "pathGraph.xml");
  // The layout's line breaks and indents aside.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t'; }), text.end());
  // Attributes stand on lines of their own, so removing breaks and tabs joins names such as
  // AIPointIsLocked. Coordinates and radius are written with three decimals, quaternions with
  // four.
  EXPECT_NE(text.find("<PathGraph><AIPoints><AIPointIsLocked=\"1\"Type=\"1\"Coords=\"5.000 1.000 5.000\""
                      "Quaternion=\"0.0000 0.7071 0.0000 0.7071\"Radius=\"0.750\"><LinkVectorID=\"0\">"
                      "<LinkindexAIP=\"1\"iMoving=\"1\" /></LinkVector><LinkVectorID=\"7\" /></AIPoint>"
                      "<AIPointIsLocked=\"0\"Type=\"0\"Coords=\"8.500 1.000 5.000\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Type=\"2\""), std::string::npos) << text;

  CPathGraph back;
  g_PathGraph = &back;
  // The path file names link lists by creature ID but doesn't bring the types. Without adding 0
  // and 7 first, the lists would be dropped as belonging to unknown creatures.
  back.AddCreature(0);
  back.AddCreature(7);
  ASSERT_TRUE(back.Load(CStr(file.c_str())));
  ASSERT_EQ(back.GetPointCount(), 4u);
  EXPECT_EQ(back.GetPoint(0)->GetCoords().x, 5.0f);
  EXPECT_TRUE(back.GetPoint(0)->IsLocked());
  EXPECT_EQ(back.GetPoint(0)->GetRadius(), 0.75f);
  EXPECT_EQ(back.GetPoint(1)->GetCoords().x, 8.5f);
  EXPECT_EQ(back.GetPoint(0)->GetLinks(0)->size(), 1u);
  EXPECT_EQ(back.GetPoint(0)->GetLinkType(0, 0), 1);
  EXPECT_EQ(back.GetPoint(0)->FindLink(1, 0), 0u);
  EXPECT_EQ(back.GetPoint(1)->GetLinkType(1, 0), 3);
  EXPECT_EQ(back.GetPoint(1)->FindLink(0, 1), 0u);
  g_PathGraph = &graph;
}

// Creatures without an ID get 0 and 1, following their place in the file. An ID given in the file
// is kept even when repeated, as the last creature's 4 shows, unlike AddCreature, which would move
// to a free one.
TEST_F(PathGraphTest, TheCreaturesFileFillsDefaultsAndRoundTrips) {
  tln_test::LogTail log;
  folder.Put("c.xml",
             "<Creatures><Creature Name='a'/><Creature/><Creature ID='4' Name='b' Radius='1.25' Height='3'"
             " MIN_JUMP_HEIGHT='0.1' MAX_FALL_HEIGHT='9'/><Creature ID='4'/></Creatures>");
  ASSERT_TRUE(graph.LoadCreatures(CStr(Name("c.xml").c_str())));
  ASSERT_EQ(graph.GetCreatureCount(), 4u);
  const ai::CCreatureType* a = graph.GetCreature(0);
  EXPECT_EQ(a->GetID(), 0);
  EXPECT_EQ(graph.GetCreature(1)->GetID(), 1);
  EXPECT_EQ(graph.GetCreature(1)->GetName(), CStr("Noname creature"));
  EXPECT_EQ(graph.GetCreature(3)->GetID(), 4);
  EXPECT_EQ((std::vector<float>{a->GetRadius(), a->GetHeight(), a->GetParam(0), a->GetParam(1), a->GetParam(5)}),
            (std::vector<float>{0.5f, 2.0f, 0, 0, 0}));
  ASSERT_TRUE(graph.SaveCreatures(CStr(Name("out.xml").c_str())));
  CPathGraph back;
  ASSERT_TRUE(back.LoadCreatures(CStr(Name("out.xml").c_str())));
  ASSERT_EQ(back.GetCreatureCount(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    const ai::CCreatureType* x = graph.GetCreature(i);
    const ai::CCreatureType* y = back.GetCreature(i);
    EXPECT_EQ(x->GetName(), y->GetName());
    EXPECT_EQ(x->GetID(), y->GetID());
    EXPECT_EQ(x->GetRadius(), y->GetRadius());
    EXPECT_EQ(x->GetHeight(), y->GetHeight());
    // Parameters pass through decimal text, so they are compared with a tolerance. The radii and
    // heights used here come back exactly.
    for (int l = 0; l < 6; ++l) EXPECT_NEAR(x->GetParam(l), y->GetParam(l), 1e-3f);
  }
  const struct {
    const char* text;
    std::string line;
  } bad[] = {{nullptr, "Error: could't open " + Name("gone.xml") + " file"},
             {"<Creatures", "Error: could't create xml file for " + Name("bad.xml")},
             {"<Other/>", "Error cannot find root Creatures"}};
  for (const auto& b : bad) {
    // The file name follows from the text: no text means a file that is not written, "<C..." is
    // the broken document, and "<O..." has the wrong root.
    const std::string name = b.text ? (b.text[1] == 'C' ? "bad.xml" : "other.xml") : "gone.xml";
    if (b.text) folder.Put(name, b.text);
    EXPECT_FALSE(back.LoadCreatures(CStr(Name(name).c_str()))) << b.line;
    EXPECT_TRUE(log.Has(b.line)) << b.line << "\n" << log.Text();
  }
  // Failed loads leave the four types from the earlier load in place.
  EXPECT_EQ(back.GetCreatureCount(), 4u);
}

// Unlike the XML form, the binary form carries the creature types and the work points, so back
// needs no types of its own and ends with three points rather than five.
TEST_F(PathGraphTest, TheBinaryFormRoundTripsAndRefusesCutFiles) {
  graph.AddCreature(0);
  graph.GetCreature(0)->SetName(CStr("walker"));
  graph.GetCreature(0)->SetParam(3, 2.5f);
  graph.AddPoint(CVector(5, 1, 5), Quaternion(0, 0, 0, 1), 1, true, 0.5f);
  Add(9, 5);
  Add(0, 0, 2);
  ASSERT_TRUE(graph.GetPoint(0)->AddLinkTyped(0, 1, 3));
  ASSERT_TRUE(graph.GetPoint(1)->AddLinkTyped(0, 2, 1));
  const std::string bytes = graph.ToBinary();
  ASSERT_TRUE(graph.SaveBinary(CStr(Name("g.bin").c_str())));
  EXPECT_EQ(tln_test::ReadFile(folder / "g.bin"), bytes);

  CPathGraph back;
  g_PathGraph = &back;
  ASSERT_TRUE(back.LoadBinary(CStr(Name("g.bin").c_str())));
  // Only the sizes can match. The link saved with type 3 comes back as 1 from the move test, so
  // the bytes themselves differ.
  EXPECT_EQ(back.ToBinary().size(), bytes.size());
  ASSERT_EQ(back.GetPointCount(), 3u);
  EXPECT_EQ(back.GetCreature(0)->GetName(), CStr("walker"));
  EXPECT_EQ(back.GetCreature(0)->GetParam(3), 2.5f);
  EXPECT_TRUE(back.GetPoint(0)->IsLocked());
  EXPECT_EQ(back.GetPoint(2)->GetType(), 2);
  // Loaded links take their type from the move test.
  EXPECT_EQ(back.GetPoint(0)->GetLinkType(0, 0), 1);
  EXPECT_EQ(back.GetPoint(1)->FindLink(2, 0), 0u);
  EXPECT_FALSE(back.LoadBinary(CStr(Name("none.bin").c_str())));

  tln_test::LogTail log;
  std::string hugeCount = bytes;
  // Byte 0 belongs to the creature type count and byte 43 to the length of the first creature's
  // name. A change in the layout before the name moves these places, and the test must follow.
  hugeCount[0] = '\xff';
  std::string longName = bytes;
  longName[43] = '\x7f';
  const struct {
    const char* what;
    std::string bytes;
    const char* line;
  } cut[] = {{"empty", "", "creature type count beyond the file"},
             {"a type count beyond the bytes", hugeCount, "creature type count beyond the file"},
             {"a name longer than the file", longName, "creature name length beyond the file"},
             {"cut inside the points", bytes.substr(0, bytes.size() - 40), "beyond the file"},
             {"cut inside the links", bytes.substr(0, bytes.size() - 4), "link count beyond the file"}};
  for (const auto& c : cut) {
    CPathGraph g;
    g_PathGraph = &g;
    EXPECT_FALSE(g.ReadBinary(c.bytes, CStr("cut.bin"))) << c.what;
    // A refused read leaves neither points nor types, even when the cut comes after types and
    // points that could be read. No work points are added here, in contrast to a failed XML load.
    EXPECT_EQ(g.GetPointCount(), 0u) << c.what;
    EXPECT_EQ(g.GetCreatureCount(), 0u) << c.what;
    EXPECT_TRUE(log.Has(std::string("Error: cut.bin: ") )) << c.what;
    EXPECT_TRUE(log.Has(c.line)) << c.what << "\n" << log.Text();
  }
  g_PathGraph = &graph;
}

}  // namespace
