// The rigid-body SDK over Bullet, through NxPhysics.h only: its memory, the fixed steps inside
// the fetch, determinism, group flags, averaged materials, cooked streams, height fields,
// joints, reports and the utility library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "physics/primitives/NxExMemoryBuffer.h"
#include "platform/physx/NxPhysics.h"

namespace {

// Drives the rigid-body SDK through its public header and reads back poses, velocities and
// recorded events. The fixture makes an SDK and one scene per test; Box adds actors, and Run
// repeats simulate, flushStream and fetchResults, in that order, before a test looks at results.
// The allocator is shared by the whole process, so its counters are compared as differences. Each
// scene from MakeScene reports to the fixture's one Reports object, and SDK errors collect in its
// RecordingOutput. The trigger test builds its own scene because it needs another kind of report.
class CountingAllocator final : public NxUserAllocator {
 public:
  void* mallocDEBUG(size_t, const char*, int, const char*, NxMemoryType) override { return nullptr; }
  void* mallocDEBUG(size_t, const char*, int) override { return nullptr; }
  // The one malloc form that gives out memory and counts it. The other three return null, so an
  // allocation made through them would fail at once instead of slipping past the counter.
  void* malloc(size_t size, NxMemoryType) override {
    ++blocks;
    return std::malloc(size);
  }
  void* malloc(size_t) override { return nullptr; }
  void* realloc(void* memory, size_t size) override { return std::realloc(memory, size); }
  void free(void* memory) override {
    // Freeing null is legal and releases nothing, so it must not count as a freed block.
    if (memory) ++freed;
    std::free(memory);
  }
  void check() override {}
  long blocks = 0, freed = 0;
};

class RecordingOutput final : public NxUserOutputStream {
 public:
  // Copies the text into a string, so nothing here depends on how long the caller keeps the
  // message. The code, file and line are dropped, since tests look at the number of errors.
  void reportError(NxErrorCode, const char* message, const char*, int) override { errors.emplace_back(message); }
  NxAssertResponse reportAssertViolation(const char*, const char*, int) override { return NX_AR_CONTINUE; }
  void print(const char*) override {}
  std::vector<std::string> errors;
};

// One allocator for the process: the SDK takes the first it is given.
CountingAllocator g_allocator;

class Reports final : public NxUserContactReport, public NxUserNotify {
 public:
  // Keeps just the first point of the first patch of the first pair, and each call overwrites what
  // the last one stored. The iterator has to be moved to a pair, a patch and a point in that order
  // before the getters mean anything; if one of them is missing, the old normal and separation
  // stay.
  void onContactNotify(NxContactPair& pair, NxU32 events) override {
    ++contacts;
    lastEvents = events;
    NxContactStreamIterator it(pair.stream);
    if (it.goNextPair() && it.goNextPatch() && it.goNextPoint()) {
      normal = it.getPatchNormal();
      separation = it.getSeparation();
    }
    firstActor = pair.actors[0];
  }
  // Records the joint and returns false. The joint test relies on this: it still counts three
  // joints in the scene after one of them broke.
  bool onJointBreak(NxReal, NxJoint& joint) override {
    broken.push_back(&joint);
    return false;
  }
  void onWake(NxActor**, NxU32 count) override { woke += int(count); }
  void onSleep(NxActor**, NxU32 count) override { slept += int(count); }
  int contacts = 0, woke = 0, slept = 0;
  NxU32 lastEvents = 0;
  NxVec3 normal;
  // Starts positive so that the check for a separation of at most 0 fails if no contact point was
  // ever read.
  NxReal separation = 1.0f;
  NxActor* firstActor = nullptr;
  std::vector<NxJoint*> broken;
};

// Sets the position only. The rotation stays as the matrix's default constructor leaves it, which
// the tests take as upright.
NxMat34 At(float x, float y, float z) {
  NxMat34 pose;
  pose.t = NxVec3{x, y, z};
  return pose;
}

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The SDK gets pointers to the allocator and to output. Both outlive it: the first is a
    // global, the second a fixture member that is destroyed after TearDown.
    sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &g_allocator, &output);
    ASSERT_NE(sdk, nullptr);
    scene = MakeScene();
  }
  void TearDown() override { sdk->release(); }

  NxScene* MakeScene() {
    NxSceneDesc desc;
    desc.gravity = NxVec3{0.0f, -9.8f, 0.0f};
    desc.userContactReport = &reports;
    desc.userNotify = &reports;
    NxScene* made = sdk->createScene(desc);
    // Touch reports are asked for group 0 against itself only. Box puts shapes in group 0 unless
    // told otherwise, so boxes made with another group get no contact notification from this call.
    made->setActorGroupPairFlags(0, 0, NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES);
    return made;
  }

  // Takes half extents, so {0.5, 0.5, 0.5} is a cube with sides of 1 and a box resting on a
  // surface at y = 0 has its centre at 0.5. An actor is dynamic only if it has a body descriptor;
  // without one it is static. The descriptors live on the stack, so the pointers between them hold
  // until createActor returns.
  NxActor* Box(NxScene* in, NxMat34 pose, NxVec3 half, bool dynamic, NxMaterialIndex material = 0,
               NxCollisionGroup group = 0) {
    NxBoxShapeDesc box;
    box.dimensions = half;
    box.density = 1000.0f;
    box.materialIndex = material;
    box.group = group;
    NxBodyDesc body;
    NxActorDesc actor;
    actor.globalPose = pose;
    actor.shapes.push_back(&box);
    if (dynamic) actor.body = &body;
    return in->createActor(actor);
  }

  // The default frame equals the SDK's fixed step of 0.02 s, so each frame makes one step and 50
  // frames are one second. The fetch is called with blocking on, and the steps run inside it, so
  // poses are up to date when this returns.
  void Run(NxScene* in, int frames, float frame = 0.02f) {
    for (int i = 0; i < frames; ++i) {
      in->simulate(frame);
      in->flushStream();
      in->fetchResults(NX_RIGID_BODY_FINISHED, true, nullptr);
    }
  }

  RecordingOutput output;
  Reports reports;
  NxPhysicsSDK* sdk = nullptr;
  NxScene* scene = nullptr;
};

