// The decals' fitting of 1,000 new marks to the terrain beside a flat loop of the same height,
// grid and normal reads (the fitting should stay within 1.5x of the loop).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "engine/scene/DecalList.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "physics/IPhysicEffect.h"
#include "physics/engine/EngineNovodex.h"

namespace {

constexpr int kMarks = 1000;
constexpr float kHalfSize = 0.5f;
constexpr float kCell = 2.0f;

// Rolling ground: every read does a little arithmetic, as the landscape's would.
class Ground final : public tln::DecalTerrain {
 public:
  float GetCellSize() const override { return kCell; }
  float GetHeight(float x, float z) const override { return std::sin(x * 0.1f) + std::cos(z * 0.1f); }
  float GetGridHeight(int c, int r) const override { return GetHeight(kCell * float(c), kCell * float(r)); }
  CVector GetNormal(float x, float z) const override { return CVector(0.1f * x, 1.0f, 0.1f * z); }
};

struct Marks {
  tln::cEngineNovodex engine;
  tln::ParticleInstance instance;
  Marks() {
    instance.pool = engine.CreateEffect(nullptr, kMarks, int(sizeof(tln::ParticleRecord)), -1, -1, -1, -1,
                                        tln::ParticleRecordLinkOffset());
    for (int i = 0; i < kMarks && instance.pool; ++i) {
      auto* p = static_cast<tln::ParticleRecord*>(instance.pool->AllocParticle());
      if (!p) break;
      p->position = CVector(float(i % 40) * 1.3f, 0.0f, float(i / 40) * 1.7f);
      instance.pool->EmitParticle(p);
    }
  }
  ~Marks() {
    if (instance.pool) engine.ReleaseEffect(instance.pool);
    instance.pool = nullptr;
  }
};

void BM_FitParticlesToTerrain(benchmark::State& state) {
  Marks marks;
  Ground ground;
  tln::DecalList list;
  list.SetTerrain(&ground);
  for (auto _ : state) list.FitParticlesToTerrain(&marks.instance, kMarks, kHalfSize);
  state.SetItemsProcessed(state.iterations() * kMarks);
}
BENCHMARK(BM_FitParticlesToTerrain);

// The same reads per mark: four corners, the grid vertices under the square, the centre and
// the normal.
void BM_FlatHeightReads(benchmark::State& state) {
  Marks marks;
  Ground ground;
  for (auto _ : state) {
    for (auto* p = static_cast<tln::ParticleRecord*>(marks.instance.pool->GetFirstParticle()); p; p = p->next) {
      const CVector& P = p->position;
      float sum = ground.GetHeight(P.x - kHalfSize, P.z - kHalfSize) + ground.GetHeight(P.x + kHalfSize, P.z - kHalfSize) +
                  ground.GetHeight(P.x - kHalfSize, P.z + kHalfSize) + ground.GetHeight(P.x + kHalfSize, P.z + kHalfSize);
      const int i0 = int(std::floor((P.x - kHalfSize) / kCell)) + 1, i1 = int(std::floor((P.x + kHalfSize) / kCell));
      const int j0 = int(std::floor((P.z - kHalfSize) / kCell)) + 1, j1 = int(std::floor((P.z + kHalfSize) / kCell));
      for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) sum += ground.GetGridHeight(i, j);
      sum += ground.GetHeight(P.x, P.z);
      p->surfaceOffset = ground.GetNormal(P.x, P.z) * sum;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMarks);
}
BENCHMARK(BM_FlatHeightReads);

}  // namespace

BENCHMARK_MAIN();
