// The static geometry over the Bullet layer: the object table, cooking (poses, scales, ids, the
// log lines), meshes that hold up falling bodies, the object ids of shapes, regions, the saved
// block with its checks, and loading it in both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "physics/IPhysicRigidBody.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/log_read.h"

namespace {

using tln::cStaticGeometryNovodex;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A 40 x 40 square in y = 0 around the origin, two triangles.
const CVector kGround[4] = {CVector(-20, 0, -20), CVector(20, 0, -20), CVector(20, 0, 20), CVector(-20, 0, 20)};
const int32_t kGroundTriangles[6] = {0, 1, 2, 0, 2, 3};
// A 40 x 1 x 40 slab whose top is y = 0.
const CVector kSlab[8] = {CVector(-20, -1, -20), CVector(20, -1, -20), CVector(20, -1, 20), CVector(-20, -1, 20),
                          CVector(-20, 0, -20),  CVector(20, 0, -20),  CVector(20, 0, 20),  CVector(-20, 0, 20)};

// With TLN_STATIC_GEOMETRY_SEEDS naming a folder, the blocks these cases save become seeds of
// the physics object fuzz target (selector 6: loaded in mode 1, 7: in mode 2).
void WriteSeed(const char* name, uint8_t selector, const std::vector<uint8_t>& block) {
  // Without the variable nothing is written, so an ordinary run leaves the seed files alone.
  const char* folder = std::getenv("TLN_STATIC_GEOMETRY_SEEDS");
  if (!folder) return;
  std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
}

class StaticGeometry : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    engine.StartOutput(0);
    g = static_cast<cStaticGeometryNovodex*>(engine.GetStaticGeometry());
    ASSERT_NE(g, nullptr);
  }
  // An object with one box, placed and cooked.
  uint32_t CookedBox(CVector half, CVector at, CVector scale, int32_t id, Quaternion shapeTurn = Quaternion(),
                     Quaternion objectTurn = Quaternion()) {
    // The argument at places the box inside the object, while the object itself stays at its
    // default position. The setters only store values, so CookObject has to come last: a cooked
    // actor keeps its old pose until the next cook.
    const uint32_t o = g->CreateObject();
    g->AddBox(o, at, shapeTurn, half.x, half.y, half.z, nullptr, nullptr);
    g->SetObjectScale(o, scale.x, scale.y, scale.z);
    g->SetObjectRotation(o, objectTurn.x, objectTurn.y, objectTurn.z, objectTurn.w);
    g->SetObjectId(o, id);
    g->CookObject(o);
    return o;
  }
  NxShape* OnlyShape(NxActor* actor) {
    if (!actor || actor->getNbShapes() != 1) return nullptr;
    return actor->getShapes()[0];
  }
  // The block of one object with id 9 and two boxes (sub ids 3 and 4), one region over both.
  std::vector<uint8_t> TwoBoxBlock() {
    // With the object at (10, 0, 10) the boxes span x 7 to 9 and 11 to 13, both inside the
    // region's 0 to 20. UpdateRegionContents fills the region's list of shapes, so it has to run
    // before Saved.
    const uint32_t o = g->CreateObject();
    g->AddBox(o, CVector(-2, 0, 0), Quaternion(), 1, 1, 1, nullptr, nullptr);
    g->AddBox(o, CVector(2, 0, 0), Quaternion(), 1, 1, 1, nullptr, nullptr);
    g->SetShapeSubId(o, 0, 3);
    g->SetShapeSubId(o, 1, 4);
    g->SetObjectPosition(o, 10, 0, 10);
    g->SetObjectId(o, 9);
    g->AddRegion(0, 20, -5, 5, 0, 20);
    g->UpdateRegionContents();
    return Saved();
  }
  std::vector<uint8_t> Saved() {
    std::vector<uint8_t> block(size_t(std::max(g->GetSaveSize(), 0)));
    g->Save(block.data());
    return block;
  }
  tln::IPhysicRigidBody* FallingBox(float y) {
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    // Half extents of 0.5 mean that the box at rest on y = 0 has its centre at 0.5. It is in the
    // group things, so a test that wants it held up must let that group collide with the ground's.
    // The caller releases the body.
    body->AddBox(0, nullptr, engine.FindCollisionGroup("things"), 1, CVector(), Quaternion(), CVector(1, 1, 1), 0.5f,
                 0.5f, 0.5f);
    body->SetPosition(0, y, 0);
    body->SetState(2);
    engine.ActivateRigidBody(body);
    return body;
  }
  float HeightAfter(tln::IPhysicRigidBody* body, float seconds) {
    // Fixed steps of 0.02: 3 seconds come to about 150 steps, give or take one for rounding in the
    // sum of t.
    for (float t = 0; t < seconds; t += 0.02f) engine.Simulate(0.02f, false);
    CVector p;
    body->GetPosition(p);
    return p.y;
  }
  cStaticGeometryNovodex* g = nullptr;
};

