// The AI object's script face: objects made by the container's "CreateKernelObj", the rows of
// "Obj" as scripts call them, what a row gives without an object, Release and the script value
// it leaves, the server's "GetIntersectedObjects" with its argument forms and class filter, and
// its "GetHeight" over the current world's terrain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "ai/ServerScript.h"
#include "ai/GameLogic.h"
#include "ai/ToleranceTable.h"
#include "ai/GameTime.h"
#include "ai/AIServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/world/World.h"
#include "engine/script/ScriptServer.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicMaterial.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/ai/obj_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::Obj;

// Every case runs with the fixture's own container as the script global "c", so chunks reach C++
// without a running game. Objects made through it stay out of its id lookup, so nothing but the
// scripts frees them; a case must put them in "made" or release them itself.
class ObjScriptTest : public tln_test::ObjWorldTest {
 protected:
  void SetUp() override {
    ObjWorldTest::SetUp();
    // The script gets the member itself, not a copy: what a chunk changes through "c" can be read
    // back from "container", and the container has to live as long as the global does.
    tln_test::SetGlobalObject(State(), "c", &container);
    ai::RegisterObjScriptFunctions(*Server());
    // The three half extents differ on purpose. The full size is 2 x 4 x 6, and it comes back from
    // the rows as (6, 4, 2), so a lost x and z swap shows in the numbers.
    models.Add("crate", Aabb(CVector(-1, -2, -3), CVector(1, 2, 3)));
  }
  void TearDown() override {
    // Objects the case left: released by the script, as the game's "Clear" does.
    Eval("for _, o in pairs(made or {}) do o:Release() end made = nil o = nil c = nil");
    // The base goes last, because the chunk above still needs the script state and the objects
    // still need the scene and grid to leave.
    ObjWorldTest::TearDown();
  }

  // The client world's level and terrain: a plane rising 0.5 a cell along x and 0.25 along z,
  // so that x and z cannot trade places. The case takes them out of the world again.
  bool UseSlopedTerrain(tln::Level& level, tln::Landscape& land) {
    // Size, level and landscape are in place before CreateFlat lays the heightfield out; the slope
    // is written over the flat ground afterwards.
    level.SetLevelSize(8);
    tln::World& world = *client->GetWorld();
    world.SetCurrentLevel(&level);
    world.SetLandscape(&land);
    if (!land.CreateFlat(0.0f)) return false;
    // Column c runs along x and row r along z. Vertex (2, 4) gets 0.5 * 2 + 0.25 * 4 = 2, while
    // (4, 2) would get 2.5.
    for (int r = 0; r < land.GetGridSize(); ++r)
      for (int c = 0; c < land.GetGridSize(); ++c) land.SetGridHeight(c, r, 0.5f * float(c) + 0.25f * float(r));
    return true;
  }

  ai::ObjContainer container;
};

// "made" keeps every object a chunk makes, so that the fixture can release it.
constexpr const char* kMake =
    "made = made or {} "
    "function make(id, class, pos, box) "
    "  local o = c:CreateKernelObj() table.insert(made, o) "
    "  o:SetStartProperties(class or 'Obj', 1, pos or CVector(0, 0, 0), Quaternion(0, 0, 0, 1), "
    "                       CVector(1, 1, 1), box or CVector(2, 2, 2), CVector(0, 0, 0)) "
    "  o:SetId(id) return o "
    "end ";

// Both objects go into "made" in the same statement that creates them, so TearDown releases them
// even when an expectation fails. EvalAll joins all results of the chunk with commas; the sum of
// the box's sides stands in for three separate zeros.
TEST_F(ObjScriptTest, CreateKernelObjGivesAFreshObjectWithItsDefaults) {
  EXPECT_EQ(EvalAll("made = {c:CreateKernelObj(), c:CreateKernelObj()} local a, b = made[1], made[2] "
                    "local box = a:GetBoundBox() "
                    "return type(a), a ~= b, a:GetId(), a:HasNode(), box.x + box.y + box.z"),
            "userdata,true,-1,false,0");
}

