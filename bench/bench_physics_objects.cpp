// 1,000 one-part dynamic box decorations falling onto a static ground for 300 frames of 1/60 s:
// the engine's Simulate and each decoration's Update writing its mesh matrix from its part body,
// beside the same boxes (convex hulls of the same eight corners) in raw Bullet stepped in the
// same fixed 0.02 s steps, with a flat loop writing the same matrices from their transforms.
// The objects should stay within 1.3 times.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/support/raw_bullet.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/objects/PhysicObject.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/support/temp_folder.h"

namespace {

// Both benchmarks build their scenes from these numbers, so a change here alters the engine and
// raw Bullet sides alike. At 300 frames of 1/60 s a run covers 5 s, or 250 fixed steps of 0.02 s.
constexpr int kSide = 10;
constexpr int kCount = kSide * kSide * kSide;
constexpr int kFrames = 300;
constexpr float kFrame = 1.0f / 60.0f;

// Index to place: x runs fastest, then z, then the layer y. Box 123 has column 3, row 2 and layer
// 1, so it starts at (3.6, 3.2, 2.4). Unit boxes 1.2 apart leave gaps of 0.2, so none touch at the
// start, and the lowest layer hangs 1.5 above the ground's top at y = 0.
CVector BoxAt(int i) {
  return CVector(1.2f * float(i % kSide), 2.0f + 1.2f * float(i / (kSide * kSide)), 1.2f * float((i / kSide) % kSide));
}

// Bits 0, 1 and 2 of i pick the sign of x, y and z: i = 5 (binary 101) gives (0.5, -0.5, 0.5).
std::vector<CVector> Corners() {
  std::vector<CVector> corners;
  for (int i = 0; i < 8; ++i) corners.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
  return corners;
}

// Every decoration shows its one mesh (held by the animation) and is made dynamic.
class DynamicUser final : public tln::IPhysicUser {
 public:
  bool NeedsRefreshOnActivate() override { return false; }
  tln::PhysicState GetPhysicState() override { return tln::PHYSIC_STATE_DYNAMIC; }
  tln::PhysicState GetActivatedState() override { return tln::PHYSIC_STATE_DYNAMIC; }
  tln::PhysicState GetDeactivatedState() override { return tln::PHYSIC_STATE_NO; }
  int GetReserveState() override { return 0; }
  void OnContact(const tln::PhysicContact&) override {}
  void OnContactsDone() override {}
};

// Lends its address as a non-null owner handle. It is an int and no model instance, so nothing may
// read it through that pointer.
int g_owner = 0;

void BM_PhysicsObjectsDecorations(benchmark::State& state) {
  const tln_test::TempFolder logs("tln_bench_objects_");
  tln::ModelInstanceReader reader;
  // Answers 1 for each mesh without touching the instance pointer, which here is only the address
  // of g_owner.
  reader.meshKind = [](tln::ModelInstance*, int32_t) { return 1; };
  tln::SetModelInstanceReader(reader);
  const std::vector<CVector> corners = Corners();
  float lowest = 0.0f;
  for (auto _ : state) {
    // The scene is built afresh for each iteration, because a run leaves the boxes fallen; the
    // clock stands still meanwhile.
    state.PauseTiming();
    tln::cEngineNovodex engine;
    engine.SetLogFolder(logs.path());
    engine.InitEngine(0, 0);
    engine.CreateScene(false);
    // The decorations' shapes take the group "Default" when they name none.
    tln::IPhysicCollisionGroup* group = engine.CreateCollisionGroup("Default");
    // Ground and boxes share one group, so the pair to switch on is the group with itself.
    engine.SetGroupsCollide("Default", "Default");
    tln::IPhysicRigidBody* ground = engine.CreateRigidBody(nullptr);
    ground->AddBox(0, nullptr, group, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 100, 1, 100);
    ground->SetPosition(0, -1, 0);
    ground->SetState(0);
    engine.ActivateRigidBody(ground);
    // One template with a single body and a single eight-corner hull serves all the decorations,
    // so it is released after them.
    tln::IPhysicDecorationTemplate* box = engine.CreateDecorationTemplate();
    const int32_t body = box->AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
    box->AddBodyConvex(body, 0, "shape", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 8, corners.data());
    DynamicUser user;
    // Sized once and never grown: each binding points into this vector, and a reallocation would
    // leave those pointers dangling.
    std::vector<Matrix44> meshes(kCount);
    const int32_t part = 0;
    std::vector<tln::IPhysicDecoration*> decorations;
    for (int i = 0; i < kCount; ++i) {
      tln::IPhysicDecoration* decoration = engine.CreateDecoration(box);
      tln::DecorationBinding binding;
      binding.meshCount = 1;
      binding.meshMatrices = &meshes[size_t(i)];
      binding.meshToPart = &part;
      decoration->SetModelBinding(binding);
      decoration->SetOwner(reinterpret_cast<tln::ModelInstance*>(&g_owner), 0, nullptr, nullptr);
      decoration->SetUser(&user);
      decoration->LockMesh(0);
      const CVector at = BoxAt(i);
      decoration->SetPosition(at.x, at.y, at.z);
      engine.ActivateDecoration(decoration);
      decorations.push_back(decoration);
    }
    state.ResumeTiming();
    // Simulate comes first, so that Update writes the matrices from the bodies as the frame leaves
    // them.
    for (int f = 0; f < kFrames; ++f) {
      engine.Simulate(kFrame, false);
      for (tln::IPhysicDecoration* decoration : decorations) decoration->Update(kFrame);
    }
    state.PauseTiming();
    lowest = BoxAt(kCount - 1).y + meshes.back()._42;
    // The user and the matrices are declared after the engine and so are destroyed before it;
    // releasing the decorations here keeps them from outliving what they point to.
    for (tln::IPhysicDecoration* decoration : decorations) engine.ReleaseDecoration(decoration);
    engine.ReleaseDecorationTemplate(box);
    state.ResumeTiming();
  }
  // Puts an empty reader back, so that the one installed above does not stay in force after this
  // benchmark.
  tln::SetModelInstanceReader(tln::ModelInstanceReader());
  state.counters["topBoxY"] = lowest;
}
BENCHMARK(BM_PhysicsObjectsDecorations)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhysicsObjectsRawBullet(benchmark::State& state) {
  const std::vector<CVector> corners = Corners();
  float lowest = 0.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<tln_bench::RawBulletWorld>();
    btBoxShape ground(btVector3(100, 1, 100));
    // Held by pointer, so a growing vector never moves a hull: Bullet bodies keep the address of
    // their shape.
    std::vector<std::unique_ptr<btConvexHullShape>> shapes;
    raw->Add(&ground, btVector3(0, -1, 0), 0, 0.1f, 0.1f);
    // Each decoration's body has a hull of its own.
    for (int i = 0; i < kCount; ++i) {
      shapes.push_back(std::make_unique<btConvexHullShape>());
      for (const CVector& c : corners) shapes.back()->addPoint(btVector3(c.x, c.y, c.z));
      const CVector at = BoxAt(i);
      // z changes sign on the way into Bullet's world, and the matrix loop below turns it back.
      raw->Add(shapes.back().get(), btVector3(at.x, at.y, -at.z), 1000.0f, 0.1f, 0.1f);
    }
    std::vector<Matrix44> meshes(kCount), inverseWorld(kCount);
    for (int i = 0; i < kCount; ++i) {
      const CVector at = BoxAt(i);
      // The inverse of the start position, so a box that has not moved gets the identity as its
      // mesh matrix.
      D3DXMatrixTranslation(&inverseWorld[size_t(i)], -at.x, -at.y, -at.z);
    }
    state.ResumeTiming();
    double accumulated = 0.0;
    for (int f = 0; f < kFrames; ++f) {
      raw->Step(accumulated, kFrame);
      // The flat loop: each body's transform as a row-vector matrix, into its mesh's frame.
      for (int i = 0; i < kCount; ++i) {
        // The ground was added first and is body 0, so box i is body i + 1.
        const btTransform& t = raw->bodies[size_t(i) + 1]->getWorldTransform();
        const btMatrix3x3& r = t.getBasis();
        // Bullet's basis works on column vectors, so it is transposed here for row vectors.
        // Mirroring z negates the entries with exactly one z index and leaves r[2][2], where two
        // signs cancel. A quarter turn taking y to z in Bullet (r[2][1] = 1) thus takes y to -z
        // here.
        Matrix44 m(r[0][0], r[1][0], -r[2][0], 0, r[0][1], r[1][1], -r[2][1], 0, -r[0][2], -r[1][2], r[2][2], 0,
                   t.getOrigin().x(), t.getOrigin().y(), -t.getOrigin().z(), 1);
        D3DXMatrixMultiply(&meshes[size_t(i)], &m, &inverseWorld[size_t(i)]);
      }
      // Makes the compiler treat the matrices as read in each frame; otherwise it could drop
      // writes that later frames replace.
      benchmark::DoNotOptimize(meshes.data());
    }
    state.PauseTiming();
    // _42 is the height gained since the start. The last box starts at 2 + 1.2 * 9 = 12.8, so a
    // _42 of -3 would mean it now lies at 9.8. Despite the variable's name, this is one box of the
    // top layer and no minimum over the boxes.
    lowest = BoxAt(kCount - 1).y + meshes.back()._42;
    // The world goes while the ground and hulls its bodies point to still exist; left to scope
    // exit, the hulls would be destroyed first.
    raw.reset();
    state.ResumeTiming();
  }
  state.counters["topBoxY"] = lowest;
}
BENCHMARK(BM_PhysicsObjectsRawBullet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
