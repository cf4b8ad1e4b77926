// Activators through the engine: their box and map membership, debug lines, the scene queries
// over the Bullet layer (masks, the sweep drop rule, result defaults, owner ids), geometry
// records with the actors built from them, and trigger intersections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "physics/IPhysicCooker.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/CarNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "physics/templates/ObjectTemplates.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using tln::cActivatorNovodex;

// Runs activators through the engine and checks what they report back, with one fixture over the
// Bullet layer and a second over a recording SDK whose actor records are read back. Query tests
// place bodies or static geometry, attach an activator, call a ray, sweep or overlap query, then
// read its results by index from lists the activator itself keeps. Trigger and sweep actors take
// more steps: a geometry record is added under a name, linked by that name, and then built into an
// actor. Some tests bypass the simulation and hand hits or shapes straight to the callbacks, so
// that one rule can be checked with exact input.
void ExpectVector(const CVector& v, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// The engine over the Bullet layer, with three groups: probes see "Near", never "Far".
class Activators : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    for (const char* g : {"Probe", "Near", "Far"}) ASSERT_NE(engine.CreateCollisionGroup(g), nullptr);
    // This is the one pair the fixture enables. The query test depends on the Far group having no
    // such pair with Probe.
    engine.SetGroupsCollide("Probe", "Near");
  }
  cActivatorNovodex* Make(const char* name = nullptr) {
    return static_cast<cActivatorNovodex*>(engine.CreateActivator(name));
  }
  // Sweeps, overlaps and rays each take their group from a separate setting, so all three are set
  // through member pointers. The result is already attached, and a test can use any of the queries
  // on it.
  cActivatorNovodex* Probe() {
    cActivatorNovodex* a = Make();
    for (auto set : {&cActivatorNovodex::SetSweepCollisionGroup, &cActivatorNovodex::SetIntersectCollisionGroup,
                     &cActivatorNovodex::SetRayTraceCollisionGroup}) {
      (a->*set)("Probe");
    }
    engine.ActivateActivator(a);
    return a;
  }
  // The three sizes are half extents: half = 1 at the origin puts the top face at y = 1. The body
  // is never made dynamic, so it stays where it is put.
  tln::IPhysicRigidBody* StaticBox(const char* group, const CVector& at, float half) {
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    body->AddBox(0, nullptr, engine.FindCollisionGroup(group), 1, CVector(), Quaternion(), CVector(1, 1, 1), half, half,
                 half);
    body->SetPosition(at.x, at.y, at.z);
    engine.ActivateRigidBody(body);
    return body;
  }
};

TEST_F(Activators, KeepTheirBoxAndDrawItOnlyWhileAttached) {
  cActivatorNovodex* a = Make();
  EXPECT_EQ(a->GetMode(), 0);
  EXPECT_EQ(a->GetId(), -1);
  EXPECT_STREQ(a->GetSweepCollisionGroupName(), "base_collisiongroup");
  // The size reaches 0.5 to each side of the position, so (1, 2, 3) gives 0.5 to 1.5, 1.5 to 2.5
  // and 2.5 to 3.5. The six floats hold the three minima first, then the three maxima.
  a->SetSize(0.5f);
  a->SetPosition(CVector(1, 2, 3));
  float b[6];
  a->GetBounds(b);
  const float expected[6] = {0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], expected[i]) << i;
  const float moved[6] = {0, 0, 0, 9, 9, 9};
  // Bounds set directly replace the box but do not recentre the activator: the middle of the new
  // box is 4.5 on each axis, yet the position stays (1, 2, 3).
  a->SetBounds(moved);
  ExpectVector(a->GetPosition(), 1, 2, 3);

  engine.Simulate(0.02f, true);
  EXPECT_EQ(engine.GetDebugLineCount(), 0) << "detached";
  engine.ActivateActivator(a);
  engine.Simulate(0.02f, true);
  // A box has twelve edges, one line for each, so index 11 below is the last one. It runs up the
  // edge at the largest x and the smallest z of the bounds set above.
  ASSERT_EQ(engine.GetDebugLineCount(), 12);
  CVector s, e;
  uint32_t colour = 0;
  engine.GetDebugLine(11, &s, &e, &colour);
  EXPECT_EQ(colour, 0xFF122112u);
  ExpectVector(s, 9, 0, 0);
  ExpectVector(e, 9, 9, 0);
  // The mode picks the line colour, and the next simulated step redraws the box with it.
  a->SetMode(2);
  engine.Simulate(0.02f, true);
  engine.GetDebugLine(0, &s, &e, &colour);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  EXPECT_EQ(engine.FindActivator(a->GetName()), a);
}