// One chunk drives an object through its rows. The start box (2, 2, 2) is kept as given,
// SetBoundBox(1, 2, 3) reads back as (3, 2, 1), and SetModelNode returns a zero vector because a
// box is already set. The sphere query returns a table keyed by object id whose value is the very
// script value "o", and after Deallocate that table is empty.
TEST_F(ObjScriptTest, TheRowsReachTheObject) {
  const std::string out = EvalAll(std::string(kMake) +
                                  "local o = make(12) "
                                  "local b1 = o:GetBoundBox() "
                                  "o:SetBoundBox(CVector(1, 2, 3)) local b2 = o:GetBoundBox() "
                                  "local filled = o:SetModelNode('crate') "
                                  "o:TransferParamsToSceneGraphNode(CVector(20, 4, 20), Quaternion(0, 0, 0, 1), "
                                  "                                 CVector(1, 1, 1), true) "
                                  "o:AllocateByBoundCube(CVector(20, 4, 20), 1) "
                                  "local near = GetIntersectedObjects(CVector(20, 4, 20), 1) "
                                  "o:Deallocate() "
                                  "local after = GetIntersectedObjects(CVector(20, 4, 20), 1) "
                                  "return o:GetId(), b1.x, b1.z, b2.x, b2.y, b2.z, filled.x, o:HasNode(), "
                                  "       near[12] == o, next(after) == nil");
  EXPECT_EQ(out, "12,2,2,3,2,1,0,true,true,true");
  Obj* obj = container.GetObjById(12);  // not in the container: the scripts keep it
  EXPECT_EQ(obj, nullptr);
  // The engine side saw the forced move.
  ASSERT_EQ(Scene().GetRoot().GetNumChildren(), 1);
  // Read before the next chunk, which hangs a second crate under the root; until then the first
  // child can only be the node of object 12.
  const auto* node = static_cast<tln::SgNode*>(Scene().GetRoot().GetFirstChild());
  EXPECT_FLOAT_EQ(node->GetOrigin().x, 20.0f);
  // An empty box is filled from the node, x and z swapped.
  EXPECT_EQ(EvalAll(std::string(kMake) +
                    "local o = c:CreateKernelObj() table.insert(made, o) "
                    "local v = o:SetModelNode('crate') local b = o:GetBoundBox() return v.x, v.z, b.x, b.z"),
            "6,2,6,2");
}

