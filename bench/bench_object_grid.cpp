// Sphere queries of radius 16 on the object grid of a 655-unit level (the game's grid: 8-unit
// cells, 500 units high) with 1,000, 10,000 and 20,000 objects of mixed sizes, beside a
// brute-force scan that asks every object's IntersectsSphere for the same spheres. The objects
// test the sphere against their box in the AI object's own frame (direction and up), and are
// registered in the cells of their bounding cube. Both answer the same spheres; the found
// counts of the set-up must agree (the run stops with an error otherwise) and are reported.
//
// Target: the grid at least 10 times the brute-force queries per second at 10,000 objects.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ai/ObjectGrid.h"

namespace {

constexpr float kSide = 655.36f;  // LevelSize 64 x 0.64 x 16
constexpr float kRadius = 16.0f;
constexpr int kQueries = 1024;

// The AI object's sphere test: the centre in the box frame of direction and up, then the
// squared distance to the box.
struct Unit {
  CVector position;
  CVector direction{0, 0, 1};
  CVector up{0, 1, 0};
  CVector box;
  std::vector<BasicObjectGrid<Unit>::Registration> cells;

  bool IntersectsSphere(const CVector& centre, float r) const {
    CVector fwd = direction, u = up;
    fwd.Normalize();
    u.Normalize();
    CVector side = CrossProduct(fwd, u);
    side.Normalize();
    const CVector up2 = CrossProduct(side, fwd);
    const CVector q = centre - position;
    const float local[3] = {DotProduct(fwd, q), DotProduct(up2, q), DotProduct(side, q)};
    const float half[3] = {box.x / 2, box.y / 2, box.z / 2};
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
      if (local[a] < -half[a]) sum += (local[a] + half[a]) * (local[a] + half[a]);
      if (local[a] > half[a]) sum += (local[a] - half[a]) * (local[a] - half[a]);
    }
    return r * r >= sum;
  }
};

using Grid = BasicObjectGrid<Unit>;

struct Level {
  Grid grid;
  std::vector<Unit> units;
  std::vector<CVector> centres;
  long gridFound = 0;
  long bruteFound = 0;
};

std::unique_ptr<Level> MakeLevel(int count) {
  auto level = std::make_unique<Level>();
  level->grid.Init(8, 8, 8, kSide, 500, kSide);
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  level->units.resize(static_cast<size_t>(count));
  for (Unit& u : level->units) {
    u.position = CVector(unit(random) * kSide, unit(random) * 20.0f, unit(random) * kSide);
    const float angle = unit(random) * 6.2831853f;
    u.direction = CVector(std::sin(angle), 0, std::cos(angle));
    // Mostly soldiers (85 %), then vehicles (12 %) and a few buildings (3 %).
    const float kind = unit(random);
    const float scale = kind < 0.85f   ? 0.5f + 2.0f * unit(random)
                        : kind < 0.97f ? 3.0f + 3.0f * unit(random)
                                       : 8.0f + 8.0f * unit(random);
    u.box = CVector(scale * (1.0f + unit(random)), scale * 2.0f, scale * (1.0f + unit(random)));
    level->grid.AddToCells(&u, u.position, u.box.Length() / 2.0f, u.cells);
  }
  for (int i = 0; i < kQueries; ++i) {
    level->centres.push_back(CVector(unit(random) * kSide, unit(random) * 20.0f, unit(random) * kSide));
  }
  std::vector<Unit*> found;
  for (const CVector& c : level->centres) {
    level->grid.CollectObjectsInSphere(found, c, kRadius);
    level->gridFound += static_cast<long>(found.size());
    for (const Unit& u : level->units) level->bruteFound += u.IntersectsSphere(c, kRadius) ? 1 : 0;
  }
  return level;
}

Level& LevelOf(int count) {
  static std::map<int, std::unique_ptr<Level>> levels;
  std::unique_ptr<Level>& level = levels[count];
  if (!level) level = MakeLevel(count);
  return *level;
}

void BM_GridSphere(benchmark::State& state) {
  Level& level = LevelOf(static_cast<int>(state.range(0)));
  if (level.gridFound != level.bruteFound) {
    state.SkipWithError("the grid and the scan found different objects");
    return;
  }
  std::vector<Unit*> found;
  size_t i = 0;
  for (auto _ : state) {
    level.grid.CollectObjectsInSphere(found, level.centres[i++ % kQueries], kRadius);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_per_query"] = static_cast<double>(level.gridFound) / kQueries;
}

void BM_BruteSphere(benchmark::State& state) {
  Level& level = LevelOf(static_cast<int>(state.range(0)));
  std::vector<const Unit*> found;
  size_t i = 0;
  for (auto _ : state) {
    const CVector& c = level.centres[i++ % kQueries];
    found.clear();
    for (const Unit& u : level.units) {
      if (u.IntersectsSphere(c, kRadius)) found.push_back(&u);
    }
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_per_query"] = static_cast<double>(level.bruteFound) / kQueries;
}

BENCHMARK(BM_GridSphere)->Arg(1000)->Arg(10000)->Arg(20000);
BENCHMARK(BM_BruteSphere)->Arg(1000)->Arg(10000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