TEST_F(Activators, JoinTheMapOnTheirFirstEnableAndLeaveItWhenDeactivated) {
  auto* map = static_cast<tln::cTriggerMapNovodex*>(engine.GetCurrentTriggerMap());
  cActivatorNovodex* a = Make();
  // Attaching gives the activator an entry in the map but no cells yet. The cells are filled by
  // the first Enable, so code that looks activators up by cell cannot find this one in between.
  engine.ActivateActivator(a);
  EXPECT_TRUE(map->HasEntry(a));
  EXPECT_TRUE(map->CellsOf(a).empty()) << "entered after its attaching update";
  a->Enable();
  EXPECT_EQ(map->CellsOf(a), (std::vector<int32_t>{0}));
  cActivatorNovodex* b = Make();
  engine.ActivateActivator(b);
  b->Enable();
  // Both activators now share the map, and the count of 1 shows that the asking activator does not
  // list itself.
  a->QueryTouchingActivators();
  ASSERT_EQ(a->GetTouchingActivatorCount(), 1);
  EXPECT_EQ(a->GetTouchingActivator(0), b);
  engine.DeactivateActivator(b);
  EXPECT_FALSE(map->HasEntry(b));
  EXPECT_FALSE(b->IsAttached());
  // The touching list is a snapshot taken by the last query. Deactivating b removes it from the
  // map but does not shorten a list that was already filled.
  EXPECT_EQ(a->GetTouchingActivatorCount(), 1) << "the list keeps its contents";
  engine.ReleaseActivator(b);
  engine.ReleaseTriggerMap(map);
  EXPECT_EQ(a->GetTriggerMap(), nullptr) << "a released map is forgotten";
  // With its map gone the activator must still take an Enable and a ray query. The ray finds
  // nothing, as no bodies were made in this test.
  a->Enable();
  EXPECT_EQ(a->RayTrace(CVector(0, 10, 0), CVector(0, -10, 0)), 0);
}

TEST_F(Activators, QueriesSeeOnlyTheGroupsTheirMasksName) {
  tln::IPhysicRigidBody* near = StaticBox("Near", CVector(0, 0, 0), 1);
  StaticBox("Far", CVector(0, 0, 5), 1);
  cActivatorNovodex* a = Probe();
  // The sphere spans z from -0.5 to 5.5, so it overlaps the Near box (-1 to 1) and the Far box (4
  // to 6) alike. A count of 1 therefore comes from the group mask and not from distance.
  EXPECT_EQ(a->IntersectSphere(CVector(0, 0, 2.5f), 3), 1);
  EXPECT_EQ(a->GetIntersectionBody(0), near);
  EXPECT_EQ(a->GetIntersectionId(0), -1);
  // The ray starts at y = 10 and meets the top face at y = 1, hence a distance of 9. Distances are
  // in world units, unlike the sweep's fraction below.
  ASSERT_EQ(a->RayTrace(CVector(0, 10, 0), CVector(0, -10, 0)), 1);
  EXPECT_NEAR(a->GetRayHitPoint(0).y, 1.0f, 0.01f);
  EXPECT_NEAR(a->GetRayHitDistance(0), 9.0f, 0.01f);
  ExpectVector(a->GetRayHitNormal(0), 0, 1, 0, 0.01f);
  EXPECT_EQ(a->RayTrace(CVector(0, 10, 5), CVector(0, -10, 5)), 0) << "the far box";
  // The capsule's leading side starts at -5 + 0.5 = -4.5 and meets the face at x = -1 after 3.5
  // units. Of a motion 10 long that is a fraction of 0.35.
  a->SweepCapsule(CVector(-5, 0, 0), Quaternion(), 0.5f, 1, CVector(10, 0, 0));
  ASSERT_EQ(a->GetSweepHitCount(), 1);
  EXPECT_NEAR(a->GetSweepHitPoint(0).x, -1.0f, 0.02f);
  EXPECT_NEAR(a->GetSweepHitFraction(0), 0.35f, 0.01f);
  EXPECT_EQ(a->GetSweepHitBody(0), near);
  EXPECT_TRUE(a->RayTraceClosest(CVector(0, 10, 0), CVector(0, -10, 0)));
  EXPECT_EQ(a->GetRayHitCount(), 1);
}

