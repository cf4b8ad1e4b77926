// 500 activators in a 16 x 16 trigger map over a height field of the sample terrain's extent and
// 1,000 static boxes: per frame each moves, updates its cells, lists its neighbours, sweeps a
// capsule and intersects one, through the engine. Beside it the same work in raw Bullet: the
// same shapes in a world of its own, convexSweepTest and contactTest for each capsule, and a
// brute-force overlap of the 500 boxes. The engine should stay within 1.3 times.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <cmath>
#include <memory>
#include <vector>

#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kUnits = 500;
constexpr int kBoxes = 1000;
constexpr int kFrames = 20;
// 129 samples enclose 128 gaps, so over the extent of 256 they stand 2 units apart.
constexpr int kCells = 129;  // height samples per side
constexpr float kExtent = 256.0f;
constexpr float kHalfSize = 1.0f;

// Stays within -2 to 2, the height bounds that the raw Bullet terrain is given; a larger amplitude
// here needs those changed too.
float HeightAt(int c, int r) { return 2.0f * std::sin(0.1f * float(c)) * std::cos(0.13f * float(r)); }

std::vector<float> Heights() {
  std::vector<float> h(size_t(kCells) * kCells);
  for (int r = 0; r < kCells; ++r) {
    for (int c = 0; c < kCells; ++c) h[size_t(r) * kCells + size_t(c)] = HeightAt(c, r);
  }
  return h;
}

// A fixed scatter instead of random numbers, so both benchmarks get the same boxes. Box 10 stands
// at x = 8 + 370 mod 240 = 138 and z = 8 + 910 mod 240 = 198. The pattern repeats after 240 boxes,
// so later ones share places with earlier ones.
CVector BoxAt(int i) { return CVector(8.0f + float((i * 37) % 240), 1.0f, 8.0f + float((i * 91) % 240)); }

// Unit i at frame f: a slow walk around its own start.
CVector UnitAt(int i, int f) {
  // The angle grows by 0.05 radians a frame and starts at i, so the units are out of step on their
  // circles of radius 1. Centres stay between 9 and 246, inside the terrain.
  const float a = 0.05f * float(f) + float(i);
  return CVector(10.0f + float((i * 53) % 236) + std::cos(a), 3.0f, 10.0f + float((i * 29) % 236) + std::sin(a));
}

void BM_ActivatorQueriesThroughTheEngine(benchmark::State& state) {
  // Declared before the engine, so it is destroyed after it and the log folder outlasts its user.
  const tln_test::TempFolder logs("tln_bench_activators_");
  tln::cEngineNovodex engine;
  engine.SetLogFolder(logs.path());
  engine.InitEngine(0, 0);
  engine.CreateScene(false);
  engine.CreateCollisionGroup("Landscape");
  engine.CreateCollisionGroup("Dynamic");
  // The boxes are put in "Landscape" while the units sweep and intersect as "Dynamic", so this is
  // the pair the queries depend on.
  engine.SetGroupsCollide("Landscape", "Dynamic");
  const std::vector<float> heights = Heights();
  const std::vector<uint16_t> materials(heights.size(), 0);
  tln::IPhysicHeightField* field =
      engine.CreateHeightField(nullptr, heights.data(), materials.data(), kCells, kCells, kExtent, kExtent);
  engine.ActivateHeightField(field);
  for (int i = 0; i < kBoxes; ++i) {
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    body->AddBox(0, nullptr, engine.FindCollisionGroup("Landscape"), 1, CVector(), Quaternion(), CVector(1, 1, 1), 1, 1,
                 1);
    const CVector at = BoxAt(i);
    body->SetPosition(at.x, at.y, at.z);
    engine.ActivateRigidBody(body);
  }
  // Sixteen cells over 256 units make each cell 16 wide. A unit is 2 wide, so in plan it reaches
  // into four cells at most.
  auto* map = static_cast<tln::cTriggerMapNovodex*>(engine.CreateTriggerMap("units", 16, 16));
  map->SetOrigin(0, 0, 0);
  map->SetSize(kExtent, 64, kExtent);
  engine.ActivateTriggerMap(map);
  std::vector<tln::cActivatorNovodex*> units;
  for (int i = 0; i < kUnits; ++i) {
    auto* a = static_cast<tln::cActivatorNovodex*>(engine.CreateActivator(nullptr));
    a->SetSweepCollisionGroup("Dynamic");
    a->SetIntersectCollisionGroup("Dynamic");
    a->SetPositionAndSize(UnitAt(i, 0), kHalfSize);
    engine.ActivateActivator(a);
    units.push_back(a);
  }
  long found = 0;
  // One iteration is 20 frames of 500 units, so the reported time covers 10,000 unit steps. The
  // scene set up above is not timed.
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < kUnits; ++i) {
        tln::cActivatorNovodex* a = units[size_t(i)];
        const CVector at = UnitAt(i, f);
        // The move comes first so that the steps after it work from this frame's place. Units are
        // handled one after another: when unit i asks for its neighbours, those with a higher
        // index have not moved yet in this frame.
        a->SetPosition(at);
        a->Enable();
        a->QueryTouchingActivators();
        a->SweepCapsule(at, Quaternion(), 0.5f, 1.0f, CVector(1, -3, 0));
        found += a->GetTouchingActivatorCount() + a->GetSweepHitCount() +
                 a->IntersectCapsule(at, Quaternion(), 0.5f, 1.0f);
      }
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_ActivatorQueriesThroughTheEngine)->Unit(benchmark::kMillisecond);

