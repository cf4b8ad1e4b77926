// The minimap's spot layer: its rebuild of the 200 x 200 fog texture and the 100 x 100 grid with
// 0, 10 and 100 spots of radius 0.05 (BM_SpotLayerRebuild), beside a bare std::fill_n of the same
// pixels followed by a flat loop over the same discs' cells (BM_FillAndFlatDiscs), in the same
// run. The rebuild should stay within 1.5 times the bare loops at each count and under 0.5 ms at
// 100 spots.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/MinimapWnd.h"

namespace {

constexpr float kRadius = 0.05f;

// Spots spread over the map on a fixed pattern.
std::vector<CVector2> SpotPlaces(int count) {
  std::vector<CVector2> places;
  for (int i = 0; i < count; ++i) {
    places.emplace_back(0.05f + 0.9f * static_cast<float>((i * 37) % 100) / 100.0f,
                        0.05f + 0.9f * static_cast<float>((i * 61) % 100) / 100.0f);
  }
  return places;
}

void BM_SpotLayerRebuild(benchmark::State& state) {
  game::MinimapWnd map;
  map.SetRect(tln::ui::UIRect{0.0f, 0.0f, 200.0f, 200.0f});
  map.ForcedRefresh(100.0f / (16.0f * 0.64f));
  for (const CVector2& p : SpotPlaces(static_cast<int>(state.range(0)))) {
    map.AddSpot(CVector(p.x * 100.0f, 0.0f, (1.0f - p.y) * 100.0f), kRadius);
  }
  std::vector<uint32_t> pixels(200 * 200);
  std::vector<uint8_t> grid(100 * 100);
  for (auto _ : state) {
    map.BuildSpotLayer(pixels.data(), grid.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(grid.data());
  }
}
BENCHMARK(BM_SpotLayerRebuild)->Arg(0)->Arg(10)->Arg(100);

template <class Cell>
void FlatDisc(Cell* cells, int n, CVector2 at, Cell value) {
  const int cx = static_cast<int>(at.x * n), cy = static_cast<int>(at.y * n), r = static_cast<int>(kRadius * n);
  for (int row = std::max(cy - r, 0); row < std::min(cy + r, n); ++row) {
    for (int col = std::max(cx - r, 0); col < std::min(cx + r, n); ++col) {
      const int dy = row - cy, dx = col - cx;
      if (dx * dx + dy * dy < r * r) cells[row * n + col] = value;
    }
  }
}

void BM_FillAndFlatDiscs(benchmark::State& state) {
  const std::vector<CVector2> places = SpotPlaces(static_cast<int>(state.range(0)));
  std::vector<uint32_t> pixels(200 * 200);
  std::vector<uint8_t> grid(100 * 100);
  for (auto _ : state) {
    std::fill_n(grid.data(), grid.size(), uint8_t{0});
    std::fill_n(pixels.data(), pixels.size(), 0x55000000u);
    for (const CVector2& p : places) {
      FlatDisc<uint32_t>(pixels.data(), 200, p, 0x00FFFFFFu);
      FlatDisc<uint8_t>(grid.data(), 100, p, uint8_t{255});
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(grid.data());
  }
}
BENCHMARK(BM_FillAndFlatDiscs)->Arg(0)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