TEST_F(StaticGeometry, ReusesRemovedObjectIndicesLastInFirstOutAndShrinksAtTheEnd) {
  EXPECT_EQ(g->GetType(), tln::PHYSIC_STATIC_GEOMETRY);
  EXPECT_EQ(g->CreateObject(), 0u);
  EXPECT_EQ(g->CreateObject(), 1u);
  g->SetObjectId(0, 5);
  // Object 1 still stands behind the hole, so the table keeps its length of 2 and the next
  // CreateObject hands out index 0 again. The later removal of index 1 is one at the end, and
  // there the table shrinks.
  g->RemoveObject(0);
  EXPECT_EQ(g->GetObjectCount(), 2u);
  EXPECT_EQ(g->CreateObject(), 0u);
  // The reused entry starts over: a box cooked now carries id -1.
  g->AddBox(0, CVector(), Quaternion(), 1, 1, 1, nullptr, nullptr);
  g->CookObject(0);
  EXPECT_EQ(g->GetObjectIdByShape(OnlyShape(g->GetObjectActor(0))), -1);
  g->RemoveObject(1);
  EXPECT_EQ(g->GetObjectCount(), 1u);
  // Indices outside the table: nothing happens and the index-returning operations answer -1.
  EXPECT_EQ(g->AddBox(7, CVector(), Quaternion(), 1, 1, 1, nullptr, nullptr), kNone);
  EXPECT_EQ(g->AddSphere(7, CVector(), Quaternion(), 1, nullptr, nullptr), kNone);
  EXPECT_EQ(g->AddConvex(7, CVector(), Quaternion(), 4, 12, kGround, nullptr, nullptr), kNone);
  EXPECT_EQ(g->AddTriangleMesh(7, CVector(), Quaternion(), 4, 12, kGround, 2, 12, kGroundTriangles, nullptr, nullptr),
            kNone);
  g->CookObject(7);
  g->RemoveObject(7);
  g->SetShapeSubId(0, 9, 1);
  EXPECT_EQ(g->GetObjectCount(), 1u);
}