// Every object but the probe's own: the raw peers filter nothing else.
struct AllHits final : btCollisionWorld::ConvexResultCallback {
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
    ++hits;
    (void)r;
    // Handing back the unchanged fraction, which starts at 1, keeps Bullet from shortening the
    // sweep after a hit, so farther objects are counted too.
    return m_closestHitFraction;
  }
  int hits = 0;
};
struct AllContacts final : btCollisionWorld::ContactResultCallback {
  btScalar addSingleResult(btManifoldPoint& p, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    // Bullet also reports points that are close but still apart, with a positive distance; those
    // are not counted.
    if (p.getDistance() <= 0) ++contacts;
    return 0;
  }
  int contacts = 0;
};

void BM_ActivatorQueriesInRawBullet(benchmark::State& state) {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  // The Bullet shape refers to these samples without copying them, so the vector has to stay alive
  // and unchanged while the shape is used.
  std::vector<float> heights = Heights();
  btHeightfieldTerrainShape terrain(kCells, kCells, heights.data(), 1, -2, 2, 1, PHY_FLOAT, false);
  const float scale = kExtent / float(kCells - 1);
  terrain.setLocalScaling(btVector3(scale, 1, scale));
  btCollisionObject ground;
  ground.setCollisionShape(&terrain);
  // Bullet centres a height field on its own origin, so it is shifted by half the extent. It then
  // covers x from 0 to 256 and z from -256 to 0, matching the negated z of the boxes and capsules.
  ground.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(kExtent / 2, 0, -kExtent / 2)));
  world.addCollisionObject(&ground);
  btBoxShape box(btVector3(1, 1, 1));
  std::vector<std::unique_ptr<btCollisionObject>> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    auto object = std::make_unique<btCollisionObject>();
    object->setCollisionShape(&box);
    const CVector at = BoxAt(i);
    object->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, -at.z)));
    world.addCollisionObject(object.get());
    boxes.push_back(std::move(object));
  }
  // Nothing in the world moves during the timed loop, so the bounds are brought up to date once,
  // ahead of it.
  world.updateAabbs();
  // Bullet's height is the distance between the centres of the two end spheres, so this capsule is
  // 2 units tall in all.
  btCapsuleShape capsule(0.5f, 1.0f);
  // Never added to the world, so neither the sweep nor the contact test can meet it.
  btCollisionObject probe;
  probe.setCollisionShape(&capsule);
  std::vector<btVector3> lo(kUnits), hi(kUnits);
  long found = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < kUnits; ++i) {
        const CVector at = UnitAt(i, f);
        // z is not negated here: these boxes are compared just with each other, and mirroring them
        // all would not change which overlap.
        lo[size_t(i)] = btVector3(at.x - kHalfSize, at.y - kHalfSize, at.z - kHalfSize);
        hi[size_t(i)] = btVector3(at.x + kHalfSize, at.y + kHalfSize, at.z + kHalfSize);
      }
      for (int i = 0; i < kUnits; ++i) {
        // 500 times 499 tests make 249,500 a frame. An overlapping pair is counted twice, once
        // from either side.
        for (int j = 0; j < kUnits; ++j) {
          if (j != i && TestAabbAgainstAabb2(lo[size_t(i)], hi[size_t(i)], lo[size_t(j)], hi[size_t(j)])) ++found;
        }
        const CVector at = UnitAt(i, f);
        const btTransform from(btQuaternion::getIdentity(), btVector3(at.x, at.y, -at.z));
        // The same motion of (1, -3, 0) that the engine's sweep gets; its z part is 0, so the
        // mirrored axis does not alter it.
        const btTransform to(btQuaternion::getIdentity(), btVector3(at.x + 1, at.y - 3, -at.z));
        // A new callback for each unit, since the counter in it only grows.
        AllHits sweep;
        world.convexSweepTest(&capsule, from, to, sweep, 0);
        probe.setWorldTransform(from);
        AllContacts contacts;
        world.contactTest(&probe, contacts);
        found += sweep.hits + contacts.contacts;
      }
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_ActivatorQueriesInRawBullet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
