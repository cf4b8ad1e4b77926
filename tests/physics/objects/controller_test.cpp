// Character controllers through the engine over the Bullet layer: their settings and bounds,
// moves that stand on the ground, stop at walls and climb only low steps, the contact records
// and push reports of what they meet, and the kinematic capsule that follows them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/IPhysicRigidBody.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/CharacterControllerNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/physics_fakes.h"

namespace {

using tln::cCharacterControllerNovodex;

// Walks character controllers through small scenes of static boxes and checks where they end up,
// which move flags they return and what they recorded on the way. The fixture enables collisions
// between a world group and a walker group, and its helpers build blocks, place a standard capsule
// and move it in small steps. A controller is configured first and then activated, which creates
// the SDK controller behind it. Moves fill both the returned flags and the contact list, while one
// test hands shape hits straight to the callback to check the records and pushes alone.
class Controllers : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    ASSERT_NE(engine.CreateCollisionGroup("World"), nullptr);
    ASSERT_NE(engine.CreateCollisionGroup("Walker"), nullptr);
    engine.SetGroupsCollide("World", "Walker");
  }
  // A static box of the world group, its top at the given height.
  tln::IPhysicRigidBody* Block(float x, float z, float top, float halfX, float halfY, float halfZ) {
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    body->AddBox(0, nullptr, engine.FindCollisionGroup("World"), 1, CVector(), Quaternion(), CVector(1, 1, 1), halfX,
                 halfY, halfZ);
    // The position is the box's centre, so half the height is taken off the top: a top of 3 with
    // halfY 3 puts the centre at 0.
    body->SetPosition(x, top - halfY, z);
    engine.ActivateRigidBody(body);
    return body;
  }
  // r 0.5, h 1, step 0.5, slope 45 degrees, standing with its base on y.
  cCharacterControllerNovodex* Walker(float x, float base) {
    auto* c = static_cast<cCharacterControllerNovodex*>(engine.CreateCharacterController(nullptr));
    c->SetRadius(0.5f);
    c->SetHeight(1.0f);
    c->SetStepOffset(0.5f);
    c->SetSlopeLimit(45.0f);
    c->SetCollisionGroup("Walker");
    // The position is the capsule's centre, which lies half the height plus the radius, 0.5 + 0.5
    // = 1, above its base. The extra 0.01 starts it just clear of the ground.
    c->SetPosition(x, base + 1.0f + 0.01f, 0);
    engine.ActivateCharacterController(c);
    return c;
  }
  // Holds for the capsule that Walker builds; another radius or height needs another offset than
  // 1.
  static float Base(cCharacterControllerNovodex* c) {
    CVector p;
    c->GetPosition(p);
    return p.y - 1.0f;
  }
  // Walks east by dx in steps, pressing down; the flags of the last move.
  static int32_t Walk(cCharacterControllerNovodex* c, float dx, int moves) {
    int32_t flags = 0;
    for (int i = 0; i < moves; ++i) {
      CVector p;
      c->GetPosition(p);
      // Every move starts from the position actually reached, so a blocked walk does not build up
      // a target far behind the wall. The 0.1 downward keeps the capsule pressed to the ground,
      // and the flags are overwritten by each move.
      c->Move(p.x + dx / static_cast<float>(moves), p.y - 0.1f, p.z, &flags, 0.0f);
    }
    return flags;
  }
};

TEST_F(Controllers, KeepTheirSettingsAndDescribeTheirCapsule) {
  auto* c = static_cast<cCharacterControllerNovodex*>(engine.CreateCharacterController(nullptr));
  EXPECT_EQ(c->GetId(), -1);
  EXPECT_FALSE(c->HasController());
  EXPECT_STREQ(c->GetKinematicCollisionGroupName(), "base_collisiongroup");
  c->SetSlopeLimit(45.0f);
  // The limit is set in degrees but described as its cosine: cos 45 is about 0.7071.
  EXPECT_FLOAT_EQ(c->Describe().slopeLimit, 0.70710677f);
  EXPECT_FLOAT_EQ(c->Describe().skinWidth, 0.05f);
  c->SetPosition(0, 1, 0);
  c->SetRadius(0.5f);
  c->SetHeight(2.0f);
  c->SetAdditionalBoundingSpace(0.1f);
  float b[6];
  c->GetBounds(b);
  // Sideways the box reaches the radius plus the extra space, 0.5 + 0.1 = 0.6. Upwards it adds
  // half the height, 1 + 0.5 + 0.1 = 1.6 around y = 1, giving -0.6 to 2.6.
  const float expected[6] = {-0.6f, -0.6f, -0.6f, 0.6f, 2.6f, 0.6f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], expected[i]) << i;
  engine.ActivateCharacterController(c);
  EXPECT_TRUE(c->HasController());
  EXPECT_EQ(engine.CreateCharacterController(c->GetName()), nullptr) << "the name is taken";
  engine.DeactivateCharacterController(c);
  EXPECT_FALSE(c->HasController());
}

