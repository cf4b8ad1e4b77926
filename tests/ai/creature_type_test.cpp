// A creature type's tests on a small scene: the move test through the world's model nodes (the
// ignore table, the trace predicate, the collision record, the debug slots, nodes without an
// AI object), and the sweep and blocked-position tests through the sweep dummy the scripts make,
// with and without a physics engine.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "ai/AIPoint.h"
#include "ai/CreatureType.h"
#include "ai/GraphBrush.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/PathGraph.h"
#include "ai/PathSide.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/world/World.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/lua/lua.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "tests/ai/obj_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::CCreatureType;

// A model node whose shape is a fixed box.
class ModelBox : public tln::SgModelNode {
 public:
  explicit ModelBox(const Aabb& box) : m_box(box) {}
  void UpdateShapeBox() override { SetShapeBox(m_box); }

 private:
  Aabb m_box;
};

// The models server's items make model nodes of their boxes.
class ModelBoxes : public tln_test::BoxModels {
 public:
  tln::SgNode* CreateNode(int item) override {
    const std::string name = CopyItemName(item).c_str();
    if (!boxes.count(name)) return nullptr;
    return new ModelBox(boxes[name]);
  }
};

tln::IPhysicEngine* g_scenePhysics = nullptr;

// The scenes stand this far into the level along z, away from its edge.
constexpr float kRowZ = 30.0f;
CVector At(float x, float y, float z) { return CVector(x, y, z + kRowZ); }

// What the data folder's scripts give the sweep tests: a prototype, a maker that notes what it
// was given, and the lookup of a dummy's script object, whose Remove releases the dummy.
constexpr const char* kDummyScripts =
    "Prot = {SweepTestDummy = {ClassName = 'Obj', Mark = 'proto'}} made = {} removed = 0 dummies = {} "
    "function _testCreateObj(prototype) "
    "  local o = c:CreateKernelObj() o:SetId(900 + table.getn(made)) table.insert(made, prototype.Mark or 'other') "
    "  dummies[o:GetId()] = {Kernel = o, Remove = function(self) removed = removed + 1 self.Kernel:Release() end} "
    "  return o "
    "end "
    "function getObj(id) return dummies[id] end";

class CreatureTypeTest : public tln_test::ObjWorldTest {
 protected:
  void SetUp() override {
    ObjWorldTest::SetUp();
    Models() = &boxes;
    // A flat level for the scene's cells, traced without visibility objects.
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    client->GetWorld()->SetLandscape(&land);
    ASSERT_TRUE(land.CreateFlat(0.0f));
    land.BuildTileRecords();
    Scene().BuildTerrainVisCells();
    UseVisObjects(false);
    tln_test::SetGlobalObject(State(), "c", &container);
    beforeGraph = g_PathGraph;
    graph.emplace();
    g_PathGraph = &*graph;
    graph->AddCreature(0);
    type = graph->GetCreature(0);
    type->SetHeight(1.0f);
    type->SetRadius(0.5f);
    tln_test::SetGlobalObject(State(), "t", type);
  }
  void TearDown() override {
    // The types go first: a dummy leaves through the scripts while they are there.
    graph.reset();
    g_PathGraph = beforeGraph;
    Eval("for _, o in ipairs(objs or {}) do o:Release() end objs = nil t = nil c = nil pred = nil asked = nil "
         "Prot = nil made = nil removed = nil dummies = nil _testCreateObj = nil getObj = nil");
    host.physics = nullptr;
    g_scenePhysics = nullptr;
    UseVisObjects(true);
    Scene().Clear();
    client->GetWorld()->SetLandscape(nullptr);
    client->GetWorld()->SetCurrentLevel(nullptr);
    ObjWorldTest::TearDown();
  }
  static void UseVisObjects(bool on) { g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText(on ? "true" : "false", true); }
  // An AI object of the id whose model node is the box model at the position.
  void Place(int id, const std::string& model, const CVector& at) {
    const std::string code = "objs = objs or {} local o = c:CreateKernelObj() o:SetStartProperties('Obj', 1, CVector(" +
                             std::to_string(at.x) + ", " + std::to_string(at.y) + ", " + std::to_string(at.z) +
                             "), Quaternion(0, 0, 0, 1), CVector(1, 1, 1), CVector(1, 1, 1), CVector(0, 0, 0)) "
                             "o:SetId(" + std::to_string(id) + ") o:SetModelNode('" + model + "') table.insert(objs, o)";
    ASSERT_EQ(Eval(code), "nil");
  }
  // Sets the predicate from a script function's text; it notes the ids it is asked about.
  void Predicate(const std::string& body) {
    ASSERT_EQ(Eval("asked = {} pred = function(id) table.insert(asked, id) " + body + " end"), "nil");
    type->SetTracePredicate(tln::FuncArg::Global(CStr("pred")).GetFunction());
  }
  // A physics engine with a scene, reached as the scene's, and a static box of object id 12
  // standing on y = 0 at x = 10 of the scenes' row, half extents 1.
  bool UsePhysics() {
    engine.SetLogFolder(logs.path());
    if (!engine.InitEngine(0, 0) || !engine.CreateScene(false)) return false;
    // The probes' group meets the level's.
    for (const char* g : {"CharacterController", "Level"}) {
      if (!engine.CreateCollisionGroup(g)) return false;
    }
    engine.SetGroupsCollide("CharacterController", "Level");
    auto* statics = static_cast<tln::cStaticGeometryNovodex*>(engine.GetStaticGeometry());
    if (!statics) return false;
    const uint32_t o = statics->CreateObject();
    statics->AddBox(o, At(10, 1, 0), Quaternion(), 1, 1, 1, nullptr, engine.FindCollisionGroup("Level"));
    statics->SetObjectId(o, 12);
    statics->CookObject(o);
    g_scenePhysics = &engine;
    host.physics = [] { return g_scenePhysics; };
    return true;
  }