TEST_F(StaticGeometry, ABoxCooksScaledAtTheObjectPoseWithItsIdNegatedAndThreeLogLines) {
  tln_test::LogTail log;
  const uint32_t o = CookedBox(CVector(1, 2, 3), CVector(1, 0, 0), CVector(2, 2, 2), 7);
  NxActor* actor = g->GetObjectActor(o);
  ASSERT_NE(actor, nullptr);
  EXPECT_FALSE(actor->isDynamic());
  // userData is untyped, so the address stored must be that of the IPhysicPrimitive base. Code
  // casting it back needs exactly that base, whose address can differ from the object's own when a
  // class has several bases.
  EXPECT_EQ(actor->userData, static_cast<tln::IPhysicPrimitive*>(g));
  NxShape* shape = OnlyShape(actor);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->getType(), NX_SHAPE_BOX);
  // An object id is stored negated, 7 as -7, and GetObjectIdByShape turns the sign back.
  EXPECT_EQ(reinterpret_cast<intptr_t>(shape->userData), -7);
  EXPECT_EQ(g->GetObjectIdByShape(shape), 7);
  EXPECT_EQ(g->GetSubIdByShape(shape), -1);
  const NxMat34 local = shape->getLocalPose();
  EXPECT_NEAR(local.t.x, 2.0f, 1e-5f);
  EXPECT_NEAR(local.t.y, 0.0f, 1e-5f);
  // Half extents (2, 4, 6) around x = 2: the world box, with the shape's skin.
  NxBounds3 b;
  shape->getWorldBounds(b);
  const float lo[3] = {0, -4, -6}, hi[3] = {4, 4, 6};
  const float got[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i], lo[i], 0.1f) << i;
    EXPECT_NEAR(got[3 + i], hi[i], 0.1f) << i;
  }
  const std::vector<std::string> lines = {
      "Cooking geometry for objId = '7' ...",
      "Can't cook geometry for object with id '7'. The geometry is too small (now BoundigBox limit is (0.050)",
      "Cooking geometry for objId = '7': done"};
  const std::string text = log.Text();
  // Each search starts behind the previous match, so the lines have to come in this order; the
  // count at the end rules out a fourth.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_EQ(log.Count(), 3);
}

TEST_F(StaticGeometry, ASphereTakesTheLargestScaleAndTheActorWaitsForTheNextCook) {
  const uint32_t o = g->CreateObject();
  g->AddSphere(o, CVector(), Quaternion(), 1, nullptr, nullptr);
  // A sphere cannot be stretched, so of the factors 1, 3 and 2 the largest counts: radius 1 x 3 =
  // 3, width 6.
  g->SetObjectScale(o, 1, 3, 2);
  g->CookObject(o);
  NxBounds3 b;
  ASSERT_NE(OnlyShape(g->GetObjectActor(o)), nullptr);
  OnlyShape(g->GetObjectActor(o))->getWorldBounds(b);
  EXPECT_NEAR(b.max.x - b.min.x, 6.0f, 0.1f);
  // The setter changes only the stored pose. The actor stays at x = 0 until the second CookObject
  // puts it at 10, so whoever moves an object has to cook it again.
  g->SetObjectPosition(o, 10, 0, 0);
  EXPECT_NEAR(g->GetObjectActor(o)->getGlobalPosition().x, 0.0f, 1e-5f);
  g->CookObject(o);
  EXPECT_NEAR(g->GetObjectActor(o)->getGlobalPosition().x, 10.0f, 1e-5f);
}

struct MeshCase {
  const char* name;
  bool triangles;
};

TEST_F(StaticGeometry, CookedMeshesHoldUpAFallingBoxAndKeepTheirCookedBytes) {
  tln::IPhysicCollisionGroup* landscape = engine.CreateCollisionGroup("Landscape");
  engine.CreateCollisionGroup("things");
  engine.SetGroupsCollide("Landscape", "things");
  for (const MeshCase& c : {MeshCase{"triangle mesh", true}, MeshCase{"convex", false}}) {
    // Drops the ground of the pass before, which would otherwise hold up the box in place of the
    // shape under test.
    g->Clear();
    const uint32_t o = g->CreateObject();
    if (c.triangles) {
      g->AddTriangleMesh(o, CVector(), Quaternion(), 4, 12, kGround, 2, 12, kGroundTriangles, nullptr, landscape);
    } else {
      g->AddConvex(o, CVector(), Quaternion(), 8, 12, kSlab, nullptr, landscape);
    }
    g->SetObjectId(o, 3);
    g->CookObject(o);
    NxShape* shape = OnlyShape(g->GetObjectActor(o));
    ASSERT_NE(shape, nullptr) << c.name;
    EXPECT_EQ(shape->getType(), c.triangles ? NX_SHAPE_MESH : NX_SHAPE_CONVEX) << c.name;
    EXPECT_EQ(g->GetObjectIdByShape(shape), 3) << c.name;
    // The cooked bytes go into the saved block.
    EXPECT_GT(g->GetSaveSize(), 12 + 8 + 312) << c.name;
    g->AddRegion(-50, 50, -50, 50, -50, 50);
    g->UpdateRegionContents();
    WriteSeed(c.triangles ? "static_triangle_mesh.bin" : "static_convex.bin", 6, Saved());
    tln::IPhysicRigidBody* box = FallingBox(3.0f);
    EXPECT_NEAR(HeightAfter(box, 3.0f), 0.5f, 0.1f) << c.name;
    engine.ReleaseRigidBody(box);
  }
  // Without the ground the same box falls on.
  g->Clear();
  tln::IPhysicRigidBody* box = FallingBox(3.0f);
  EXPECT_LT(HeightAfter(box, 3.0f), -10.0f);
}