TEST_F(Activators, NameTheStaticGeometryObjectsTheyMeetByTheirIds) {
  auto* statics = static_cast<tln::cStaticGeometryNovodex*>(engine.GetStaticGeometry());
  ASSERT_NE(statics, nullptr);
  const uint32_t o = statics->CreateObject();
  statics->AddBox(o, CVector(), Quaternion(), 1, 1, 1, nullptr, engine.FindCollisionGroup("Near"));
  // The id belongs to the object inside the static geometry. There is no rigid body behind such a
  // hit, so the queries below return this id together with a null body.
  statics->SetObjectId(o, 12);
  statics->CookObject(o);
  cActivatorNovodex* a = Probe();
  ASSERT_EQ(a->RayTrace(CVector(0, 10, 0), CVector(0, -10, 0)), 1);
  EXPECT_EQ(a->GetRayHitId(0), 12);
  EXPECT_EQ(a->GetRayHitBody(0), nullptr);
  a->SweepCapsule(CVector(-5, 0, 0), Quaternion(), 0.5f, 1, CVector(10, 0, 0));
  ASSERT_EQ(a->GetSweepHitCount(), 1);
  EXPECT_EQ(a->GetSweepHitId(0), 12);
  // The sphere reaches from z = 0.5 to 2.5 and the box ends at z = 1, so they overlap.
  ASSERT_EQ(a->IntersectSphere(CVector(0, 0, 1.5f), 1), 1);
  EXPECT_EQ(a->GetIntersectionId(0), 12);
  EXPECT_EQ(a->GetIntersectionGeometryId(0), -1);
  // What the activator's trigger touches.
  tln_test::FakeNxActor trigger(nullptr), level(nullptr);
  // User data is an untyped pointer, so it has to be stored as the same base type it is cast back
  // to; with several bases the address of the derived object could differ. The actor names the
  // primitive, and the shape carries the object id.
  level.userData = static_cast<tln::IPhysicPrimitive*>(statics);
  level.shape.userData = tln::cStaticGeometryNovodex::CookedShapeUserData(12);
  a->OnTrigger(trigger.shape, level.shape);
  ASSERT_EQ(a->GetTriggerIntersectionCount(), 1);
  EXPECT_EQ(a->GetTriggerIntersectionId(0), 12);
  EXPECT_EQ(a->GetTriggerIntersectionBody(0), nullptr);
}

