// 1,000 boxes falling onto a static ground for 300 frames of 1/60 s, through the physics
// engine's Simulate (bodies, geometries, the SDK layer with its material callback and reports),
// beside the same scene in raw Bullet: the same world, broadphase, solver, iterations, sleep
// thresholds and fixed 0.02 s steps (250 of them). The engine should stay within 1.2 times.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/support/raw_bullet.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kSide = 10;
constexpr int kFrames = 300;
constexpr float kFrame = 1.0f / 60.0f;

// Box i of the stack: ten by ten by ten, a little apart.
CVector BoxAt(int i) {
  return CVector(1.2f * float(i % kSide), 2.0f + 1.2f * float(i / (kSide * kSide)), 1.2f * float((i / kSide) % kSide));
}

void BM_PhysicsBodiesThroughSimulate(benchmark::State& state) {
  const tln_test::TempFolder logs("tln_bench_physics_");
  float lowest = 0.0f;
  for (auto _ : state) {
    state.PauseTiming();
    tln::cEngineNovodex engine;
    engine.SetLogFolder(logs.path());
    engine.InitEngine(0, 0);
    engine.CreateScene(false);
    tln::IPhysicCollisionGroup* group = engine.CreateCollisionGroup("things");
    engine.SetGroupsCollide("things", "things");
    auto add = [&](const CVector& at, const CVector& half, int state) {
      tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
      body->AddBox(0, nullptr, group, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), half.x, half.y, half.z);
      body->SetPosition(at.x, at.y, at.z);
      body->SetState(state);
      engine.ActivateRigidBody(body);
      return body;
    };
    add(CVector(0, -1, 0), CVector(100, 1, 100), 0);
    tln::IPhysicRigidBody* last = nullptr;
    for (int i = 0; i < kSide * kSide * kSide; ++i) last = add(BoxAt(i), CVector(0.5f, 0.5f, 0.5f), 2);
    state.ResumeTiming();
    for (int f = 0; f < kFrames; ++f) engine.Simulate(kFrame, false);
    state.PauseTiming();
    CVector p;
    last->GetPosition(p);
    lowest = p.y;
    state.ResumeTiming();
  }
  state.counters["topBoxY"] = lowest;
}
BENCHMARK(BM_PhysicsBodiesThroughSimulate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhysicsBodiesRawBullet(benchmark::State& state) {
  float lowest = 0.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<tln_bench::RawBulletWorld>();
    btBoxShape ground(btVector3(100, 1, 100));
    btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
    raw->Add(&ground, btVector3(0, -1, 0), 0, 0.0f, 0.05f);
    for (int i = 0; i < kSide * kSide * kSide; ++i) {
      const CVector at = BoxAt(i);
      raw->Add(&box, btVector3(at.x, at.y, -at.z), 1000.0f, 0.0f, 0.05f);
    }
    state.ResumeTiming();
    double accumulated = 0.0;
    for (int f = 0; f < kFrames; ++f) raw->Step(accumulated, kFrame);
    state.PauseTiming();
    lowest = raw->bodies.back()->getWorldTransform().getOrigin().y();
    raw.reset();
    state.ResumeTiming();
  }
  state.counters["topBoxY"] = lowest;
}
BENCHMARK(BM_PhysicsBodiesRawBullet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
