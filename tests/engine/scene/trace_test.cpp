// Segment queries of the scene: the level clip, the grid walk, the first hit of a trace line,
// the nodes a segment touches through the visibility containers, rectangle selection and the
// visibility objects a ray meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

using tln::TraceClassSet;
using tln::TraceHit;

float Cell() { return tln::GetSceneGridScale().cellSize; }

// ---- Geometry -----------------------------------------------------------------------------

TEST(TraceGeometry, TheLevelClipKeepsOneUnitInsideTheCellsAndHeightsToTwoThousand) {
  const float L = 8 * Cell();
  struct Case {
    const char* name;
    CVector from, to;
    bool kept;
    CVector wantFrom, wantTo;
  } cases[] = {
      {"inside stays", CVector(5, 5, 5), CVector(20, 6, 7), true, CVector(5, 5, 5), CVector(20, 6, 7)},
      {"across x both ways", CVector(-50, 5, 20), CVector(L + 50, 5, 20), true, CVector(1, 5, 20), CVector(L - 1, 5, 20)},
      {"entering backwards", CVector(L + 50, 5, 20), CVector(30, 5, 20), true, CVector(L - 1, 5, 20), CVector(30, 5, 20)},
      {"down through the floor", CVector(20, 100, 20), CVector(20, -100, 20), true, CVector(20, 100, 20),
       CVector(20, 0, 20)},
      {"above the ceiling", CVector(20, 2500, 20), CVector(30, 2100, 20), false, {}, {}},
      {"beside the level", CVector(-20, 5, 5), CVector(-2, 5, 50), false, {}, {}},
      {"in the border unit", CVector(0.5f, 5, 5), CVector(0.5f, 5, 50), false, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CVector p[2] = {k.from, k.to};
    ASSERT_EQ(k.kept, tln::ClipSegmentToLevel(p, 0, 0, 8, 8));
    if (!k.kept) continue;
    for (int i = 0; i < 2; ++i) {
      const CVector& want = i == 0 ? k.wantFrom : k.wantTo;
      EXPECT_NEAR(want.x, p[i].x, 1e-3f);
      EXPECT_NEAR(want.y, p[i].y, 1e-3f);
      EXPECT_NEAR(want.z, p[i].z, 1e-3f);
    }
  }
}

std::vector<std::pair<int, int>> Walk(int x0, int z0, int x1, int z1) {
  tln::GridLineWalker walker;
  const int count = walker.Begin(x0, z0, x1, z1);
  std::vector<std::pair<int, int>> points;
  int x = 0, z = 0;
  while (walker.Next(x, z)) points.emplace_back(x, z);
  EXPECT_EQ(static_cast<size_t>(count), points.size());
  return points;
}

TEST(TraceGeometry, TheGridWalkStepsTheMinorAxisEvenlyAndEndsOnTheEndPoint) {
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ((P{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {8, 4}, {9, 5}, {10, 5}}), Walk(0, 0, 10, 5));
  // z-major and backwards on both axes.
  EXPECT_EQ((P{{0, 0}, {-1, -1}, {-1, -2}, {-2, -3}}), Walk(0, 0, -2, -3));
  EXPECT_EQ((P{{4, 7}}), Walk(4, 7, 4, 7));

  // A minor of 1 steps once, half way.
  const P shallow = Walk(0, 0, 100, 1);
  ASSERT_EQ(101u, shallow.size());
  int steps = 0;
  for (size_t i = 0; i < shallow.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i), shallow[i].first);
    if (i > 0 && shallow[i].second != shallow[i - 1].second) {
      ++steps;
      EXPECT_EQ(50, shallow[i].first);
    }
  }
  EXPECT_EQ(1, steps);
  EXPECT_EQ(std::make_pair(100, 1), shallow.back());
}

// ---- A scene to trace -----------------------------------------------------------------------

// What the tests' AI objects are: the scene sees only the pointer and asks the host.
struct FakeAiObject {
  int id;
  const char* scriptClass;
};
ai::Obj* AsAi(FakeAiObject* o) { return reinterpret_cast<ai::Obj*>(o); }
FakeAiObject* FromAi(ai::Obj* o) { return reinterpret_cast<FakeAiObject*>(o); }

using Sprite = TestNode<tln::SgSpriteNode>;

class TraceTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    host.aiObjId = [](ai::Obj* o) { return FromAi(o)->id; };
    host.aiObjIsOfScriptClass = [](ai::Obj* o, const char* name) { return std::string(FromAi(o)->scriptClass) == name; };
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    client->GetWorld()->SetLandscape(&land);
    ASSERT_TRUE(land.CreateFlat(0.0f));
    land.BuildTileRecords();
    sg->BuildTerrainVisCells();
    UseVisObjects(false);
    nodes.Insert(&tln::SgNode::StaticClass());
  }
  void TearDown() override {
    UseVisObjects(true);
    sg->Clear();
    client->GetWorld()->SetLandscape(nullptr);
    client->GetWorld()->SetCurrentLevel(nullptr);
    SceneTest::TearDown();
  }
  static void UseVisObjects(bool on) { g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText(on ? "true" : "false", true); }

  template <class N = Node>
  N* Boxed(const char* tag, const CVector& min, const CVector& max, FakeAiObject* ai = nullptr) {
    N* n = Placed<N>(&log, tag);
    n->hasShape = true;
    n->shape = Aabb(min, max);
    n->UpdateXForms(false, true);
    if (ai) {
      ai::Obj* p = AsAi(ai);
      n->SetParam(tln::SgNode::kParamAiObject, &p);
    }
    sg->InsertNode(n);
    return n;
  }
  tln::SgNode* Line(const CVector& from, const CVector& to, CVector* hit = nullptr, int mode = 0,
                    const TraceClassSet* classes = nullptr, std::vector<tln::SgNode*>* examined = nullptr) {
    CVector at(-7, -7, -7);
    tln::SgNode* n = sg->TraceLine(hit ? hit : &at, &from, &to, classes ? *classes : nodes, mode, examined, 1.0f);
    return n;
  }
  // Box hits with the test's callback.
  int Nodes(const CVector& from, const CVector& to, std::vector<TraceHit>& hits, const TraceClassSet* classes = nullptr) {
    return sg->TraceNodes(&from, &to, 0.0f, 0, classes ? *classes : nodes, &hits, 0, &Callback, this, 1, 0);
  }
  static bool Callback(int id, bool* accept, void* context) {
    auto* self = static_cast<TraceTest*>(context);
    self->asked.push_back(id);
    *accept = id != self->refuse;
    return id == self->stopAt;
  }

  tln::Level level;
  tln::Landscape land;
  TraceClassSet nodes;
  std::vector<int> asked;
  int refuse = -100;
  int stopAt = -100;
};

