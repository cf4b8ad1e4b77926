// The engine's reports: contact pairs injected as the SDK would report them become records at
// the owners of the touching bodies, delivered after the step; controller hits, sleep and wake.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "physics/objects/StaticGeometryNovodex.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/physics_fakes.h"

namespace {

using tln::PhysicContact;
using tln_test::FakeActivator;
using tln_test::FakeController;
using tln_test::FakeNxActor;
using tln_test::FakePhysicObject;
using tln_test::FakePrimitive;
using tln_test::FakeRigidBody;
using tln_test::InjectedContact;

// Components are compared exactly, which holds because the inputs are small values that floats
// store exactly and the conversions tested with it only copy, negate or multiply them. A negated
// zero still equals zero, so flipped vectors pass too.
void ExpectVector(const CVector& v, float x, float y, float z, const char* what) {
  EXPECT_EQ(v.x, x) << what;
  EXPECT_EQ(v.y, y) << what;
  EXPECT_EQ(v.z, z) << what;
}

// Compares a whole record field by field with non-fatal checks, so one run shows every field that
// differs.
void ExpectSame(const PhysicContact& got, const PhysicContact& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.owner, want.owner);
  EXPECT_EQ(got.otherOwner, want.otherOwner);
  EXPECT_EQ(got.body, want.body);
  EXPECT_EQ(got.otherBody, want.otherBody);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.otherState, want.otherState);
  // The vectors go through a table of member pointers so that a failure prints the field's name; a
  // new vector field needs a row here to be compared.
  const struct {
    const char* name;
    CVector PhysicContact::*field;
  } vectors[] = {{"originOnMesh", &PhysicContact::originOnMesh},
                 {"normalOnMesh", &PhysicContact::normalOnMesh},
                 {"originOnMeshLocal", &PhysicContact::originOnMeshLocal},
                 {"normalOnMeshLocal", &PhysicContact::normalOnMeshLocal},
                 {"origin", &PhysicContact::origin},
                 {"normal", &PhysicContact::normal},
                 {"normalForce", &PhysicContact::normalForce},
                 {"tangentForce", &PhysicContact::tangentForce},
                 {"impulse", &PhysicContact::impulse}};
  for (const auto& v : vectors) {
    const CVector& w = want.*(v.field);
    ExpectVector(got.*(v.field), w.x, w.y, w.z, v.name);
  }
  EXPECT_EQ(got.meshId, want.meshId);
  // Checked against the constant and not against want, so an expected record need not fill in this
  // field.
  EXPECT_EQ(got.reserved, -1);
  EXPECT_EQ(got.contactWithId, want.contactWithId);
  EXPECT_EQ(got.penetration, want.penetration);
}

// Two owned bodies that differ in mass, velocity, state and mesh id, so a record filled from the
// wrong side shows up. Their momenta are 2 * (1, 0, 0) = (2, 0, 0) for bodyA and 3 * (0, 0, 1) =
// (0, 0, 3) for bodyB.
class PhysicsEventsTest : public tln_test::PhysicsTest {
 protected:
  PhysicsEventsTest() : actorA(nullptr), actorB(nullptr) {
    bodyA.mass = 2.0f;
    bodyA.velocity = CVector(1, 0, 0);
    bodyA.state = 2;
    bodyA.owner = &objectA;
    bodyB.mass = 3.0f;
    bodyB.velocity = CVector(0, 0, 1);
    bodyB.state = 1;
    bodyB.owner = &objectB;
    // objectA keeps the fake's default id, which its records show as 3, so the two mesh ids tell
    // the sides apart.
    objectB.meshId = 5;
    Attach(actorA, &bodyA);
    Attach(actorB, &bodyB);
  }
  // The parameter type converts the body to its IPhysicPrimitive base before the address becomes
  // an untyped pointer. Storing a derived pointer directly could give a different address from the
  // one the base is read at.
  static void Attach(FakeNxActor& actor, tln::IPhysicPrimitive* user) { actor.userData = user; }

  // One shape pair with one patch of normal (0, 1, 2) and the given points, reported with the
  // pair's forces (4, 5, 6) and (7, 8, 9), all in physics space.
  void Report(NxU32 events = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES,
              std::vector<NxContactPoint> points = {{NxVec3{1, 2, 3}, -0.25f}}) {
    InjectedContact contact(&actorA, &actorB, {{NxVec3{0, 1, 2}, std::move(points)}});
    contact.pair.sumNormalForce = NxVec3{4, 5, 6};
    contact.pair.sumFrictionForce = NxVec3{7, 8, 9};
    engine.onContactNotify(contact.pair, events);
  }
  // Counts both owners together: a pair between two owners gives 2, one record on each side.
  size_t Queued() const { return objectA.queued.size() + objectB.queued.size(); }