TEST_F(LayerTest, BulletTakesItsMemoryFromTheAllocator) {
  const long before = g_allocator.blocks;
  NxActor* box = Box(scene, At(0, 5, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  ASSERT_NE(box, nullptr);
  Run(scene, 5);
  EXPECT_GT(g_allocator.blocks, before);
  // Taken again after the run, so that blocks freed while stepping do not count towards the
  // release of the actor.
  const long freedBefore = g_allocator.freed;
  scene->releaseActor(*box);
  EXPECT_GT(g_allocator.freed, freedBefore);
}

TEST_F(LayerTest, TheWorldStepsInsideTheFetchInFixedStepsAtMostFourACall) {
  NxActor* box = Box(scene, At(0, 100, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  ASSERT_NE(box, nullptr);
  // Hands in the first frame without fetching it. Run adds 299 more, and the time given here must
  // still be counted for the total to come to 300 frames.
  scene->simulate(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(box->getGlobalPosition().y, 100.0f) << "nothing moves before the fetch";
  // 300 frames of 1/60 s are 250 steps of 0.02 s: the free fall of 5 s.
  Run(scene, 299, 1.0f / 60.0f);
  const float fallen = 100.0f - box->getGlobalPosition().y;
  // Solves fallen = g * t² / 2 for t and divides by the step. 250 steps of 0.02 s are 5 s, or
  // 122.5 m. An integrator that updates velocity before position falls 9.8 * 0.02² * 250 * 251 / 2
  // = 122.99 m, which reads as 250.5 steps and lies within the tolerance.
  const float steps = std::sqrt(2.0f * fallen / 9.8f) / 0.02f;
  EXPECT_NEAR(steps, 250.0f, 1.5f);
  // A long frame makes four steps, no more.
  const NxVec3 v0 = box->getLinearVelocity();
  Run(scene, 1, 1.0f);
  // A frame of 1 s holds 50 steps, but just four may run: the speed changes by 4 * 0.02 * 9.8 =
  // 0.784 m/s. With no cap it would be 9.8.
  EXPECT_NEAR(v0.y - box->getLinearVelocity().y, 4 * 0.02f * 9.8f, 1e-3f);
}

TEST_F(LayerTest, SameInputsGiveBitIdenticalPoses) {
  NxScene* scenes[2] = {scene, MakeScene()};
  std::vector<NxActor*> boxes[2];
  // Builds and runs one scene completely before the other, so the results must not depend on state
  // left by an earlier scene in the same SDK.
  for (int s = 0; s < 2; ++s) {
    Box(scenes[s], At(0, -1, 0), NxVec3{20, 1, 20}, false);
    for (int i = 0; i < 10; ++i) {
      // Rows 1.1 apart leave a gap of 0.1 between cubes of height 1, so no two overlap at the
      // start. The sideways offsets make the pile uneven, which gives the solver more to do than a
      // straight stack.
      NxMat34 pose = At(0.3f * float(i % 3), 1.0f + 1.1f * float(i), 0.2f * float(i % 2));
      boxes[s].push_back(Box(scenes[s], pose, NxVec3{0.5f, 0.5f, 0.5f}, true));
    }
    Run(scenes[s], 120);
  }
  for (size_t i = 0; i < boxes[0].size(); ++i) {
    const NxMat34 a = boxes[0][i]->getGlobalPose();
    const NxMat34 b = boxes[1][i]->getGlobalPose();
    // Compares the bytes, which is stricter than comparing floats: even 0 and -0 would count as
    // different.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "box " << i;
  }
}

TEST_F(LayerTest, OnlyPairedGroupsCollide) {
  // Clears the whole table first, so that only the pair enabled below can collide whatever the
  // defaults are.
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) scene->setGroupCollisionFlag(NxCollisionGroup(i), NxCollisionGroup(j), false);
  }
  // Sets both orders, so the test does not depend on whether the table is symmetric.
  scene->setGroupCollisionFlag(1, 2, true);
  scene->setGroupCollisionFlag(2, 1, true);
  Box(scene, At(0, -1, 0), NxVec3{20, 1, 20}, false, 0, 1);
  NxActor* paired = Box(scene, At(-3, 2, 0), NxVec3{0.5f, 0.5f, 0.5f}, true, 0, 2);
  NxActor* alone = Box(scene, At(3, 2, 0), NxVec3{0.5f, 0.5f, 0.5f}, true, 0, 3);
  Run(scene, 100);
  EXPECT_NEAR(paired->getGlobalPosition().y, 0.5f, 0.05f);
  // Two seconds of free fall are 19.6 m, taking this box from 2 to about -17.6, while the paired
  // one stops on the ground with its centre at 0.5.
  EXPECT_LT(alone->getGlobalPosition().y, -5.0f);
}

TEST_F(LayerTest, PairsAverageTheirStaticFrictionOnARamp) {
  struct Case {
    float friction;
    bool slides;
  };
  // A slope of 30° holds a box if the friction is above tan 30° = 0.577. The averages 0.9 (from
  // 0.95 and 0.85) and 0.3 (from 0.35 and 0.25) lie well to either side. Each case has its own
  // scene, so materials and actors do not mix.
  for (const Case c : {Case{0.9f, false}, Case{0.3f, true}}) {
    NxScene* ramp = MakeScene();
    // The ramp's material and the box's average to the case's value.
    NxMaterialDesc desc;
    desc.staticFriction = desc.dynamicFriction = c.friction + 0.05f;
    const NxMaterialIndex rampMaterial = ramp->createMaterial(desc)->getMaterialIndex();
    desc.staticFriction = desc.dynamicFriction = c.friction - 0.05f;
    const NxMaterialIndex boxMaterial = ramp->createMaterial(desc)->getMaterialIndex();
    const float angle = 30.0f * 3.14159265f / 180.0f;
    NxMat34 tilt;
    // A rotation about z by the slope's angle; the other elements keep their defaults.
    tilt.M.m[0][0] = std::cos(angle);
    tilt.M.m[0][1] = -std::sin(angle);
    tilt.M.m[1][0] = std::sin(angle);
    tilt.M.m[1][1] = std::cos(angle);
    NxMat34 boxPose = tilt;
    // Moves the box from the origin along the ramp's normal (-sin, cos) by 0.501: its half height
    // of 0.5 plus the ramp's half thickness of 0.001. It starts just touching, neither sunk in nor
    // dropped.
    boxPose.t = NxVec3{-std::sin(angle) * 0.501f, std::cos(angle) * 0.501f, 0.0f};
    Box(ramp, tilt, NxVec3{10, 0.001f, 10}, false, rampMaterial);
    NxActor* box = Box(ramp, boxPose, NxVec3{0.5f, 0.5f, 0.5f}, true, boxMaterial);
    // Two frames let the contact settle first, so that this small movement is not measured as
    // sliding.
    Run(ramp, 2);
    const NxVec3 start = box->getGlobalPosition();
    Run(ramp, 100);
    const NxVec3 end = box->getGlobalPosition();
    const float moved = std::hypot(end.x - start.x, end.y - start.y);
    if (c.slides) {
      // With friction 0.3 the box speeds up by 9.8 * (sin 30° - 0.3 * cos 30°) = 2.35 m/s², or
      // about 4.7 m in two seconds.
      EXPECT_GT(moved, 1.0f) << c.friction;
    } else {
      EXPECT_LT(moved, 0.01f) << c.friction;
    }
    sdk->releaseScene(*ramp);
  }
}

TEST_F(LayerTest, ContactsStartOnceWithTheNormalTowardsTheFirstActorAndSleepIsReported) {
  Box(scene, At(0, -1, 0), NxVec3{20, 1, 20}, false);
  NxActor* box = Box(scene, At(0, 1, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  Run(scene, 150);
  EXPECT_EQ(reports.contacts, 1);
  EXPECT_TRUE(reports.lastEvents & NX_NOTIFY_ON_START_TOUCH);
  // The order of the actors in a pair is left open. The normal points towards the first: up if
  // that is the box, down if it is the ground, so the sign is turned to suit.
  const float sign = reports.firstActor == box ? 1.0f : -1.0f;
  EXPECT_NEAR(reports.normal.y * sign, 1.0f, 0.05f);
  EXPECT_LE(reports.separation, 0.0f);
  EXPECT_TRUE(box->isSleeping());
  EXPECT_EQ(reports.slept, 1);
  box->wakeUp(0.4f);
  Run(scene, 1);
  // Counts from the start of the test, so it also shows that the box being awake when created was
  // not reported as waking.
  EXPECT_EQ(reports.woke, 1);
}

// A stream written by hand as 32-bit words; name says which part of it is wrong.
struct CookedCase {
  const char* name;
  std::vector<NxU32> words;
};

TEST_F(LayerTest, CookedStreamsRoundTripAndBadBytesGiveNoMeshAndAnError) {
  const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const NxU32 triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  tln::NxExMemoryBuffer convex;
  NxConvexMeshDesc convexDesc;
  convexDesc.numVertices = 4;
  convexDesc.points = points;
  // Cooking writes into the buffer and createConvexMesh then reads from the same one, so the
  // cooked form goes through the SDK's own loader.
  ASSERT_TRUE(NxCookConvexMesh(convexDesc, convex));
  NxConvexMesh* hull = sdk->createConvexMesh(convex);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->getNbVertices(), 4u);
  sdk->releaseConvexMesh(*hull);
  tln::NxExMemoryBuffer mesh;
  NxTriangleMeshDesc meshDesc;
  meshDesc.numVertices = 4;
  meshDesc.numTriangles = 2;
  meshDesc.points = points;
  meshDesc.triangles = triangles;
  ASSERT_TRUE(NxCookTriangleMesh(meshDesc, mesh));
  NxTriangleMesh* made = sdk->createTriangleMesh(mesh);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getNbTriangles(), 2u);
  sdk->releaseTriangleMesh(*made);
  // With four vertices the valid indices are 0 to 3, so 4 is the first one out of range.
  const NxU32 badIndex[3] = {0, 1, 4};
  meshDesc.triangles = badIndex;
  meshDesc.numTriangles = 1;
  EXPECT_FALSE(NxCookTriangleMesh(meshDesc, mesh)) << "cooking checks its indices";

  // A convex stream here is a tag, a version, a point count and three floats per point. A mesh
  // stream has a tag, a version, the vertex and triangle counts, three floats per vertex and three
  // indices per triangle. The last two constants are the bit patterns of 1.0 and of a NaN.
  const NxU32 convexTag = 0x58564354u, meshTag = 0x49525454u, one = 0x3F800000u, nan = 0x7FC00000u;
  const CookedCase convexCases[] = {
      {"other tag", {meshTag, 1, 1, 0, 0, 0}},
      {"other version", {convexTag, 2, 1, 0, 0, 0}},
      {"count past the bytes", {convexTag, 1, 2, 0, 0, 0}},
      {"no points", {convexTag, 1, 0}},
      {"not finite", {convexTag, 1, 1, one, nan, one}},
      {"cut header", {convexTag}},
  };
  for (const CookedCase& c : convexCases) {
    tln::NxExMemoryBuffer bytes(int32_t(c.words.size() * 4), c.words.data());
    // Errors pile up over the whole test, so they are cleared to show that each refusal reports
    // exactly once.
    output.errors.clear();
    EXPECT_EQ(sdk->createConvexMesh(bytes), nullptr) << c.name;
    EXPECT_EQ(output.errors.size(), 1u) << c.name;
  }
  // The first stream has 3 vertices and the index 3. The second claims two triangles, which take
  // six indices, but holds three. The third claims 300 vertices, or 900 floats, and holds three.
  const CookedCase meshCases[] = {
      {"index past the vertices", {meshTag, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3}},
      {"triangles past the bytes", {meshTag, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {"vertices past the bytes", {meshTag, 1, 300, 1, 0, 0, 0}},
  };
  for (const CookedCase& c : meshCases) {
    tln::NxExMemoryBuffer bytes(int32_t(c.words.size() * 4), c.words.data());
    output.errors.clear();
    EXPECT_EQ(sdk->createTriangleMesh(bytes), nullptr) << c.name;
    EXPECT_EQ(output.errors.size(), 1u) << c.name;
  }
}

TEST_F(LayerTest, HeightFieldSplitsCellsByTheTessFlagAndLeavesHolesOut) {
  // 3 x 2 samples; the first cell is split from its first corner, the second along the other
  // diagonal; the second cell's second triangle is a hole.
  std::vector<NxHeightFieldSample> samples(6);
  // Samples lie row by row, three to a row, so entry 4 is column 1 of row 1. Its 1000 times the
  // height scale of 0.001 gives a height of 1.
  const NxI16 heights[6] = {0, 0, 0, 0, 1000, 0};
  for (int i = 0; i < 6; ++i) {
    samples[size_t(i)].height = heights[i];
    samples[size_t(i)].materialIndex0 = 1;
    samples[size_t(i)].materialIndex1 = 1;
  }
  samples[0].tessFlag = 1;
  // Matches holeMaterial below, which takes out only the second triangle of the cell that starts
  // at this sample.
  samples[1].materialIndex1 = 9;
  NxHeightFieldDesc fieldDesc;
  fieldDesc.nbColumns = 3;
  fieldDesc.nbRows = 2;
  fieldDesc.samples = samples.data();
  NxHeightField* field = sdk->createHeightField(fieldDesc);
  ASSERT_NE(field, nullptr);
  NxHeightFieldShapeDesc shape;
  shape.heightField = field;
  shape.heightScale = 0.001f;
  shape.holeMaterial = 9;
  NxActorDesc actor;
  actor.shapes.push_back(&shape);
  ASSERT_NE(scene->createActor(actor), nullptr);
  // Casts a ray straight down from y = 10 and turns the distance into a height. The ray ends after
  // 100, so a hit cannot lie below -90 and -100 plainly means a miss.
  auto heightAt = [&](float x, float z) {
    NxRaycastHit hit;
    NxRay ray{NxVec3{x, 10.0f, z}, NxVec3{0.0f, -1.0f, 0.0f}};
    if (!scene->raycastClosestShape(ray, NX_STATIC_SHAPES, hit, 0xFFFFFFFFu, 100.0f, 0, nullptr, nullptr)) {
      return -100.0f;
    }
    return 10.0f - hit.distance;
  };
  // Cell 0 (columns 0..1) with the raised vertex (1, 1): split along (0,0)-(1,1), so the
  // point (0.75, 0.25) lies on the triangle (0,0), (1,1), (1,0): height 0.25.
  EXPECT_NEAR(heightAt(0.75f, 0.25f), 0.25f, 1e-3f);
  // Cell 1 split along (2,0)-(1,1): (1.25, 0.25) lies on (1,0), (1,1), (2,0): height 0.25;
  // (1.75, 0.75) lies in the hole.
  EXPECT_NEAR(heightAt(1.25f, 0.25f), 0.25f, 1e-3f);
  EXPECT_EQ(heightAt(1.75f, 0.75f), -100.0f);
  NxHeightFieldDesc tooSmall = fieldDesc;
  // One row of samples encloses no cell.
  tooSmall.nbRows = 1;
  EXPECT_EQ(sdk->createHeightField(tooSmall), nullptr);
}

TEST_F(LayerTest, LockedJointsHoldBreakableOnesBreakAndRopesHang) {
  NxActor* a = Box(scene, At(0, 10, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  NxActor* b = Box(scene, At(2, 10, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  NxD6JointDesc locked;
  locked.actor[0] = a;
  locked.actor[1] = b;
  // Halfway between the boxes, whose centres are 2 apart. With all six motions locked they must
  // fall and turn as one body, so the distance stays 2 despite the spin given to the first.
  locked.globalAnchor = NxVec3{1, 10, 0};
  locked.xMotion = locked.yMotion = locked.zMotion = NX_D6JOINT_MOTION_LOCKED;
  locked.swing1Motion = locked.swing2Motion = locked.twistMotion = NX_D6JOINT_MOTION_LOCKED;
  ASSERT_NE(scene->createD6Joint(locked), nullptr);
  a->setAngularVelocity(NxVec3{0, 0, 1});
  NxActor* heavy = Box(scene, At(10, 10, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  heavy->setMass(100.0f);
  NxD6JointDesc breakable = locked;
  breakable.actor[0] = heavy;
  // With no second actor the joint ties the box to the world.
  breakable.actor[1] = nullptr;
  breakable.globalAnchor = NxVec3{10, 10.5f, 0};
  // The box weighs 100 * 9.8 = 980 N, far above this limit, so the joint breaks under gravity
  // alone.
  breakable.maxForce = 50.0f;
  breakable.maxTorque = 50.0f;
  NxJoint* weak = scene->createD6Joint(breakable);
  ASSERT_NE(weak, nullptr);
  // No shape and no body: a fixed point for the rope to hang from.
  NxActorDesc anchorDesc;
  anchorDesc.globalPose = At(-10, 20, 0);
  NxActor* anchor = scene->createActor(anchorDesc);
  NxActor* hanging = Box(scene, At(-10, 20, 0), NxVec3{0.5f, 0.5f, 0.5f}, true);
  hanging->setMass(10.0f);
  NxDistanceJointDesc rope;
  rope.actor[0] = hanging;
  rope.actor[1] = anchor;
  // The hanging box starts at the anchor itself, so the rope is slack until it has fallen 3, to y
  // = 17.
  rope.maxDistance = 3.0f;
  rope.flags = NX_DJF_MAX_DISTANCE_ENABLED;
  NxJoint* ropeJoint = scene->createDistanceJoint(rope);
  ASSERT_NE(ropeJoint, nullptr);
  ASSERT_NE(ropeJoint->isDistanceJoint(), nullptr);
  // One second of free fall is 4.9 m, which takes both the pair and the freed heavy box from 10 to
  // about 5.
  Run(scene, 50);
  const NxVec3 pa = a->getGlobalPosition(), pb = b->getGlobalPosition();
  EXPECT_LT(pa.y, 9.0f) << "the pair falls";
  EXPECT_NEAR(std::hypot(pb.x - pa.x, pb.y - pa.y, pb.z - pa.z), 2.0f, 0.01f);
  ASSERT_EQ(reports.broken.size(), 1u);
  EXPECT_EQ(reports.broken[0], weak);
  EXPECT_LT(heavy->getGlobalPosition().y, 9.0f);
  // Two more seconds let the hanging box come to rest on the rope.
  Run(scene, 100);
  const NxVec3 p = hanging->getGlobalPosition();
  EXPECT_NEAR(p.x, -10.0f, 0.05f);
  EXPECT_NEAR(p.y, 17.0f, 0.05f);
  NxSceneStats stats;
  scene->getStats(stats);
  EXPECT_EQ(stats.numJoints, 3u);
}

// Stores events with plain pointers to shapes, so they have to be read before the scene is
// released.
class TriggerEvents final : public NxUserTriggerReport {
 public:
  void onTrigger(NxShape& trigger, NxShape& other, NxTriggerFlag status) override {
    events.push_back({&trigger, &other, status});
  }
  struct Event {
    NxShape* trigger;
    NxShape* other;
    NxTriggerFlag status;
  };
  std::vector<Event> events;
};

// A kinematic trigger sphere with a solid inner one, as a restored trigger builds it; a box
// falls through it from above and a static box stands inside it.
TEST_F(LayerTest, TriggerShapesReportBodiesEnteringStayingAndLeaving) {
  TriggerEvents triggers;
  NxSceneDesc desc;
  desc.gravity = NxVec3{0.0f, -9.8f, 0.0f};
  desc.userTriggerReport = &triggers;
  NxScene* in = sdk->createScene(desc);
  NxSphereShapeDesc outer, inner;
  outer.radius = 2.0f;
  outer.shapeFlags = 0x40F;
  inner.radius = 0.1f;
  inner.shapeFlags = NX_SF_VISUALIZATION | NX_SF_DISABLE_COLLISION;
  NxBodyDesc body;
  // Kinematic, so gravity does not pull the volume down while the box falls through it.
  body.flags = NX_BF_KINEMATIC | NX_BF_VISUALIZATION;
  NxActorDesc actor;
  actor.density = 0.01f;
  actor.body = &body;
  // The outer sphere goes first, as the checks below expect the trigger to be shape 0. The inner
  // one has collision disabled and must report nothing.
  actor.shapes = {&outer, &inner};
  NxActor* volume = in->createActor(actor);
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->getNbShapes(), 2u);
  Box(in, At(1, 0, 0), NxVec3{0.2f, 0.2f, 0.2f}, false);
  // Its lowest point is at 2.8, outside the radius of 2, so entering is seen as an event. Falling,
  // it is inside for roughly 0.6 s, or some 30 steps, and far below after 100 frames.
  NxActor* falling = Box(in, At(0, 3, 0), NxVec3{0.2f, 0.2f, 0.2f}, true);
  ASSERT_NE(falling, nullptr);
  Run(in, 100);
  int enter = 0, stay = 0, leave = 0;
  for (const auto& e : triggers.events) {
    EXPECT_EQ(e.trigger, volume->getShapes()[0]);
    EXPECT_EQ(&e.other->getActor(), falling) << "static shapes do not trigger a kinematic volume";
    enter += e.status == NX_TRIGGER_ON_ENTER;
    stay += e.status == NX_TRIGGER_ON_STAY;
    leave += e.status == NX_TRIGGER_ON_LEAVE;
  }
  EXPECT_EQ(enter, 1);
  EXPECT_GT(stay, 5);
  EXPECT_EQ(leave, 1);
  EXPECT_EQ(triggers.events.back().status, NX_TRIGGER_ON_LEAVE);
  sdk->releaseScene(*in);
}

TEST(UtilLibTest, OrientedBoxesOverlapUnlessAnAxisSeparatesThem) {
  NxUtilLib* lib = NxGetUtilLib();
  ASSERT_NE(lib, nullptr);
  const NxVec3 unit{1, 1, 1};
  NxMat33 identity, turned;
  const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
  // A turn of 45° about y; the elements not set here keep the default constructor's values.
  turned.m[0][0] = c;
  turned.m[0][2] = s;
  turned.m[2][0] = -s;
  turned.m[2][2] = c;
  EXPECT_TRUE(lib->NxBoxBoxIntersect(unit, NxVec3{0, 0, 0}, identity, unit, NxVec3{1.99f, 0, 0}, identity, true));
  EXPECT_FALSE(lib->NxBoxBoxIntersect(unit, NxVec3{0, 0, 0}, identity, unit, NxVec3{2.01f, 0, 0}, identity, true));
  // Turned 45° the second box reaches √2 along x.
  EXPECT_TRUE(lib->NxBoxBoxIntersect(unit, NxVec3{0, 0, 0}, identity, unit, NxVec3{2.4f, 0, 0}, turned, true));
  // The limit is 1 + 1.4142 = 2.4142, between the 2.4 that overlaps and the 2.45 that does not.
  // For the unturned boxes above it is 2.
  EXPECT_FALSE(lib->NxBoxBoxIntersect(unit, NxVec3{0, 0, 0}, identity, unit, NxVec3{2.45f, 0, 0}, turned, true));
}

}  // namespace
