// The engine over the Bullet SDK layer: the scene, the step, bodies and their shapes and
// records, the height field, joints, ropes, water, contacts and the overlap tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicHeightField.h"
#include "physics/IPhysicJoint.h"
#include "physics/IPhysicMaterial.h"
#include "physics/IPhysicRope.h"
#include "physics/IPhysicWater.h"
#include "physics/primitives/GeometryNovodex.h"
#include "physics/primitives/JointNovodex.h"
#include "physics/primitives/OverlapTests.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "physics/primitives/TerrainNovodex.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/physics_fakes.h"

namespace {

using tln::cGeometryNovodex;
using tln::cRigidBodyNovodex;
using tln::IPhysicCollisionGroup;
using tln::IPhysicMaterial;
using tln::IPhysicRigidBody;

// Runs whole engines over the Bullet layer and checks the poses, records, contacts and log lines
// that come out. Most cases follow one path: create an object, give it shapes, a pose and a state,
// activate it, step the engine, then read the object back. Records go the other way round, from a
// Save into a buffer of the size the object reports to a new object created from those bytes.
// Refused input is checked through the engine's logs, which lie in the case's scratch folder.
// Bodies in the group "things" collide with each other because SetUp pairs the group with itself.
constexpr float kSkin = 0.025f;

class SimulationTest : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    // InitEngine takes the place of the fixture's UseSdk here, so the recording SDK plays no part
    // in these cases; it has to come before CreateScene.
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    group = engine.CreateCollisionGroup("things");
    // A new group collides only with the base. Without this pair, boxes would fall through each
    // other and through Ground(), which is in the same group.
    engine.SetGroupsCollide("things", "things");
  }

  // A box of half extents `half` in the group "things" (mass 0: the material's density, or
  // 1000 without one).
  IPhysicRigidBody* Box(const CVector& at, const CVector& half, int state, IPhysicMaterial* material = nullptr,
                        float mass = 0.0f, const char* name = nullptr) {
    IPhysicRigidBody* body = engine.CreateRigidBody(name);
    body->AddBox(0, material, group, mass, CVector(), Quaternion(), CVector(1, 1, 1), half.x, half.y, half.z);
    // Pose and state are given before activation so that the body enters the scene with them. Once
    // it is active a kinematic body takes a new position only at the next step, and a dynamic one
    // does not take it at all. The states used here are 0 for static, 1 for kinematic and 2 for
    // dynamic.
    body->SetPosition(at.x, at.y, at.z);
    body->SetState(state);
    engine.ActivateRigidBody(body);
    return body;
  }
  // The centre is at -1 and the half height is 1, so the top face lies at y = 0, and a box of half
  // height 0.5 rests with its centre at 0.5.
  IPhysicRigidBody* Ground() { return Box(CVector(0, -1, 0), CVector(50, 1, 50), 0); }

  // The default frame is as long as the engine's own step of 0.02 s, so one frame is one step and
  // 50 frames are one second.
  void Frames(int count, float step = 0.02f) {
    for (int i = 0; i < count; ++i) engine.Simulate(step, false);
  }
  static CVector Position(IPhysicRigidBody* body) {
    CVector p;
    body->GetPosition(p);
    return p;
  }

  // Belongs to the engine, so the fixture does not release it; it must not be used after the
  // engine has released its scene or its groups.
  IPhysicCollisionGroup* group = nullptr;
};

TEST_F(SimulationTest, TheSceneStepsInsideTheFetchInWholeStepsWithTheCallbacksAround) {
  // The callback lambda captures nothing, so the list it writes to is static. It outlives the
  // case, hence the clear before use when tests are repeated in one process.
  static std::vector<int> kinds;
  kinds.clear();
  // A call that does not come from the step is stored as -1, so the expected 0, 1, 2 checks the
  // flag as well as the order.
  engine.SetEventCallback([](int kind, bool fromStep) { kinds.push_back(fromStep ? kind : -1); });
  IPhysicRigidBody* body = Box(CVector(0, 1000, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  engine.Simulate(0.000009f, false);
  EXPECT_EQ(Position(body).y, 1000.0f) << "a paused frame steps nothing";
  EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2}));
  // 300 frames of 1/60 s: 250 steps of 0.02 s, the free fall of 5 s.
  for (int i = 0; i < 300; ++i) engine.Simulate(1.0f / 60.0f, false);
  // Turns the distance fallen back into a number of steps: t = sqrt(2d / g), divided by 0.02.
  // Bullet adds to the velocity before it moves the body, so n steps fall g h² n(n + 1) / 2, and
  // 250 steps read as sqrt(250 · 251), about 250.5, which the tolerance of 1 covers.
  const float steps = std::sqrt(2.0f * (1000.0f - Position(body).y) / 9.8f) / 0.02f;
  EXPECT_NEAR(steps, 250.0f, 1.0f);
  // Three callbacks for each Simulate call, the paused one included: 3 · 301 = 903. They follow
  // the frames, not the 250 steps.
  EXPECT_EQ(kinds.size(), 903u);
}

TEST_F(SimulationTest, SameInputsGiveBitIdenticalPoses) {
  tln::cEngineNovodex twin;
  ASSERT_TRUE(twin.InitEngine(0, 0));
  ASSERT_TRUE(twin.CreateScene(false));
  IPhysicCollisionGroup* twinGroup = twin.CreateCollisionGroup("things");
  twin.SetGroupsCollide("things", "things");
  std::vector<IPhysicRigidBody*> bodies[2];
  tln::cEngineNovodex* engines[2] = {&engine, &twin};
  IPhysicCollisionGroup* groups[2] = {group, twinGroup};
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < 8; ++i) {
      IPhysicRigidBody* body = engines[e]->CreateRigidBody(nullptr);
      body->AddBox(0, nullptr, groups[e], 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 0.5f, 0.5f, 0.5f);
      // Body 0 is a static base. The others start 1.1 apart with a height of 1, shifted a little
      // in x and z, so they drop onto each other off centre and the comparison covers uneven
      // contacts, not just free fall.
      body->SetPosition(0.2f * float(i % 3), i == 0 ? -1.0f : 1.1f * float(i), 0.1f * float(i % 2));
      body->SetState(i == 0 ? 0 : 2);
      engines[e]->ActivateRigidBody(body);
      bodies[e].push_back(body);
    }
    // The first engine finishes its 90 frames before the second takes one, so anything the engines
    // shared and changed while stepping could make the poses differ.
    for (int f = 0; f < 90; ++f) engines[e]->Simulate(1.0f / 60.0f, false);
  }
  for (size_t i = 0; i < bodies[0].size(); ++i) {
    Matrix44 a, b;
    bodies[0][i]->GetTransform(a);
    bodies[1][i]->GetTransform(b);
    // The bytes are compared rather than the values with a tolerance, so a difference in the last
    // bit of one number fails.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "body " << i;
  }
}