TEST_F(Controllers, StandOnTheGroundStopAtWallsAndClimbOnlyLowSteps) {
  Block(0, 0, 0, 50, 1, 50);
  tln_test::FakePhysicObject wallOwner;
  // The wall is 0.5 thick to each side of x = 6, so its near face is at 5.5 and a capsule of
  // radius 0.5 stops at 5.
  tln::IPhysicRigidBody* wall = Block(6, 0, 3, 0.5f, 3, 5);
  wall->SetOwner(&wallOwner);
  cCharacterControllerNovodex* c = Walker(0, 0);
  int32_t flags = Walk(c, 3, 18);
  EXPECT_EQ(flags, 1) << "on the ground";
  EXPECT_NEAR(Base(c), 0.0f, 0.05f);
  CVector p;
  c->GetPosition(p);
  EXPECT_NEAR(p.x, 3.0f, 0.01f);
  flags = Walk(c, 5, 30);
  // The flag is tested as a bit because the ground flag may be set in the same move.
  EXPECT_EQ(flags & 2, 2) << "against the wall";
  c->GetPosition(p);
  EXPECT_NEAR(p.x, 5.0f, 0.05f) << "the wall's face less the radius";
  ASSERT_GE(c->GetContactCount(), 1);
  EXPECT_EQ(c->GetContactBody(0), wall);
  EXPECT_EQ(c->GetContactObject(0), &wallOwner);
  EXPECT_EQ(c->GetContactId(0), -1);
  // An index past the list gives 0, whereas a recorded contact whose object has no id gives -1.
  EXPECT_EQ(c->GetContactId(99), 0);

  struct Case {
    float step;
    bool climbed;
  };
  for (const Case& s : {Case{0.3f, true}, Case{0.8f, false}}) {
    SCOPED_TRACE(s.step);
    // The cases lie on either side of the step offset of 0.5. The block spans x from -1 to 1 at z
    // = 20, clear of the wall, and the 0.8 block has the same footprint and encloses the 0.3 one
    // left from the first round.
    Block(0, 20, s.step, 1, s.step / 2, 1);
    cCharacterControllerNovodex* w = Walker(-3, 0);
    w->SetPosition(-3, 1.01f, 20);
    Walk(w, 3, 20);
    w->GetPosition(p);
    if (s.climbed) {
      EXPECT_NEAR(Base(w), s.step, 0.05f);
      EXPECT_NEAR(p.x, 0.0f, 0.05f);
    } else {
      EXPECT_NEAR(Base(w), 0.0f, 0.05f);
      // The block's face is at x = -1, so a capsule that cannot climb stops near -1.5.
      EXPECT_LT(p.x, -1.4f);
    }
    engine.ReleaseCharacterController(w);
  }
}

TEST_F(Controllers, WalkOnTheStaticGeometryAndRecordItsObjectsIds) {
  auto* statics = static_cast<tln::cStaticGeometryNovodex*>(engine.GetStaticGeometry());
  ASSERT_NE(statics, nullptr);
  const uint32_t o = statics->CreateObject();
  // Centre -1 and half height 1 put the top of the floor at y = 0, where the walker's base stands.
  statics->AddBox(o, CVector(0, -1, 0), Quaternion(), 50, 1, 50, nullptr, engine.FindCollisionGroup("World"));
  statics->SetObjectId(o, 31);
  statics->CookObject(o);
  cCharacterControllerNovodex* c = Walker(0, 0);
  Walk(c, 2, 10);
  EXPECT_NEAR(Base(c), 0.0f, 0.05f);
  ASSERT_GE(c->GetContactCount(), 1);
  EXPECT_EQ(c->GetContactId(0), 31);
  EXPECT_EQ(c->GetContactObject(0), nullptr);
  EXPECT_EQ(c->GetContactBody(0), nullptr);
  EXPECT_NEAR(c->GetContactNormal(0).y, 1.0f, 0.01f);
}