  FakePhysicObject objectA, objectB;
  FakeRigidBody bodyA, bodyB;
  FakeNxActor actorA, actorB;
};

TEST_F(PhysicsEventsTest, OnlyStartTouchReports) {
  // None of these masks holds the start-touch bit, including the one that combines forces with end
  // of touch.
  for (NxU32 events : {0u, static_cast<NxU32>(NX_NOTIFY_ON_END_TOUCH), static_cast<NxU32>(NX_NOTIFY_ON_TOUCH),
                       static_cast<NxU32>(NX_NOTIFY_FORCES | NX_NOTIFY_ON_END_TOUCH)}) {
    Report(events);
    EXPECT_EQ(Queued(), 0u) << events;
  }
  // The start touch comes last and on the same pair, so its two records also show that the ignored
  // events left nothing behind to hold it back.
  Report(NX_NOTIFY_ON_START_TOUCH);
  EXPECT_EQ(Queued(), 2u);
}

TEST_F(PhysicsEventsTest, TwoOwnersGetOneRecordEachFromTheirSide) {
  Report();
  ASSERT_EQ(objectA.queued.size(), 1u);
  ASSERT_EQ(objectB.queued.size(), 1u);
  EXPECT_TRUE(objectA.delivered.empty()) << "held until the step";

  // The fake object answers the surface query with the point raised and lowered by 1.
  PhysicContact a;
  a.type = tln::WithRigidBody;
  a.owner = &objectA;
  a.otherOwner = &objectB;
  a.body = &bodyA;
  a.otherBody = &bodyB;
  a.state = tln::PHYSIC_STATE_DYNAMIC;
  a.otherState = tln::PHYSIC_STATE_KINEMATIC;
  a.originOnMesh = CVector(1, 3, -3);
  a.normalOnMesh = CVector(0, 1, 0);
  a.originOnMeshLocal = CVector(1, 1, -3);
  a.normalOnMeshLocal = CVector(0, 0, 1);
  a.meshId = 3;
  a.contactWithId = -1;
  // Physics space has z negated: the reported point (1, 2, 3) arrives as (1, 2, -3), and the
  // normal and both forces change sign in z the same way. The normal is not brought to unit
  // length.
  a.origin = CVector(1, 2, -3);
  a.normal = CVector(0, 1, -2);
  a.normalForce = CVector(4, 5, -6);
  a.tangentForce = CVector(7, 8, -9);
  // The velocity is not converted, so z keeps its sign: 3 * (0, 0, 1) = (0, 0, 3).
  a.impulse = CVector(0, 0, 3);  // the other body's momentum
  a.penetration = -0.25f;
  ExpectSame(objectA.queued[0], a);

  // Starting from a copy states what both sides share: type, point, surface answers and
  // penetration. Parties and states swap places, while the normal and the forces are negated to
  // face the other body.
  PhysicContact b = a;
  std::swap(b.owner, b.otherOwner);
  std::swap(b.body, b.otherBody);
  std::swap(b.state, b.otherState);
  b.meshId = 5;
  b.normal = CVector(0, -1, 2);
  b.normalForce = CVector(-4, -5, 6);
  b.tangentForce = CVector(-7, -8, 9);
  b.impulse = CVector(2, 0, 0);  // the first body's momentum
  ExpectSame(objectB.queued[0], b);

  ASSERT_EQ(objectA.queries.size(), 1u);
  ASSERT_EQ(objectB.queries.size(), 1u);
  ExpectVector(objectA.queries[0].normal, 0, 1, -2, "asked along the normal");
  EXPECT_EQ(objectA.queries[0].body, &bodyA);
  ExpectVector(objectB.queries[0].normal, 0, -1, 2, "asked against the normal");
  EXPECT_EQ(objectB.queries[0].body, &bodyB);

  // No scene has been made in this case, and the step still delivers what was queued.
  engine.Simulate(0.02f, false);
  EXPECT_EQ(objectA.delivered.size(), 1u);
  EXPECT_EQ(objectB.delivered.size(), 1u);
  EXPECT_EQ(objectA.flushes, 1);
  engine.Simulate(0.02f, false);
  EXPECT_EQ(objectA.flushes, 1) << "an owner waits only until the next flush";
}