  ModelBoxes boxes;
  tln::Level level;
  tln::Landscape land;
  ai::ObjContainer container;
  std::optional<ai::CPathGraph> graph;
  ai::CPathGraph* beforeGraph = nullptr;
  CCreatureType* type = nullptr;
  tln_test::TempFolder logs{"tln_creature_type_"};
  tln::cEngineNovodex engine;
};

// A wall across the x axis at x = 10 (1 thick, 4 high, 8 wide), and a low kerb at x = 5.
constexpr float kWallX = 10.0f;

void AddWalls(ModelBoxes& boxes) {
  boxes.Add("wall", Aabb(CVector(-0.5f, 0, -4), CVector(0.5f, 4, 4)));
  boxes.Add("kerb", Aabb(CVector(-0.5f, 0, -4), CVector(0.5f, 0.1f, 4)));
  boxes.Add("step", Aabb(CVector(-0.5f, 0, -4), CVector(0.5f, 0.3f, 4)));
}

TEST_F(CreatureTypeTest, TheMoveTestIsBlockedByAModelNodeUnlessItsIdIsIgnored) {
  AddWalls(boxes);
  Place(7, "wall", At(kWallX, 0, 0));
  Predicate("return true, false");
  const CVector from = At(2, 0, 0), to = At(20, 0, 0);
  struct Case {
    const char* ignore;  // script table text, or null for none
    int result;
    size_t recorded;
  } cases[] = {
      {nullptr, 0, 1},
      {"{[7] = true}", 1, 1},
      {"{[7] = 0}", 1, 1},
      {"{[8] = true}", 0, 2},
      {"{}", 0, 3},
  };
  for (const Case& c : cases) {
    std::optional<tln::Table> ignore;
    if (c.ignore) {
      Eval(std::string("ignore = ") + c.ignore);
      ignore = tln::FuncArg::Global(CStr("ignore")).GetTable();
    }
    EXPECT_EQ(type->MoveTest(from, to, ignore ? &*ignore : nullptr), c.result) << (c.ignore ? c.ignore : "none");
    EXPECT_EQ(type->GetCollisionIds().size(), c.recorded) << (c.ignore ? c.ignore : "none");
    ASSERT_EQ(type->GetCollisionPoints().size(), type->GetCollisionIds().size());
  }
  Eval("ignore = nil");
  // Each blocking hit: the wall's id, where the lifted segment enters the wall's face.
  for (size_t i = 0; i < type->GetCollisionIds().size(); ++i) {
    EXPECT_EQ(type->GetCollisionIds()[i], 7);
    EXPECT_NEAR(type->GetCollisionPoints()[i].x, kWallX - 0.5f, 1e-3f);
    EXPECT_NEAR(type->GetCollisionPoints()[i].y, 0.2f, 1e-4f);
    EXPECT_NEAR(type->GetCollisionPoints()[i].z, kRowZ, 1e-4f);
  }
  type->ClearCollisionRecord();
  EXPECT_TRUE(type->GetCollisionIds().empty());
  EXPECT_TRUE(type->GetCollisionPoints().empty());
  // A way that passes beside the wall is free.
  EXPECT_EQ(type->MoveTest(At(2, 0, 6), At(20, 0, 6), nullptr), 1);
  EXPECT_TRUE(type->GetCollisionIds().empty());
}