TEST_F(Activators, DropSweepHitsBehindTheStartAndAnswerDefaultsForMissingResults) {
  cActivatorNovodex* a = Probe();
  // The scene is empty, so this sweep finds nothing itself. It sets the start and the motion, one
  // unit along z, against which the hits handed in below are judged.
  a->SweepCapsule(CVector(), Quaternion(), 0.1f, 0.1f, CVector(0, 0, 1));
  // Hits as the SDK gives them, in physics space (z negated).
  NxSweepQueryHit hits[3];
  hits[0].point = NxVec3{0, 0, -0.0005f};  // at the start: kept
  hits[1].point = NxVec3{0, 1, 0};         // beside the motion: dropped
  hits[2].point = NxVec3{0, 0, -0.5f};     // ahead: kept
  // The cast selects the callback that takes sweep hits. Calling it directly allows hit points
  // that a real sweep would hardly produce.
  static_cast<NxUserEntityReport<NxSweepQueryHit>*>(a)->onEvent(3, hits);
  ASSERT_EQ(a->GetSweepHitCount(), 2);
  // Kept hits are packed together, so the third one given is now at index 1. Its z of -0.5 comes
  // back as 0.5 because results are converted to game space.
  EXPECT_FLOAT_EQ(a->GetSweepHitPoint(1).z, 0.5f);
  // An index outside the list, negative or too large, gives a fixed default: (1, 0, 0) for a sweep
  // normal, (0, 1, 0) for a ray normal and -1 for an id. Index 2 below is the first one past the
  // two kept hits.
  ExpectVector(a->GetSweepHitNormal(5), 1, 0, 0);
  ExpectVector(a->GetRayHitNormal(-1), 0, 1, 0);
  EXPECT_EQ(a->GetSweepHitId(2), -1);
  // Deactivating empties the result lists, so a later read falls back to the defaults and not to
  // old hits.
  engine.DeactivateActivator(a);
  EXPECT_EQ(a->GetSweepHitCount(), 0);
  EXPECT_EQ(a->GetRayHitCount(), 0);
  ExpectVector(a->GetSweepHitPoint(0), 0, 0, 0);
}

TEST_F(Activators, HitsOnAnotherActivatorsCapsuleCarryItsId) {
  // The target is never activated. Its capsule enters the scene on creation and can be hit without
  // the activator being attached.
  cActivatorNovodex* target = Make();
  target->SetKinematicCollisionGroup("Near");
  target->SetId(42);
  target->SetPosition(CVector(0, 0, 0));
  target->CreateKinematicCapsule(0.5f, 1.0f);
  target->CreateKinematicCapsule(0.5f, 1.0f);
  ASSERT_NE(target->GetKinematicCapsule(), nullptr);
  EXPECT_EQ(engine.GetScene()->getNbActors(), 1u) << "one capsule however often asked";
  cActivatorNovodex* a = Probe();
  ASSERT_EQ(a->RayTrace(CVector(0, 10, 0), CVector(0, -10, 0)), 1);
  EXPECT_EQ(a->GetRayHitId(0), 42);
  a->SweepBox(CVector(-5, 0, 0), Quaternion(), CVector(0.2f, 0.2f, 0.2f), CVector(10, 0, 0));
  ASSERT_EQ(a->GetSweepHitCount(), 1);
  EXPECT_EQ(a->GetSweepHitId(0), 42);
  EXPECT_EQ(a->IntersectBox(CVector(), Quaternion(), CVector(1, 1, 1)), 1);
  EXPECT_EQ(a->GetIntersectionId(0), 42);
  target->DestroyKinematicCapsule();
  // Zero actors also shows that the probing activator, though attached and used for three queries,
  // put no actor of its own into the scene.
  EXPECT_EQ(engine.GetScene()->getNbActors(), 0u);
}