// AddEffect gives nil before the object has a node and a name afterwards. That name is the handle
// for the later calls: it finds the child, and once RemoveEffect with true has run it finds
// nothing. The physics, Destruct and trace rows are only called; the id at the end of the results
// shows the chunk got past them.
TEST_F(ObjScriptTest, EffectAndChildRowsAndTheContainersKnowledgeOfObjects) {
  models.Add("spark", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  // The engine's instance pointer and the script's g_ObjContainer table are both set for this
  // case. The table has an entry for id 4 and none for 5, which is why IsObjVisible gives true and
  // then false.
  ai::g_ObjContainerInstance = &container;
  EXPECT_EQ(EvalAll(std::string(kMake) +
                    "local o = make(4) g_ObjContainer = {Objects = {[4] = {Kernel = o}}} "
                    "local none = o:AddEffect('spark') o:SetModelNode('crate') "
                    "local name = o:AddEffect('spark') "
                    "local child = o:GetNodeChildByName(name) "
                    "o:StartPhysic() o:Destruct(CVector(1, 1, 1), CVector(1, 1, 1), 1, 1) o:AddToTraceArray() "
                    "o:RemoveFromTraceArray() o:ClearTraceArray() "
                    "local seen = {o:IsObjVisible(4), o:IsObjVisible(5)} "
                    "o:RemoveEffect(name, true) "
                    "g_ObjContainer = nil "
                    "return none == nil, type(name), type(child), o:GetNodeChildByName(name) == nil, "
                    "       seen[1], seen[2], o:GetId()"),
            "true,string,userdata,true,true,false,4");
  // The pointer outlives the fixture, whose container dies with the case, so it must not keep the
  // address.
  ai::g_ObjContainerInstance = nullptr;
}

// A row called with a wrong receiver, be it another kind of engine object or a plain table, must
// neither raise a script error nor touch an object. It answers with -1, false, a zero vector or
// nil, according to what it normally returns.
TEST_F(ObjScriptTest, ARowWithoutAnObjectGivesItsNeutralResult) {
  // "o" is a global here because each row of the table below is a chunk of its own and a local
  // would not reach it. It also supplies the functions, while the receiver is passed by hand with
  // a dot call.
  Eval(std::string(kMake) + "o = make(5)");
  // Each row called on the container in place of an object.
  tln_test::ExpectEach(
      {
          {"return o.GetId(c)", "-1"},
          {"return o.HasNode(c)", "false"},
          {"return o.IsHiddenNode(c)", "false"},
          {"return o.GetBoundBox(c).x", "0"},
          {"return o.SetModelNode(c, 'crate').x", "0"},
          {"return o.FindLoadedNodeByPtr(c, 1).x", "0"},
          {"return o.GetNode(c) == nil", "true"},
          {"return o.GetNodeChildByName(c, 'x') == nil", "true"},
          {"return o.IsObjVisible(c, 5)", "false"},
          {"return o.AddEffect(c, 'crate') == nil", "true"},
          {"return o.GetId({})", "-1"},
      },
      Eval);
  // Rows without results do nothing to any object.
  EXPECT_EQ(EvalAll("local n = table.getn({o.SetId(c, 9), o.Release(c), o.SetBoundBox({}, CVector(1, 2, 3)), "
                    "o.AllocateByBoundCube(c, CVector(20, 4, 20), 1)}) "
                    "local b = o:GetBoundBox() return n, o:GetId(), b.x"),
            "0,5,2");
  // The AllocateByBoundCube call on the container named this very point, so an entry here would
  // mean that the row had acted on something.
  EXPECT_TRUE(CellObjects(CVector(20, 4, 20)).empty());
  // SetModelNode and AddEffect were both given a model that exists, "crate", so only the wrong
  // receiver can have kept a node out of the scene.
  EXPECT_EQ(Scene().GetRoot().GetNumChildren(), 0);
}

TEST_F(ObjScriptTest, ReleaseDeletesTheObjectAndItsScriptValueNamesNone) {
  // The object gets a node and a grid cell first, so that Release has something to take down in
  // both places. It is a global, since later chunks use the same value.
  Eval(std::string(kMake) + "o = make(3, 'Obj', CVector(20, 4, 20)) o:SetModelNode('crate') "
                            "o:AllocateByBoundCube(CVector(20, 4, 20), 1)");
  // These two checks fix the starting point: without them the empty scene and the empty cell after
  // Release would prove nothing.
  ASSERT_EQ(Scene().GetRoot().GetNumChildren(), 1);
  ASSERT_EQ(CellObjects(CVector(20, 4, 20)).size(), 1u);
  // The value finds no methods any more; a row function kept from before finds no receiver.
  EXPECT_EQ(EvalAll("local getId, hasNode, box, setId = o.GetId, o.HasNode, o.GetBoundBox, o.SetId "
                    "o:Release() made = {} "
                    "return o.GetId == nil, getId(o), hasNode(o), box(o).x, table.getn({setId(o, 4)})"),
            "true,-1,false,0,0");
  // Release removes the node and the grid entry along with the object. In the chunk above, "made"
  // is emptied right after the release, or TearDown would call a method on a value that no longer
  // has any.
  EXPECT_EQ(Scene().GetRoot().GetNumChildren(), 0);
  EXPECT_TRUE(CellObjects(CVector(20, 4, 20)).empty());
  // An object deleted by engine code leaves its script value the same way.
  auto* obj = new Obj();
  // An id other than the default -1 makes the answer of the live object differ from the neutral
  // one a dead value gives.
  obj->SetId(8);
  tln_test::SetGlobalObject(State(), "e", obj);
  EXPECT_EQ(Eval("return e:GetId()"), "8");
  // The delete happens while the global "e" still holds the value, since the case is about what
  // remains in the script after the engine side has gone.
  delete obj;
  // The lookup is stored in "dead" before "e" is cleared; the other way round the chunk would
  // index nil.
  EXPECT_EQ(Eval("local dead = e.GetId == nil e = nil return dead"), "true");
}

// The query reaches boxes, not centres. From x = 20, the near face of object 2 is 5 away, that of
// object 3 is 11 and that of object 4 is 17, so radii 7, 13 and 19 each take in one more. "ids"
// also checks that every key equals the id of its object, and it tells an empty table ("") from no
// value at all ("none").
TEST_F(ObjScriptTest, GetIntersectedObjectsTakesASphereARingAndAClassFilter) {
  // On one line along x, boxes 2 wide: 1 at 20, 2 at 26 (a Unit), 3 at 32 (a Tank), 4 at 38 (a
  // Tree).
  Eval(std::string(kMake) +
       "for i, class in ipairs({'Obj', 'Unit', 'Tank', 'Tree'}) do "
       "  local p = CVector(14 + 6 * i, 4, 20) make(i, class, p):AllocateByBoundCube(p, 1) "
       "end "
       "function ids(t) "
       "  if t == nil then return 'none' end "
       "  local list = {} for id, obj in pairs(t) do "
       "    if obj:GetId() ~= id then return 'bad' end table.insert(list, id) "
       "  end table.sort(list) return table.concat(list, ' ') "
       "end ");
  // Opened before the queries run, so that it catches the line the unknown class name writes.
  tln_test::LogTail log;
  // With two radii an object counts when the outer sphere reaches it and the inner one does not: 7
  // and 13 leave only 3, and equal radii leave nothing. Filter names are joined by "or" and match
  // derived classes, so 'Obj' lets all four through. A filter holding only an unknown name is
  // still a filter and lets nothing through, whereas a table without integer keys counts as empty.
  const tln_test::CodeCase cases[] = {
      {"CVector(20, 4, 20), 7", "1 2"},
      {"CVector(20, 4, 20), 13", "1 2 3"},
      {"CVector(20, 4, 20), 7, 13", "3"},           // the ring
      {"CVector(20, 4, 20), 13, 13", ""},           // inner = outer
      {"CVector(20, 4, 20), 19, {}", "1 2 3 4"},    // an empty filter
      {"CVector(20, 4, 20), 19, {'Unit'}", "2 3"},  // Unit and what derives from it
      {"CVector(20, 4, 20), 19, {'Tank', 'Unit'}", "2 3"},
      {"CVector(20, 4, 20), 19, {'Tree', 'Obj'}", "1 2 3 4"},
      {"CVector(20, 4, 20), 19, {x = 'Tree'}", "1 2 3 4"},  // no integer key: no filter
      {"CVector(20, 4, 20), 19, {'Nope'}", ""},
      {"CVector(20, 4, 20), 19, {[2] = 'Tree'}", "4"},
      {"CVector(20, 4, 20), 7, 19, {'Unit'}", "3"},  // ring and filter
      // Wrong forms give no values.
      {"CVector(20, 4, 20)", "none"},
      {"{}, 7", "none"},
      {"CVector(20, 4, 20), '7'", "none"},
      {"CVector(20, 4, 20), 7, 'x'", "none"},
      {"CVector(20, 4, 20), 7, {}, {}", "none"},
      {"CVector(20, 4, 20), 7, 13, 'x'", "none"},
      {"CVector(20, 4, 20), 7, 13, {}, 1", "none"},
  };
  // The argument text is pasted into the call, so each row can vary the number and the types of
  // the arguments freely. A call that returns nothing reaches "ids" as nil.
  tln_test::ExpectEach(cases, [](const std::string& args) {
    return Eval("return ids(GetIntersectedObjects(" + args + "))");
  });
  // The unknown name must leave a trace in the log, because its empty result looks the same as a
  // query that found nobody.
  EXPECT_NE(log.LineWith(" AI Table Nope not found."), "");
  EXPECT_EQ(Eval("return table.getn({GetIntersectedObjects(CVector(20, 4, 20))})"), "0");
  // TearDown clears only "made", "o" and "c", so the helpers are removed here.
  Eval("ids = nil make = nil");
}

// Heights are compared on a sloped plane, where the expected value follows from the position
// alone: at (3.25, 5.5) cells it is 1.625 + 1.375 = 3. With x and z traded it would be 3.5625, so
// a mix-up cannot pass.
TEST_F(ObjScriptTest, GetHeightReadsTheCurrentWorldsGroundAndOnlyTwoNumbers) {
  // Without a terrain the ground is 0.
  EXPECT_EQ(Eval("return GetHeight(10, 5)"), "0");
  tln::Level level;
  tln::Landscape land;
  ASSERT_TRUE(UseSlopedTerrain(level, land));
  tln::World& world = *client->GetWorld();
  // The points are given in cells and the row takes world units, so each coordinate is multiplied
  // by the cell size before it goes into the call.
  const float cell = land.GetCellSize();
  struct Point {
    float c, r;  // in cells
    float height;
  };
  // The first two points share a cell but lie on either side of its diagonal. The ground is a
  // plane, so the same formula holds for both triangles. Points outside the field give 0 rather
  // than the height of the nearest edge.
  const std::vector<Point> points = {
      {3.25f, 5.5f, 0.5f * 3.25f + 0.25f * 5.5f},   // a cell's near triangle
      {3.75f, 5.5f, 0.5f * 3.75f + 0.25f * 5.5f},   // its far one
      {10.0f, 20.0f, 0.5f * 10.0f + 0.25f * 20.0f},  // a vertex
      {-1.0f, 5.0f, 0.0f},                           // outside the heightfield
      {5.0f, 500.0f, 0.0f},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(std::to_string(p.c) + ", " + std::to_string(p.r));
    const std::string y = Eval("return GetHeight(" + std::to_string(p.c * cell) + ", " + std::to_string(p.r * cell) + ")");
    // The position and the answer both travel as decimal text, so a small tolerance is needed
    // where an exact comparison would fail on rounding.
    EXPECT_NEAR(std::stod(y), p.height, 1e-4) << y;
  }
  // Any other count, or a text where a number belongs, gives the caller nothing.
  tln_test::ExpectEach(
      {
          {"'10', 5", "0"},
          {"10, '5'", "0"},
          {"10", "0"},
          {"", "0"},
          {"10, 5, 1", "0"},
          {"10, nil", "0"},
          {"CVector(1, 2, 3), 5", "0"},
          {"10, 5", "1"},
      },
      [](const std::string& args) { return Eval("return table.getn({GetHeight(" + args + ")})"); });
  // Level and landscape are locals of the case, so the world has to let go of them before they are
  // destroyed.
  world.SetLandscape(nullptr);
  world.SetCurrentLevel(nullptr);
}

}  // namespace