TEST_F(CreatureTypeTest, TheMoveTestRunsALiftedSegmentOverLowNodes) {
  AddWalls(boxes);
  Place(3, "kerb", At(5, 0, 0));
  Place(4, "step", At(5, 0, 10));
  Predicate("return true, false");
  EXPECT_EQ(type->MoveTest(At(0, 0, 0), At(9, 0, 0), nullptr), 1) << "the kerb stays below the lift";
  EXPECT_EQ(type->MoveTest(At(0, 0, 10), At(9, 0, 10), nullptr), 0) << "the step reaches above it";
  EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{4}));
}

TEST_F(CreatureTypeTest, ThePredicateChoosesTheHitsAndWhetherTheTraceGoesOnPastThem) {
  AddWalls(boxes);
  // Two walls far apart on the way, in different cells of the scene.
  Place(7, "wall", At(kWallX, 0, 0));
  Place(8, "wall", At(40, 0, 0));
  const CVector from = At(2, 0, 0), to = At(50, 0, 0);

  Predicate("return id ~= 7, false");
  EXPECT_EQ(type->MoveTest(from, to, nullptr), 0);
  EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{8})) << "a node the predicate refuses is no hit";
  EXPECT_EQ(Eval("return table.concat(asked, ' ')"), "7 8");
  type->ClearCollisionRecord();

  Predicate("return true, true");
  EXPECT_EQ(type->MoveTest(from, to, nullptr), 0);
  EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{7})) << "a stop ends the trace after the first wall's cell";
  type->ClearCollisionRecord();

  Predicate("return false, true");
  EXPECT_EQ(type->MoveTest(from, to, nullptr), 1);
  EXPECT_TRUE(type->GetCollisionIds().empty());
  EXPECT_EQ(Eval("return table.concat(asked, ' ')"), "7 8") << "a stop on a refused node does not end the trace";
}

TEST_F(CreatureTypeTest, WithoutAUsablePredicateEveryNodeIsAHitThatEndsTheTrace) {
  AddWalls(boxes);
  Place(7, "wall", At(kWallX, 0, 0));
  Place(8, "wall", At(40, 0, 0));
  const CVector from = At(2, 0, 0), to = At(50, 0, 0);
  {
    tln_test::LogTail log;
    EXPECT_EQ(type->MoveTest(from, to, nullptr), 0);
    EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{7}));
    EXPECT_TRUE(log.Has("Error: no trace predicate for the node of object 7")) << log.Text();
    EXPECT_FALSE(log.Has("object 8")) << log.Text();
  }
  type->ClearCollisionRecord();
  // One answer, an error and a number: each is logged and counts as (hit, stop).
  for (const char* body : {"return true", "error('broken')"}) {
    Predicate(body);
    tln_test::LogTail log;
    EXPECT_EQ(type->MoveTest(from, to, nullptr), 0) << body;
    EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{7})) << body;
    EXPECT_NE(log.Text(), "") << body;
    type->ClearCollisionRecord();
  }
  // A number given as the predicate keeps the one in place.
  EXPECT_EQ(Eval("t:SetRaySweepPredicate(5)"), "nil");
  EXPECT_EQ(Eval("return table.getn(asked)"), "1");
  type->MoveTest(from, to, nullptr);
  EXPECT_EQ(Eval("return table.getn(asked)"), "2");
}

TEST_F(CreatureTypeTest, TwoBlockedMovesLeaveBothHitsInRecordingOrder) {
  AddWalls(boxes);
  Place(7, "wall", At(kWallX, 0, 0));
  Place(8, "wall", At(kWallX, 0, 20));
  Predicate("return true, false");
  EXPECT_EQ(type->MoveTest(At(2, 0, 20), At(20, 0, 20), nullptr), 0);
  EXPECT_EQ(type->MoveTest(At(20, 0, 1), At(2, 0, 1), nullptr), 0);
  EXPECT_EQ(type->GetCollisionIds(), (std::vector<int>{8, 7}));
  ASSERT_EQ(type->GetCollisionPoints().size(), 2u);
  EXPECT_NEAR(type->GetCollisionPoints()[0].x, kWallX - 0.5f, 1e-3f);
  EXPECT_NEAR(type->GetCollisionPoints()[0].z, kRowZ + 20.0f, 1e-4f);
  EXPECT_NEAR(type->GetCollisionPoints()[1].x, kWallX + 0.5f, 1e-3f) << "entered from the far side";
  EXPECT_NEAR(type->GetCollisionPoints()[1].z, kRowZ + 1.0f, 1e-4f);
}