// A unit stands in front of a long low building whose box reaches back to the start: the ray
// meets the building first in the grid but hits the unit first.
TEST_F(TraceTest, TraceLineReturnsTheNearestHitWhereverTheNodeIsListed) {
  Node* building = Boxed("building", CVector(5, 0, 10), CVector(50, 5, 20));
  Node* unit = Boxed("unit", CVector(30, 0, 14), CVector(32, 12, 16));
  Node* far = Boxed("far", CVector(70, 0, 14), CVector(72, 50, 16));
  struct Case {
    const char* name;
    CVector from, to;
    bool hideUnit;
    tln::SgNode* want;
    float wantX;
  } cases[] = {
      // y falls from 20 to 0 over x 2..60: 10.3 at x = 30 (inside the unit), 5 at x = 45.5.
      {"unit before building", CVector(2, 20, 15), CVector(60, 0, 15), false, unit, 30.0f},
      {"building alone", CVector(2, 20, 15), CVector(60, 0, 15), true, building, 45.5f},
      {"ends before the unit", CVector(2, 20, 15), CVector(29, 10.69f, 15), false, nullptr, 0.0f},
      // The building's hit lies past the end; the walk goes on to the unit.
      {"building past the end", CVector(2, 20, 15), CVector(40, 6.9f, 15), false, unit, 30.0f},
      // From outside the level: entered at x = 1, distances from the true start.
      {"entering", CVector(-40, 20, 15), CVector(200, 20, 15), false, far, 70.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int hidden = k.hideUnit ? 1 : 0;
    unit->SetParam(tln::SgNode::kParamHidden, &hidden);
    CVector hit(-7, -7, -7);
    EXPECT_EQ(k.want, Line(k.from, k.to, &hit));
    if (!k.want) {
      EXPECT_FLOAT_EQ(-7.0f, hit.x);
      continue;
    }
    EXPECT_NEAR(k.wantX, hit.x, 0.05f);
    // The point lies on the true segment.
    const CVector u = (k.to - k.from) / (k.to - k.from).Length();
    const float t = (hit.x - k.from.x) / u.x;
    EXPECT_NEAR(k.from.y + u.y * t, hit.y, 0.01f);
  }
  EXPECT_EQ(nullptr, Line(CVector(-40, 20, -15), CVector(200, 20, -15))) << "wholly outside";
}

TEST_F(TraceTest, TraceLineTiesGoToTheClassFirstInTheSetAndOddClassesTakeNoPart) {
  Node* plain = Boxed("plain", CVector(30, 0, 14), CVector(32, 12, 16));
  Sprite* sprite = Boxed<Sprite>("sprite", CVector(30, 0, 14), CVector(32, 12, 16));
  TraceClassSet both;
  both.Insert(&tln::SgNode::StaticClass());
  both.Insert(&tln::SgSpriteNode::StaticClass());
  const tln::SgNode* first =
      *both.begin() == &tln::SgNode::StaticClass() ? static_cast<tln::SgNode*>(plain) : static_cast<tln::SgNode*>(sprite);
  EXPECT_EQ(first, Line(CVector(2, 5, 15), CVector(60, 5, 15), nullptr, 0, &both));

  TraceClassSet odd;
  odd.Insert(&tln::Object::StaticClass());
  EXPECT_EQ(nullptr, Line(CVector(2, 5, 15), CVector(60, 5, 15), nullptr, 0, &odd));
}

TEST_F(TraceTest, TraceLineSeesThroughHiddenNodesAndPathBlockersInModesFourAndFive) {
  FakeAiObject blockerAi{7, "PathBlocker"};
  FakeAiObject wallAi{8, "Wall"};
  Node* blocker = Boxed("blocker", CVector(20, 0, 14), CVector(22, 12, 16), &blockerAi);
  Node* wall = Boxed("wall", CVector(30, 0, 14), CVector(32, 12, 16), &wallAi);
  Node* back = Boxed("back", CVector(40, 0, 14), CVector(42, 12, 16));
  for (int mode : {0, 1, 4, 5}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(mode == 4 || mode == 5 ? static_cast<tln::SgNode*>(wall) : blocker,
              Line(CVector(2, 5, 15), CVector(60, 5, 15), nullptr, mode));
  }
  const int one = 1;
  wall->SetParam(tln::SgNode::kParamHidden, &one);
  EXPECT_EQ(back, Line(CVector(2, 5, 15), CVector(60, 5, 15), nullptr, 4));
}

TEST_F(TraceTest, TraceLineListsEachExaminedNodeOnceAndTheTerrainOnceWhenHit) {
  // The wide box lies in three cells on the way; the ray passes above it and falls to the
  // flat terrain at x = 52.
  Node* wide = Boxed("wide", CVector(5, 0, 12), CVector(35, 2, 18));
  TraceClassSet withTerrain = nodes;
  withTerrain.Insert(&tln::Landscape::StaticClass());
  std::vector<tln::SgNode*> examined;
  CVector hit;
  EXPECT_EQ(&land, Line(CVector(2, 25, 15), CVector(62, -5, 15), &hit, 0, &withTerrain, &examined));
  EXPECT_NEAR(52.0f, hit.x, 0.05f);
  EXPECT_NEAR(0.0f, hit.y, 0.01f);
  EXPECT_EQ((std::vector<tln::SgNode*>{wide, &land}), examined);
}

TEST_F(TraceTest, TraceLineRefusesBadSegmentsAndLogsAStartOffTheLevel) {
  Boxed("unit", CVector(30, 0, 14), CVector(32, 12, 16));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    CVector from, to;
  } cases[] = {
      {"a point", CVector(31, 5, 15), CVector(31, 5, 15)},
      {"NaN", CVector(2, nan, 15), CVector(60, 5, 15)},
      {"infinite", CVector(2, 5, 15), CVector(inf, 5, 15)},
      {"overflowing length", CVector(-3e38f, 5, 15), CVector(3e38f, 5, 15)},
  };
  for (const CVector& far : {CVector(-1e30f, 5, 15), CVector(-1e7f, 5, 15)}) {
    // A far start, whose clip is imprecise: any hit is finite and lies ahead.
    CVector hit(-7, -7, -7);
    if (Line(far, CVector(60, 5, 15), &hit)) {
      EXPECT_TRUE(std::isfinite(hit.x) && hit.x > 0.0f) << hit.x;
    }
    std::vector<TraceHit> hits;
    Nodes(far, CVector(60, 5, 15), hits);
    for (const TraceHit& h : hits) EXPECT_TRUE(std::isfinite(h.point.x) && std::isfinite(h.distance));
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CVector hit(-7, -7, -7);
    EXPECT_EQ(nullptr, Line(k.from, k.to, &hit));
    EXPECT_FLOAT_EQ(-7.0f, hit.x);
    std::vector<TraceHit> hits;
    EXPECT_EQ(0, Nodes(k.from, k.to, hits));
  }

  LogTail tail;
  EXPECT_FALSE(tln::CheckTraceLineStart(-3, 700, 655, CVector(1.5f, 2, -3), CVector(4, 5.25f, 6)));
  EXPECT_TRUE(tail.Has("TRACELINE ERROR: x0 = -3 z0 = 700ssz = 655 src = 1.500,2.000,-3.000 dst = 4.000,5.250,6.000"));
  EXPECT_TRUE(tln::CheckTraceLineStart(0, 655, 655, CVector(), CVector()));
}

TEST_F(TraceTest, EachQueryIsTimedInTheTraceLineSection) {
  static tln::ProfilerStack* stack = nullptr;
  host.profilers = [] { return stack; };
  Boxed("unit", CVector(30, 0, 14), CVector(32, 12, 16));
  for (int query = 0; query < 2; ++query) {
    SCOPED_TRACE(query);
    tln::ProfilerStack own;
    stack = &own;
    own.AddProfiler("other", 30, 10.0, 0);
    own.AddProfiler(" - AI TraceLine", 30, 10.0, 0);
    std::vector<TraceHit> hits;
    if (query == 0)
      Line(CVector(2, 5, 15), CVector(60, 5, 15));
    else
      Nodes(CVector(2, 5, 15), CVector(60, 5, 15), hits);
    EXPECT_NE(0, own.GetProfiler(1)->GetStartStamp());
    EXPECT_EQ(0, own.GetProfiler(0)->GetStartStamp());
    stack = nullptr;
  }
  host.profilers = nullptr;
}

// ---- TraceNodes -------------------------------------------------------------------------------