TEST_F(SimulationTest, TheBaseGroupCollidesWithNothingUntilPairedAndBaseMaterialsAreReal) {
  IPhysicMaterial* base = engine.FindMaterial(nullptr);
  EXPECT_FLOAT_EQ(base->GetStaticFriction(), 0.9f);
  EXPECT_FLOAT_EQ(base->GetRestitution(), 0.1f);
  // Bodies without a group are in the base group.
  IPhysicRigidBody* floor = engine.CreateRigidBody("floor");
  // The null group puts the body in the base group, which is not paired with itself, and so floor
  // and box ignore each other.
  floor->AddBox(0, nullptr, nullptr, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 50, 1, 50);
  floor->SetPosition(0, -1, 0);
  floor->SetStatic();
  engine.ActivateRigidBody(floor);
  IPhysicRigidBody* box = engine.CreateRigidBody("box");
  box->AddBox(0, nullptr, nullptr, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 0.5f, 0.5f, 0.5f);
  box->SetPosition(0, 2, 0);
  box->SetDynamic();
  engine.ActivateRigidBody(box);
  Frames(60);
  // 60 frames are 1.2 s, a fall of about 7 from y = 2. Had the floor held, the box would rest at
  // 0.5.
  EXPECT_LT(Position(box).y, -2.0f) << "falls through";
}