TEST_F(CreatureTypeTest, AModelNodeWithoutAnAIObjectDoesNotBlock) {
  AddWalls(boxes);
  // A node made straight from the models server, as level decoration is, has no object id.
  auto* bare = new ModelBox(boxes.boxes["wall"]);
  Scene().GetRoot().AddChild(bare);
  bare->SetOriginAbs(At(kWallX, 0, 0));
  bare->UpdateXForms(false, true);
  Scene().InsertNode(bare);
  ASSERT_TRUE(Scene().IsNodeInGrid(bare));
  Predicate("return true, false");
  EXPECT_EQ(type->MoveTest(At(2, 0, 0), At(20, 0, 0), nullptr), 1);
  EXPECT_EQ(Eval("return table.getn(asked)"), "0");
  // The same box with an object blocks.
  Place(7, "wall", At(kWallX, 0, 0));
  EXPECT_EQ(type->MoveTest(At(2, 0, 0), At(20, 0, 0), nullptr), 0);
}

TEST_F(CreatureTypeTest, TheDebugSlotsCycleThroughTenMoveTests) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(type->GetDebugSlot(), i);
    type->MoveTest(CVector(0, 0, 0), CVector(1, 0, 0), nullptr);
  }
  EXPECT_EQ(type->GetDebugSlot(), 0);
  EXPECT_EQ(Eval("local d = t:GetRaySweepDebugInfo() return d.Count .. ' ' .. d.Frame .. ' ' .. "
                 "table.getn(d.Lines) .. ' ' .. tostring(next(d.Lines))"),
            "10 0 0 nil");
}

TEST_F(CreatureTypeTest, WithoutTheScriptsOrPhysicsTheSweepsFindNothing) {
  // No dummy maker.
  EXPECT_FALSE(type->PrepareSweepDummy());
  EXPECT_FALSE(type->HasSweepDummy());
  const CVector to = type->SweepDown(CVector(1, 5, 2), CVector(1, -995, 2));
  EXPECT_FLOAT_EQ(to.y, -995.0f);
  EXPECT_EQ(type->TestBlocked(10, 0, 0), -1);
  // A maker that gives no AI object.
  Eval("function _testCreateObj(p) return 5 end");
  EXPECT_FALSE(type->PrepareSweepDummy());
  // The scripts' dummy without a physics engine: no activator, so nothing stops the sweep.
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  EXPECT_TRUE(type->PrepareSweepDummy());
  EXPECT_TRUE(type->HasSweepDummy());
  EXPECT_FALSE(type->PrepareSweepDummy()) << "one dummy per type";
  EXPECT_EQ(Eval("return table.concat(made, ' ')"), "proto");
  EXPECT_EQ(EvalAll("local p = t:StraightSweep(CVector(1, 5, 2), CVector(7, -3, 4)) return p.x, p.y, p.z"), "7,-3,4");
  EXPECT_EQ(type->TestBlocked(10, 0, 0), -1);
  EXPECT_EQ(Eval("return table.getn(made)"), "1");
}

TEST_F(CreatureTypeTest, TheSweepStopsTheCapsuleOnWhatLiesUnderIt) {
  ASSERT_TRUE(UsePhysics());
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  // The capsule's lowest point comes to rest on the box's top (y = 2).
  const CVector onTop = type->SweepDown(At(10, 6, 0), At(10, -994, 0));
  EXPECT_NEAR(onTop.x, 10.0f, 1e-4f);
  EXPECT_NEAR(onTop.y, 2.0f, 0.05f);
  EXPECT_NEAR(onTop.z, kRowZ, 1e-4f);
  ai::Obj* dummy = type->GetSweepDummy();
  ASSERT_NE(dummy, nullptr);
  ASSERT_NE(dummy->GetActivator(), nullptr);
  // Beside the box nothing stops it.
  const CVector beside = type->SweepDown(At(20, 6, 0), At(20, -994, 0));
  EXPECT_FLOAT_EQ(beside.y, -994.0f);
  // Sideways into the box: the capsule's side stops on the face at x = 9.
  const CVector side = type->SweepDown(At(0, 0, 0), At(20, 0, 0));
  EXPECT_NEAR(side.x, 9.0f - type->GetRadius(), 0.05f);
  EXPECT_EQ(Eval("return table.getn(made)"), "1") << "the dummy is made once";
}