TEST_F(StaticGeometry, ObjectIdsZeroAndMinusOneAreNotTakenForLoadedShapes) {
  const std::vector<uint8_t> block = TwoBoxBlock();
  g->Clear();
  g->Load(block.data(), int32_t(block.size()));
  ASSERT_EQ(g->GetLoadedShapeCount(), 2u);
  // Negated, ids 0 and -1 become 0 and 1, which are not negative like the -7 of id 7, so the sign
  // alone cannot mark them as object ids. With two shapes loaded, the table has entries that a
  // mistaken lookup would find.
  for (int32_t id : {0, -1, 12}) {
    const uint32_t o = CookedBox(CVector(1, 1, 1), CVector(), CVector(1, 1, 1), id);
    EXPECT_EQ(g->GetObjectIdByShape(OnlyShape(g->GetObjectActor(o))), id);
    EXPECT_EQ(g->GetSubIdByShape(OnlyShape(g->GetObjectActor(o))), -1);
  }
  // A loaded-shape index outside the table names nothing.
  NxShape* loaded = g->GetBoxActor(0)->getShapes()[0];
  void* kept = loaded->userData;
  // Two shapes are loaded, at 0 and 1, so 2 is the first index outside. The old value is put back
  // afterwards because the shape stays in the scene.
  loaded->userData = cStaticGeometryNovodex::LoadedShapeUserData(2);
  EXPECT_EQ(g->GetObjectIdByShape(loaded), -1);
  EXPECT_EQ(g->GetSubIdByShape(loaded), -1);
  loaded->userData = kept;
  EXPECT_EQ(g->GetObjectIdByShape(nullptr), -1);
}

TEST_F(StaticGeometry, RegionsListTheShapesTheyTouchOnceAfterEachUpdate) {
  // A thin box far along x: its bounds narrow to -0.15..0.15 around the object's origin.
  const uint32_t o = g->CreateObject();
  g->AddBox(o, CVector(5, 0, 0), Quaternion(), 0.1f, 1, 1, nullptr, nullptr);
  g->AddBox(o, CVector(0, 0, 8), Quaternion(), 1, 1, 1, nullptr, nullptr);
  // The z scale doubles both offset and size of the second box: centre 8 x 2 = 16, half extent 2.
  // It spans z 14 to 18 and meets only the third region.
  g->SetObjectScale(o, 1, 1, 2);
  EXPECT_EQ(g->AddRegion(-0.2f, 0.2f, -2, 2, -2, 2), 0);
  EXPECT_EQ(g->AddRegion(4.5f, 5.5f, -2, 2, -2, 2), 1);
  // The second box is at z = 16 once scaled.
  EXPECT_EQ(g->AddRegion(-2, 2, -2, 2, 15, 17), 2);
  // The second pass would show an index twice if UpdateRegionContents added to the lists instead
  // of starting them afresh.
  for (int pass = 0; pass < 2; ++pass) {
    g->UpdateRegionContents();
    EXPECT_EQ(g->GetRegionShapes(0), std::vector<uint32_t>({0})) << pass;
    EXPECT_EQ(g->GetRegionShapes(1), std::vector<uint32_t>()) << pass;
    EXPECT_EQ(g->GetRegionShapes(2), std::vector<uint32_t>({1})) << pass;
  }
  // Region entries are reused from the free stack; the last one shrinks the table.
  g->RemoveRegion(1);
  EXPECT_EQ(g->AddRegion(0, 1, 0, 1, 0, 1), 1);
  g->RemoveRegion(2);
  EXPECT_EQ(g->AddRegion(0, 1, 0, 1, 0, 1), 2);
}