TEST_F(SimulationTest, BodiesTakeTheirMassAndStateAndRespondToPositionImpulseAndSleep) {
  IPhysicRigidBody* dense = Box(CVector(0, 100, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  // The box measures 1 x 1 x 1, so with no mass and no material given its mass is its volume times
  // 1000.
  EXPECT_FLOAT_EQ(dense->GetMass(), 1000.0f);
  IPhysicRigidBody* scaled = engine.CreateRigidBody(nullptr);
  scaled->AddBox(0, nullptr, group, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 0.5f, 0.5f, 0.5f);
  // The scale multiplies the mass computed from the shapes: 1000 · 2 = 2000. It is set before
  // activation.
  scaled->SetMassScale(2.0f);
  scaled->SetDynamic();
  scaled->SetPosition(10, 100, 0);
  engine.ActivateRigidBody(scaled);
  EXPECT_FLOAT_EQ(scaled->GetMass(), 2000.0f);
  IPhysicRigidBody* still = Box(CVector(20, 100, 0), CVector(0.5f, 0.5f, 0.5f), 0);
  IPhysicRigidBody* moved = Box(CVector(30, 100, 0), CVector(0.5f, 0.5f, 0.5f), 1);
  moved->SetPosition(30, 50, 0);
  EXPECT_EQ(Position(moved).y, 100.0f) << "a kinematic move waits for the step";
  // An active dynamic body ignores the new position: the fall checked below is measured from 100,
  // not from 0.
  dense->SetPosition(0, 0, 0);
  Frames(50);
  EXPECT_NEAR(100.0f - Position(dense).y, 4.9f, 0.15f) << "from rest, one second";
  EXPECT_EQ(Position(still).y, 100.0f);
  EXPECT_EQ(Position(moved).y, 50.0f);

  IPhysicRigidBody* light = Box(CVector(40, 100, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 1.0f);
  // The mass is 1, so an impulse of 2 along z gives a velocity of 2. It acts at the body's centre,
  // and the velocity is read before a step, so gravity has not yet added to y.
  light->AddImpulseAtPos(CVector(0, 0, 2), CVector(40, 100, 0));
  CVector v;
  light->GetLinearVelocity(v);
  EXPECT_NEAR(v.x, 0.0f, 1e-5f);
  EXPECT_NEAR(v.y, 0.0f, 1e-5f);
  EXPECT_NEAR(v.z, 2.0f, 1e-5f);

  tln_test::FakePhysicObject owner;
  owner.active = true;
  Ground();
  // Starts exactly at rest height on the ground, so the 100 frames, two seconds, go into settling
  // and falling asleep rather than into a drop.
  IPhysicRigidBody* resting = Box(CVector(-10, 0.5f, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  resting->SetOwner(&owner);
  Frames(100);
  EXPECT_TRUE(resting->IsSleeping());
  // The owner is told once that the body fell asleep, not once for each frame it sleeps.
  ASSERT_EQ(owner.slept.size(), 1u);
  EXPECT_EQ(owner.slept[0], resting);
  resting->SetSleeping(false);
  Frames(1);
  ASSERT_EQ(owner.woken.size(), 1u);
}

TEST_F(SimulationTest, BoundsOfAnInactiveBodyAreZeroAndOfAnActiveBoxItsSizeAndSkin) {
  IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
  body->AddBox(0, nullptr, group, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 1, 1, 1);
  Aabb box;
  body->GetBounds(box);
  EXPECT_EQ(box.min.x, 0.0f);
  EXPECT_EQ(box.max.y, 0.0f);
  body->SetPosition(3, 4, 5);
  engine.ActivateRigidBody(body);
  body->GetBounds(box);
  // An active box's bounds reach past its faces by the skin of 0.025 on each side: 3 - 1 - 0.025 =
  // 1.975 in x and 4 + 1 + 0.025 = 5.025 in y.
  EXPECT_NEAR(box.min.x, 3 - 1 - kSkin, 1e-4f);
  EXPECT_NEAR(box.max.y, 4 + 1 + kSkin, 1e-4f);
  EXPECT_NEAR(box.min.z, 5 - 1 - kSkin, 1e-4f);
}

TEST_F(SimulationTest, FootprintWidthIsTheExtentAcrossTheEdge) {
  Matrix44 world;
  CVector direction, centre;
  float length = 0, width = 0;
  cRigidBodyNovodex::FindFootprint(world, CVector(-2, -0.5f, -1), CVector(2, 0.5f, 1), &direction, &centre, &length,
                                   &width, 1);
  // The box is 4 x 1 x 2. Only the horizontal extents count: the longer one, along x, is the
  // length and the one across it, along z, is the width; the height of 1 appears in neither.
  EXPECT_FLOAT_EQ(length, 4.0f);
  EXPECT_FLOAT_EQ(width, 2.0f);
  // The edge may be reported pointing either way, so the sign of the direction is left open.
  EXPECT_FLOAT_EQ(std::fabs(direction.x), 1.0f);
  EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
  EXPECT_NEAR(centre.z, 0.0f, 1e-5f);
}

TEST_F(SimulationTest, ConvexAndMeshShapesComeFromTheirScaledPointsAndOtherBytesGiveNone) {
  const CVector cube[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  IPhysicRigidBody* hull = engine.CreateRigidBody(nullptr);
  // The points span 2 on each axis and the scale doubles x alone, so the bounds are 4 + 0.05 wide
  // and 2 + 0.05 high with the skin on both sides.
  hull->AddConvex(0, nullptr, group, 0.0f, CVector(), Quaternion(), CVector(2, 1, 1), 8, cube);
  hull->SetPosition(0, 10, 0);
  engine.ActivateRigidBody(hull);
  Aabb box;
  hull->GetBounds(box);
  EXPECT_NEAR(box.max.x - box.min.x, 4 + 2 * kSkin, 1e-4f) << "scaled along x";
  EXPECT_NEAR(box.max.y - box.min.y, 2 + 2 * kSkin, 1e-4f);

  const CVector floor[4] = {{-10, 0, -10}, {10, 0, -10}, {-10, 0, 10}, {10, 0, 10}};
  // Three indices for each triangle. The two share the edge between points 1 and 2 and are wound
  // the same way.
  const int32_t triangles[6] = {0, 1, 2, 1, 3, 2};
  IPhysicRigidBody* mesh = engine.CreateRigidBody(nullptr);
  mesh->AddTriangleMesh(0, nullptr, group, 0.0f, CVector(0, 3, 0), Quaternion(), CVector(1, 1, 1), 4, floor, 2,
                        triangles);
  mesh->SetStatic();
  engine.ActivateRigidBody(mesh);
  CVector point;
  // The points lie at y = 0 and the body at the origin, so a hit at 3 shows that the shape's own
  // offset was applied. The ray at x = 5 passes clear of the hull, which reaches only to x = 2.
  ASSERT_TRUE(engine.RaycastStatic(5, 20, 5, 0, -1, 0, &point, nullptr));
  EXPECT_NEAR(point.y, 3.0f, 1e-4f);

  engine.StartOutput(0);
  const uint32_t junk[4] = {1, 2, 3, 4};
  IPhysicRigidBody* bad = engine.CreateRigidBody(nullptr);
  // Bytes that cannot be read still give a geometry object, but one without a shape description,
  // so the returned pointer alone does not tell whether the shape is usable.
  auto* geometry = static_cast<cGeometryNovodex*>(bad->AddCookedConvex(0, nullptr, group, 0.0f, CVector(), Quaternion(),
                                                                        CVector(1, 1, 1), sizeof junk, junk));
  EXPECT_EQ(geometry->GetShapeDesc(), nullptr);
  EXPECT_NE(Lines("physics.log").back().find("not a cooked convex stream"), std::string::npos);
}

struct SizeCase {
  const char* name;
  int kind;
  int size;
};

TEST_F(SimulationTest, GeometryRecordsHaveTheirKindsSizesAndConvexesKeepTheirBytes) {
  IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
  const CVector tetra[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int32_t faces[3] = {0, 1, 2};
  auto* sphere = static_cast<cGeometryNovodex*>(body->AddSphere(0, nullptr, group, 0, CVector(), Quaternion(), {}, 0.5f));
  auto* boxGeometry = static_cast<cGeometryNovodex*>(body->AddBox(0, nullptr, group, 0, CVector(), Quaternion(), {}, 1, 1, 1));
  auto* capsule =
      static_cast<cGeometryNovodex*>(body->AddCapsule(0, nullptr, group, 0, CVector(), Quaternion(), {}, 0.5f, 1));
  auto* placeholder = static_cast<cGeometryNovodex*>(body->AddPlaceholderBox());
  auto* convex = static_cast<cGeometryNovodex*>(
      body->AddConvex(0, nullptr, group, 0, CVector(), Quaternion(), CVector(1, 1, 1), 4, tetra));
  auto* mesh = static_cast<cGeometryNovodex*>(
      body->AddTriangleMesh(0, nullptr, group, 0, CVector(), Quaternion(), CVector(1, 1, 1), 4, tetra, 1, faces));
  const int cooked = convex->GetCookedData().GetSize();
  ASSERT_GT(cooked, 0) << "a convex keeps its cooked bytes";
  // The body is not activated: kinds and record sizes come from the geometry objects themselves. A
  // convex record is 132 bytes plus its cooked data, while a mesh record stays at 16 bytes, too
  // few for the four points of this mesh.
  const struct {
    cGeometryNovodex* geometry;
    int kind, size;
  } cases[] = {{sphere, 2, 128}, {boxGeometry, 1, 136}, {capsule, 3, 136}, {placeholder, 0, 136},
               {convex, 5, 132 + cooked}, {mesh, 6, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.geometry->GetKind(), c.kind);
    EXPECT_EQ(c.geometry->GetSerializedSize(), c.size) << "kind " << c.kind;
  }
  // A saved convex comes back with its shape; no link of the record is taken.
  IPhysicRigidBody* keeper = engine.CreateRigidBody("keeper");
  keeper->AddConvex(0, nullptr, group, 0, CVector(), Quaternion(), CVector(1, 1, 1), 4, tetra);
  std::vector<uint8_t> record(size_t(keeper->GetSaveSize()));
  keeper->Save(record.data());
  // The first geometry's record begins at 79: 68 bytes of header, the six letters of "keeper" with
  // a closing zero, and the 4 bytes that precede each geometry.
  const size_t geometryAt = 69 + 6 + 4;
  // Four fields of the saved geometry are overwritten with a pattern that can be recognised. A
  // loader that used them as pointers would carry 0xABABABAB into the restored description, which
  // is what the check on the mesh pointer looks for.
  for (size_t link : {80u, 96u, 100u, 124u}) std::memset(record.data() + geometryAt + link, 0xAB, 4);
  auto* back = static_cast<cRigidBodyNovodex*>(engine.CreateRigidBodyFromState(false, record.data(), int32_t(record.size())));
  ASSERT_NE(back, nullptr);
  cGeometryNovodex* restored = back->GetFirstGeometry();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetKind(), 5);
  ASSERT_NE(restored->GetShapeDesc(), nullptr);
  const auto* desc = static_cast<const NxConvexShapeDesc*>(restored->GetShapeDesc());
  EXPECT_NE(desc->meshData, nullptr);
  // Only the low 32 bits are compared, since the record's fields are four bytes wide even where
  // pointers are wider.
  EXPECT_NE(reinterpret_cast<uintptr_t>(desc->meshData) & 0xFFFFFFFFu, 0xABABABABu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(desc->userData), uintptr_t{0xFFFFFFFFu});
  engine.ActivateRigidBody(back);
  EXPECT_EQ(back->GetShapeCount(), 1) << "the restored body has its shape";
}

TEST_F(SimulationTest, BodyRecordsRoundTripInactiveAndActiveAndBadOnesAreRefused) {
  IPhysicRigidBody* quiet = engine.CreateRigidBody("quiet");
  quiet->AddBox(0, nullptr, group, 0, CVector(1, 2, 3), Quaternion(), {}, 1, 2, 3);
  quiet->AddSphere(0, nullptr, group, 0, CVector(), Quaternion(), {}, 0.5f);
  quiet->SetPosition(4, 5, 6);
  quiet->SetLinearDamping(0.25f);
  std::vector<uint8_t> record(size_t(quiet->GetSaveSize()));
  quiet->Save(record.data());
  // 68 bytes of header, "quiet" with its closing zero, then each geometry behind 4 bytes of its
  // own: 136 for the box and 128 for the sphere, 346 in all.
  EXPECT_EQ(record.size(), 69u + 5 + 4 + 136 + 4 + 128);
  engine.ReleaseRigidBody(quiet);
  auto* back = static_cast<cRigidBodyNovodex*>(engine.CreateRigidBodyFromState(true, record.data(), int32_t(record.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetName(), "quiet");
  EXPECT_EQ(back->GetGeometryCount(), 2);
  // The body was saved without having been activated, and loading keeps it so; the falling body
  // below was saved active and comes back active.
  EXPECT_FALSE(back->IsActive());
  EXPECT_EQ(Position(back).y, 5.0f);
  std::vector<uint8_t> again(size_t(back->GetSaveSize()));
  back->Save(again.data());
  // Saving the loaded body must give the same bytes, so a field that was read wrongly or dropped
  // shows up even where no getter is checked.
  EXPECT_EQ(again, record);

  IPhysicRigidBody* falling = Box(CVector(0, 50, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 0.0f, "falling");
  // 20 frames give the body a downward speed of about 3.9, so the record holds a velocity worth
  // restoring.
  Frames(20);
  CVector v0;
  falling->GetLinearVelocity(v0);
  const CVector p0 = Position(falling);
  record.assign(size_t(falling->GetSaveSize()), 0);
  falling->Save(record.data());
  engine.ClearLoadedNames();
  IPhysicRigidBody* revived = engine.CreateRigidBodyFromState(false, record.data(), int32_t(record.size()));
  ASSERT_TRUE(revived && revived->IsActive());
  CVector v1;
  revived->GetLinearVelocity(v1);
  const CVector p1 = Position(revived);
  EXPECT_NEAR(p1.y, p0.y, 1e-5f);
  EXPECT_NEAR(v1.y, v0.y, 1e-5f);
  // The revived body stands in the same place as the original, so the original has to go before
  // the next step or the two could push each other apart.
  engine.ReleaseRigidBody(falling);
  Frames(10);
  // In 0.2 s the body falls about 1 with its velocity kept, but only about 0.2 from rest, so the
  // limit of 0.5 also shows that the restored velocity is at work.
  EXPECT_LT(Position(revived).y, p1.y - 0.5f) << "falls on";

  // Bad records: construction defaults and a line in the log.
  const size_t nameAt = 68, poseAt = 12, countAt = 64;
  // `cut` is how many bytes of the good record are kept, and `at` is where `value` is written over
  // them. An `at` of 0 means that nothing is overwritten.
  struct Bad {
    const char* name;
    size_t cut;
    size_t at;
    uint32_t value;
  };
  // Each entry breaks one thing in a record that loads as it stands: its length, the name length
  // at 4, the first number of the pose at 12 (set to a NaN), or the geometry count at 64.
  const Bad bads[] = {{"cut inside the header", 40, 0, 0},
                      {"name past the bytes", record.size(), 4, 100000},
                      {"pose not finite", record.size(), poseAt, 0x7FC00000u},
                      {"geometries past the bytes", record.size(), countAt, 1000},
                      {"cut inside a geometry", record.size() - 10, 0, 0}};
  (void)nameAt;
  for (const Bad& b : bads) {
    std::vector<uint8_t> broken(record.begin(), record.begin() + std::ptrdiff_t(b.cut));
    if (b.at) std::memcpy(broken.data() + b.at, &b.value, 4);
    const size_t before = Lines("physics.log").size();
    IPhysicRigidBody* refused = engine.CreateRigidBodyFromState(false, broken.data(), int32_t(broken.size()));
    // A refused record still yields a body, so a null check does not detect the failure; the log
    // line does.
    ASSERT_NE(refused, nullptr) << b.name;
    EXPECT_FALSE(refused->IsActive()) << b.name;
    EXPECT_EQ(static_cast<cRigidBodyNovodex*>(refused)->GetGeometryCount(), 0) << b.name;
    // Nothing read before the error may stay. In the record cut inside its geometry the header is
    // whole and its pose is well above 0, yet the body stands at 0.
    EXPECT_EQ(Position(refused).y, 0.0f) << b.name;
    EXPECT_GT(Lines("physics.log").size(), before) << b.name;
    EXPECT_NE(Lines("physics.log").back().find("Error - bad rigid body"), std::string::npos) << b.name;
  }
}

// The fuzz target's seed body is a record the reader takes whole.
TEST_F(SimulationTest, TheFuzzSeedBodyLoadsWithBothGeometries) {
  const std::string bytes = tln_test::ReadFile(tln_test::DataPath("fuzz/fuzz_physics_records/body_box_sphere.bin"));
  ASSERT_GT(bytes.size(), 1u);
  // The first byte is not part of the body's record, so loading starts one byte in with a length
  // one shorter.
  ASSERT_EQ(bytes[0], '\0');
  const size_t before = Lines("physics.log").size();
  auto* body = static_cast<cRigidBodyNovodex*>(
      engine.CreateRigidBodyFromState(true, bytes.data() + 1, int32_t(bytes.size() - 1)));
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body->GetName(), "crate");
  EXPECT_EQ(body->GetGeometryCount(), 2);
  // The log is compared with its length before the load, because a refused record also returns a
  // body.
  EXPECT_EQ(Lines("physics.log").size(), before) << "nothing refused";
  engine.ActivateRigidBody(body);
  EXPECT_EQ(body->GetShapeCount(), 2);
}

TEST_F(SimulationTest, JointRecordsRoundTripAndFindTheirBodiesByTheirSavedNames) {
  IPhysicRigidBody* a = Box(CVector(0, 5, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 0.0f, "a");
  IPhysicRigidBody* b = Box(CVector(2, 5, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 0.0f, "b");
  tln::IPhysicJoint* joint = engine.CreateJoint("jt", a, b, 1);
  joint->SetAnchor(1, 5, 0);
  joint->SetMotion(1, 2, 0, 2, 1, 2, 0.5f, 0.3f, 0.2f, -0.1f, 0.1f);
  joint->SetMaxForce(40);
  // 164 fixed bytes, then three names with their closing zeros: "jt" takes 3, "a" and "b" take 2
  // each, 171 in all.
  ASSERT_EQ(joint->GetSaveSize(), 164 + 3 + 2 + 2);
  std::vector<uint8_t> record(size_t(joint->GetSaveSize()));
  joint->Save(record.data());
  // The bodies as a level's saved state brings them back, under their saved names.
  for (IPhysicRigidBody* body : {a, b}) {
    std::vector<uint8_t> saved(size_t(body->GetSaveSize()));
    body->Save(saved.data());
    engine.CreateRigidBodyFromState(false, saved.data(), int32_t(saved.size()));
  }
  engine.ReleaseJoint(joint);
  auto* back = static_cast<tln::cJointNovodex*>(engine.CreateJointFromState(true, record.data(), int32_t(record.size())));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetName(), "jt");
  // The originals are still alive under the same names, but the joint must take the bodies that
  // were loaded from records.
  EXPECT_EQ(back->GetBody(0), engine.FindLoadedRigidBody("a"));
  EXPECT_EQ(back->GetBody(1), engine.FindLoadedRigidBody("b"));
  // Needed beside the comparison above, which would also hold if the joint and the lookup both
  // gave null.
  EXPECT_NE(back->GetBody(0), nullptr);
  // Saved again: the same description and name (the bodies' names are their names now).
  std::vector<uint8_t> again(size_t(back->GetSaveSize()));
  back->Save(again.data());
  // The range ends at 167, just after the 164 fixed bytes and "jt" with its zero, so the body
  // names are left out; it also skips the first 16 bytes.
  EXPECT_TRUE(std::equal(record.begin() + 16, record.begin() + 167, again.begin() + 16));
  // A name that runs past the bytes: the defaults, no bodies, a line.
  record.resize(170);
  tln::IPhysicJoint* cut = engine.CreateJointFromState(false, record.data(), int32_t(record.size()));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(static_cast<tln::cJointNovodex*>(cut)->GetBody(0), nullptr);
  EXPECT_NE(Lines("physics.log").back().find("Error - bad joint"), std::string::npos);
}

TEST_F(SimulationTest, LoadedNamesWarnOnceEachUntilCleared) {
  IPhysicRigidBody* body = Box(CVector(0, 5, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 0.0f, "twice");
  std::vector<uint8_t> saved(size_t(body->GetSaveSize()));
  body->Save(saved.data());
  engine.StartOutput(0);
  const size_t before = Lines("physics_internal.log").size();
  // Two loads give one warning: the first only notes the name. The original body, made by
  // CreateRigidBody, does not count as loaded, or there would be two.
  for (int i = 0; i < 2; ++i) engine.CreateRigidBodyFromState(false, saved.data(), int32_t(saved.size()));
  EXPECT_EQ(Lines("physics_internal.log").size(), before + 1);
  EXPECT_EQ(Lines("physics_internal.log").back(), "ERROR: rigidBody( twice ) already loaded (Unstable behavior)");
  engine.ClearLoadedNames();
  EXPECT_EQ(engine.FindLoadedRigidBody("twice"), nullptr);
  // After the clear the name counts as new, so this load adds no line although the earlier bodies
  // were not released.
  engine.CreateRigidBodyFromState(false, saved.data(), int32_t(saved.size()));
  EXPECT_EQ(Lines("physics_internal.log").size(), before + 1);
}

// The scene's release takes the SDK materials: a material the engine keeps has none left.
TEST_F(SimulationTest, AKeptMaterialLosesItsSdkMaterialWithTheScene) {
  IPhysicMaterial* kept = engine.CreateMaterial("kept");
  kept->SetStaticFriction(0.7f);
  kept->SetDensity(3.0f);
  engine.ReleaseScene();
  ASSERT_EQ(engine.FindMaterial("kept"), kept);
  // The friction was held by the SDK material, so it reads 0 once that is gone, and the index
  // reads 0 as well. The density is the engine object's own value and survives.
  EXPECT_EQ(kept->GetStaticFriction(), 0.0f);
  EXPECT_EQ(kept->GetMaterialIndex(), 0u);
  // With no SDK material behind it the setter must simply return; the kept object stays usable for
  // the read that follows.
  kept->SetRestitution(0.5f);
  EXPECT_EQ(kept->GetDensity(), 3.0f);
}

TEST_F(SimulationTest, NamesAreCutAt127FromCallsAndRecords) {
  const std::string longName(200, 'n');
  auto* body = static_cast<cRigidBodyNovodex*>(engine.CreateRigidBody(longName.c_str()));
  EXPECT_EQ(std::strlen(body->GetName()), 127u);
  engine.ReleaseRigidBody(body);
  // The record is built by hand: 68 bytes of header, the 200 letters and a closing zero. The rest
  // stays zero, which means no geometries.
  std::vector<uint8_t> record(69 + longName.size(), 0);
  const uint32_t header = 68, length = uint32_t(longName.size());
  std::memcpy(record.data(), &header, 4);
  std::memcpy(record.data() + 4, &length, 4);
  std::memcpy(record.data() + 68, longName.data(), longName.size());
  // The rotation sits at 24, behind the three numbers of the position at 12. Left at zero it would
  // not be a rotation at all, so the identity is written.
  const float identity[4] = {0, 0, 0, 1};
  std::memcpy(record.data() + 24, identity, 16);
  auto* loaded = static_cast<cRigidBodyNovodex*>(engine.CreateRigidBodyFromState(true, record.data(), int32_t(record.size())));
  ASSERT_NE(loaded, nullptr);
  // A name that is too long inside a record is cut like one from a call, and the record is still
  // accepted.
  EXPECT_EQ(std::strlen(loaded->GetName()), 127u);
}

TEST_F(SimulationTest, HeightFieldCarriesTheTerrainWithItsMaterialsAndHoles) {
  // 5 x 5 samples over 8 x 8 units, a slope along x; one cell's near triangle is a hole.
  const int n = 4;
  std::vector<float> heights(size_t(n + 1) * size_t(n + 1));
  for (int r = 0; r <= n; ++r) {
    // Samples are stored row by row along z. One sample step is 2 units, so 0.5 a column is 0.25
    // per unit of x, and 0.25 a row is 0.125 per unit of z, the slopes used in `expected` below.
    for (int c = 0; c <= n; ++c) heights[size_t(c + r * (n + 1))] = 1.0f + 0.5f * float(c) + 0.25f * float(r);
  }
  IPhysicMaterial* hole = engine.FindMaterial("terrain_hole_material");
  std::vector<uint16_t> materials(size_t(n) * size_t(n) * 2, 0);
  // Each cell has two entries, the near triangle first. Cell (1, 2) is number 1 + 4 · 2 = 9, so
  // its near triangle is entry 18 and its far one, entry 19, keeps material 0.
  materials[(size_t(1) + size_t(n) * 2) * 2] = static_cast<uint16_t>(hole->GetMaterialIndex());
  tln::IPhysicHeightField* field = engine.CreateHeightField(nullptr, heights.data(), materials.data(), n + 1, n + 1, 8, 8);
  ASSERT_NE(field, nullptr);
  auto* own = static_cast<tln::cHeightFieldNovodex*>(field);
  // The minimum is set 10 below the lowest sample: the lowest here is 1, which gives -9.
  EXPECT_FLOAT_EQ(own->GetMinHeight(), heights[0] - 10.0f);
  // A field is placed by its centre, so (4, 0, 4) makes the 8 x 8 units cover 0 to 8 on both axes.
  field->SetPosition(4, 0, 4);
  engine.ActivateHeightField(field);
  ASSERT_NE(own->GetNxActor(), nullptr);
  // The landscape's own heights: cells of 2 units, near triangle below fx + fz = 1.
  auto expected = [&](float x, float z) { return 1.0f + 0.25f * x + 0.125f * z; };
  // The points take in a near triangle, a far one, the outermost cell close to the border, and the
  // diagonal between two triangles at (5, 1).
  for (const CVector& at : {CVector(0.3f, 0, 0.4f), CVector(1.6f, 0, 1.7f), CVector(7.9f, 0, 7.9f), CVector(5, 0, 1)}) {
    CVector point;
    ASSERT_TRUE(engine.RaycastStatic(at.x, 50, at.z, 0, -1, 0, &point, nullptr)) << at.x << "," << at.z;
    EXPECT_NEAR(point.y, expected(at.x, at.z), 0.01f) << at.x << "," << at.z;
  }
  // Cell (1, 2): its near triangle is the hole, its far one is not.
  EXPECT_FALSE(engine.RaycastStatic(2.4f, 50, 4.4f, 0, -1, 0, nullptr, nullptr));
  EXPECT_TRUE(engine.RaycastStatic(3.6f, 50, 5.6f, 0, -1, 0, nullptr, nullptr));

  const float bad[4] = {0, 1, NAN, 2};
  const uint16_t none[2] = {0, 0};
  // A field with a sample that is not finite is still created; it is the activation that leaves it
  // without an actor.
  tln::IPhysicHeightField* broken = engine.CreateHeightField(nullptr, bad, none, 2, 2, 1, 1);
  engine.ActivateHeightField(broken);
  EXPECT_EQ(static_cast<tln::cHeightFieldNovodex*>(broken)->GetNxActor(), nullptr);
  EXPECT_NE(Lines("physics.log").back().find("Error - bad height field"), std::string::npos);
  // A single sample in one direction makes no cell, so there is no surface to build and no actor
  // either.
  tln::IPhysicHeightField* thin = engine.CreateHeightField(nullptr, heights.data(), materials.data(), 1, 5, 1, 1);
  engine.ActivateHeightField(thin);
  EXPECT_EQ(static_cast<tln::cHeightFieldNovodex*>(thin)->GetNxActor(), nullptr);
}

TEST_F(SimulationTest, JointsHoldAndBreakAndRopesHangBelowTheirAnchor) {
  IPhysicRigidBody* a = Box(CVector(0, 20, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  IPhysicRigidBody* b = Box(CVector(2, 20, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  tln::IPhysicJoint* locked = engine.CreateJoint(nullptr, a, b, 1);
  locked->SetAnchor(1, 20, 0);
  // All six motions are held and the limits are zero, so the two boxes should move as one piece.
  locked->SetMotion(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0);
  locked->UseAxesAsLocal();
  engine.ActivateJoint(locked);
  // The spin given to one box alone pulls at the joint, so the distance checked later is held
  // under load and not just by two boxes falling side by side.
  a->SetAngularVelocity(0, 0, 2);

  IPhysicRigidBody* heavy = Box(CVector(10, 20, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 100.0f);
  // With no second body the joint ties the box to the world. Its weight, about 100 · 9.8 = 980, is
  // far above the limit of 50, so the joint breaks under gravity alone.
  tln::IPhysicJoint* weak = engine.CreateJoint("weak", heavy, nullptr, 0);
  weak->SetAnchor(10, 20.5f, 0);
  weak->SetMotion(1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0);
  weak->UseAxesAsLocal();
  weak->SetMaxForce(50);
  weak->SetMaxTorque(50);
  weak->SetBreakable(true);
  engine.ActivateJoint(weak);

  IPhysicRigidBody* hanging = Box(CVector(-10, 20, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 10.0f);
  tln::IPhysicRope* rope = engine.CreateRope(nullptr, hanging);
  const CVector anchor(-10, 20, 0);
  rope->SetPosition(&anchor);
  // The body starts at the anchor itself and may be up to 3 away, so it first falls freely and
  // then hangs at 20 - 3 = 17.
  rope->SetDistances(0, 3, 1000);
  engine.ActivateRope(rope);
  // The SDK's count takes in the rope, which gives 3; the engine's own count below takes only the
  // two joint objects.
  EXPECT_EQ(engine.GetEngineJointCount(), 3);

  Frames(50);
  const CVector pa = Position(a), pb = Position(b);
  EXPECT_LT(pa.y, 19.0f);
  EXPECT_NEAR(std::hypot(pb.x - pa.x, pb.y - pa.y, pb.z - pa.z), 2.0f, 0.01f);
  EXPECT_LT(Position(heavy).y, 18.0f) << "broken within a second";
  EXPECT_EQ(engine.GetJointCount(), 2) << "the broken joint object is kept";
  Frames(100);
  const CVector p = Position(hanging);
  EXPECT_NEAR(p.x, -10.0f, 0.05f);
  EXPECT_NEAR(p.y, 17.0f, 0.05f);
  // Live: a shorter rope, a moved anchor.
  rope->SetDistances(0, 2, 1000);
  const CVector moved(-12, 20, 0);
  rope->SetPosition(&moved);
  Frames(25);
  // The moved anchor leaves the body swinging, so there is no rest position to compare. Each frame
  // is checked against the new length of 2, with 0.15 allowed for stretch.
  for (int i = 0; i < 100; ++i) {
    Frames(1);
    const CVector q = Position(hanging);
    ASSERT_LT(std::hypot(q.x - moved.x, q.y - moved.y, q.z - moved.z), 2.15f) << "frame " << i;
  }
}

TEST_F(SimulationTest, WaterIsOneTriggerBoxPerRectangleThatBodiesPassThrough) {
  // Each row has level 2 in its first two columns, and these samples join into one rectangle. The
  // zeros and the infinite sample add none.
  const float levels[16] = {2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 0, INFINITY};
  tln::IPhysicWater* water = engine.CreateWater(nullptr, levels, 4, 4, 8, 8);
  water->SetPosition(0, 0, 0);
  engine.ActivateWater(water);
  const auto& rectangles = static_cast<tln::cWaterNovodex*>(water)->GetRectangles();
  ASSERT_EQ(rectangles.size(), 1u);
  EXPECT_NE(rectangles[0].actor, nullptr);
  // Dropped at (-2, -2), which lies in the half of the 8 x 8 area that holds water, since the area
  // is centred on the water's position.
  IPhysicRigidBody* box = Box(CVector(-2, 5, -2), CVector(0.25f, 0.25f, 0.25f), 2);
  Frames(60);
  // In 1.2 s the box falls about 7, to about -2. A solid water box would have stopped it on top at
  // y = 2.
  EXPECT_LT(Position(box).y, -1.0f) << "through the water box (0..2)";
}

TEST_F(SimulationTest, ABoxOnTheTerrainReportsOneContactToItsOwner) {
  engine.CreateCollisionGroup("Landscape");
  engine.SetGroupsCollide("Landscape", "things");
  // 3 x 3 samples make 2 x 2 cells, and with two triangles each that is 8 materials.
  std::vector<float> heights(9, 0.0f);
  std::vector<uint16_t> materials(8, 0);
  tln::IPhysicHeightField* field = engine.CreateHeightField(nullptr, heights.data(), materials.data(), 3, 3, 20, 20);
  field->SetCollisionGroupName("Landscape");
  engine.ActivateHeightField(field);
  tln_test::FakePhysicObject owner;
  owner.active = true;
  // The lower face starts at 0.5, so the box lands after about 0.32 s, inside the 25 frames of
  // half a second.
  IPhysicRigidBody* box = Box(CVector(0, 1, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  box->SetOwner(&owner);
  Frames(25);
  ASSERT_EQ(owner.delivered.size(), 1u) << "one record; a bounce within 0.5 s gives none";
  const tln::PhysicContact& c = owner.delivered[0];
  EXPECT_EQ(c.type, tln::WithHeightField);
  // The normal points up, from the terrain towards the box.
  EXPECT_NEAR(c.normal.y, 1.0f, 0.05f);
  // Touching counts as zero and overlap as negative, so a contact does not report a positive value
  // here.
  EXPECT_LE(c.penetration, 0.0f);
  EXPECT_LT(c.impulse.y, 0.0f) << "the body's momentum negated: it moved down";
}

TEST_F(SimulationTest, CountsDebugMarkersAndTheDump) {
  IPhysicRigidBody* awake = Box(CVector(0, 0, 0), CVector(0.5f, 0.5f, 0.5f), 2, nullptr, 0.0f, "awake");
  IPhysicRigidBody* asleep = Box(CVector(10, 0, 0), CVector(0.5f, 0.5f, 0.5f), 2);
  asleep->SetSleeping(true);
  EXPECT_EQ(engine.DumpResources(), 0);
  // Dumped before the first step, so the awake body still stands at exactly zero as the expected
  // line has it.
  const auto dump = Lines("physics_resources.log");
  ASSERT_EQ(dump.size(), 4u);
  EXPECT_EQ(dump[0], "rigid body #0: awake, dynamic, CVector( 0.000000, 0.000000, 0.000000 )");
  EXPECT_EQ(dump[3], "total actors: 2");
  engine.Simulate(0.02f, true);
  EXPECT_EQ(engine.GetEngineActorCount(), 2);
  // The body put to sleep by hand still counts as an actor but not as an awake one.
  EXPECT_EQ(engine.GetEngineAwakeActorCount(), 1);
  EXPECT_EQ(engine.GetRigidBodyCount(), 2);
  ASSERT_EQ(engine.GetDebugLineCount(), 4);
  CVector from, to;
  uint32_t colour = 0;
  engine.GetDebugLine(0, &from, &to, &colour);
  EXPECT_EQ(colour, 0xFF00FF00u);
  // The step has already moved the awake body down by about 0.004, far more than the tolerance, so
  // the marker must come from the pose after the step.
  EXPECT_NEAR(from.y, Position(awake).y, 1e-5f);
}

TEST_F(SimulationTest, OverlapTestsOfBoxesSpheresAndRays) {
  const CVector unit(1, 1, 1);
  const Quaternion none;
  const struct {
    CVector centre;
    float radius;
    bool overlaps;
  } spheres[] = {{CVector(1.5f, 0, 0), 0.5f, true},
                 {CVector(1.5f, 0, 0), 0.49f, false},
                 {CVector(2, 2, 0), 1.4143f, true},
                 {CVector(2, 2, 0), 1.414f, false}};
  for (const auto& s : spheres) {
    EXPECT_EQ(tln::TestSphereBoxOverlap(unit, CVector(), none, s.centre, s.radius), s.overlaps) << s.radius;
  }
  // The half extents add up to 2 along x, so centres 1.9 apart overlap and 2.1 apart do not.
  EXPECT_TRUE(tln::TestBoxBoxOverlap(unit, CVector(), none, unit, CVector(1.9f, 0, 0), none));
  EXPECT_FALSE(tln::TestBoxBoxOverlap(unit, CVector(), none, unit, CVector(2.1f, 0, 0), none));

  // Acquired twice on purpose: the calls are counted, so it takes two releases before the shapes
  // are gone.
  tln::AcquireRayTestShapes(engine.GetScene());
  tln::AcquireRayTestShapes(engine.GetScene());
  CVector hit(9, 9, 9);
  float distance = -1;
  ASSERT_TRUE(tln::RaycastTestSphere(CVector(0, 0, 5), none, 1, CVector(), CVector(0, 0, 1), &hit, &distance));
  // The sphere's centre is at z = 5 and its radius is 1, so a ray from the origin meets it at 4.
  EXPECT_NEAR(hit.z, 4.0f, 1e-4f);
  EXPECT_NEAR(distance, 4.0f, 1e-4f);
  EXPECT_FALSE(tln::RaycastTestSphere(CVector(0, 0, 5), none, 1, CVector(), CVector(0, 0, -1), &hit, &distance));
  // A miss sets the point and the distance to zero, so callers cannot go on reading the previous
  // hit.
  EXPECT_EQ(hit.z, 0.0f);
  EXPECT_EQ(distance, 0.0f);
  Quaternion turned;
  turned.SetAxisAngle(CVector(0, 1, 0), 1.5707963f);
  ASSERT_TRUE(tln::RaycastTestBox(CVector(10, 0, 0), turned, 1, 2, 3, CVector(-100, 0, 0), CVector(1, 0, 0), &hit,
                                  &distance));
  // The quarter turn about y lays the half extent of 3 along x, so the near face is at 10 - 3 = 7;
  // without the turn it would be at 9.
  EXPECT_NEAR(hit.x, 7.0f, 1e-3f);
  tln::ReleaseRayTestShapes();
  EXPECT_TRUE(tln::RaycastTestSphere(CVector(0, 0, 5), none, 1, CVector(), CVector(0, 0, 1), &hit, &distance));
  tln::ReleaseRayTestShapes();
  // The same ray that hit a moment ago now misses: with the shapes released the test answers
  // false, so false alone does not mean that nothing was in the way.
  EXPECT_FALSE(tln::RaycastTestSphere(CVector(0, 0, 5), none, 1, CVector(), CVector(0, 0, 1), &hit, &distance));
}

}  // namespace