namespace {

// The lambda given to host.physics captures nothing, so it reaches the engine, a local of the
// case, through this pointer. It is null outside that case.
tln::IPhysicEngine* g_rowsPhysics = nullptr;

// The container's physics rows over an engine with a scene: materials with the game's
// defaults under the table's numbers, groups, their pair and their removal.
TEST_F(ObjScriptTest, ThePhysicsRowsReachTheEngine) {
  // Declared before the engine, so it is destroyed after it and the log folder outlasts whatever
  // the engine still writes.
  const tln_test::TempFolder logs("tln_obj_physics_");
  tln::cEngineNovodex engine;
  engine.SetLogFolder(logs.path());
  // The engine needs both steps, initialisation and then a scene, before the rows are called; if
  // either fails the case stops.
  ASSERT_TRUE(engine.InitEngine(0, 0));
  ASSERT_TRUE(engine.CreateScene(false));
  g_rowsPhysics = &engine;
  host.physics = [] { return g_rowsPhysics; };
  // Adding a name a second time gives false and leaves the first material alone: "wet" keeps
  // restitution 0.5 although the second call brought an empty table.
  EXPECT_EQ(EvalAll("return c:AddPhysicMaterial('wet', {restitution = 0.5}), c:AddPhysicMaterial('wet', {}), "
                    "c:AddPhysicMaterial('dry', {restitution = '0.5', staticFriction = 0.25, density = 7})"),
            "true,false,true");
  tln::IPhysicMaterial* wet = engine.FindMaterial("wet");
  // FindMaterial with null gives the fallback material, and an unknown name gives the same one.
  // Differing from it is therefore what proves that "wet" exists.
  ASSERT_NE(wet, engine.FindMaterial(nullptr));
  // Fields the table leaves out take the defaults: 0.9 for both frictions and 1000 for the
  // density. Only the restitution was given.
  EXPECT_FLOAT_EQ(wet->GetStaticFriction(), 0.9f);
  EXPECT_FLOAT_EQ(wet->GetDynamicFriction(), 0.9f);
  EXPECT_FLOAT_EQ(wet->GetRestitution(), 0.5f);
  EXPECT_FLOAT_EQ(wet->GetDensity(), 1000.0f);
  tln::IPhysicMaterial* dry = engine.FindMaterial("dry");
  EXPECT_FLOAT_EQ(dry->GetRestitution(), 0.1f) << "a text is no number";
  EXPECT_FLOAT_EQ(dry->GetStaticFriction(), 0.25f);
  EXPECT_FLOAT_EQ(dry->GetDensity(), 7.0f);
  Eval("c:RemovePhysicMaterial('wet')");
  // Removal shows as the lookup falling back again, not as a null result.
  EXPECT_EQ(engine.FindMaterial("wet"), engine.FindMaterial(nullptr));

  // Groups follow the same rule as materials: the first use of a name gives true, a repeat gives
  // false.
  EXPECT_EQ(EvalAll("return c:AddPhysicCollisionGroup('a'), c:AddPhysicCollisionGroup('a'), "
                    "c:AddPhysicCollisionGroup('b')"),
            "true,false,true");
  Eval("c:AddPhysicCollidingGroupPair('a', 'b')");
  std::vector<tln::IPhysicCollisionGroup*> colliding;
  engine.GetCollidingGroups("a", colliding);
  EXPECT_EQ(colliding.size(), 2u) << "the base group and b";
  Eval("c:RemoveAllPhysicCollisionGroups()");
  // Unlike a material, a missing group has no fallback; the lookup gives null.
  EXPECT_EQ(engine.FindCollisionGroup("a"), nullptr);
  // The engine is destroyed when the case returns, so the host's hook and the pointer behind it
  // are both cleared first.
  host.physics = nullptr;
  g_rowsPhysics = nullptr;
}

}  // namespace