TEST_F(CreatureTypeTest, TheBlockedTestNamesWhatTheStandingCapsuleOverlaps) {
  ASSERT_TRUE(UsePhysics());
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  struct Case {
    CVector at;
    int id;
  } cases[] = {
      {At(10, 0, 0), 12},       // inside the box
      {At(8.7f, 0, 0), 12},     // the capsule's side reaches into it
      {At(8.3f, 0, 0), -1},     // just clear of its face
      {At(10, 2.05f, 0), -1},   // standing on its top
      {At(10, 1.5f, 0), 12},    // sunk into its top
      {At(10, -2.05f, 0), -1},  // the capsule ends below it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type->TestBlocked(c.at.x, c.at.y, c.at.z), c.id) << c.at.x << " " << c.at.y;
  }
}

TEST_F(CreatureTypeTest, TheDummyLeavesThroughItsScriptObject) {
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  ASSERT_TRUE(type->PrepareSweepDummy());
  // Released by the scripts: the type sees no dummy and makes a new one when it needs one.
  EXPECT_EQ(Eval("dummies[900]:Remove()"), "nil");
  EXPECT_FALSE(type->HasSweepDummy());
  type->TestBlocked(0, 0, 0);
  EXPECT_TRUE(type->HasSweepDummy());
  EXPECT_EQ(Eval("return table.getn(made) .. ' ' .. removed"), "2 1");
  // The type's end removes its dummy.
  graph->RemoveCreature(0);
  type = nullptr;
  EXPECT_EQ(Eval("return removed"), "2");
}

TEST_F(CreatureTypeTest, TheGroupSearchPreparesEveryTypeOnce) {
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  graph->AddCreature(1);
  EXPECT_FALSE(graph->AreTypesPrepared());
  tln_test::SetGlobalObject(State(), "g", &*graph);
  Eval("g:TestPathFinder(CVector(0, 0, 0), CVector(5, 0, 0), 0) g:TestPathFinder(CVector(0, 0, 0), CVector(5, 0, 0), 1)");
  EXPECT_TRUE(graph->AreTypesPrepared());
  EXPECT_TRUE(graph->GetCreature(0)->HasSweepDummy());
  EXPECT_TRUE(graph->GetCreature(1)->HasSweepDummy());
  EXPECT_EQ(Eval("return table.getn(made)"), "2");
  Eval("g = nil");
}

}  // namespace

namespace {

TEST_F(CreatureTypeTest, TheGroupSearchReportsTheCollisionRecordAndEmptiesIt) {
  AddWalls(boxes);
  Place(7, "wall", At(kWallX, 0, 0));
  Predicate("return true, false");
  tln_test::SetGlobalObject(State(), "g", &*graph);
  // A hit left from an earlier move test is reported too, first.
  type->MoveTest(At(2, 0, 1), At(20, 0, 1), nullptr);
  EXPECT_EQ(EvalAll("local r = g:TestPathFinder(CVector(2, 0, " + std::to_string(kRowZ) + "), CVector(20, 0, " +
                    std::to_string(kRowZ) + "), 0, {}, {}) local i = r.CollisionInfo "
                    "return r.Result, table.getn(i), i[1].ObjId, i[2].ObjId, i[1].Pos.z, i[2].Pos.x, i[2].Pos.z"),
            "Not enough time,2,7,7,31,9.5,30");
  EXPECT_TRUE(type->GetCollisionIds().empty());
  EXPECT_TRUE(type->GetCollisionPoints().empty());
  // An ignored wall lets the straight way through: no record.
  EXPECT_EQ(EvalAll("local r = g:TestPathFinder(CVector(2, 0, 30), CVector(20, 0, 30), 0, {[7] = 1}, {}) "
                    "return r.Result, r.Size, r.CollisionInfo"),
            "Path is found,2,nil");
  Eval("g = nil");
}

}  // namespace