TEST_F(Activators, GeometryRecordsScaleTheirSizesAndMeshesKeepOrCookTheirBytes) {
  cActivatorNovodex* a = Make();
  // The largest of the three scale factors multiplies every size: 1 * 3 on each side of the box,
  // and 0.5 * 2 and 1 * 2 for the capsule's radius and height. The scale itself is stored as
  // given.
  a->AddGeometryAsBox("box", 1, 2, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1);
  // A name that is already taken keeps its first record, so none of these nines may show up below.
  a->AddGeometryAsBox("box", 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 1);
  a->AddGeometryAsCapsule("capsule", 2, 1, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, 1);
  ExpectVector(a->FindGeometry("box")->dimensions, 3, 3, 3);
  ExpectVector(a->FindGeometry("box")->scale, 1, 2, 3);
  ExpectVector(a->FindGeometry("capsule")->dimensions, 1, 2, 0);
  const CVector points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Bytes the layer reads (cooked from other points) are kept as given.
  const CVector other[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  auto* cooker = engine.GetCooker();
  cooker->CookConvexMeshPacked(CVector(1, 1, 1), 4, other, 0.0f);
  const auto* bytes = static_cast<const uint8_t*>(cooker->GetCookedData());
  // The bytes are copied before ReleaseCookedData, since the cooker drops its held buffer there.
  const std::vector<uint8_t> given(bytes, bytes + cooker->GetCookedSize());
  cooker->ReleaseCookedData();
  ASSERT_FALSE(given.empty());
  const uint8_t foreign[3] = {7, 8, 9};
  const auto size = static_cast<int32_t>(given.size());
  // A scale within a small tolerance of 1 counts as unscaled: 1.0005 keeps the given bytes and the
  // position, while 1.01 on the next line has the vertices cooked and the position reset to zero.
  a->AddGeometryFromMesh("kept", 1, 1, 1.0005f, 4, sizeof(CVector), points, size, given.data(), 5, 5, 5);
  a->AddGeometryFromMesh("cooked", 1, 1, 1.01f, 4, sizeof(CVector), points, size, given.data(), 5, 5, 5);
  a->AddGeometryFromMesh("foreign", 1, 1, 1, 4, sizeof(CVector), points, 3, foreign, 5, 5, 5);
  EXPECT_EQ(a->FindGeometry("kept")->cooked, given);
  ExpectVector(a->FindGeometry("kept")->position, 5, 5, 5);
  EXPECT_NE(a->FindGeometry("kept")->mesh, nullptr);
  // Rescaled, or bytes the layer cannot read: the vertices are cooked.
  for (const char* name : {"cooked", "foreign"}) {
    const cActivatorNovodex::Geometry* g = a->FindGeometry(name);
    EXPECT_GT(g->cooked.size(), 3u) << name;
    EXPECT_NE(g->cooked, given) << name;
    ExpectVector(g->position, 0, 0, 0);
    EXPECT_NE(g->mesh, nullptr) << name;
  }
  // Model data: a stride shorter than a point is refused.
  a->AddGeometryFromMesh("short", 1, 1, 1, 4, 8, points, 0, nullptr, 0, 0, 0);
  // The refused record still exists under its name, but its type stays 0.
  EXPECT_EQ(a->FindGeometry("short")->type, 0);
}

// The actors' shapes, read back through the recording SDK.
class ActivatorActors : public tln_test::PhysicsTest {
 protected:
  void SetUp() override { WithScene(); }
};

TEST_F(ActivatorActors, TheTriggerCarriesTheLinkedShapesAndAMarkedSphere) {
  auto* a = static_cast<cActivatorNovodex*>(engine.CreateActivator(nullptr));
  a->AddGeometryAsCapsule("capsule", 2, 1, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, 1);
  a->LinkTriggerGeometry("capsule");
  // A linked name without a record is skipped when the trigger is built, so the actor ends up with
  // the capsule and the sphere alone.
  a->LinkTriggerGeometry("missing");
  const size_t before = Scene().actorRecords.size();
  a->CreateTrigger(CVector(), Quaternion());
  ASSERT_EQ(Scene().actorRecords.size(), before + 1);
  const auto& actor = Scene().actorRecords.back();
  EXPECT_EQ(actor.bodyFlags, 0x180u);
  ASSERT_EQ(actor.shapes.size(), 2u);
  EXPECT_EQ(actor.shapes[0].type, NX_SHAPE_CAPSULE);
  EXPECT_FLOAT_EQ(actor.shapes[0].size.x, 1.0f);
  // The record holds a radius of 1 and a height of 2 after scaling by 2. The shape takes the
  // radius as it is and twice the recorded height, hence 4.
  EXPECT_FLOAT_EQ(actor.shapes[0].size.y, 4.0f);
  EXPECT_EQ(actor.shapes[0].flags, 0xFu);
  EXPECT_EQ(actor.shapes[0].userData, nullptr);
  EXPECT_EQ(actor.shapes[1].type, NX_SHAPE_SPHERE);
  EXPECT_EQ(actor.shapes[1].flags, 0x18u);
  // Non-null user data sets the sphere apart from the linked shapes, which carry none.
  EXPECT_NE(actor.shapes[1].userData, nullptr);
  // Only boxes and capsules sweep: a convex-only or empty list builds nothing.
  a->LinkCustomSweepGeometry("missing");
  a->CreateCustomSweep(CVector(), Quaternion());
  EXPECT_EQ(Scene().actorRecords.size(), before + 1);
}

// A second build lets the first actor go, and the trigger intersections are a step's only.
TEST_F(Activators, TriggersRecordBodiesForOneStepAndASecondBuildReleasesTheFirst) {
  cActivatorNovodex* a = Make();
  a->AddGeometryAsBox("zone", 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1);
  a->LinkTriggerGeometry("zone");
  a->CreateTrigger(CVector(), Quaternion());
  ASSERT_NE(a->GetActivatorTrigger(), nullptr);
  a->CreateTrigger(CVector(), Quaternion());
  EXPECT_EQ(engine.GetScene()->getNbActors(), 1u);
  a->LinkCustomSweepGeometry("zone");
  a->CreateCustomSweep(CVector(), Quaternion());
  a->CreateCustomSweep(CVector(), Quaternion());
  // Two actors are one trigger and one custom sweep. Each was built twice, and without the release
  // the count would be four.
  EXPECT_EQ(engine.GetScene()->getNbActors(), 2u);
  engine.ActivateActivator(a);

  tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
  body->AddBox(0, nullptr, engine.FindCollisionGroup("Near"), 1, CVector(), Quaternion(), CVector(1, 1, 1), 0.3f, 0.3f,
               0.3f);
  body->SetPosition(0, 1, 0);
  body->SetDynamic();
  engine.ActivateRigidBody(body);
  engine.Simulate(0.02f, false);
  ASSERT_GE(a->GetTriggerIntersectionCount(), 1);
  EXPECT_EQ(a->GetTriggerIntersectionBody(0), body);
  EXPECT_EQ(a->GetTriggerIntersectionObject(0), nullptr);
  EXPECT_EQ(a->GetTriggerIntersectionId(0), -1);
  // The marked sphere adds nothing.
  NxActor* trigger = a->GetActivatorTrigger();
  // The sphere is added after the linked shapes, so it is the trigger's last shape.
  NxShape* sphere = trigger->getShapes()[trigger->getNbShapes() - 1];
  const int32_t count = a->GetTriggerIntersectionCount();
  // The body was activated after the trigger and the sweep actor were built, so its actor is the
  // last in the scene.
  NxShape* bodyShape = engine.GetScene()->getActors()[engine.GetScene()->getNbActors() - 1]->getShapes()[0];
  engine.onTrigger(*sphere, *bodyShape, NX_TRIGGER_ON_STAY);
  EXPECT_EQ(a->GetTriggerIntersectionCount(), count);
  // A body of a physics object is recorded with that object and the object's id.
  tln::cCarTemplate carTemplate;
  tln::IPhysicCar* car = engine.CreateCar(&carTemplate);
  car->SetUserId(7);
  body->SetOwner(car);
  // The owner and its id are picked up when a trigger event is recorded, so a new step is needed
  // before the change shows.
  engine.Simulate(0.02f, false);
  ASSERT_GE(a->GetTriggerIntersectionCount(), 1);
  EXPECT_EQ(a->GetTriggerIntersectionObject(0), car);
  EXPECT_EQ(a->GetTriggerIntersectionId(0), 7);
  // The owner is cleared before the car is released, so that the body does not keep a pointer to
  // an object that is gone.
  body->SetOwner(nullptr);
  engine.ReleaseCar(car);
  engine.ReleaseRigidBody(body);
  engine.Simulate(0.02f, false);
  EXPECT_EQ(a->GetTriggerIntersectionCount(), 0) << "emptied as the step began";
}

}  // namespace