namespace {

// The server's own globals, as every server Init registers them.
class ServerScriptTest : public ObjScriptTest {
 protected:
  // The base comes first, since it sets up the script server that the second set of functions is
  // registered on.
  void SetUp() override {
    ObjScriptTest::SetUp();
    ai::RegisterServerScriptFunctions(*Server());
  }
};

// The rows of the first table depend on their order, as each one starts from the pause state the
// previous one left. Every row returns the call's own result followed by GetPause(), so a wrong
// answer and a wrong state show up separately.
TEST_F(ServerScriptTest, PauseTickModeAndTheSmallGlobals) {
  // A known start: SetPause() without an argument flips the state, so the first row must turn it
  // on and the second off. An explicit nil is an argument and means false; a flip would have given
  // true in that row.
  server.SetPause(false);
  tln_test::ExpectEach(
      {
          {"SetPause()", "true,true"},
          {"SetPause()", "false,false"},
          {"SetPause(1)", "true,true"},
          {"SetPause(false)", "false,false"},
          {"SetPause(nil)", "false,false"},
          {"GetPause()", "false,false"},
          {"GetServerMode()", "1,false"},
          {"IsEngineLite()", "false,false"},
          {"CreateLocalMap(1, 2)", "true,false"},
          {"CreateLocalMap(1)", "false,false"},
      },
      [](const std::string& call) { return EvalAll("return " + call + ", GetPause()"); });
  // A forced tick takes the script's step, capped as every tick is.
  Eval("ForceUpdateServer(0.04)");
  // 0.04 lies under the cap of 1/15, about 0.067, and is taken as it is; 5 is cut down to the cap,
  // and a call without a step uses 0.01.
  EXPECT_NEAR(server.GetFrameDt(), 0.04f, 1e-6f);
  Eval("ForceUpdateServer(5)");
  EXPECT_NEAR(server.GetFrameDt(), 1.0f / 15.0f, 1e-6f);
  Eval("ForceUpdateServer()");
  EXPECT_NEAR(server.GetFrameDt(), 0.01f, 1e-6f);
  server.SetCinematicMode(true);
  Eval("EndCinematic()");
  EXPECT_FALSE(server.GetCinematicMode());
  // The list of lines is shared by the whole program, so it is emptied before the case to make the
  // count mean something, and again after it.
  ai::GetAIDebugLines().clear();
  // A colour may be a hexadecimal text or a plain number. The second call has no vectors at all,
  // yet it still adds a line, with zeros for the end point.
  EXPECT_EQ(Eval("AddDebugLine(CVector(1, 2, 3), CVector(4, 5, 6), '0xFF00FF00') AddDebugLine(5, nil, 7)"), "nil");
  ASSERT_EQ(ai::GetAIDebugLines().size(), 2u);
  const ai::AIDebugLine& line = ai::GetAIDebugLines()[0];
  EXPECT_EQ((std::vector<float>{line.from[0], line.from[1], line.from[2], line.to[0], line.to[1], line.to[2]}),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(line.colour, 0xFF00FF00u);
  EXPECT_EQ(ai::GetAIDebugLines()[1].to[0], 0.0f);
  EXPECT_EQ(ai::GetAIDebugLines()[1].colour, 7u);
  ai::GetAIDebugLines().clear();
}

// The script file counts its own runs, and each row returns that count plus the number of values
// the call gave. Only a single text naming a class already in the cache runs the file: the wrong
// forms leave the sum at 1, and the last row brings it to 2.
TEST_F(ServerScriptTest, ReloadSAICRerunsTheFileOfACachedClassNamedByOneText) {
  tln_test::TempFolder temp("TlnReloadSAIC_");
  temp.Put("unit.lua", "runs = runs + 1");
  Eval("runs = 0 Unit.ScriptFileName = ':" + (temp / "unit.lua") + "' Tank.ScriptFileName = Unit.ScriptFileName");
  // Besides checking the class, this lookup puts Unit into the cache. Without it the first row
  // would find nothing to reload; Tank is deliberately left out.
  ASSERT_NE(ai::GetAIScriptClass(CStr("Unit")), nullptr);
  tln_test::ExpectEach(
      {
          {"ReloadSAIC('Unit')", "1"},
          {"ReloadSAIC('Unit', 1)", "1"},
          {"ReloadSAIC()", "1"},
          {"ReloadSAIC(5)", "1"},
          {"ReloadSAIC('Tank')", "1"},  // never looked up: not cached, not run
          {"ReloadSAIC('Unit')", "2"},
      },
      [](const std::string& call) { return EvalAll("local t = {" + call + "} return runs + table.getn(t)"); });
  // The class tables belong to the script state, so the file names are taken off again before the
  // temporary folder goes.
  Eval("runs = nil Unit.ScriptFileName = nil Tank.ScriptFileName = nil");
}

// The interface space is 1024 x 768. On an 800 x 600 buffer x is scaled by 800 / 1024 and y by 600
// / 768, so (512, 384) becomes (400, 300). AbsToRel applies the inverse, and the nested row goes
// there twice and back twice.
TEST_F(ServerScriptTest, ScreenPointsGoBetweenTheInterfaceSpaceAndPixels) {
  const auto call = [](const std::string& c) { return EvalAll("return " + c); };
  // Without a renderer the point comes back as it went in.
  EXPECT_EQ(call("RelToAbs(512, 384)"), "512,384");
  tln_test::PluginRenderer plugin;
  ASSERT_NE(plugin.renderer, nullptr);
  // Makes the renderer current only until the end of the case. It is declared after the plug-in,
  // so it is undone while the renderer still exists.
  tln_test::RendererScope scope{plugin.renderer};
  // The plug-in's back buffer is 800 x 600.
  tln_test::ExpectEach(
      {
          {"RelToAbs(512, 384)", "400,300"},
          {"RelToAbs(1024, '768')", "800,600"},
          {"AbsToRel(400, 150)", "512,192"},
          {"AbsToRel(AbsToRel(RelToAbs(RelToAbs(256, 96))))", "256,96"},
          {"RelToAbs(1)", ""},
          {"AbsToRel(1, 2, 3)", ""},
      },
      call);
}

TEST_F(ServerScriptTest, TheTerrainsNormalAndWaterByBlock) {
  // Without a terrain the ground is flat and dry.
  EXPECT_EQ(EvalAll("local n = GetLandscapeNormal(10, 5) return n.x, n.y, n.z, GetWaterHeight(10, 10)"), "0,1,0,0");
  tln::Level level;
  tln::Landscape land;
  ASSERT_TRUE(UseSlopedTerrain(level, land));
  tln::World& world = *client->GetWorld();
  const float cell = land.GetCellSize();
  // The normal, not the height: a vector leaning against the slope.
  const CVector expected = land.GetNormal(3.25f * cell, 5.5f * cell);
  // These two checks make sure that the reference normal really leans. If it were (0, 1, 0), the
  // comparison below could not tell the slope from the answer given without a terrain.
  ASSERT_GT(expected.y, 0.0f);
  ASSERT_LT(expected.x, 0.0f);
  const std::string at = std::to_string(3.25f * cell) + ", " + std::to_string(5.5f * cell);
  EXPECT_EQ(Eval("return type(GetLandscapeNormal(" + at + "))"), "userdata");
  const std::string n = EvalAll("local n = GetLandscapeNormal(" + at + ") return n.x, n.y, n.z");
  char shown[96];
  // Lua writes its numbers with %.14g, so formatting the expected components the same way allows
  // an exact comparison of text.
  std::snprintf(shown, sizeof shown, "%.14g,%.14g,%.14g", double(expected.x), double(expected.y), double(expected.z));
  EXPECT_EQ(n, shown);
  // Water: the block of four cells x and z lie in, truncated.
  land.SetWaterHeight(3, 3, 2.0f);
  land.SetWaterHeight(4, 4, 7.0f);
  // Only (3, 4) is set and (4, 3) is not, so swapped indices would read dry ground instead of 5.
  land.SetWaterHeight(3, 4, 5.0f);
  const float block = cell * 4.0f;
  // Positions are cut down to whole blocks: 3.9 still belongs to block 3, while exactly 4.0
  // already belongs to block 4. The huge coordinate checks that a position far outside gives 0
  // instead of reading past the field.
  const struct {
    float x, z;  // in blocks
    float water;
  } waters[] = {{3.9f, 3.9f, 2.0f}, {3.0f, 4.1f, 5.0f}, {4.0f, 4.0f, 7.0f}, {1e30f, 1e30f, 0.0f}};
  for (const auto& w : waters) {
    const std::string y = Eval("return GetWaterHeight(" + std::to_string(w.x * block) + ", " + std::to_string(w.z * block) + ")");
    EXPECT_NEAR(std::stod(y), w.water, 0.05) << w.x << ", " << w.z;
  }
  tln_test::ExpectEach(
      {{"'10', 5", "0"}, {"10", "0"}, {"10, 5, 1", "0"}, {"10, 5", "1"}},
      [](const std::string& args) {
        // The product of the two counts is 1 only when each function gives exactly one value for
        // the same arguments.
        return Eval("return table.getn({GetLandscapeNormal(" + args + ")}) * table.getn({GetWaterHeight(" + args + ")})");
      });
  world.SetLandscape(nullptr);
  world.SetCurrentLevel(nullptr);
}

}  // namespace

namespace {

// The sphere has radius 1 around the origin and its inside counts as part of it. From x = -2 to 2
// the segment enters at -1, a quarter of the way, and leaves at 1, at three quarters. An end
// inside the sphere is itself reported, with t = 0 or 1. Touching at y = 1 gives one point, and
// segments that stop short, or have no length and lie outside, give none.
TEST_F(ServerScriptTest, ASolidSphereAgainstASegment) {
  tln_test::ExpectEach(
      {
          {"CVector(-2, 0, 0), CVector(2, 0, 0)", "2,-1,0,0.25,1,0,0.75"},
          {"CVector(0, 0, 0), CVector(2, 0, 0)", "2,0,0,0,1,0,0.5"},
          {"CVector(-2, 0, 0), CVector(0, 0, 0)", "2,-1,0,0.5,0,0,1"},
          {"CVector(-2, 1, 0), CVector(2, 1, 0)", "1,0,1,0.5,nil,nil,nil"},
          {"CVector(-2, 2, 0), CVector(2, 2, 0)", "0,nil,nil,nil,nil,nil,nil"},
          {"CVector(2, 0, 0), CVector(4, 0, 0)", "0,nil,nil,nil,nil,nil,nil"},
          {"CVector(-4, 0, 0), CVector(-2, 0, 0)", "0,nil,nil,nil,nil,nil,nil"},
          {"CVector(1, 1, 1), CVector(1, 1, 1)", "0,nil,nil,nil,nil,nil,nil"},
      },
      [](const std::string& segment) {
        // Points that do not exist are nil in the result, and the empty table put in their place
        // lets a.x and b.x read as nil instead of raising an error.
        return EvalAll("local r = CheckSolidSphereSegmentIntersection(CVector(0, 0, 0), 1, " + segment +
                       ") local a, b = r.p1 or {}, r.p2 or {} return r.Num, a.x, a.y, r.t1, b.x, b.y, r.t2");
      });
  tln_test::ExpectEach(
      {
          {"CVector(0, 0, 0), 1, CVector(0, 0, 0)", "0"},
          {"CVector(0, 0, 0), '1', CVector(0, 0, 0), CVector(1, 0, 0)", "0"},
          {"0, 1, CVector(0, 0, 0), CVector(1, 0, 0)", "0"},
          {"CVector(0, 0, 0), 1, CVector(0, 0, 0), CVector(1, 0, 0)", "1"},
      },
      [](const std::string& args) { return Eval("return table.getn({CheckSolidSphereSegmentIntersection(" + args + ")})"); });
}

}  // namespace

namespace {

TEST_F(ObjScriptTest, TheContainersClockPlayersTolerancesAndColours) {
  ToleranceTable table;
  // The tolerance table is reached through a global pointer. The previous one is kept and put back
  // at the end, since the table of this case is a local.
  ToleranceTable* const was = g_ToleranceTable;
  g_ToleranceTable = &table;
  // The frame number comes from the shared command log, so it is set back to zero first; three
  // ticks then make GetCurrentFrame return 3.
  ai::GetCommandLog().Reset();
  for (int i = 0; i < 3; ++i) ai::GetCommandLog().Tick();
  // The new table starts with 50 everywhere; only the pair (1, 2) is changed to 75, so (2, 3)
  // still shows the initial value. The second player number, 7.9, is cut to 7 and not rounded.
  EXPECT_EQ(EvalAll("c:SetPlayerInfo(4, 7.9) c:CreateNewToleranceTable(0, 3, 50) c:SetTolerance(1, 2, 75) "
                    "c:PauseGameTime() "
                    "return c:GetCurrentFrame(), c:GetTolerance(1, 2), c:GetTolerance(2, 3), c:GetHeight(1, 1)"),
            "3,75,50,0");
  EXPECT_EQ(container.playerId, 4);
  EXPECT_EQ(container.playerBelong, 7);
  EXPECT_TRUE(container.clockPaused);
  Eval("c:UnpauseGameTime() c:SetGameTime(5, 6, 7, 8, 2001) c:SetMapConstraint(CVector(1, 2, 3))");
  EXPECT_FALSE(container.clockPaused);
  EXPECT_EQ(container.clock.Get(), ai::GameTime::Encode(5, 6, 7, 8, 2001));
  // A receiver that is not the container changes no container.
  Eval("c.SetPlayerInfo({}, 9, 9)");
  EXPECT_EQ(container.playerId, 4);
  // Each byte is blended on its own and cut to a whole number: halfway between FF and 00 is 127.5,
  // which gives 7F. Weights outside 0 to 1 are clamped, so 7 yields the second colour and -1 the
  // first. At 0.25, the byte from 10 to 20 becomes 14.
  tln_test::ExpectEach(
      {
          {"'0xFF0000FF', '0x00FF00FF', 0.5", "7F7F00FF"},
          {"'0xFF0000FF', '0x00FF00FF', 0", "FF0000FF"},
          {"'0xFF0000FF', '0x00FF00FF', 7", "00FF00FF"},
          {"'0xFF0000FF', '0x00FF00FF', -1", "FF0000FF"},
          {"'0x10203040', '0x20406080', 0.25", "14283C50"},
      },
      [](const std::string& args) {
        const std::string v = Eval("return c:ColorSmooth(" + args + ")");
        char hex[16];
        // The script returns the colour as a decimal number; going through a double keeps all 32
        // bits, and eight digits keep the leading zeros.
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(std::stod(v)));
        return std::string(hex);
      });
  ai::GetCommandLog().Reset();
  g_ToleranceTable = was;
}

}  // namespace