TEST_F(StaticGeometry, RegularRegionsGoRowByRowAcrossTheColumns) {
  // Four columns and two rows cut 100 x 50 into cells of 25 x 25, with y left whole. The second
  // call asks for no columns and must add no region, which leaves 8.
  g->AddRegularRegions(0, 100, 0, 512, 0, 50, 4, 2);
  g->AddRegularRegions(0, 100, 0, 512, 0, 50, 0, 2);
  const std::vector<uint8_t> block = Saved();
  const tln::RecordReader r(block.data(), block.size());
  ASSERT_EQ(r.U32(8), 8u);
  // With four regions to a row, the fifth opens the second row: x starts over at 0 and z moves to
  // 25..50. An empty region takes 28 bytes, six floats and a count, and with no objects in the
  // block the regions follow the header, so the fifth begins at 12 + 4 x 28 = 124.
  const float first[6] = {0, 25, 0, 512, 0, 25}, fifth[6] = {0, 25, 0, 512, 25, 50};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(r.F32(12 + 4 * size_t(i)), first[i]) << i;
    EXPECT_FLOAT_EQ(r.F32(12 + 4 * 28 + 4 * size_t(i)), fifth[i]) << i;
  }
}

TEST_F(StaticGeometry, TheSavedBlockOfTwoBoxesIs760BytesAndLoadsIntoOneActor) {
  const std::vector<uint8_t> block = TwoBoxBlock();
  WriteSeed("static_two_boxes.bin", 6, block);
  // 12 for the header, 8 for the object's shape count and id, 2 x 312 for the shapes, 80 for the
  // pose block and 36 for the region with its six bounds, count and two indices: 12 + 8 + 624 + 80
  // + 36 = 760.
  ASSERT_EQ(block.size(), 760u);
  const tln::RecordReader r(block.data(), block.size());
  EXPECT_EQ(r.U32(0), 6u);
  EXPECT_EQ(r.U32(4), 1u);
  EXPECT_EQ(r.U32(8), 1u);
  EXPECT_EQ(r.U32(12), 2u);
  EXPECT_EQ(r.U32(16), 9u);
  // Shape records begin at byte 20. The boxes were added with null for material and group, and
  // these names stand in their place, in fields of 128 bytes at 8 and 136 within the record.
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 20 + 8), "base_material");
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 20 + 136), "Default");
  // The region record: both running indices.
  EXPECT_EQ(r.U32(760 - 12), 2u);
  EXPECT_EQ(r.U32(760 - 8), 0u);
  EXPECT_EQ(r.U32(760 - 4), 1u);

  g->Clear();
  g->Load(block.data(), int32_t(block.size()));
  ASSERT_EQ(g->GetLoadedShapeCount(), 2u);
  // A loaded box is made from a region and not from an object: one region gives one box, whose
  // actor takes both shapes.
  ASSERT_EQ(g->GetBoxCount(), 1u);
  NxActor* actor = g->GetBoxActor(0);
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->userData, static_cast<tln::IPhysicPrimitive*>(g));
  ASSERT_EQ(actor->getNbShapes(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(g->GetObjectIdByShape(actor->getShapes()[i]), 9);
    EXPECT_EQ(g->GetSubIdByShape(actor->getShapes()[i]), int32_t(3 + i));
    EXPECT_EQ(g->GetLoadedShapeOwner(i), 0);
  }
  // Saved again, the loaded form holds no objects: a header and nothing else.
  EXPECT_EQ(g->GetSaveSize(), 12);
}