TEST_F(TraceTest, TraceNodesLeavesTheListAloneWithoutAClassAndEmptiesItOffTheLevel) {
  std::vector<TraceHit> hits(3);
  TraceClassSet none;
  EXPECT_EQ(0, Nodes(CVector(2, 5, 15), CVector(60, 5, 15), hits, &none));
  EXPECT_EQ(3u, hits.size());
  EXPECT_EQ(0, Nodes(CVector(-40, 5, -15), CVector(200, 5, -15), hits));
  EXPECT_TRUE(hits.empty());
}

TEST_F(TraceTest, TraceNodesWalksTheCellsByDistanceUntilAStopAndSortsTheHits) {
  FakeAiObject a{1, ""}, b{2, ""}, c{3, ""}, twin{4, ""};
  Boxed("c", CVector(50, 0, 14), CVector(52, 12, 16), &c);
  Boxed("a", CVector(20, 0, 14), CVector(22, 12, 16), &a);
  Boxed("b", CVector(35, 0, 14), CVector(37, 12, 16), &b);
  Boxed("twin", CVector(35, 0, 14), CVector(37, 12, 16), &twin);
  Boxed("no object", CVector(25, 0, 14), CVector(27, 12, 16));
  std::vector<TraceHit> hits;
  ASSERT_EQ(4, Nodes(CVector(2, 5, 15), CVector(60, 5, 15), hits));
  std::vector<int> ids;
  for (const TraceHit& h : hits) ids.push_back(h.id);
  EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), ids);
  EXPECT_FLOAT_EQ(18.0f, hits[0].distance);
  EXPECT_NEAR(20.0f, hits[0].point.x, 1e-3f);
  EXPECT_TRUE(hits[0].exact);

  // A refused node is no hit and asks no stop; a stop ends the walk after the cell whose box
  // holds the hit (b's cell also lists its twin).
  refuse = 1;
  stopAt = 2;
  asked.clear();
  ASSERT_EQ(2, Nodes(CVector(2, 5, 15), CVector(60, 5, 15), hits));
  EXPECT_EQ(2, hits[0].id);
  EXPECT_EQ(4, hits[1].id);
  EXPECT_EQ((std::vector<int>{1, 2, 4}), asked);
  // A node hit exactly at the end is not reported.
  refuse = stopAt = -100;
  EXPECT_EQ(1, Nodes(CVector(2, 5, 15), CVector(35, 5, 15), hits));
}

TEST_F(TraceTest, TraceNodesStopsOnlyWhereTheHitLiesInTheContainer) {
  // The low ray meets the long node first in cell 0, but hits it in cell 2: its stop does not
  // end the walk there. The second node's stop ends it.
  FakeAiObject longAi{1, ""}, nextAi{2, ""}, lastAi{3, ""};
  Boxed("long", CVector(5, 0, 14), CVector(30, 6, 16), &longAi);
  Boxed("next", CVector(40, 0, 14), CVector(42, 12, 16), &nextAi);
  Boxed("last", CVector(55, 0, 14), CVector(57, 12, 16), &lastAi);
  stopAt = 1;
  std::vector<TraceHit> hits;
  EXPECT_EQ(3, Nodes(CVector(2, 10, 15), CVector(60, 0, 15), hits));
  stopAt = 2;
  EXPECT_EQ(2, Nodes(CVector(2, 10, 15), CVector(60, 0, 15), hits));
  EXPECT_NEAR(25.2f, hits[0].point.x, 0.01f);
}

TEST_F(TraceTest, TraceNodesTracesEveryCellAStartOnACellFaceStandsIn) {
  // The segment runs along the face between cells (0, 0) and (0, 1), from the higher cell to
  // the lower one, within the clip's tolerance of the face: both boxes are entered at 0. Each
  // cell's container alone holds a node around the start.
  const float kCell = Cell();
  const CVector from(5, 5, kCell + 0.00005f), to(15, 5, kCell - 0.00005f);
  FakeAiObject low{1, ""}, high{2, ""};
  Node* lowNode = Boxed("low", CVector(4, 0, kCell - 1), CVector(6, 10, kCell + 1), &low);
  Node* highNode = Boxed("high", CVector(4, 0, kCell - 1), CVector(6, 10, kCell + 1), &high);
  sg->RemoveNodeFromGrid(lowNode);
  sg->RemoveNodeFromGrid(highNode);
  sg->GetVisCell(0, 0).AddNode(lowNode, nullptr);
  sg->GetVisCell(0, 1).AddNode(highNode, nullptr);
  std::vector<TraceHit> hits;
  EXPECT_EQ(2, Nodes(from, to, hits));
  sg->GetVisCell(0, 0).RemoveNode(lowNode);
  sg->GetVisCell(0, 1).RemoveNode(highNode);
}

TEST_F(TraceTest, WithVisibilityObjectsTheAreaHoldingTheStartTakesTheQuery) {
  UseVisObjects(true);
  FakeAiObject inside{1, ""}, outside{2, ""};
  const Quaternion none;
  const CVector at(15, 5, 15), size(8, 10, 8);
  ASSERT_GE(sg->CreateVisibilityObject(tln::VisibilityObject::kTypeArea, &at, &none, &size), 0);
  Boxed("in area", CVector(16, 0, 14), CVector(17, 8, 16), &inside);
  Boxed("in cell", CVector(19.5f, 0, 14), CVector(20, 8, 16), &outside);
  std::vector<TraceHit> hits;
  ASSERT_EQ(1, Nodes(CVector(12, 5, 15), CVector(20, 5, 15), hits));
  EXPECT_EQ(1, hits[0].id);
  // Started in the cell, outside the area: the cell's own nodes only.
  ASSERT_EQ(1, Nodes(CVector(19.9f, 5, 15), CVector(18, 5, 15), hits));
  EXPECT_EQ(2, hits[0].id);
}

