// Tracing the shores of a 1024-cell terrain (level size 64) with 20 round lakes, beside a plain
// pass over the same cells doing the four height reads and the water test the tracer starts
// with. The trace runs once per level load when the level has no shore file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"

namespace {

constexpr int kLakes = 20;

struct Terrain {
  tln::CClient client;
  tln::Level level;
  std::unique_ptr<tln::Landscape> land = std::make_unique<tln::Landscape>();
  int n = 0;

  Terrain() {
    client.CreateWorld();
    tln::g_Client = &client;
    level.SetLevelSize(64);
    client.GetWorld()->SetCurrentLevel(&level);
    land->SetWorld(client.GetWorld());
    land->CreateFlat(5.0f);
    n = land->GetCellsPerSide();
    // Basins on a 5 x 4 lattice, 3 units deep at their middle, under water of level 4.
    for (int k = 0; k < kLakes; ++k) {
      const int cx = (k % 5) * n / 5 + n / 10;
      const int cz = (k / 5) * n / 4 + n / 8;
      const int radius = n / 14;
      for (int r = cz - radius; r <= cz + radius; ++r) {
        for (int c = cx - radius; c <= cx + radius; ++c) {
          const float d = std::sqrt(float((c - cx) * (c - cx) + (r - cz) * (r - cz))) / float(radius);
          if (d < 1.0f) land->SetGridHeight(c, r, 5.0f - 3.0f * (1.0f - d * d));
        }
      }
      for (int r = (cz - radius) / 4; r <= (cz + radius) / 4; ++r) {
        for (int c = (cx - radius) / 4; c <= (cx + radius) / 4; ++c) land->SetWaterHeight(c, r, 4.0f);
      }
    }
  }
};

Terrain& Data() {
  static Terrain terrain;
  return terrain;
}

void BM_ShoresGenerate(benchmark::State& state) {
  Terrain& t = Data();
  size_t points = 0;
  for (auto _ : state) {
    t.land->GetShores().Generate();
    points = 0;
    for (const tln::Shore& s : t.land->GetShores().GetShores()) points += s.points.size();
    benchmark::DoNotOptimize(points);
  }
  state.counters["shores"] = double(t.land->GetShores().GetShores().size());
  state.counters["points"] = double(points);
}
BENCHMARK(BM_ShoresGenerate)->Unit(benchmark::kMillisecond);

__attribute__((noinline)) int PlainPass(const tln::Landscape& land, int n) {
  int wet = 0;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const float level = land.GetWaterHeight(i / 4, j / 4);
      const float h00 = land.GetGridHeight(i, j);
      const float h10 = land.GetGridHeight(i + 1, j);
      const float h11 = land.GetGridHeight(i + 1, j + 1);
      const float h01 = land.GetGridHeight(i, j + 1);
      const float lo = std::min(std::min(h00, h10), std::min(h11, h01));
      const float hi = std::max(std::max(h00, h10), std::max(h11, h01));
      wet += level >= lo && level <= hi && level >= 1.0f;
    }
  }
  return wet;
}

void BM_PlainCellPass(benchmark::State& state) {
  Terrain& t = Data();
  for (auto _ : state) benchmark::DoNotOptimize(PlainPass(*t.land, t.n));
}
BENCHMARK(BM_PlainCellPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