TEST_F(PhysicsEventsTest, OwnBodiesAndOwnerlessPairsGiveNothing) {
  // Both bodies now belong to objectA, so the touch is within one object and neither side is told.
  bodyB.owner = &objectA;
  Report();
  EXPECT_EQ(Queued(), 0u);
  bodyA.owner = nullptr;
  bodyB.owner = nullptr;
  Report();
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(PhysicsEventsTest, ABodyWithoutOwnerLeavesOnlyTheOwnersRecord) {
  bodyB.owner = nullptr;
  Report();
  ASSERT_EQ(objectA.queued.size(), 1u);
  EXPECT_EQ(objectA.queued[0].otherOwner, nullptr);
  EXPECT_EQ(objectA.queued[0].otherBody, &bodyB);

  // No step runs between the two reports, so the first record has to be removed by hand before the
  // roles are reversed.
  objectA.queued.clear();
  bodyA.owner = nullptr;
  bodyB.owner = &objectB;
  Report();
  EXPECT_TRUE(objectA.queued.empty());
  ASSERT_EQ(objectB.queued.size(), 1u);
  EXPECT_EQ(objectB.queued[0].otherOwner, nullptr);
  // bodyA has no owner here but is still a rigid body, so its momentum 2 * (1, 0, 0) reaches
  // objectB's record.
  ExpectVector(objectB.queued[0].impulse, 2, 0, 0, "the body's own side");
}

TEST_F(PhysicsEventsTest, OneRecordPerSideFromTheFirstPoint) {
  // The first point is neither the deepest (-0.75 is) nor the only one in its patch, so picking by
  // depth or taking the last point or patch would give other values.
  InjectedContact contact(&actorA, &actorB,
                          {{NxVec3{0, 1, 0}, {{NxVec3{1, 1, 1}, -0.5f}, {NxVec3{9, 9, 9}, -0.75f}}},
                           {NxVec3{1, 0, 0}, {{NxVec3{8, 8, 8}, -0.125f}}}});
  engine.onContactNotify(contact.pair, NX_NOTIFY_ON_START_TOUCH);
  ASSERT_EQ(objectA.queued.size(), 1u);
  ASSERT_EQ(objectB.queued.size(), 1u);
  ExpectVector(objectA.queued[0].origin, 1, 1, -1, "first point");
  EXPECT_EQ(objectA.queued[0].penetration, -0.5f);
  ExpectVector(objectA.queued[0].normal, 0, 1, 0, "first patch");
}

TEST_F(PhysicsEventsTest, ARepeatWithinHalfASecondOfSteppedTimeIsSilent) {
  WithScene();
  Report();
  EXPECT_EQ(Queued(), 2u);
  // The step also empties the queues, so the count after the next report covers that report alone.
  engine.Simulate(0.25f, false);
  Report();
  EXPECT_EQ(Queued(), 0u) << "0.25 s after";
  // Twenty steps of zero length would use up the remaining 0.25 s if a step counted for any fixed
  // time of its own.
  for (int i = 0; i < 20; ++i) engine.Simulate(0.0f, false);
  Report();
  EXPECT_EQ(Queued(), 0u) << "paused steps do not age";
  engine.Simulate(0.25f, false);
  Report();
  EXPECT_EQ(Queued(), 0u) << "exactly 0.5 s: not yet below zero";
  // 0.25 + 0.25 uses up the half second exactly, and 0.02 more takes it below zero. The silenced
  // reports made on the way did not start the wait again, or this one would be silent too.
  engine.Simulate(0.02f, false);
  Report();
  EXPECT_EQ(Queued(), 2u) << "aged out";
}

TEST_F(PhysicsEventsTest, OneBodyAgainstOtherKinds) {
  struct Case {
    int32_t type;
    int32_t id;
    tln::PhysicContactType contact;
    int32_t contactWithId;
  };
  const Case cases[] = {
      {tln::PHYSIC_HEIGHT_FIELD, 0, tln::WithHeightField, -1},
      {tln::PHYSIC_ACTIVATOR, 11, tln::WithActivatorKinematic, 11},
      {tln::PHYSIC_CHARACTER_CONTROLLER, 12, tln::WithControllerKinematic, 12},
      {tln::PHYSIC_TRIGGER, 0, tln::PHYSIC_CONTACT_NONE, 0},
      {tln::PHYSIC_WATER, 0, tln::PHYSIC_CONTACT_NONE, 0},
      {tln::PHYSIC_CLOTH, 0, tln::PHYSIC_CONTACT_NONE, 0},
  };
  for (const Case& c : cases) {
    // A new engine for each kind, so that no silence or waiting owner carries over from the case
    // before.
    tln::cEngineNovodex fresh;
    FakePrimitive primitive(c.type);
    FakeActivator activator;
    activator.id = c.id;
    FakeController controller;
    controller.id = c.id;
    // The pointer is of the base type whichever fake is chosen, so the engine has to tell the kind
    // from the primitive itself.
    tln::IPhysicPrimitive* user = &primitive;
    if (c.type == tln::PHYSIC_ACTIVATOR) user = &activator;
    if (c.type == tln::PHYSIC_CHARACTER_CONTROLLER) user = &controller;
    FakeNxActor other(nullptr);
    other.userData = user;
    InjectedContact contact(&actorA, &other, {{NxVec3{0, 1, 0}, {{NxVec3{1, 2, 3}, 0.0f}}}});
    fresh.onContactNotify(contact.pair, NX_NOTIFY_ON_START_TOUCH);
    if (c.contact == tln::PHYSIC_CONTACT_NONE) {
      EXPECT_TRUE(objectA.queued.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(objectA.queued.size(), 1u) << c.type;
    const PhysicContact& r = objectA.queued[0];
    EXPECT_EQ(r.type, c.contact) << c.type;
    EXPECT_EQ(r.contactWithId, c.contactWithId) << c.type;
    EXPECT_EQ(r.otherOwner, nullptr);
    EXPECT_EQ(r.otherBody, nullptr);
    EXPECT_EQ(r.otherState, tln::PHYSIC_STATE_NO);
    // These parties bring no momentum of their own to the record, so the body gets its own
    // reversed: -(2 * (1, 0, 0)) = (-2, 0, 0).
    ExpectVector(r.impulse, -2, 0, 0, "own momentum negated");
    // The local engine is not stepped, so nothing else would empty the queue before the next case.
    objectA.queued.clear();
  }
}

TEST_F(PhysicsEventsTest, StaticGeometryReportsTheTouchedObjectsIdFromEitherSide) {
  tln::cStaticGeometryNovodex geometry(nullptr, nullptr);
  for (bool staticFirst : {false, true}) {
    tln::cEngineNovodex fresh;
    FakeNxActor level(nullptr);
    level.userData = static_cast<tln::IPhysicPrimitive*>(&geometry);
    // The touched object's id travels in the shape's user pointer as a negative number: -7 here is
    // reported as contactWithId 7. The cast through intptr_t widens it to pointer size with its
    // sign.
    level.shape.userData = reinterpret_cast<void*>(static_cast<intptr_t>(-7));
    InjectedContact contact(staticFirst ? &level : &actorA, staticFirst ? &actorA : &level,
                            {{NxVec3{0, 1, 0}, {{NxVec3{1, 2, 3}, 0.0f}}}});
    contact.pair.sumNormalForce = NxVec3{4, 5, 6};
    fresh.onContactNotify(contact.pair, NX_NOTIFY_ON_START_TOUCH);
    ASSERT_EQ(objectA.queued.size(), 1u) << staticFirst;
    const PhysicContact& r = objectA.queued[0];
    EXPECT_EQ(r.type, tln::WithStatic);
    EXPECT_EQ(r.contactWithId, 7);
    EXPECT_EQ(r.body, &bodyA);
    // The impulse comes from the body's own velocity, so it is the same in either actor order,
    // unlike the normal and the force below.
    ExpectVector(r.impulse, -2, 0, 0, "own momentum negated");
    // The reported normal suits the first actor. With the body first, the force (4, 5, 6) becomes
    // (4, 5, -6); with the level first, it is also negated to (-4, -5, 6).
    const float side = staticFirst ? -1.0f : 1.0f;
    ExpectVector(r.normal, 0, side, 0, "oriented for the body");
    ExpectVector(r.normalForce, 4 * side, 5 * side, -6 * side, "oriented for the body");
    objectA.queued.clear();
  }
}

TEST_F(PhysicsEventsTest, MissingPartiesAndInactiveObjectsAreDropped) {
  actorB.userData = nullptr;
  Report();
  EXPECT_EQ(Queued(), 0u);
  Attach(actorB, &bodyB);
  InjectedContact noActor(&actorA, nullptr, {{NxVec3{0, 1, 0}, {{NxVec3{1, 2, 3}, 0.0f}}}});
  engine.onContactNotify(noActor.pair, NX_NOTIFY_ON_START_TOUCH);
  EXPECT_EQ(Queued(), 0u);

  // Activity is judged for each owner separately: objectA refuses its record while objectB still
  // gets the one for its side.
  objectA.active = false;
  Report();
  EXPECT_TRUE(objectA.queued.empty());
  EXPECT_EQ(objectB.queued.size(), 1u);
  engine.Simulate(0.02f, false);
  EXPECT_EQ(objectA.flushes, 0) << "a refused record does not make the owner wait";
  EXPECT_EQ(objectB.flushes, 1);
}

TEST_F(PhysicsEventsTest, ControllerHitIsAWithControllerRecordEveryTime) {
  FakeController controller;
  controller.id = 21;
  for (int i = 0; i < 2; ++i) {
    // The arguments after the body are position (1, 2, 3), push (0, 0, 4), friction (5, 6, 7) and
    // penetration. They are taken as they are, without the change of sign in z that reported
    // contacts get.
    engine.ReportControllerHit(&controller, &objectA, &bodyA, 1, 2, 3, 0, 0, 4, 5, 6, 7, -0.5f);
  }
  ASSERT_EQ(objectA.queued.size(), 2u) << "no cool-down";
  const PhysicContact& r = objectA.queued[0];
  EXPECT_EQ(r.type, tln::WithController);
  EXPECT_EQ(r.owner, &objectA);
  EXPECT_EQ(r.otherOwner, nullptr);
  EXPECT_EQ(r.body, &bodyA);
  EXPECT_EQ(r.otherBody, nullptr);
  EXPECT_EQ(r.state, tln::PHYSIC_STATE_DYNAMIC);
  EXPECT_EQ(r.otherState, tln::PHYSIC_STATE_NO);
  EXPECT_EQ(r.contactWithId, 21);
  EXPECT_EQ(r.reserved, -1);
  EXPECT_EQ(r.meshId, 3);
  ExpectVector(r.origin, 1, 2, 3, "the hit position");
  // The push (0, 0, 4) divided by its length 4 gives (0, 0, 1), compared with a tolerance because
  // of the square root and division. The normal force keeps the full length.
  EXPECT_NEAR(r.normal.z, 1.0f, 1e-6f) << "the push direction, normalised";
  ExpectVector(r.normalForce, 0, 0, 4, "the push as passed");
  ExpectVector(r.tangentForce, 5, 6, 7, "the friction");
  ExpectVector(r.impulse, 0, 0, 0, "no impulse");
  EXPECT_EQ(r.penetration, -0.5f);
  EXPECT_EQ(objectA.queries[0].body, &bodyA);
}

TEST_F(PhysicsEventsTest, WakeAndSleepReachTheBodiesObjects) {
  FakeRigidBody loose;
  FakePrimitive field(tln::PHYSIC_HEIGHT_FIELD);
  FakeNxActor looseActor(nullptr), fieldActor(nullptr), bare(nullptr);
  looseActor.userData = &loose;
  fieldActor.userData = &field;
  // A null entry, a body without owner, a primitive that is no body and an actor without user data
  // stand between the two owned bodies. actorB comes last, so its wake shows that none of them
  // ends the walk.
  NxActor* actors[] = {&actorA, nullptr, &looseActor, &fieldActor, &bare, &actorB};
  engine.onWake(actors, 6);
  EXPECT_EQ(objectA.woken, std::vector<tln::IPhysicRigidBody*>{&bodyA});
  EXPECT_EQ(objectB.woken, std::vector<tln::IPhysicRigidBody*>{&bodyB});
  // A count of 1 covers actorA alone, so objectB must hear nothing although its actor is in the
  // same array.
  engine.onSleep(actors, 1);
  EXPECT_EQ(objectA.slept, std::vector<tln::IPhysicRigidBody*>{&bodyA});
  EXPECT_TRUE(objectB.slept.empty());
  // A null array with a positive count has to return without reading an entry.
  engine.onWake(nullptr, 3);

  NxJoint joint;
  EXPECT_FALSE(engine.onJointBreak(100.0f, joint)) << "the SDK keeps the joint";
  NxU32 flags = 0;
  NxContactCallbackData data;
  // The shapes are null, so the answer must come without looking at them.
  EXPECT_TRUE(engine.onContactConstraint(flags, nullptr, nullptr, 0, 0, data));
}

}  // namespace