namespace {

// Links made by a script, by the graph's linking and by a brush ask the move test: across the
// wall a script's link keeps the answer 0, the others make none.
TEST_F(CreatureTypeTest, LinksAcrossAWallCarryTheMoveTestsAnswer) {
  AddWalls(boxes);
  Place(7, "wall", At(kWallX, 0, 0));
  Predicate("return true, false");
  ai::CAIPoint* a = graph->AddPoint(At(2, 0, 0), Quaternion(0, 0, 0, 1), 0, false, 0.5f);
  ai::CAIPoint* b = graph->AddPoint(At(20, 0, 0), Quaternion(0, 0, 0, 1), 0, false, 0.5f);
  ai::CAIPoint* c = graph->AddPoint(At(2, 0, 6), Quaternion(0, 0, 0, 1), 0, false, 0.5f);
  ASSERT_TRUE(a && b && c);
  const auto links = [&] {
    std::string out;
    for (unsigned i = 0; i < graph->GetPointCount(); ++i) {
      for (const ai::PathLink& l : *graph->GetPoint(i)->GetLinks(0)) {
        out += std::to_string(i) + ">" + std::to_string(l.indexAIP) + ":" + std::to_string(l.iMoving) + " ";
      }
    }
    return out;
  };
  EXPECT_TRUE(a->AddLink(0, 1, 0));
  EXPECT_TRUE(a->AddLink(0, 2, 0));
  EXPECT_EQ(links(), "0>1:0 0>2:1 ");
  a->RemoveLink(0, 0);
  a->RemoveLink(0, 0);
  // The graph's linking leaves the blocked pair unlinked.
  graph->LinkToNearPoints(0, 30.0f, 0, true);
  EXPECT_EQ(links(), "0>2:1 2>0:1 ");
  a->RemoveLink(0, 0);
  c->RemoveLink(0, 0);
  ai::GraphBrush brush(&*graph);
  ASSERT_EQ(brush.SetParameters(At(11, 0, 0), 12.0f, 1.0f, 0, 0), 0);
  EXPECT_EQ(brush.CreateLinks(), 0);
  EXPECT_EQ(links(), "0>2:1 2>0:1 ");
  EXPECT_EQ(brush.GetTempLinks().size(), 2u);
  type->ClearCollisionRecord();
}

}  // namespace

namespace {

// A brush lays no point where the type's capsule meets the box, and drops points onto what lies
// under them: the box's top, or the terrain where nothing stops the sweep.
TEST_F(CreatureTypeTest, ABrushLaysNoPointInTheBoxAndDropsPointsOntoIt) {
  ASSERT_TRUE(UsePhysics());
  ASSERT_EQ(Eval(kDummyScripts), "nil");
  ai::GraphBrush brush(&*graph);
  // The same circle away from the box lays the whole lattice; of its places moved onto the
  // box, those where the capsule would overlap it are the ones missing there.
  ASSERT_EQ(brush.SetParameters(At(40, 0, 0), 3.0f, 1.0f, 0, 0), 0);
  const int whole = brush.CreatePoints();
  int overlapping = 0;
  for (unsigned index : brush.GetTempPoints()) {
    const CVector p = graph->GetPoint(index)->GetCoords();
    if (type->TestBlocked(p.x - 30.0f, p.y, p.z) != -1) ++overlapping;
  }
  ASSERT_GT(overlapping, 0);
  ASSERT_EQ(brush.SetParameters(At(10, 0, 0), 3.0f, 1.0f, 0, 0), 0);
  EXPECT_EQ(graph->GetPointCount(), 0u) << "the free lattice is rolled back";
  const int laid = brush.CreatePoints();
  EXPECT_EQ(laid, whole - overlapping);
  EXPECT_EQ(static_cast<unsigned>(laid), graph->GetPointCount());
  for (unsigned index : brush.GetTempPoints()) {
    const CVector p = graph->GetPoint(index)->GetCoords();
    EXPECT_EQ(type->TestBlocked(p.x, p.y, p.z), -1) << p.x << " " << p.z;
    EXPECT_FALSE(std::abs(p.x - 10.0f) < 1.0f && std::abs(p.z - kRowZ) < 1.0f) << p.x << " " << p.z;
  }
  // One point high above the box lands on its top; one beside it on the ground.
  for (const auto& [x, ground] : {std::pair{10.0f, 2.0f}, std::pair{20.0f, 0.0f}}) {
    ASSERT_EQ(brush.SetParameters(At(x, 5, 0), 0.5f, 1.0f, 0, 0), 0);
    ASSERT_EQ(brush.CreatePoints(), 1);
    EXPECT_NEAR(graph->GetPoint(brush.GetTempPoints()[0])->GetCoords().y, ground, 0.05f) << x;
  }
  EXPECT_EQ(Eval("return table.getn(made)"), "1");
}

}  // namespace