TEST_F(StaticGeometry, ALoadedBoxStandsWhereItsCookedObjectStood) {
  Quaternion shapeTurn, objectTurn;
  // The shape turns about z and the object about y. Turns about different axes do not commute, so
  // putting them together in the wrong order would show in the matrices compared below.
  D3DXQuaternionRotationYawPitchRoll(&shapeTurn, 0.0f, 0.0f, 0.6f);
  D3DXQuaternionRotationYawPitchRoll(&objectTurn, 0.9f, 0.0f, 0.0f);
  const uint32_t o = CookedBox(CVector(1, 2, 3), CVector(2, 1, 0), CVector(1, 2, 1), 4, shapeTurn, objectTurn);
  g->SetObjectPosition(o, 5, 0, 5);
  // CookedBox cooked before the object was moved; without this second cook the pose to compare
  // with would lack the move to (5, 0, 5). It is copied out before Clear removes the actor.
  g->CookObject(o);
  const NxMat34 cooked = OnlyShape(g->GetObjectActor(o))->getGlobalPose();
  g->AddRegion(-50, 50, -50, 50, -50, 50);
  g->UpdateRegionContents();
  const std::vector<uint8_t> block = Saved();
  g->Clear();
  g->Load(block.data(), int32_t(block.size()));
  NxShape* loaded = OnlyShape(g->GetBoxActor(0));
  ASSERT_NE(loaded, nullptr);
  const NxMat34 pose = loaded->getGlobalPose();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(pose.M.m[i][j], cooked.M.m[i][j], 1e-4f) << i << j;
  }
  EXPECT_NEAR(pose.t.x, cooked.t.x, 1e-4f);
  EXPECT_NEAR(pose.t.y, cooked.t.y, 1e-4f);
  EXPECT_NEAR(pose.t.z, cooked.t.z, 1e-4f);
}

TEST_F(StaticGeometry, InModeTwoABoxHasItsActorOnlyWhileActiveAndHandsSharedShapesOn) {
  const uint32_t o = g->CreateObject();
  g->AddBox(o, CVector(), Quaternion(), 1, 1, 1, nullptr, nullptr);
  g->SetObjectId(o, 2);
  g->AddRegion(-5, 5, -5, 5, -5, 5);
  // The smaller region touches the same box, so one shape is listed by both regions and only one
  // of their boxes can own it at a time.
  g->AddRegion(-1, 1, -1, 1, -1, 1);
  g->UpdateRegionContents();
  const std::vector<uint8_t> block = Saved();
  WriteSeed("static_shared_box_mode2.bin", 7, block);
  g->Clear();
  g->SetMode(2);
  g->Load(block.data(), int32_t(block.size()));
  ASSERT_EQ(g->GetBoxCount(), 2u);
  tln::IPhysicActivatorUser* first = g->GetBoxActivator(0) ? g->GetBoxActivator(0)->GetUser() : nullptr;
  tln::IPhysicActivatorUser* second = g->GetBoxActivator(1) ? g->GetBoxActivator(1)->GetUser() : nullptr;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetUserType(), 2);
  first->OnDeactivate();
  second->OnDeactivate();
  EXPECT_EQ(g->GetBoxActor(0), nullptr);
  EXPECT_EQ(g->GetBoxActor(1), nullptr);
  first->OnActivate();
  second->OnActivate();
  EXPECT_EQ(g->GetBoxActivator(0)->GetMode(), 1);
  ASSERT_NE(g->GetBoxActor(0), nullptr);
  // The shared shape is the first box's; the second has nothing of its own.
  EXPECT_EQ(g->GetBoxActor(1), nullptr);
  // The owner goes inactive while the other box is active, so ownership passes from box 0 to box
  // 1, which now gets an actor. When that one is deactivated too, no box is left to take the shape
  // and its owner becomes -1.
  first->OnDeactivate();
  EXPECT_EQ(g->GetBoxActivator(0)->GetMode(), 0);
  EXPECT_EQ(g->GetBoxActor(0), nullptr);
  EXPECT_EQ(g->GetLoadedShapeOwner(0), 1);
  ASSERT_NE(g->GetBoxActor(1), nullptr);
  EXPECT_EQ(g->GetObjectIdByShape(OnlyShape(g->GetBoxActor(1))), 2);
  second->OnDeactivate();
  EXPECT_EQ(g->GetBoxActor(1), nullptr);
  EXPECT_EQ(g->GetLoadedShapeOwner(0), -1);
}