TEST_F(Controllers, MovesShorterThanTheLeastDistanceAreNotMade) {
  Block(0, 0, 0, 50, 1, 50);
  cCharacterControllerNovodex* c = Walker(0, 0);
  CVector before, after;
  c->GetPosition(before);
  // Halves of 0.004 are under the 0.005 a minimum distance of 0 stands for.
  c->Move(before.x + 0.008f, before.y, before.z, nullptr, 0.0f);
  c->GetPosition(after);
  EXPECT_FLOAT_EQ(after.x, before.x);
  // With a least distance of 0.001 the halves of 0.004 are long enough, so the same move is now
  // made.
  c->Move(before.x + 0.008f, before.y, before.z, nullptr, 0.001f);
  c->GetPosition(after);
  EXPECT_NEAR(after.x, before.x + 0.008f, 1e-4f);
}

TEST_F(Controllers, TwoHitsOnOneObjectGiveTwoRecordsAndOnePush) {
  tln_test::FakePhysicObject owner;
  tln::IPhysicRigidBody* a = Block(2, -1, 1, 0.5f, 1, 0.5f);
  tln::IPhysicRigidBody* b = Block(2, 1, 1, 0.5f, 1, 0.5f);
  a->SetOwner(&owner);
  b->SetOwner(&owner);
  tln::IPhysicRigidBody* loose = Block(9, 9, 1, 0.5f, 1, 0.5f);
  cCharacterControllerNovodex* c = Walker(0, 0);
  c->SetPushForce(1.0f);
  NxScene* scene = engine.GetScene();
  // Actors are looked up by their order of creation, so the three blocks have to be made before
  // anything else adds an actor: 0 is a, 1 is b and 2 is the one without an owner.
  const auto shapeOf = [scene](int actor) { return scene->getActors()[actor]->getShapes()[0]; };
  NxControllerShapeHit hit;
  hit.dir = NxVec3{1, 0, 0};
  for (int actor : {0, 1, 2}) {
    hit.shape = shapeOf(actor);
    c->onShapeHit(hit);
  }
  EXPECT_EQ(c->GetContactCount(), 2) << "a body without owner object adds none";
  EXPECT_EQ(c->GetContactBody(1), b);
  // Both hits are recorded as contacts, but the shared owner is pushed once and not once per body.
  EXPECT_EQ(owner.queued.size(), 1u);
  (void)loose;
}

// Other probes see a controller: its id in ray hits, none in sweep hits.
TEST_F(Controllers, ProbesTellAControllerByItsIdInRaysOnly) {
  cCharacterControllerNovodex* c = Walker(0, 0);
  c->SetId(7);
  auto* a = static_cast<tln::cActivatorNovodex*>(engine.CreateActivator(nullptr));
  // The walker is in the Walker group, which collides with World, so the probe queries as World to
  // see it.
  a->SetSweepCollisionGroup("World");
  a->SetRayTraceCollisionGroup("World");
  engine.ActivateActivator(a);
  ASSERT_EQ(a->RayTrace(CVector(0, 10, 0), CVector(0, -10, 0)), 1);
  EXPECT_EQ(a->GetRayHitId(0), 7);
  a->SweepBox(CVector(-5, 1, 0), Quaternion(), CVector(0.2f, 0.2f, 0.2f), CVector(10, 0, 0));
  ASSERT_EQ(a->GetSweepHitCount(), 1);
  EXPECT_EQ(a->GetSweepHitId(0), -1);
  // The capsule has the controller's own size and place, so the move below starts fully inside it.
  c->CreateKinematicCapsule(0.5f, 1.0f);
  ASSERT_NE(c->GetKinematicCapsule(), nullptr);
  int32_t flags = 0;
  c->Move(1, 1.01f, 0, &flags, 0.0f);
  CVector p;
  c->GetPosition(p);
  EXPECT_NEAR(p.x, 1.0f, 0.01f) << "its own kinematic capsule does not stop it";
}

}  // namespace