// ---- Through portals ---------------------------------------------------------------------------

// Areas and portals placed on the fixture's level; segment queries with the visibility objects.
class PortalTraceTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    UseVisObjects(true);
  }
  tln::VisibilityObject* Place(int type, const CVector& min, const CVector& max) {
    const Quaternion none;
    const CVector centre = (min + max) * 0.5f, size = max - min;
    const int index = sg->CreateVisibilityObject(type, &centre, &none, &size);
    EXPECT_GE(index, 0);
    return index >= 0 ? sg->GetVisibilityObjects()[static_cast<size_t>(index)] : nullptr;
  }
  std::vector<int> Ids(const std::vector<TraceHit>& hits) {
    std::vector<int> ids;
    for (const TraceHit& h : hits) ids.push_back(h.id);
    return ids;
  }
  // One object's trace with a query of the test's callback and box hits.
  bool TraceFrom(tln::VisibilityObject* object, const CVector& from, const CVector& to, bool usePortals,
                 std::vector<TraceHit>& hits, tln::TraceVisited& visited, tln::TraceQuery& query,
                 tln::TraceCallback callback = &Callback, void* context = nullptr) {
    query.from = from;
    query.length = (to - from).Length();
    query.direction = (to - from) / query.length;
    query.classes = &nodes;
    query.hits = &hits;
    query.visitedNodes = &visited;
    query.sceneGraph = sg;
    query.callback = callback;
    query.context = context ? context : this;
    query.boxHits = true;
    query.usePortals = usePortals;
    return object->Trace(&query);
  }
  struct Segment {
    CVector from, to;
  };
  // With and without the visibility objects, TraceNodes lists (in any order) the nodes whose
  // box the segment meets before its end, and TraceLine stops at the nearest of them.
  template <size_t N>
  void ExpectAgreementWithEveryNode(const std::vector<Node*>& placed, const Segment (&segments)[N]) {
    for (bool usePortals : {true, false}) {
      UseVisObjects(usePortals);
      for (const Segment& s : segments) {
        SCOPED_TRACE(testing::Message() << usePortals << " " << s.from.x << " " << s.to.x);
        const CVector d = s.to - s.from;
        const float length = d.Length();
        const CVector u = d / length;
        std::vector<int> want;
        float nearest = -1.0f;
        for (size_t i = 0; i < placed.size(); ++i) {
          tln::Obb box;
          placed[i]->GetObb(box, false);
          const float t = box.ContainsPoint(s.from) ? 0.0f : box.IntersectRay(s.from, u);
          if (t < 0.0f || t >= length) continue;
          want.push_back(static_cast<int>(i));
          if (nearest < 0.0f || t < nearest) nearest = t;
        }
        std::vector<TraceHit> hits;
        Nodes(s.from, s.to, hits);
        std::vector<int> got = Ids(hits);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got);
        CVector at;
        tln::SgNode* first = Line(s.from, s.to, &at);
        if (nearest < 0.0f) {
          EXPECT_EQ(nullptr, first);
        } else {
          ASSERT_NE(nullptr, first);
          EXPECT_NEAR(nearest, (at - s.from).Length(), 1e-3f);
        }
      }
    }
  }
};

// A corridor along x at z 10..20: area A (x 10..30) and area B (x 32..52) joined by a kind 0
// portal, each open to the outside through a kind 2 portal at its far end.
class CorridorTest : public PortalTraceTest {
 protected:
  void SetUp() override {
    PortalTraceTest::SetUp();
    areaA = Place(tln::VisibilityObject::kTypeArea, CVector(10, 0, 10), CVector(30, 10, 20));
    areaB = Place(tln::VisibilityObject::kTypeArea, CVector(32, 0, 10), CVector(52, 10, 20));
    Place(tln::VisibilityObject::kTypePortal0, CVector(29, 0, 10), CVector(33, 10, 20));
    Place(tln::VisibilityObject::kTypePortal2, CVector(9, 0, 10), CVector(11, 10, 20));
    Place(tln::VisibilityObject::kTypePortal2, CVector(51, 0, 10), CVector(53, 10, 20));
  }
  tln::VisibilityObject* areaA = nullptr;
  tln::VisibilityObject* areaB = nullptr;
};