TEST_F(StaticGeometry, MeshShapesWithoutReadableCookedBytesLoadWithoutADescriptor) {
  const uint32_t o = g->CreateObject();
  g->AddTriangleMesh(o, CVector(), Quaternion(), 4, 12, kGround, 2, 12, kGroundTriangles, nullptr, nullptr);
  g->AddRegion(-50, 50, -50, 50, -50, 50);
  g->UpdateRegionContents();
  // Never cooked: no bytes saved.
  std::vector<uint8_t> none = Saved();
  ASSERT_EQ(tln::RecordReader(none.data(), none.size()).U32(20 + 264), 0u);
  // Bytes of another cooker than the layer's.
  std::vector<uint8_t> foreign(none.begin(), none.begin() + 20 + 312);
  // The block stays well formed: the size word says 16, and 16 bytes go in right behind the shape
  // record, at 20 + 312 = 332, ahead of the pose block. The size checks therefore pass, and only
  // the bytes themselves cannot be read as a mesh.
  tln::RecordWriter(foreign.data()).U32(20 + 264, 16);
  foreign.insert(foreign.end(), 16, 0xAB);
  foreign.insert(foreign.end(), none.begin() + 20 + 312, none.end());
  for (const std::vector<uint8_t>* block : {&none, &foreign}) {
    g->Clear();
    g->Load(block->data(), int32_t(block->size()));
    // The shape still counts in the table, but without a descriptor no box owns it, and a box with
    // nothing else to hold gets no actor.
    EXPECT_EQ(g->GetLoadedShapeCount(), 1u);
    EXPECT_EQ(g->GetBoxCount(), 1u);
    EXPECT_EQ(g->GetBoxActor(0), nullptr);
    EXPECT_EQ(g->GetLoadedShapeOwner(0), -1);
  }
}

// spoil changes a copy of the good block in place and may shorten it. It is a plain function
// pointer, so the cases must be lambdas without captures. line is the expected log text after the
// common prefix.
struct BadBlock {
  const char* name;
  void (*spoil)(std::vector<uint8_t>&);
  const char* line;
};