TEST_F(CorridorTest, AQueryGoesNearToFarThroughThePortalsAndStopsAtABlockingHitInItsArea) {
  FakeAiObject inA{1, ""}, inB{2, ""}, pastB{3, ""}, beside{4, ""};
  Boxed("past B", CVector(60, 0, 14), CVector(62, 8, 16), &pastB);
  Boxed("in B", CVector(40, 0, 14), CVector(42, 8, 16), &inB);
  Boxed("in A", CVector(20, 0, 14), CVector(22, 8, 16), &inA);
  Boxed("beside", CVector(20, 0, 40), CVector(22, 8, 42), &beside);
  std::vector<TraceHit> hits;
  ASSERT_EQ(3, Nodes(CVector(12, 5, 15), CVector(70, 5, 15), hits));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Ids(hits));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), asked);
  EXPECT_FLOAT_EQ(28.0f, hits[1].distance);
  // From the outside back in through B's door.
  ASSERT_EQ(3, Nodes(CVector(70, 5, 15), CVector(12, 5, 15), hits));
  EXPECT_EQ((std::vector<int>{3, 2, 1}), Ids(hits));
  // A stop whose hit lies in B ends the query there: what lies past B's door is not asked.
  stopAt = 2;
  asked.clear();
  ASSERT_EQ(2, Nodes(CVector(12, 5, 15), CVector(70, 5, 15), hits));
  EXPECT_EQ((std::vector<int>{1, 2}), asked);
}

TEST_F(CorridorTest, TheEdgeCasesOfAQueryHold) {
  FakeAiObject around{1, ""}, far{2, ""};
  Boxed("around the start", CVector(12, 0, 12), CVector(16, 8, 18), &around);
  Boxed("far", CVector(40, 0, 14), CVector(42, 8, 16), &far);
  const CVector from(14, 5, 15), to(70, 5, 15);
  std::vector<TraceHit> hits;
  // A start inside a node's box hits it at 0.
  ASSERT_EQ(2, Nodes(from, to, hits));
  EXPECT_EQ(0.0f, hits[0].distance);
  // A hit exactly at the length is not reported.
  EXPECT_EQ(1, Nodes(from, CVector(40, 5, 15), hits));
  // A callback that refuses every node, though it asks for a stop each time, gives no hits
  // and every node is still asked.
  auto refuseAll = [](int id, bool* accept, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(id);
    *accept = false;
    return true;
  };
  std::vector<int> seen;
  EXPECT_EQ(0, sg->TraceNodes(&from, &to, 0.0f, 0, nodes, &hits, 0, refuseAll, &seen, 1, 0));
  EXPECT_EQ((std::vector<int>{1, 2}), seen);
}

TEST_F(PortalTraceTest, AnAreaBehindTwoPortalsIsTracedOncePerQuery) {
  // Area C lies behind two portals of area A that the segment meets one after the other.
  tln::VisibilityObject* a = Place(tln::VisibilityObject::kTypeArea, CVector(10, 0, 10), CVector(30, 10, 20));
  Place(tln::VisibilityObject::kTypeArea, CVector(20, 0, 10), CVector(40, 10, 20));
  Place(tln::VisibilityObject::kTypePortal0, CVector(21, 0, 10), CVector(22, 10, 20));
  Place(tln::VisibilityObject::kTypePortal0, CVector(25, 0, 10), CVector(26, 10, 20));
  FakeAiObject inC{1, ""};
  Boxed("in C", CVector(35, 0, 14), CVector(36, 8, 16), &inC);
  // The visited nodes are forgotten at every ask: only the area's own mark keeps its node
  // from being reported twice.
  struct Forget {
    static bool Ask(int, bool* accept, void* context) {
      *accept = true;
      static_cast<tln::TraceVisited*>(context)->Clear();
      return false;
    }
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);  // the query's end unthreads the areas: the next query traces them again
    std::vector<TraceHit> hits;
    tln::TraceVisited visited;
    tln::TraceQuery query;
    EXPECT_TRUE(TraceFrom(a, CVector(12, 5, 15), CVector(39, 5, 15), true, hits, visited, query, &Forget::Ask, &visited));
    EXPECT_EQ(1u, hits.size());
  }
}

TEST_F(PortalTraceTest, PortalsMetAtTheSameDistanceAreAllTraced) {
  // Two portals of area A share the face the segment runs along: the segment enters both at
  // the same distance, and both are threaded on the query's visited list.
  tln::VisibilityObject* a = Place(tln::VisibilityObject::kTypeArea, CVector(10, 0, 10), CVector(30, 20, 20));
  tln::VisibilityObject* low = Place(tln::VisibilityObject::kTypePortal0, CVector(29, 0, 10), CVector(33, 10, 20));
  tln::VisibilityObject* high = Place(tln::VisibilityObject::kTypePortal0, CVector(29, 10, 10), CVector(33, 20, 20));
  auto traced = [](tln::VisibilityObject* o) { return o->GetQueryLink().next != &o->GetQueryLink(); };
  std::vector<TraceHit> hits;
  tln::TraceVisited visited;
  {
    tln::TraceQuery query;
    EXPECT_TRUE(TraceFrom(a, CVector(12, 10, 15), CVector(50, 10, 15), true, hits, visited, query));
    EXPECT_TRUE(traced(low));
    EXPECT_TRUE(traced(high));
  }
  EXPECT_FALSE(traced(low));
  EXPECT_FALSE(traced(high));
}

TEST_F(PortalTraceTest, TheTerrainHitIsTheCellsWhoseSquareHoldsItAndEndsTheQueryAfterThatCell) {
  // The segment falls to the flat terrain just inside cell 1 (x 10.54), where cell 0's tile
  // test also reaches. The node past the hit in cell 1 is still reported, the one in cell 2
  // is not.
  FakeAiObject inCell1{1, ""}, inCell2{2, ""};
  Boxed("cell 1", CVector(12, -2, 14), CVector(13, 12, 16), &inCell1);
  Boxed("cell 2", CVector(25, -10, 14), CVector(26, 12, 16), &inCell2);
  TraceClassSet withTerrain = nodes;
  withTerrain.Insert(&tln::Landscape::StaticClass());
  const CVector from(2, 5, 15), to(2 + 8.54f * 4, -15, 15);
  for (bool usePortals : {true, false}) {
    SCOPED_TRACE(usePortals);
    UseVisObjects(usePortals);
    std::vector<TraceHit> hits;
    ASSERT_EQ(2, Nodes(from, to, hits, &withTerrain));
    EXPECT_EQ(&land, hits[0].node);
    EXPECT_EQ(-1, hits[0].id);
    EXPECT_EQ(0, hits[0].meshMaterial);
    EXPECT_TRUE(hits[0].exact);
    EXPECT_NEAR(10.54f, hits[0].point.x, 0.01f);
    EXPECT_NEAR(1.0f, hits[0].normal.y, 1e-4f);
    EXPECT_EQ(1, hits[1].id);
  }
}

TEST_F(PortalTraceTest, WithoutPortalsACellTracesItsAreasAndWithThemItsPortals) {
  // Cell (1, 1) holds an area with a node; the segment goes on into cell (2, 1), which holds
  // another node.
  Place(tln::VisibilityObject::kTypeArea, CVector(12, 0, 12), CVector(16, 10, 18));
  FakeAiObject inArea{1, ""}, next{2, ""};
  Boxed("in area", CVector(13, 0, 14), CVector(14, 8, 16), &inArea);
  Boxed("next cell", CVector(25, 0, 14), CVector(26, 8, 16), &next);
  const CVector from(11, 5, 15), to(28, 5, 15);
  struct Case {
    bool usePortals;
    std::vector<int> ids;
  } cases[] = {{false, {1}}, {true, {2}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.usePortals);
    std::vector<TraceHit> hits;
    tln::TraceVisited visited;
    tln::TraceQuery query;
    EXPECT_TRUE(TraceFrom(&sg->GetVisCell(1, 1), from, to, k.usePortals, hits, visited, query));
    EXPECT_EQ(k.ids, Ids(hits));
  }
}

// Nodes in the corridor's areas and in the cells around it: the scene's queries find what a
// test of the segment against every node's box finds.
TEST_F(CorridorTest, TheQueriesAgreeWithATestOfEveryNode) {
  std::vector<FakeAiObject> objects(40);
  std::vector<Node*> placed;
  for (int i = 0; i < 40; ++i) {
    objects[static_cast<size_t>(i)] = FakeAiObject{i, ""};
    const float x = 3.0f + static_cast<float>(i % 10) * 7.3f;
    const float z = 11.0f + static_cast<float>(i / 10) * 2.1f;
    placed.push_back(Boxed("n", CVector(x, 0, z), CVector(x + 1.2f, 4.0f + static_cast<float>(i % 3), z + 1.0f),
                           &objects[static_cast<size_t>(i)]));
  }
  const Segment segments[] = {
      {CVector(12, 3, 15), CVector(75, 2, 16)},   {CVector(75, 3, 12), CVector(2, 1, 18)},
      {CVector(40, 5, 10.5f), CVector(14, 0.5f, 19)}, {CVector(2, 2, 13.5f), CVector(78, 2.5f, 14.2f)},
      {CVector(60, 4, 17), CVector(45, -1, 12)},  {CVector(20, 1, 11.2f), CVector(50, 6, 19.5f)},
  };
  ExpectAgreementWithEveryNode(placed, segments);
}