TEST_F(StaticGeometry, ABlockThatDoesNotFitItsBytesLoadsNothingAndSaysWhy) {
  const std::vector<uint8_t> good = TwoBoxBlock();
  // Offsets in the two-box block: object count at 4, shape count at 12, the first shape's cooked
  // size at 20 + 264 and a float at 20 + 268, the region's shape count 12 from the end. Cutting 20
  // bytes leaves 16 of the 36 that the region needs.
  const BadBlock cases[] = {
      {"cut in its header", [](std::vector<uint8_t>& b) { b.resize(8); }, "shorter than its header"},
      {"too many objects", [](std::vector<uint8_t>& b) { tln::RecordWriter(b.data()).U32(4, 0x7FFFFFFF); },
       "more objects than its bytes hold"},
      {"too many shapes", [](std::vector<uint8_t>& b) { tln::RecordWriter(b.data()).U32(12, 3); },
       "more shapes than its bytes hold"},
      {"an unterminated name", [](std::vector<uint8_t>& b) { std::memset(b.data() + 20 + 8, 'a', 128); },
       "a name without its terminator"},
      {"cooked bytes past the end", [](std::vector<uint8_t>& b) { tln::RecordWriter(b.data()).U32(20 + 264, 5000); },
       "cooked bytes past its end"},
      {"a pose block cut",
       [](std::vector<uint8_t>& b) {
         // With one shape claimed, the pose block is looked for right after the first shape
         // record, at 332, and the cut leaves only 20 bytes there.
         tln::RecordWriter(b.data()).U32(12, 1);
         b.resize(12 + 8 + 312 + 20);
       },
       "a pose block past its end"},
      {"a region cut", [](std::vector<uint8_t>& b) { b.resize(b.size() - 20); },
       "more regions than its bytes hold"},
      {"too many region shapes", [](std::vector<uint8_t>& b) { tln::RecordWriter(b.data()).U32(b.size() - 12, 9); },
       "more region shapes than its bytes hold"},
      {"a value not finite", [](std::vector<uint8_t>& b) { tln::RecordWriter(b.data()).U32(20 + 268, 0x7FC00000u); },
       "a value that is not a finite number"},
  };
  for (const BadBlock& c : cases) {
    std::vector<uint8_t> block = good;
    c.spoil(block);
    g->Clear();
    g->Load(block.data(), int32_t(block.size()));
    EXPECT_EQ(g->GetLoadedShapeCount(), 0u) << c.name;
    EXPECT_EQ(g->GetBoxCount(), 0u) << c.name;
    // The reasons differ from case to case, so a line left by an earlier case cannot satisfy a
    // later one.
    EXPECT_TRUE(LogHas(std::string("Error - bad static geometry block: ") + c.line)) << c.name;
  }
  // Another format, and no bytes at all: nothing, without a line.
  std::vector<uint8_t> other = good;
  // A block of the known format starts with 6; with 5 it is passed over in silence and not
  // reported as bad.
  tln::RecordWriter(other.data()).U32(0, 5);
  const size_t before = Lines("physics.log").size();
  g->Load(other.data(), int32_t(other.size()));
  g->Load(nullptr, 0);
  EXPECT_EQ(g->GetLoadedShapeCount(), 0u);
  EXPECT_EQ(Lines("physics.log").size(), before);
  // Region indices past the loaded shapes are skipped.
  std::vector<uint8_t> stray = good;
  // The last word is the region's second index, 1; changed to 40, it points past the two loaded
  // shapes. Shape 0 still loads, hence an actor with one shape.
  tln::RecordWriter(stray.data()).U32(stray.size() - 4, 40);
  g->Load(stray.data(), int32_t(stray.size()));
  ASSERT_NE(g->GetBoxActor(0), nullptr);
  EXPECT_EQ(g->GetBoxActor(0)->getNbShapes(), 1u);
}

}  // namespace

namespace {

// The descriptions the static geometry gives the scene, read back through the recording SDK.
class StaticGeometryActors : public tln_test::PhysicsTest {
 protected:
  // The scene of this fixture records the descriptions it is given and returns no actor, so a test
  // here checks what was asked for and not how it behaves.
  void SetUp() override { WithScene(); }
};

TEST_F(StaticGeometryActors, ACookedBoxIsAStaticActorOfOneFlaggedScaledBox) {
  auto* g = static_cast<cStaticGeometryNovodex*>(engine.GetStaticGeometry());
  ASSERT_NE(g, nullptr);
  const uint32_t o = g->CreateObject();
  g->AddBox(o, CVector(1, 0, 0), Quaternion(), 1, 2, 3, nullptr, nullptr);
  g->SetObjectScale(o, 2, 2, 2);
  g->SetObjectId(o, 7);
  const size_t before = Scene().actorRecords.size();
  g->CookObject(o);
  ASSERT_EQ(Scene().actorRecords.size(), before + 1);
  const auto& actor = Scene().actorRecords.back();
  // An actor description without a body is what makes the actor static.
  EXPECT_FALSE(actor.hasBody);
  ASSERT_EQ(actor.shapes.size(), 1u);
  EXPECT_EQ(actor.shapes[0].type, NX_SHAPE_BOX);
  EXPECT_EQ(actor.shapes[0].flags, 168u);
  // The half extents 1, 2 and 3 arrive already multiplied by the object's scale of 2.
  EXPECT_FLOAT_EQ(actor.shapes[0].size.x, 2.0f);
  EXPECT_FLOAT_EQ(actor.shapes[0].size.y, 4.0f);
  EXPECT_FLOAT_EQ(actor.shapes[0].size.z, 6.0f);
  EXPECT_EQ(reinterpret_cast<intptr_t>(actor.shapes[0].userData), -7);
  // The scene made no actor: the object keeps none.
  EXPECT_EQ(g->GetObjectActor(o), nullptr);
}

}  // namespace