// The sample level's own visibility objects (two areas joined by a portal, the near one open to
// the cells) with nodes inside both areas, beside them and behind them: the queries from the
// level's camera and across the areas find what a test of every node finds.
TEST_F(PortalTraceTest, OnTheSampleLevelsAreasTheQueriesAgreeWithATestOfEveryNode) {
  sg->LoadVisibilityObjects(CStr((":" + DataPath("../../sample/data/maps/sample/visObjects.bin")).c_str()));
  size_t areas = 0, joints = 0;
  for (tln::VisibilityObject* o : sg->GetVisibilityObjects()) {
    areas += o->GetType() == tln::VisibilityObject::kTypeArea;
    joints += o->GetType() == tln::VisibilityObject::kTypePortal0;
  }
  ASSERT_EQ(2u, areas);
  ASSERT_EQ(1u, joints);
  // A grid of small boxes over x 35..44, z 18..40 (the areas lie at x 39..43, z 23..37): some
  // in the near area, some in the far one, the rest in the cells around them.
  std::vector<FakeAiObject> objects(48);
  std::vector<Node*> placed;
  for (int i = 0; i < 48; ++i) {
    objects[static_cast<size_t>(i)] = FakeAiObject{i, ""};
    const float x = 35.0f + static_cast<float>(i % 6) * 1.6f;
    const float z = 18.0f + static_cast<float>(i / 6) * 3.0f;
    placed.push_back(Boxed("n", CVector(x, 0, z), CVector(x + 1.2f, 1.0f + static_cast<float>(i % 4), z + 1.2f),
                           &objects[static_cast<size_t>(i)]));
  }
  // At least one node stands in each area, where only the portals lead.
  size_t inAreas = 0;
  for (tln::VisibilityObject* o : sg->GetVisibilityObjects()) {
    if (o->GetType() != tln::VisibilityObject::kTypeArea) continue;
    size_t held = 0;
    for (int list = 0; list < tln::VisibilityContainer::kNodeListCount; ++list)
      held += static_cast<tln::VisArea*>(o)->GetNodeList(list).size();
    inAreas += held > 0;
  }
  ASSERT_EQ(2u, inAreas);
  const CVector camera(40, 25, 8);
  const Segment segments[] = {
      {camera, CVector(41, 0.5f, 33)},  {camera, CVector(41.5f, 0.2f, 40)}, {camera, CVector(35, 0.5f, 30)},
      {camera, CVector(48, 0.3f, 36)},  {camera, CVector(40.4f, 0.5f, 36.5f)},
      {CVector(40.4f, 0.5f, 20), CVector(40.4f, 0.5f, 45)}, {CVector(41, 2, 20), CVector(41, 2, 45)},
      {CVector(30, 1.5f, 31), CVector(55, 0.5f, 34)}, {CVector(41, 20, 27), CVector(42, 0.1f, 36)},
  };
  ExpectAgreementWithEveryNode(placed, segments);
}

// ---- Rectangle selection and visibility objects -------------------------------------------------

// Projects a point given from the camera as its x and z.
class TopDownRenderer : public tln_test::TextureTableRenderer {
 public:
  CVector GetCameraPosition() override { return CVector(1, 100, 2); }
  CVector ProjectPoint(const CVector& relative) override { return CVector(relative.x, relative.z, 0.5f); }
};

TEST_F(TraceTest, SelectNodesInRectTakesTheCollectedNodesInsideOnceForAnyCornerOrder) {
  TopDownRenderer renderer;
  RendererScope scope(&renderer);
  Node* in = Boxed("in", CVector(10, 0, 10), CVector(11, 1, 11));
  Node* out = Boxed("out", CVector(40, 0, 40), CVector(41, 1, 41));
  in->SetOriginAbs(CVector(11, 0, 12));  // (10, 10) from the camera
  out->SetOriginAbs(CVector(41, 0, 42));
  in->UpdateXForms(false, true);
  out->UpdateXForms(false, true);
  tln::VisibleNodeLists& lists = sg->GetQueue(0).nodes;
  lists.ClearCounts();
  lists.classLists[0][0] = tln::VisibleNode{1.0f, in};
  lists.classLists[0][1] = tln::VisibleNode{1.0f, out};
  lists.classLists[0][2] = tln::VisibleNode{1.0f, in};
  lists.classCounts[0] = 3;
  const std::pair<CVector2, CVector2> corners[] = {
      {CVector2(5, 5), CVector2(20, 20)}, {CVector2(20, 20), CVector2(5, 5)}, {CVector2(20, 5), CVector2(5, 20)}};
  for (const auto& c : corners) {
    std::vector<tln::SgNode*> picked;
    EXPECT_EQ(1, sg->SelectNodesInRect(&picked, c.first, c.second, nodes));
    EXPECT_EQ((std::vector<tln::SgNode*>{in}), picked);
    // A node the list holds already is not added again.
    sg->SelectNodesInRect(&picked, c.first, c.second, nodes);
    EXPECT_EQ(1u, picked.size());
  }
  lists.ClearCounts();
}

TEST_F(TraceTest, TraceVisibilityObjectsListsEachObjectOnceNearestFirstKeepingEqualDistances) {
  const Quaternion none;
  const CVector nearAt(25, 5, 15), farAt(50, 5, 15), size(4, 10, 30);
  // Two occluders in the same place, and an area over several cells.
  const int first = sg->CreateVisibilityObject(tln::VisibilityObject::kTypeOccluder, &nearAt, &none, &size);
  const int second = sg->CreateVisibilityObject(tln::VisibilityObject::kTypeOccluder, &nearAt, &none, &size);
  const int area = sg->CreateVisibilityObject(tln::VisibilityObject::kTypeArea, &farAt, &none, &size);
  ASSERT_GE(first, 0);
  std::vector<tln::TraceObjectHit> met;
  const CVector from(2, 5, 15), to(70, 5, 15);
  EXPECT_EQ(1, sg->TraceVisibilityObjects(&from, &to, &met));
  const auto& objects = sg->GetVisibilityObjects();
  ASSERT_EQ(3u, met.size());
  EXPECT_NEAR(21.0f, met[0].distance, 1e-3f);
  EXPECT_FLOAT_EQ(met[0].distance, met[1].distance);
  EXPECT_NE(met[0].object, met[1].object);
  EXPECT_TRUE(met[0].object == objects[first] || met[0].object == objects[second]);
  EXPECT_EQ(objects[area], met[2].object);
  EXPECT_NEAR(46.0f, met[2].distance, 1e-3f);
}

}  // namespace
}  // namespace tln_test
